/*
 * Shows one installed family as JSON or as aligned text, both built from the same gathered data.
 * Run parses the code, opens the library, reads the family into a FamilyContent and has
 * ReadFileFacts add a path and digest for each file; only then is a form chosen. Both renderers
 * walk content.files and the facts with one index, so the two vectors must keep the same length
 * and order. A step that fails ends the run with its own exit status before anything about the
 * family is shown.
 */
#include "show_command.h"

#include "command_support.h"
#include "family_code.h"
#include "family_content.h"
#include "inspect/family_digest_check.h"
#include "platform/platform.h"
#include "printable_text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {

// The high byte is the first part and the low byte the second: 0x0203 hands 2 and 3 to
// VersionText. SetShowJson splits the word the same way, so the two forms agree.
std::string FamilyVersion(const zq::inspect::InspectedFamily& family) {
    return VersionText(family.wVersion >> 8, family.wVersion & 0xFF);
}

// The mask holds the result to four digits, so the text is at most six characters and its
// terminator, which fits sz. For example, 26 gives 0x001A.
std::string Hex4(unsigned n) {
    char sz[8];
    std::snprintf(sz, sizeof sz, "0x%04X", n & 0xFFFF);
    return sz;
}

// Where a file of the family lies and its SHA-256, read now.
struct FileFacts {
    // Filled for a file that is gone too, where it tells the place the file had.
    std::string strPath;
    std::string strDigest; // empty when it cannot be read, and strProblem says why
    // Filled by DigestOf, so it stays empty for a gone file, whose digest is taken from the list
    // without reading anything.
    std::string strProblem;
};

// Gives one entry per file of content.files, in that order. A file that cannot be read still gets
// its entry, with the problem in place of the digest.
std::vector<FileFacts> ReadFileFacts(const zq::inspect::LibraryInspector& inspector,
                                     const FamilyContent& content) {
    std::vector<FileFacts> facts;
    // During another's session, where the family's files of the state before lie.
    const std::string strDir = inspector.GetLibraryDirectory() + zq::platform::kPathSeparator +
                               inspector.FamilyFilesDirName(content.family.wFamilyCode) +
                               zq::platform::kPathSeparator;
    for (const zq::inspect::InspectedFile& file : content.files) {
        FileFacts fact;
        fact.strPath = strDir + file.strName;
        // A file that the session under way removed is told by the digest it had before.
        fact.strDigest =
            file.bGone ? file.strListedDigest
                       : zq::inspect::FamilyDigestCheck::DigestOf(fact.strPath, fact.strProblem);
        // Pushed whatever the digest read gave; skipping a failed file would shift every later
        // path and digest onto the wrong name.
        facts.push_back(std::move(fact));
    }
    return facts;
}

// Keys whose value is unknown are still set, with an empty JsonValue, so a reader can count on
// them. The flags gone, being_removed and being_replaced work the other way: they appear only when
// true.
void SetShowJson(const FamilyContent& content, const std::vector<FileFacts>& facts,
                 JsonValue& answer) {
    const zq::inspect::InspectedFamily& family = content.family;
    JsonValue record = FamilyJson(family.wFamilyCode, family.strName, family.wVersion >> 8,
                                  family.wVersion & 0xFF, family.byKind);
    record.Set("param", family.wParam);
    // The braces widen the field to unsigned and would refuse to compile if it ever became a type
    // that does not fit.
    record.Set("first_count", unsigned{family.byFirstCount});
    record.Set("second_count", unsigned{family.bySecondCount});
    record.Set("number", family.dwNumber);
    record.Set("sub_number", unsigned{family.bySubNumber});
    answer.Set("family", std::move(record));
    JsonValue functions = JsonValue::Array();
    for (const FamilyFunction& function : content.functions) {
        const zq::inspect::InspectedFunction& row = function.row;
        JsonValue json = JsonValue::Object();
        json.Set("name", row.strName);
        json.Set("row", row.dwRow);
        json.Set("class", unsigned{row.byClass});
        json.Set("number", unsigned{row.byNumber});
        json.Set("qlv_comp", unsigned{row.wQlvComp});
        json.Set("rq4_comp", unsigned{row.wRQ4Comp});
        json.Set("characteristics", unsigned{row.byCharact});
        // The flag decides, not the text, so a function whose comment is empty stays distinct from
        // one that has none.
        json.Set("comment", function.bHasComment ? JsonValue(function.strComment) : JsonValue());
        functions.Push(std::move(json));
    }
    answer.Set("functions", std::move(functions));
    answer.Set("comment_problem", content.strCommentProblem.empty()
                                      ? JsonValue()
                                      : JsonValue(content.strCommentProblem));
    JsonValue files = JsonValue::Array();
    for (std::size_t i = 0; i < content.files.size(); ++i) {
        JsonValue json = JsonValue::Object();
        json.Set("name", content.files[i].strName);
        // A gone file has no size to tell; the empty value keeps it apart from a file of 0 bytes.
        json.Set("size", content.files[i].bGone ? JsonValue() : JsonValue(content.files[i].qwSize));
        if (content.files[i].bGone) {
            json.Set("gone", true);
        }
        json.Set("path", facts[i].strPath);
        // An unread digest becomes an empty value, so that an empty string is not taken for a
        // digest.
        json.Set("sha256",
                 facts[i].strDigest.empty() ? JsonValue() : JsonValue(facts[i].strDigest));
        files.Push(std::move(json));
    }
    answer.Set("files", std::move(files));
    if (content.bBeingRemoved) {
        answer.Set("being_removed", true);
    }
    if (content.bBeingReplaced) {
        answer.Set("being_replaced", true);
    }
}

// Names, comments, problems and paths pass through PrintableText, and the column widths are
// measured on that same converted text; measuring the raw strings could misalign the columns.
void PrintShowText(const FamilyContent& content, const std::vector<FileFacts>& facts) {
    const zq::inspect::InspectedFamily& family = content.family;
    std::cout << "family      " << FamilyDirName(family.wFamilyCode) << " "
              << PrintableText(family.strName) << "\n";
    // One state line at most: removal wins if both flags are set, while the JSON form reports each
    // flag on its own.
    if (content.bBeingRemoved) {
        std::cout << "state       being removed: " << kBeingRemovedText
                  << " the family; shown as it was before that session\n";
    } else if (content.bBeingReplaced) {
        std::cout << "state       being replaced: another process's session is replacing the "
                     "family; shown as it was before that session\n";
    }
    // The casts matter because a stream writes a byte-sized integer as a character, not as digits.
    std::cout << "version     " << FamilyVersion(family) << "\n"
              << "kind        " << static_cast<unsigned>(family.byKind) << "\n"
              << "parameters  param " << family.wParam << ", element counts "
              << static_cast<unsigned>(family.byFirstCount) << " and "
              << static_cast<unsigned>(family.bySecondCount) << ", number " << family.dwNumber
              << ", sub-number " << static_cast<unsigned>(family.bySubNumber) << "\n"
              << "functions   " << content.functions.size() << "\n";
    if (!content.functions.empty()) {
        // Starts at the length of the heading NAME, so short names cannot pull the column in under
        // it: names of 3 and 9 characters give 9, names of 2 and 3 give 4.
        std::size_t nWidth = 4;
        for (const FamilyFunction& function : content.functions) {
            nWidth = std::max(nWidth, PrintableText(function.row.strName).size());
        }
        // The gaps in this heading are counted against the rows below: QLV and five spaces take 8
        // columns, as do the six characters of Hex4 and the two spaces after them. Change a width
        // in both places.
        std::cout << "  " << Pad("NAME", nWidth)
                  << "  CLASS  NUMBER  QLV     RQ4     CHARACT  COMMENT\n";
        for (const FamilyFunction& function : content.functions) {
            const zq::inspect::InspectedFunction& row = function.row;
            // The pad widths 5, 6 and 7 are the lengths of CLASS, NUMBER and CHARACT. A missing
            // comment is worded by its cause: during a removal the comment file itself is gone,
            // otherwise it merely lacks this function.
            std::cout << "  " << Pad(PrintableText(row.strName), nWidth) << "  "
                      << Pad(std::to_string(row.byClass), 5) << "  "
                      << Pad(std::to_string(row.byNumber), 6) << "  " << Hex4(row.wQlvComp) << "  "
                      << Hex4(row.wRQ4Comp) << "  " << Pad(std::to_string(row.byCharact), 7) << "  "
                      << (function.bHasComment    ? PrintableText(function.strComment)
                          : content.bBeingRemoved ? std::string("(its comment file is gone)")
                                                  : std::string("(none in the comment file)"))
                      << "\n";
        }
    }
    if (!content.strCommentProblem.empty()) {
        std::cout << "comments    " << PrintableText(content.strCommentProblem) << "\n";
    }
    std::cout << "files       " << content.files.size() << "\n";
    // Starts at 0, unlike the width of the function table, because the file rows have no heading
    // to fit.
    std::size_t nWidth = 0;
    for (const zq::inspect::InspectedFile& file : content.files) {
        nWidth = std::max(nWidth, PrintableText(file.strName).size());
    }
    std::size_t nSizeWidth = 0;
    // Used both to measure the column and to print it, so the two cannot drift apart. A size of 1
    // gives "1 byte", 0 gives "0 bytes", and a removed file gives "gone".
    const auto sizeText = [](const zq::inspect::InspectedFile& file) {
        return file.bGone ? std::string("gone")
                          : std::to_string(file.qwSize) + (file.qwSize == 1 ? " byte" : " bytes");
    };
    for (const zq::inspect::InspectedFile& file : content.files) {
        nSizeWidth = std::max(nSizeWidth, sizeText(file).size());
    }
    // Goes by index because facts[i] belongs to content.files[i].
    for (std::size_t i = 0; i < content.files.size(); ++i) {
        const zq::inspect::InspectedFile& file = content.files[i];
        // When there is no digest, the sentence telling why stands in its place, so one unreadable
        // file does not stop the listing.
        std::cout << "  " << Pad(PrintableText(file.strName), nWidth) << "  "
                  << Pad(sizeText(file), nSizeWidth) << "  sha256 "
                  << (facts[i].strDigest.empty() ? PrintableText(facts[i].strProblem)
                                                 : facts[i].strDigest)
                  << "  " << PrintableText(facts[i].strPath)
                  << (file.bGone ? " (removed by that session; the digest is the one listed "
                                   "before it)"
                                 : "")
                  << "\n";
    }
}

} // namespace

CLI::App* ShowCommand::Define(CLI::App& app) {
    CLI::App* pShow = app.add_subcommand(
        "show", "Show a family's record, its functions and its files (reads only)");
    // CLI11 keeps a reference to m_strCode and writes to it while parsing, so this object must
    // outlive the parse. The code is kept as text here and is judged as hexadecimal in Run.
    pShow->add_option("CODE", m_strCode, "Family code, hexadecimal as list shows it")->required();
    return pShow;
}

// Run itself names only the ok, usage and library statuses; a failure in reading the family
// returns whatever ReadInstalledFamily put into nExit.
std::vector<ExitStatusLine> ShowCommand::ExitStatuses() const {
    return {{kExitOk, "the family was shown"},
            {kExitNegative, "no family of this code is installed"},
            {kExitUsage, "wrong usage, or a family code that is not hexadecimal"},
            {kExitLibrary, "the library could not be found, or the family's rows or directory "
                           "cannot be read"}};
}

// The code is parsed before the library is looked for, so a mistyped code is answered as wrong
// usage even where no library can be found.
int ShowCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    std::uint16_t wCode = 0;
    if (!ParseCodeArgument(m_strCode, wCode, out)) {
        return out.Finish(kExitUsage);
    }
    zq::inspect::LibraryInspector inspector;
    if (!InspectLibrary(inspector, out)) {
        return out.Finish(kExitLibrary);
    }
    FamilyContent content;
    int nExit = kExitOk;
    if (!ReadInstalledFamily(inspector, wCode, content, nExit, out)) {
        return out.Finish(nExit);
    }
    // Must follow ReadInstalledFamily, which supplies the file list and the flags telling which
    // files are gone.
    const std::vector<FileFacts> facts = ReadFileFacts(inspector, content);
    if (out.IsJson()) {
        SetShowJson(content, facts, out.Answer());
    } else {
        PrintShowText(content, facts);
    }
    // A file that could not be digested does not change the status: the family was still shown.
    return out.Finish(kExitOk);
}
