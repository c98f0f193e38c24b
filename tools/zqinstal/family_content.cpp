/*
 * Gathers what the library holds of one family and, for commands, turns a failure to do so into a
 * message and an exit status. ReadFamilyContent asks the inspector in turn for the catalog record,
 * the function rows, the comments and the files. A missing record ends the reading, as do
 * unreadable rows or files, while unreadable comments only leave their reason in the result.
 * ReadInstalledFamily wraps it for commands that cannot go on without the family.
 */
#include "family_content.h"

#include "command_support.h"
#include "exit_status.h"
#include "family_code.h"
#include "printable_text.h"

#include <deque>
#include <map>

const char kBeingRemovedText[] = "another process's session is removing";

ContentState ReadFamilyContent(const zq::inspect::LibraryInspector& inspector, WORD wFamilyCode,
                               FamilyContent& content, std::string& strProblem) {
    const zq::inspect::InspectedFamily* pFamily = inspector.FindFamily(wFamilyCode);
    if (pFamily == nullptr) {
        return ContentState::kNotInstalled;
    }
    FamilyContent read;
    read.family = *pFamily;
    std::vector<zq::inspect::InspectedFunction> rows;
    const auto ofFamily = [wFamilyCode](const zq::inspect::InspectedFunction& row) {
        return row.wFamilyCode == wFamilyCode;
    };
    if (!inspector.ReadFunctions(ofFamily, rows, strProblem)) {
        return ContentState::kDamaged;
    }
    std::vector<zq::inspect::InspectedComment> comments;
    // Comments queue under their key in the order read and a row takes the front one, so two rows
    // with the same key get the first and the second comment, not the same one twice.
    std::map<WORD, std::deque<std::string>> byKey;
    if (inspector.ReadComments(wFamilyCode, comments, read.strCommentProblem)) {
        for (zq::inspect::InspectedComment& comment : comments) {
            byKey[comment.wKey].push_back(std::move(comment.strText));
        }
    }
    for (zq::inspect::InspectedFunction& row : rows) {
        FamilyFunction function;
        // The class goes in the high byte, the number in the low one: class 0x12 and number 0x05
        // give 0x1205, to match the comments' wKey.
        const WORD wKey = static_cast<WORD>((row.byClass << 8) | row.byNumber);
        auto found = byKey.find(wKey);
        if (found != byKey.end() && !found->second.empty()) {
            function.bHasComment = true;
            function.strComment = std::move(found->second.front());
            found->second.pop_front();
        }
        function.row = std::move(row);
        read.functions.push_back(std::move(function));
    }
    if (!inspector.ListFamilyFiles(wFamilyCode, read.files, strProblem, &read.bBeingRemoved)) {
        return ContentState::kDamaged;
    }
    // Reading a saved state does not by itself mean a replacement: the files must also lie in a
    // directory other than the family's usual one.
    read.bBeingReplaced = inspector.IsReadingSavedState() &&
                          inspector.FamilyFilesDirName(wFamilyCode) != FamilyDirName(wFamilyCode);
    if (read.bBeingRemoved && !read.strCommentProblem.empty()) {
        // The comment file goes with the directory: no damage either.
        read.strCommentProblem = std::string("not shown: the comment file went with the family "
                                             "directory, which ") +
                                 kBeingRemovedText;
    }
    // The caller's content is written only here, so a failed read leaves it as it was.
    content = std::move(read);
    return ContentState::kRead;
}

bool ReadInstalledFamily(const zq::inspect::LibraryInspector& inspector, WORD wFamilyCode,
                         FamilyContent& content, int& nExit, HostOutput& out) {
    std::string strProblem;
    switch (ReadFamilyContent(inspector, wFamilyCode, content, strProblem)) {
    case ContentState::kNotInstalled:
        out.Fail(HostFailure("no family " + FamilyDirName(wFamilyCode) + " is installed",
                             "`zqinstal list` shows the installed families and their codes"));
        nExit = kExitNegative;
        return false;
    case ContentState::kDamaged:
        out.Fail(HostFailure("cannot read family " + FamilyDirName(wFamilyCode) + ": " +
                                 PrintableText(strProblem),
                             "run `zqinstal verify` to see what else is off in the library"));
        nExit = kExitLibrary;
        return false;
    case ContentState::kRead:
        break;
    }
    return true;
}
