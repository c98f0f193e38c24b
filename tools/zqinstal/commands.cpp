#include "commands.h"

#include "dry_run.h"
#include "exit_status.h"
#include "family_code.h"
#include "host_library.h"
#include "inspect/library_inspector.h"
#include "json_text.h"
#include "package_description.h"
#include "private_ini.h"

#include <algorithm>
#include <iostream>
#include <set>

namespace {

constexpr unsigned kFamilyKinds = 3;
constexpr std::uint8_t kSessionRemoveFamilies = LZQ_SESSION_REMOVE_FAMILIES;
constexpr std::uint8_t kSessionRemoveKind = LZQ_SESSION_REMOVE_KIND;

void Error(const std::string& strText) {
    std::cerr << "zqinstal: " << strText << "\n";
}

std::string VersionText(unsigned nMajor, unsigned nMinor) {
    return std::to_string(nMajor) + "." + std::to_string(nMinor);
}

std::string FamilyLabel(const FamilyRow& row) {
    return FamilyDirName(row.wFamilyCode) + " " + row.strName + " " +
           VersionText(row.nMajor, row.nMinor);
}

std::string Counter(std::size_t i, std::size_t n) {
    return "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] ";
}

const char* SessionKindText(unsigned nKind) {
    switch (nKind) {
    case 1:
        return "installation";
    case 2:
        return "removal of single families";
    case 3:
        return "removal of all families of a kind";
    case 4:
        return "installation and removal of single families";
    case 5:
        return "installation and removal of families of a kind";
    default:
        return "unknown";
    }
}

std::string SessionSubjectText(unsigned nKind, std::uint32_t dwSubject) {
    if (nKind == 3 || nKind == 5) {
        return "family kind " + std::to_string(dwSubject & 0xFF);
    }
    return "family " + FamilyDirName(static_cast<std::uint16_t>(dwSubject & 0xFFFF));
}

// Opening the library repairs a session that an earlier process left unfinished; say so first.
void NoteInterruptedSession() {
    CSZQLibraryInspector inspector;
    if (inspector.Locate() != 0) {
        return;
    }
    inspector.ReadStatus();
    const SZQInspectedStatus& status = inspector.GetStatus();
    if (status.bValid && status.bySessionKind != 0) {
        Error(std::string("the library records an interrupted session of kind ") +
              std::to_string(status.bySessionKind) + " (" + SessionKindText(status.bySessionKind) +
              ", first change: " + SessionSubjectText(status.bySessionKind, status.dwSubject) +
              "): opening the library repairs it first");
    }
}

bool OpenLibrary(HostLibrary& library) {
    NoteInterruptedSession();
    std::string strError;
    if (!library.Open(strError)) {
        Error(strError);
        return false;
    }
    return true;
}

// Closes the session and then the library; false when either refuses.
bool Finish(HostLibrary& library) {
    std::string strError;
    if (library.IsSessionOpen() && !library.CloseSession(strError)) {
        Error(strError + "; the changes of this session are kept in the library's files, but the "
                         "session stays recorded: the next opening of the library repairs it, "
                         "which undoes them");
        return false;
    }
    if (!library.Close(strError)) {
        Error(strError);
        return false;
    }
    return true;
}

std::string LocateText(WORD wCode, const CSZQLibraryInspector& inspector) {
    if (wCode == 1) {
        return "no library directory is configured: set ZQLibPath in section [LIBRARIES] of " +
               DescribeIniLocation() + ", or give --library DIR";
    }
    return "the library directory " + inspector.GetConfiguredValue() +
           " that RQ4SYS.INI names does not exist or is not a directory";
}

} // namespace

int RunList(std::optional<unsigned> kind, bool bJson) {
    HostLibrary library;
    if (!OpenLibrary(library)) {
        return kExitLibrary;
    }
    std::vector<FamilyRow> rows;
    std::string strError;
    const bool bListed =
        kind ? library.ListKind(*kind, rows, strError) : library.ListAll(rows, strError);
    if (!bListed) {
        Error(strError);
        return kExitLibrary;
    }
    if (!Finish(library)) {
        return kExitLibrary;
    }
    if (bJson) {
        std::cout << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const FamilyRow& row = rows[i];
            std::cout << (i == 0 ? "\n" : ",\n") << "  {\"kind\": " << row.nKind
                      << ", \"code\": " << row.wFamilyCode
                      << ", \"directory\": " << JsonString(FamilyDirName(row.wFamilyCode))
                      << ", \"version\": " << JsonString(VersionText(row.nMajor, row.nMinor))
                      << ", \"major\": " << row.nMajor << ", \"minor\": " << row.nMinor
                      << ", \"name\": " << JsonString(row.strName) << "}";
        }
        std::cout << (rows.empty() ? "]\n" : "\n]\n");
        return kExitOk;
    }
    if (rows.empty()) {
        std::cout << (kind ? "no family of kind " + std::to_string(*kind) + " is installed"
                           : std::string("no family is installed"))
                  << "\n";
        return kExitOk;
    }
    std::size_t nVersionWidth = 7;
    for (const FamilyRow& row : rows) {
        nVersionWidth = std::max(nVersionWidth, VersionText(row.nMajor, row.nMinor).size());
    }
    auto pad = [](std::string str, std::size_t nWidth) {
        str.resize(std::max(str.size(), nWidth), ' ');
        return str;
    };
    std::cout << "KIND  CODE      " << pad("VERSION", nVersionWidth) << "  NAME\n";
    for (const FamilyRow& row : rows) {
        std::cout << pad(std::to_string(row.nKind), 4) << "  " << FamilyDirName(row.wFamilyCode)
                  << "  " << pad(VersionText(row.nMajor, row.nMinor), nVersionWidth) << "  "
                  << row.strName << "\n";
    }
    return kExitOk;
}

int RunInstall(unsigned nSessionKind, const std::vector<std::string>& packages, bool bDryRun,
               bool bJson) {
    if (bDryRun) {
        return RunDryRun(packages, bJson);
    }
    HostLibrary library;
    if (!OpenLibrary(library)) {
        return kExitLibrary;
    }
    std::string strError;
    if (!library.OpenSession(static_cast<std::uint8_t>(nSessionKind), strError)) {
        Error(strError);
        return kExitLibrary;
    }
    std::size_t nFailed = 0;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const std::string& strPackage = packages[i];
        // The library consumes the description file: read what the line shows first.
        PackageDescription description;
        std::string strLabel = strPackage;
        std::string strDescription;
        const bool bHaveDescription = ReadDescriptionBytes(strPackage, strDescription);
        if (ReadPackageDescription(strPackage, description)) {
            strLabel = FamilyDirName(description.wFamilyCode) + " " + description.strName + " " +
                       VersionText(description.nMajor, description.nMinor);
        }
        std::cout << Counter(i, packages.size()) << strLabel << " ... " << std::flush;
        const HostLibrary::Result result = library.Install(strPackage);
        if (result.wCode == LZQ_OK) {
            std::cout << "installed\n";
        } else if (result.wCode == LZQ_ERR_FAMILY_INSTALLED) {
            // The library deletes the description file of a package it refuses this way; the
            // package is put back whole, so that it can be installed once the family is gone.
            const bool bPutBack =
                bHaveDescription && PutDescriptionBack(strPackage, strDescription);
            std::cout << "not installed: " << result.strText
                      << (bPutBack ? " (the package is left as it was)"
                                   : " (its description file FAMDESCR.FML is gone)")
                      << "\n";
            ++nFailed;
        } else {
            std::cout << "failed: " << result.strText << "\n";
            ++nFailed;
        }
        std::cout << std::flush;
    }
    if (!Finish(library)) {
        return kExitLibrary;
    }
    std::cout << "installed " << packages.size() - nFailed << " of " << packages.size()
              << (packages.size() == 1 ? " package" : " packages") << "\n";
    return nFailed == 0 ? kExitOk : kExitNegative;
}

int RunRemove(const std::vector<std::string>& codes, std::optional<unsigned> kind) {
    std::vector<std::uint16_t> familyCodes;
    for (const std::string& strCode : codes) {
        std::uint16_t wCode = 0;
        if (!ParseFamilyCode(strCode, wCode)) {
            Error("not a family code: " + strCode +
                  " (give 0x0105, FAM_0105, 261, or hexadecimal digits holding A-F)");
            return kExitUsage;
        }
        familyCodes.push_back(wCode);
    }
    HostLibrary library;
    if (!OpenLibrary(library)) {
        return kExitLibrary;
    }
    std::vector<FamilyRow> rows;
    std::string strError;
    if (!library.ListAll(rows, strError)) {
        Error(strError);
        return kExitLibrary;
    }

    if (kind) {
        std::vector<FamilyRow> ofKind;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(ofKind),
                     [&](const FamilyRow& row) { return row.nKind == *kind; });
        if (ofKind.empty()) {
            std::cout << "no family of kind " << *kind << " is installed: nothing to remove\n";
            return Finish(library) ? kExitOk : kExitLibrary;
        }
        std::cout << "removing " << ofKind.size() << (ofKind.size() == 1 ? " family" : " families")
                  << " of kind " << *kind << ":\n";
        for (const FamilyRow& row : ofKind) {
            std::cout << "  " << FamilyLabel(row) << "\n";
        }
        if (!library.OpenSession(kSessionRemoveKind, strError)) {
            Error(strError);
            return kExitLibrary;
        }
        std::cout << "... " << std::flush;
        const HostLibrary::Result result = library.RemoveKind(static_cast<std::uint8_t>(*kind));
        std::cout << (result.wCode == LZQ_OK ? "removed" : "failed: " + result.strText) << "\n";
        if (!Finish(library)) {
            return kExitLibrary;
        }
        return result.wCode == LZQ_OK ? kExitOk : kExitNegative;
    }

    std::size_t nNotRemoved = 0;
    std::set<std::uint16_t> removed;
    for (std::size_t i = 0; i < familyCodes.size(); ++i) {
        const std::uint16_t wCode = familyCodes[i];
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const FamilyRow& row) {
            return row.wFamilyCode == wCode;
        });
        std::cout << Counter(i, familyCodes.size())
                  << (found != rows.end() ? FamilyLabel(*found) : FamilyDirName(wCode)) << " ... "
                  << std::flush;
        if (removed.count(wCode) != 0) {
            std::cout << "already removed above\n";
            continue;
        }
        if (found == rows.end()) {
            // Nothing is changed for a family that is not there.
            std::cout << "not installed: nothing to remove\n";
            ++nNotRemoved;
            continue;
        }
        if (!library.IsSessionOpen() && !library.OpenSession(kSessionRemoveFamilies, strError)) {
            std::cout << "\n";
            Error(strError);
            return kExitLibrary;
        }
        const HostLibrary::Result result = library.Remove(wCode);
        if (result.wCode == LZQ_OK) {
            std::cout << "removed\n";
            removed.insert(wCode);
        } else {
            std::cout << "failed: " << result.strText << "\n";
            ++nNotRemoved;
        }
    }
    if (!Finish(library)) {
        return kExitLibrary;
    }
    return nNotRemoved == 0 ? kExitOk : kExitNegative;
}

int RunHomonym(const std::vector<std::string>& names, const std::vector<std::string>& packages) {
    std::vector<std::string> all = names;
    for (const std::string& strPackage : packages) {
        PackageDescription description;
        if (!ReadPackageDescription(strPackage, description)) {
            Error("cannot read the description file FAMDESCR.FML of the package " + strPackage);
            return kExitUsage;
        }
        all.insert(all.end(), description.elementNames.begin(), description.elementNames.end());
    }
    if (all.empty()) {
        Error("give at least one name, or a package with --package");
        return kExitUsage;
    }
    HostLibrary library;
    if (!OpenLibrary(library)) {
        return kExitLibrary;
    }
    std::size_t nWidth = 0;
    for (const std::string& strName : all) {
        nWidth = std::max(nWidth, strName.size());
    }
    bool bAnyTaken = false;
    for (const std::string& strName : all) {
        bool bExists = false;
        const HostLibrary::Result result = library.ExistsHomonym(strName, bExists);
        if (result.wCode != LZQ_OK) {
            Error("cannot test the name " + strName + ": " + result.strText);
            return kExitLibrary;
        }
        bAnyTaken = bAnyTaken || bExists;
        std::cout << strName << std::string(nWidth - strName.size() + 2, ' ')
                  << (bExists ? "taken: a function of the library carries it" : "free") << "\n";
    }
    if (!Finish(library)) {
        return kExitLibrary;
    }
    return bAnyTaken ? kExitNegative : kExitOk;
}

int RunStatus(bool bPrivateIni) {
    CSZQLibraryInspector inspector;
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        Error(LocateText(wLocated, inspector));
        return kExitLibrary;
    }
    inspector.ReadStores();
    std::cout << "library directory  " << inspector.GetLibraryDirectory() << "\n";
    std::cout << "found through      key " << CSZQLibraryInspector::kIniKey << " in section ["
              << CSZQLibraryInspector::kIniSection << "] of " << DescribeIniLocation()
              << (bPrivateIni ? ", written for --library" : "") << "\n";
    unsigned counts[kFamilyKinds] = {};
    for (const SZQInspectedFamily& family : inspector.GetFamilies()) {
        if (family.byKind < kFamilyKinds) {
            ++counts[family.byKind];
        }
    }
    std::cout << "families           " << inspector.GetFamilies().size()
              << " (kind 0: " << counts[0] << ", kind 1: " << counts[1] << ", kind 2: " << counts[2]
              << ")\n";
    std::cout << "functions          " << inspector.GetFunctionCount() << "\n";
    const SZQInspectedStatus& status = inspector.GetStatus();
    std::cout << "status file        ";
    if (!status.bPresent) {
        std::cout << "none yet (the library has not been changed by this library)\n";
    } else if (!status.bValid) {
        std::cout << "damaged: " << status.strProblem << "\n";
    } else if (status.bySessionKind == 0) {
        std::cout << "no interrupted session (version word " << status.wVersion << ")\n";
    } else {
        std::cout << "records an interrupted session of kind "
                  << static_cast<unsigned>(status.bySessionKind) << " ("
                  << SessionKindText(status.bySessionKind) << "), first change: "
                  << SessionSubjectText(status.bySessionKind, status.dwSubject)
                  << "; the next opening of the library repairs it\n";
    }
    for (const SZQInspectionFinding& finding : inspector.GetStoreFindings()) {
        std::cout << "damaged            " << finding.strSubject << ": " << finding.strProblem
                  << "\n";
    }
    return kExitOk;
}

int RunVerify() {
    CSZQLibraryInspector inspector;
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        Error(LocateText(wLocated, inspector));
        return kExitLibrary;
    }
    const std::vector<SZQInspectionFinding> findings = inspector.Verify();
    for (const SZQInspectionFinding& finding : findings) {
        std::cout << finding.strSubject << ": " << finding.strProblem << "\n";
    }
    if (!findings.empty()) {
        std::cout << findings.size() << (findings.size() == 1 ? " problem" : " problems")
                  << " found in " << inspector.GetLibraryDirectory() << "\n";
        return kExitNegative;
    }
    std::cout << "library " << inspector.GetLibraryDirectory()
              << " is in order: " << inspector.GetFamilies().size() << " families, "
              << inspector.GetFunctionCount() << " functions, " << inspector.GetFilesChecked()
              << " files match the manifest\n";
    return kExitOk;
}
