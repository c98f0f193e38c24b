// export: an installable package made from an installed family. Its description file is rebuilt
// from the catalog record, the rows and the comment file; its files are the family's, but the
// comment file, which the installation writes anew.
#include "command_support.h"
#include "commands.h"
#include "exit_status.h"
#include "family_code.h"
#include "family_content.h"
#include "library/library_names.h"
#include "printable_text.h"
#include "progress.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

using zq::kCommentFileName;
using zq::kDescriptionFileName;
constexpr std::size_t kMaxLineLength = 178;

// A text that a description line can carry as it is: no line end, no Ctrl-Z.
bool FitsOnALine(const std::string& str) {
    return str.find_first_of("\n\x1A") == std::string::npos;
}

// The element counts of the record keep only their low 8 bits; the first count is given back
// the multiple of 256 that makes the counts add up to the rows. False when no count can.
bool ElementCounts(const zq::inspect::InspectedFamily& family, std::size_t nRows, unsigned& nFirst,
                   unsigned& nSecond) {
    nSecond = family.bySecondCount;
    const std::size_t nStored = static_cast<std::size_t>(family.byFirstCount) + nSecond;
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
    char szHeader[128];
    std::snprintf(
        szHeader, sizeof szHeader, "%u %u.%u %u %u %u %u %lu %u",
        static_cast<unsigned>(family.wFamilyCode), static_cast<unsigned>(family.wVersion >> 8),
        static_cast<unsigned>(family.wVersion & 0xFF), static_cast<unsigned>(family.wParam), nFirst,
        nSecond, static_cast<unsigned>(family.byKind), static_cast<unsigned long>(family.dwNumber),
        static_cast<unsigned>(family.bySubNumber));
    strText = "Exported by zqinstal from " + FamilyDirName(family.wFamilyCode) + "\r\n" + szHeader +
              "\r\n" + "Family name\r\n" + family.strName + "\r\n" +
              "Elements: name class number qlv-low qlv-high rq4-low rq4-high characteristics "
              "#comment\r\n" +
              "\r\n";
    for (const FamilyFunction& function : content.functions) {
        const zq::inspect::InspectedFunction& row = function.row;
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
        std::snprintf(
            szLine, sizeof szLine, "%s %u %u %u %u %u %u %u #", row.strName.c_str(),
            static_cast<unsigned>(row.byClass), static_cast<unsigned>(row.byNumber),
            static_cast<unsigned>(row.wQlvComp & 0xFF), static_cast<unsigned>(row.wQlvComp >> 8),
            static_cast<unsigned>(row.wRQ4Comp & 0xFF), static_cast<unsigned>(row.wRQ4Comp >> 8),
            static_cast<unsigned>(row.byCharact));
        const std::string strLine = szLine + function.strComment;
        if (strLine.size() > kMaxLineLength) {
            strProblem = "the element line of function " + PrintableText(row.strName) +
                         " would be longer than a description line may be";
            return false;
        }
        strText += strLine + "\r\n";
    }
    return true;
}

bool WriteFile(const fs::path& path, const std::string& strBytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    return static_cast<bool>(out.flush());
}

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

int RunExport(const std::string& strCode, const std::string& strDirectory) {
    std::uint16_t wCode = 0;
    if (!ParseFamilyCode(strCode, wCode)) {
        Error(FamilyCodeUsage(PrintableText(strCode)));
        return kExitUsage;
    }
    const fs::path target = strDirectory;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (fs::exists(status) &&
        (status.type() != fs::file_type::directory || !fs::is_empty(target, ec))) {
        Error(PrintableText(strDirectory) + " exists and is not an empty directory: give a new "
                                            "or an empty directory for the package");
        return kExitUsage;
    }
    zq::inspect::LibraryInspector inspector;
    if (!InspectLibrary(inspector)) {
        return kExitLibrary;
    }
    if (PathWithin(target, inspector.GetLibraryDirectory())) {
        Error(PrintableText(strDirectory) + " lies inside the library " +
              inspector.GetLibraryDirectory() + ": give a directory outside it");
        return kExitUsage;
    }
    FamilyContent content;
    int nExit = kExitOk;
    if (!ReadInstalledFamily(inspector, wCode, content, nExit)) {
        return nExit;
    }
    std::string strDescription;
    std::string strProblem;
    if (!DescriptionText(content, strDescription, strProblem)) {
        Error("cannot export family " + FamilyDirName(wCode) + ": " + strProblem);
        return kExitLibrary;
    }

    const bool bCreated = !fs::exists(status);
    // What this call made goes again when it fails, so that a failed export leaves nothing.
    auto fail = [&](const std::string& strText) {
        Error(strText);
        if (bCreated) {
            fs::remove_all(target, ec);
        } else {
            for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
                fs::remove_all(it->path(), ec);
            }
        }
        return kExitLibrary;
    };
    if (!fs::create_directories(target, ec) && ec) {
        Error("cannot create " + PrintableText(strDirectory) + ": " + ec.message());
        return kExitLibrary;
    }
    std::vector<const zq::inspect::InspectedFile*> files;
    for (const zq::inspect::InspectedFile& file : content.files) {
        if (!SameName(file.strName, kCommentFileName) &&
            !SameName(file.strName, kDescriptionFileName)) {
            files.push_back(&file);
        }
    }
    const fs::path familyDir = fs::path(inspector.GetLibraryDirectory()) / FamilyDirName(wCode);
    Progress progress;
    for (std::size_t i = 0; i < files.size(); ++i) {
        progress.Step(i, files.size(), "copying", files[i]->strName);
        const fs::path from = familyDir / files[i]->strName;
        if (fs::symlink_status(from, ec).type() != fs::file_type::regular) {
            progress.Clear();
            return fail("cannot export " + from.string() + ": it is " +
                        (ec ? std::string("unreadable") : std::string("not a regular file")));
        }
        if (!fs::copy_file(from, target / files[i]->strName, ec)) {
            progress.Clear();
            return fail("cannot copy " + from.string() + ": " + ec.message());
        }
    }
    progress.Clear();
    if (!WriteFile(target / kDescriptionFileName, strDescription)) {
        return fail("cannot write " + (target / kDescriptionFileName).string());
    }
    std::cout << "exported " << FamilyDirName(wCode) << " " << PrintableText(content.family.strName)
              << " " << VersionText(content.family.wVersion >> 8, content.family.wVersion & 0xFF)
              << " to " << PrintableText(strDirectory) << ": " << content.functions.size()
              << (content.functions.size() == 1 ? " function, " : " functions, ") << files.size()
              << (files.size() == 1 ? " file" : " files") << " and " << kDescriptionFileName
              << "\n";
    return kExitOk;
}
