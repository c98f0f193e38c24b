// export: an installable package made from an installed family. Its description file is rebuilt
// from the catalog record, the rows and the comment file; its files are the family's, but the
// comment file, which the installation writes anew.
#include "export_command.h"

#include "command_support.h"
#include "exit_status.h"
#include "family_code.h"
#include "family_content.h"
#include "library/library_names.h"
#include "platform/host_files.h"
#include "printable_text.h"
#include "progress.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <iostream>

namespace fs = std::filesystem;

using zq::platform::HostDirectory;
using zq::platform::HostEntryType;

namespace {

using zq::kCommentFileName;
using zq::kDescriptionFileName;
// Counted without the CR LF: an element line of exactly this many characters still passes.
constexpr std::size_t kMaxLineLength = 178;

// A text that a description line can carry as it is: no line end, no Ctrl-Z.
bool FitsOnALine(const std::string& str) {
    return str.find_first_of("\n\x1A") == std::string::npos;
}

// The element counts of the record keep only their low 8 bits; the first count is given back
// the multiple of 256 that makes the counts add up to the rows. False when no count can.
bool ElementCounts(const zq::inspect::InspectedFamily& family, std::size_t nRows, unsigned& nFirst,
                   unsigned& nSecond) {
    // With stored counts 4 and 2 and 262 rows, nStored is 6 and the difference 256, so the first
    // count becomes 260 and the second stays 2. With 7 rows the difference is 1, no multiple of
    // 256, and the answer is false. A second count that lost its high bits cannot be told from the
    // rows, so the whole surplus goes to the first.
    nSecond = family.bySecondCount;
    const std::size_t nStored = static_cast<std::size_t>(family.byFirstCount) + nSecond;
    // The order matters: fewer rows than stored must be refused before the subtraction, which is
    // unsigned and would wrap. The last test keeps the first count within 16 bits.
    if (nRows < nStored || (nRows - nStored) % 256 != 0 || nRows - nSecond > 0xFFFF) {
        return false;
    }
    nFirst = static_cast<unsigned>(nRows - nSecond);
    return true;
}

// The description file's text, lines ended by CR LF; false and a sentence when the family's
// rows cannot be written back as element lines.
bool DescriptionText(const FamilyContent& content, std::string& strText, std::string& strProblem) {
    const zq::inspect::InspectedFamily& family = content.family;
    unsigned nFirst = 0;
    unsigned nSecond = 0;
    if (!ElementCounts(family, content.functions.size(), nFirst, nSecond)) {
        strProblem = "its catalog record counts " +
                     std::to_string(family.byFirstCount + family.bySecondCount) +
                     " elements, but the functions table holds " +
                     std::to_string(content.functions.size()) + " rows of it";
        return false;
    }
    if (!FitsOnALine(family.strName)) {
        strProblem = "its name holds a line end";
        return false;
    }
    // Codes and versions are decimal here, unlike in the directory name: family 0x0102 is written
    // as 258, and version 0x010A as 1.10, its high byte before the dot.
    char szHeader[128];
    std::snprintf(
        szHeader, sizeof szHeader, "%u %u.%u %u %u %u %u %lu %u",
        static_cast<unsigned>(family.wFamilyCode), static_cast<unsigned>(family.wVersion >> 8),
        static_cast<unsigned>(family.wVersion & 0xFF), static_cast<unsigned>(family.wParam), nFirst,
        nSecond, static_cast<unsigned>(family.byKind), static_cast<unsigned long>(family.dwNumber),
        static_cast<unsigned>(family.bySubNumber));
    // The header must be the second line and the name the fourth; the title, the two captions and
    // the empty line before the elements are fixed text around them.
    strText = "Exported by zqinstal from " + FamilyDirName(family.wFamilyCode) + "\r\n" + szHeader +
              "\r\n" + "Family name\r\n" + family.strName + "\r\n" +
              "Elements: name class number qlv-low qlv-high rq4-low rq4-high characteristics "
              "#comment\r\n" +
              "\r\n";
    for (const FamilyFunction& function : content.functions) {
        const zq::inspect::InspectedFunction& row = function.row;
        // The comment is part of the element line, so one function without it stops the whole
        // export instead of being written with an empty comment.
        if (!function.bHasComment) {
            strProblem = "its comment file has no comment for function " +
                         PrintableText(row.strName) +
                         (content.strCommentProblem.empty()
                              ? std::string()
                              : " (" + PrintableText(content.strCommentProblem) + ")");
            return false;
        }
        if (!FitsOnALine(function.strComment)) {
            strProblem =
                "the comment of function " + PrintableText(row.strName) + " holds a line end";
            return false;
        }
        char szLine[96];
        // Each of the two word fields is written as two numbers, low byte first: 0x0A01 gives "1
        // 10". The closing # is followed directly by the comment.
        std::snprintf(
            szLine, sizeof szLine, "%s %u %u %u %u %u %u %u #", row.strName.c_str(),
            static_cast<unsigned>(row.byClass), static_cast<unsigned>(row.byNumber),
            static_cast<unsigned>(row.wQlvComp & 0xFF), static_cast<unsigned>(row.wQlvComp >> 8),
            static_cast<unsigned>(row.wRQ4Comp & 0xFF), static_cast<unsigned>(row.wRQ4Comp >> 8),
            static_cast<unsigned>(row.byCharact));
        const std::string strLine = szLine + function.strComment;
        // Checked before CR LF is added. If the name and numbers up to the # take 30 characters, a
        // comment of 148 still fits and one of 149 is refused.
        if (strLine.size() > kMaxLineLength) {
            strProblem = "the element line of function " + PrintableText(row.strName) +
                         " would be longer than a description line may be";
            return false;
        }
        strText += strLine + "\r\n";
    }
    return true;
}

// Compares without regard to case, so that WritePackage leaves out the comment and description
// files however their names are spelled on disk. The casts are needed because toupper is undefined
// for negative char values.
bool SameName(const std::string& a, const char* b) {
    const std::string strB = b;
    if (a.size() != strB.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(strB[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

// CLI11 keeps references to the two members and fills them while parsing, so this object must
// outlive the parse. Both arguments are required.
CLI::App* ExportCommand::Define(CLI::App& app) {
    CLI::App* pExport = app.add_subcommand(
        "export", "Write an installable package of an installed family into a new or empty "
                  "directory (reads the library only)");
    pExport->add_option("CODE", m_strCode, "Family code, hexadecimal as list shows it")->required();
    pExport->add_option("DIR", m_strDirectory, "Directory for the package")->required();
    return pExport;
}

std::vector<ExitStatusLine> ExportCommand::ExitStatuses() const {
    return {{kExitOk, "the package was written"},
            {kExitNegative, "no family of this code is installed"},
            {kExitUsage, "wrong usage: a family code that is not hexadecimal, or a directory "
                         "that is not new or empty or lies inside the library"},
            {kExitLibrary, "the library could not be read, or the package could not be written "
                           "(nothing of it is left then)"}};
}

// Has to run while the current directory is still the one the user typed DIR in, or a relative
// path would lead elsewhere. WritePackage also relies on the path having a parent.
void ExportCommand::ResolvePaths() {
    m_strDirectory = zq::platform::AbsolutePath(m_strDirectory).string();
}

// All checks and all reading come first and WritePackage last, so a wrong argument, an unreadable
// library or a family that cannot be described leaves the disk as it was.
int ExportCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    std::uint16_t wCode = 0;
    if (!ParseCodeArgument(m_strCode, wCode, out)) {
        return out.Finish(kExitUsage);
    }
    // A target that exists is opened now, once, and judged by its handle: a link is refused, and
    // the directory swapped for one after this check still gets every file.
    const fs::path target = m_strDirectory;
    // Stays closed when the target is absent; WritePackage takes a closed handle as the order to
    // make the directory.
    HostDirectory targetDir;
    std::vector<std::string> names;
    std::string strError;
    const HostEntryType type = zq::platform::ExamineEntry(target).type;
    // Evaluated left to right: List needs the handle that Open has just filled, and names means
    // something only once List has succeeded.
    if (type != HostEntryType::kAbsent &&
        (!targetDir.Open(target, strError) || !targetDir.List(names) || !names.empty())) {
        out.Fail(
            HostFailure(PrintableText(m_strDirectory) + " exists and is not an empty directory",
                        "give a new or an empty directory for the package"));
        return out.Finish(kExitUsage);
    }
    zq::inspect::LibraryInspector inspector;
    if (!InspectLibrary(inspector, out)) {
        return out.Finish(kExitLibrary);
    }
    // An absent target can be judged only by the path given. One that is open is judged by the
    // path of its handle as well, since the two may differ.
    if (PathWithin(target, inspector.GetLibraryDirectory()) ||
        (targetDir.IsOpen() && PathWithin(targetDir.GetPath(), inspector.GetLibraryDirectory()))) {
        out.Fail(HostFailure(PrintableText(m_strDirectory) + " lies inside the library " +
                                 inspector.GetLibraryDirectory(),
                             "give a directory outside it"));
        return out.Finish(kExitUsage);
    }
    FamilyContent content;
    // Run has no branch of its own for a code that is not installed: ReadInstalledFamily hands
    // back the status for that, and for its other failures, through nExit.
    int nExit = kExitOk;
    if (!ReadInstalledFamily(inspector, wCode, content, nExit, out)) {
        return out.Finish(nExit);
    }
    // Must be settled before copying begins, because files of such a family may vanish between one
    // copy and the next.
    if (content.bBeingRemoved) {
        out.Fail(HostFailure("cannot export family " + FamilyDirName(wCode) +
                                 " now: " + kBeingRemovedText + " it, and its files are going",
                             "export it from a library where it is installed"));
        return out.Finish(kExitLibrary);
    }
    std::string strDescription;
    std::string strProblem;
    // The whole text is built in memory before the target directory is made, so a row that cannot
    // be written back leaves no half package to clear away.
    if (!DescriptionText(content, strDescription, strProblem)) {
        out.Fail(HostFailure("cannot export family " + FamilyDirName(wCode) + ": " + strProblem,
                             "run `zqinstal verify` to see what is off in the family"));
        return out.Finish(kExitLibrary);
    }
    // The files of the state read: during another's replacement, the directory it set aside.
    const fs::path familyDir =
        fs::path(inspector.GetLibraryDirectory()) / inspector.FamilyFilesDirName(wCode);
    return out.Finish(WritePackage(content, familyDir, strDescription, targetDir, out));
}

// Copies the family's files first and writes the description only after the last copy succeeded.
// The value returned is the exit status that Run passes to Finish.
int ExportCommand::WritePackage(const FamilyContent& content, const fs::path& familyDir,
                                const std::string& strDescription, HostDirectory& targetDir,
                                HostOutput& out) const {
    const fs::path target = m_strDirectory;
    // Made now when it did not exist: by its parent's handle, and only if nothing took the
    // name since the check.
    HostDirectory parent;
    // Must be taken before MakeChild below opens targetDir; asked later, it would be false for a
    // new directory too, and a failed export would leave that directory behind.
    const bool bCreated = !targetDir.IsOpen();
    std::vector<std::string> written;
    // What this call made goes again when it fails, so that a failed export leaves nothing:
    // the files it created, by name, and the directory if it made it and it is empty then.
    auto fail = [&](const std::string& strText) {
        out.Fail(HostFailure(strText, "check that the directory may be written and that its "
                                      "disk is not full, then try again"));
        // The files go first, through the handle that is still open; then the handle is closed,
        // and only then is the directory removed through its parent.
        for (const std::string& strName : written) {
            targetDir.RemoveEntry(strName);
        }
        if (bCreated && parent.IsOpen()) {
            targetDir.Close();
            parent.RemoveEntry(target.filename().string());
        }
        return kExitLibrary;
    };
    std::string strError;
    if (bCreated && (!zq::platform::OpenOrMakeDirectory(target.parent_path(), parent, strError) ||
                     !parent.MakeChild(target.filename().string(), false, targetDir, strError))) {
        // When MakeChild fails, the name may belong to a directory somebody else made. Closing the
        // parent makes fail skip the removal, so that one is left alone.
        parent.Close();
        return fail("cannot create " + PrintableText(m_strDirectory) + ": " + strError);
    }
    HostDirectory familyFiles;
    if (!familyFiles.Open(familyDir, strError)) {
        return fail("cannot export " + familyDir.string() + ": " + strError);
    }
    // Pointers into content.files, which stays unchanged for the whole call. The old description
    // file is left out because the rebuilt one needs its name; the comments travel in the element
    // lines.
    std::vector<const zq::inspect::InspectedFile*> files;
    for (const zq::inspect::InspectedFile& file : content.files) {
        if (!SameName(file.strName, kCommentFileName) &&
            !SameName(file.strName, kDescriptionFileName)) {
            files.push_back(&file);
        }
    }
    Progress progress;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& strName = files[i]->strName;
        progress.Step(i, files.size(), "copying", strName);
        const HostEntryType type = familyFiles.Examine(strName).type;
        if (type != HostEntryType::kRegular) {
            // The progress display is cleared before a failure is reported here and below, and
            // after the loop before the summary is printed.
            progress.Clear();
            return fail("cannot export " + (familyDir / strName).string() + ": it is " +
                        (type == HostEntryType::kOther ? std::string("unreadable")
                                                       : std::string("not a regular file")));
        }
        // Created afresh in the target's handle, never through an entry planted there.
        if (!familyFiles.CopyFileTo(strName, targetDir, strError)) {
            progress.Clear();
            return fail(strError);
        }
        // Added only after the copy succeeded, so that fail does not remove an entry this call did
        // not create.
        written.push_back(strName);
    }
    progress.Clear();
    // The last step that can fail: nothing after it calls fail, so the description's name need not
    // join written.
    if (!targetDir.WriteNewFile(kDescriptionFileName, strDescription, strError)) {
        return fail(strError);
    }
    const zq::inspect::InspectedFamily& family = content.family;
    // Lists the copied files only, as the count in the printed line does: three copied files read
    // as "3 files and" the description file's name.
    JsonValue names = JsonValue::Array();
    for (const zq::inspect::InspectedFile* pFile : files) {
        names.Push(pFile->strName);
    }
    out.Answer().Set("family", FamilyJson(family.wFamilyCode, family.strName, family.wVersion >> 8,
                                          family.wVersion & 0xFF, family.byKind));
    out.Answer().Set("directory", m_strDirectory);
    out.Answer().Set("functions", content.functions.size());
    out.Answer().Set("files", std::move(names));
    // The terminal text passes the name and the directory through PrintableText; the answer above
    // was given them as they are.
    if (!out.IsJson()) {
        std::cout << "exported " << FamilyDirName(family.wFamilyCode) << " "
                  << PrintableText(family.strName) << " "
                  << VersionText(family.wVersion >> 8, family.wVersion & 0xFF) << " to "
                  << PrintableText(m_strDirectory) << ": "
                  << Count(content.functions.size(), "function", "functions") << ", "
                  << Count(files.size(), "file", "files") << " and " << kDescriptionFileName
                  << "\n";
    }
    return kExitOk;
}
