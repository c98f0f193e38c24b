/*
 * Carries out the list, install, remove, homonym, status and verify commands, each answering an
 * exit status. The commands that work through HostLibrary open it with OpenLibrary, which first
 * tells of a recorded interrupted session, and on their normal path end with Finish, which closes
 * the session before the library. Install and remove open a session only once there is something
 * for the library to change, so a run in which everything is refused beforehand records none.
 * Status and verify read through a LibraryInspector and never open HostLibrary, so they show the
 * library as it was found.
 */
#include "commands.h"

#include "command_support.h"
#include "dry_run.h"
#include "exit_status.h"
#include "family_code.h"
#include "host_library.h"
#include "inspect/library_inspector.h"
#include "json_text.h"
#include "package_description.h"
#include "package_entries.h"
#include "printable_text.h"
#include "private_ini.h"
#include "progress.h"
#include "staged_package.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sizes the counters of RunStatus, whose output line names the kinds 0, 1 and 2 one by one; a
// change here needs that line changed too.
constexpr unsigned kFamilyKinds = 3;
constexpr std::uint8_t kSessionRemoveFamilies = LZQ_SESSION_REMOVE_FAMILIES;
constexpr std::uint8_t kSessionRemoveKind = LZQ_SESSION_REMOVE_KIND;

// Code, name and version with blanks between them. The name comes from the library's data, so it
// passes through PrintableText before it reaches the terminal.
std::string FamilyLabel(const FamilyRow& row) {
    return FamilyDirName(row.wFamilyCode) + " " + PrintableText(row.strName) + " " +
           VersionText(row.nMajor, row.nMinor);
}

// i counts from zero and is shown from one: i = 0 with n = 5 gives "[1/5] ".
std::string Counter(std::size_t i, std::size_t n) {
    return "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] ";
}

// The numbers are the session kinds as the status file records them. Callers test for 0, which
// stands for no session, before they ask, so the default answers only for kinds this table does
// not know.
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

// How the recorded subject is read depends on the session kind: kinds 3 and 5 keep a family kind
// in the low byte, the others a family code in the low 16 bits. A subject of 0x0102 is thus family
// kind 2 for session kind 3, but the family with code 0x0102 for session kind 2.
std::string SessionSubjectText(unsigned nKind, std::uint32_t dwSubject) {
    if (nKind == 3 || nKind == 5) {
        return "family kind " + std::to_string(dwSubject & 0xFF);
    }
    return "family " + FamilyDirName(static_cast<std::uint16_t>(dwSubject & 0xFFFF));
}

// Opening the library repairs a session that an earlier process left unfinished; say so first.
void NoteInterruptedSession() {
    // Reads with an inspector of its own, because once HostLibrary::Open has run, the repair has
    // already dealt with the record this message is about.
    zq::inspect::LibraryInspector inspector;
    // Silent when the library is not found: the Open that follows in OpenLibrary gives its own
    // error, and the user should not read two.
    if (inspector.Locate() != 0) {
        return;
    }
    inspector.ReadStatus();
    const zq::inspect::InspectedStatus& status = inspector.GetStatus();
    // The kind and subject mean something only in a status file that was read as valid; kind 0
    // says that no session was left open.
    if (status.bValid && status.bySessionKind != 0) {
        Error(std::string("the library records an interrupted session of kind ") +
              std::to_string(status.bySessionKind) + " (" + SessionKindText(status.bySessionKind) +
              ", first change: " + SessionSubjectText(status.bySessionKind, status.dwSubject) +
              "): opening the library repairs it first");
    }
}

// The way into the library for every command here that uses HostLibrary. The note about an
// interrupted session must come before Open; on false the error is already written and the caller
// only has to return its exit status.
bool OpenLibrary(HostLibrary& library) {
    NoteInterruptedSession();
    std::string strError;
    if (!library.Open(strError)) {
        Error(strError);
        return false;
    }
    return true;
}

// Closes the session and then the library; false when either refuses. failedRemovals: the
// families whose removal failed in the session; the close completes a removal that began, and
// each it completed is reported.
bool Finish(HostLibrary& library, const std::vector<std::string>& failedRemovals = {},
            const std::vector<std::uint16_t>& failedCodes = {},
            std::size_t* pnCompleted = nullptr) {
    std::string strError;
    // An empty failedCodes means that the caller has no failed removals to follow up: the family
    // list is then not read again, and the other wording is used if the close fails.
    const bool bRemovals = !failedCodes.empty();
    // A command that never opened a session skips this and only closes the library. When the
    // session does not close, the function returns before Close, and the message says what the
    // next repair will do with the changes.
    if (library.IsSessionOpen() && !library.CloseSession(strError)) {
        Error(strError + (bRemovals ? "; the session stays recorded: the next opening of the "
                                      "library repairs it, which completes every removal it "
                                      "began and undoes every installation"
                                    : "; the changes of this session are kept in the library's "
                                      "files, but the session stays recorded: the next opening "
                                      "of the library repairs it, which undoes them"));
        return false;
    }
    // Has to come after the session's close, which may still complete a removal that had failed,
    // and before Close, since the list is read from the open library.
    if (bRemovals) {
        std::vector<FamilyRow> rows;
        if (!library.ListAll(rows, strError)) {
            Error(strError);
            return false;
        }
        // failedRemovals and failedCodes run in parallel: entry i of one is the label of entry i
        // of the other, so callers must fill them together. A code that is no longer in the fresh
        // list was removed by the close.
        for (std::size_t i = 0; i < failedCodes.size(); ++i) {
            const bool bThere = std::any_of(rows.begin(), rows.end(), [&](const FamilyRow& row) {
                return row.wFamilyCode == failedCodes[i];
            });
            if (!bThere) {
                std::cout << failedRemovals[i] << " ... removed by the session's close\n";
                if (pnCompleted != nullptr) {
                    // Lets the caller weigh its failures against the removals that were completed
                    // after all; see how RunRemove chooses its exit status.
                    ++*pnCompleted;
                }
            }
        }
        std::cout << std::flush;
    }
    if (!library.Close(strError)) {
        Error(strError);
        return false;
    }
    return true;
}

} // namespace

// Reads all rows into memory and closes the library before it prints, so a failure to read or
// close leaves no half-written list or JSON array on standard output.
int RunList(std::optional<unsigned> kind, bool bJson) {
    HostLibrary library;
    if (!OpenLibrary(library)) {
        return kExitLibrary;
    }
    std::vector<FamilyRow> rows;
    std::string strError;
    // Without a kind every family is listed; with one, the library itself does the filtering.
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
            // The separator goes before each object rather than after it, so no comma follows the
            // last one.
            std::cout << (i == 0 ? "\n" : ",\n") << "  {\"kind\": " << row.nKind
                      << ", \"code\": " << row.wFamilyCode
                      << ", \"directory\": " << JsonString(FamilyDirName(row.wFamilyCode))
                      << ", \"version\": " << JsonString(VersionText(row.nMajor, row.nMinor))
                      << ", \"major\": " << row.nMajor << ", \"minor\": " << row.nMinor
                      << ", \"name\": " << JsonString(row.strName) << "}";
        }
        // No rows give "[]" on one line; otherwise the closing bracket stands on a line of its
        // own.
        std::cout << (rows.empty() ? "]\n" : "\n]\n");
        return kExitOk;
    }
    if (rows.empty()) {
        std::cout << (kind ? "no family of kind " + std::to_string(*kind) + " is installed"
                           : std::string("no family is installed"))
                  << "\n";
        return kExitOk;
    }
    // Starts at the length of the heading "VERSION", so the column is never narrower than its
    // title.
    std::size_t nVersionWidth = 7;
    for (const FamilyRow& row : rows) {
        nVersionWidth = std::max(nVersionWidth, VersionText(row.nMajor, row.nMinor).size());
    }
    auto pad = [](std::string str, std::size_t nWidth) {
        // The larger of the two sizes is taken because resize alone would cut a string longer than
        // the column.
        str.resize(std::max(str.size(), nWidth), ' ');
        return str;
    };
    std::cout << "KIND  CODE      " << pad("VERSION", nVersionWidth) << "  NAME\n";
    for (const FamilyRow& row : rows) {
        std::cout << pad(std::to_string(row.nKind), 4) << "  " << FamilyDirName(row.wFamilyCode)
                  << "  " << pad(VersionText(row.nMajor, row.nMinor), nVersionWidth) << "  "
                  << PrintableText(row.strName) << "\n";
    }
    return kExitOk;
}

// Takes the packages one after another: check the description, stage a copy unless bMove is set,
// open the session if none is open, install, then note the outcome. Nothing is said of a package
// until the session is closed. nSessionKind is narrowed to a byte for OpenSession, so it must fit
// in one.
int RunInstall(unsigned nSessionKind, bool bMove, const std::vector<std::string>& packages,
               bool bDryRun, bool bJson) {
    // Branches off before staging, cleaning up or opening the library, since a dry run must not do
    // any of these.
    if (bDryRun) {
        return RunDryRun(packages, bJson);
    }
    // Where the staged copies go: beside the library, on its file system.
    fs::path libraryDir;
    if (!bMove) {
        zq::inspect::LibraryInspector inspector;
        if (inspector.Locate() == 0) {
            libraryDir = inspector.GetLibraryDirectory();
            // Clears away copies that earlier runs left beside the library before new ones are
            // made. With bMove nothing is staged, so neither the directory nor this clean-up is
            // needed.
            StagedPackage::RemoveAbandoned(libraryDir);
        }
    }
    HostLibrary library;
    if (!OpenLibrary(library)) {
        return kExitLibrary;
    }
    std::string strError;
    std::error_code ec;
    // The overload with ec does not throw; if the current directory cannot be told, the path is
    // empty. It is handed to Stage as the second choice, and as the first too when the library was
    // not located.
    const fs::path fallbackDir = fs::current_path(ec);
    Progress progress;
    std::size_t nFailed = 0;
    // A package counts as installed only once the session's close has kept it: the lines wait
    // for the close, and one that fails turns their "installed" into what it is.
    std::vector<std::pair<std::string, bool>> lines;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const std::string& strPackage = packages[i];
        PackageDescription description;
        // The path serves as the label until the description has been read. A package whose
        // description is not refused but cannot be read keeps it, and still goes on to the
        // library, which gives the verdict.
        std::string strLabel = PrintableText(strPackage);
        std::string strProblem;
        const DescriptionState state = CheckDescriptionFile(strPackage, strProblem);
        if (state == DescriptionState::kRegular &&
            ReadPackageDescription(strPackage, description)) {
            strLabel = FamilyDirName(description.wFamilyCode) + " " +
                       PrintableText(description.strName) + " " +
                       VersionText(description.nMajor, description.nMinor);
        }
        // Notes an outcome that is final whatever the session's close brings, hence the false: the
        // printing loop adds nothing to such a line.
        auto report = [&](const std::string& strOutcome) {
            lines.emplace_back(Counter(i, packages.size()) + strLabel + " ... " + strOutcome,
                               false);
        };
        // Refused before anything is copied or any session is opened, so the package and the
        // library are both untouched.
        if (state == DescriptionState::kRefused) {
            report("failed: " + strProblem + " (the package is left as it was)");
            ++nFailed;
            continue;
        }
        // Tested both ways round: a package inside the library, and a package directory that holds
        // the library, into which the copy would then be written. The same directory counts as
        // lying inside. Without a located library there is nothing to compare with.
        if (!bMove && !libraryDir.empty() &&
            (PathWithin(strPackage, libraryDir) || PathWithin(libraryDir, strPackage))) {
            report("failed: the package directory " + PrintableText(strPackage) +
                   (PathWithin(strPackage, libraryDir) ? " lies inside the library "
                                                       : " holds the library ") +
                   libraryDir.string() + "; nothing was copied");
            ++nFailed;
            continue;
        }
        StagedPackage staged;
        std::string strTarget = strPackage;
        // symlink_status does not follow links, so a symbolic link to a directory is turned down
        // here as well. With ec passed, a path that does not exist is reported as a failed package
        // rather than thrown as an exception.
        if (!bMove && !fs::is_directory(fs::symlink_status(strPackage, ec))) {
            report("failed: the package directory " + PrintableText(strPackage) +
                   " does not exist or is not a directory");
            ++nFailed;
            continue;
        }
        if (!bMove) {
            progress.Step(i, packages.size(), "copying", strLabel);
            if (!staged.Stage(strPackage, libraryDir.empty() ? fallbackDir : libraryDir,
                              fallbackDir, strError)) {
                report("failed: " + PrintableText(strError) + " (the package is left as it was)");
                ++nFailed;
                continue;
            }
            // From here on the library works on the copy, so the user's own package stays whole
            // whatever Install does to its files.
            strTarget = staged.GetPath().string();
        }
        // The library consumes the description file: keep its bytes to put it back.
        std::string strDescription;
        // Has to be read before Install, because afterwards the file may be gone. A staged package
        // needs no such copy, as its original is not touched.
        const bool bHaveDescription = bMove && ReadDescriptionBytes(strPackage, strDescription);
        // The session opens with the first package that reaches the library: packages refused
        // before it change nothing at all.
        if (!library.IsSessionOpen() &&
            !library.OpenSession(static_cast<std::uint8_t>(nSessionKind), strError)) {
            progress.Clear();
            for (const auto& line : lines) {
                std::cout << line.first << "\n"; // packages refused before any session
            }
            // No session could be opened, so no package has been installed in this run, and the
            // lines printed above are all refusals.
            Error(strError);
            return kExitLibrary;
        }
        progress.Step(i, packages.size(), "installing", strLabel);
        const HostLibrary::Result result = library.Install(strTarget);
        // The copy goes whether or not the installation succeeded. One that cannot be removed is
        // reported but does not count as a failed package.
        if (!bMove && !staged.Remove()) {
            progress.Clear();
            Error("cannot remove the copy of the package at " + strTarget);
        }
        if (result.wCode == LZQ_OK) {
            // Kept without an outcome and marked true; the loop after Finish adds "installed" or
            // "not kept", depending on the close.
            lines.emplace_back(Counter(i, packages.size()) + strLabel + " ... ", true);
        } else if (result.wCode == LZQ_ERR_FAMILY_INSTALLED) {
            // With --move the library deletes the description file of a package it refuses this
            // way; the package is put back whole, so that it can be installed once the family
            // is gone.
            const bool bKept =
                !bMove || (bHaveDescription && PutDescriptionBack(strPackage, strDescription));
            report("not installed: " + result.strText +
                   (bKept ? " (the package is left as it was)"
                          : " (its description file FAMDESCR.FML is gone)"));
            ++nFailed;
        } else {
            // With bMove nothing is said of the package's state, since the library worked on the
            // package itself; only a staged one is known to be as it was.
            report("failed: " + result.strText +
                   (bMove ? std::string() : std::string(" (the package is left as it was)")));
            ++nFailed;
        }
    }
    progress.Clear();
    // Called even when every package failed: it then closes the library and, if one was opened,
    // the session.
    const bool bClosed = Finish(library);
    // Prints in the order of the packages. If two of three were installed and the close fails,
    // both of their lines end in "not kept", while the third keeps the reason it was given.
    for (const auto& [strLine, bInstalled] : lines) {
        std::cout << strLine
                  << (bInstalled ? (bClosed ? "installed" : "not kept: the session was not closed")
                                 : "")
                  << "\n";
    }
    std::cout << std::flush;
    if (!bClosed) {
        return kExitLibrary;
    }
    // Each package adds at most one to nFailed, so the difference cannot wrap around. Three
    // packages with one refused give "installed 2 of 3 packages" and kExitNegative.
    std::cout << "installed " << packages.size() - nFailed << " of " << packages.size()
              << (packages.size() == 1 ? " package" : " packages") << "\n";
    return nFailed == 0 ? kExitOk : kExitNegative;
}

// Removes either the families of one kind or those named by code. When kind is given, the codes
// are still checked for their form but play no further part.
int RunRemove(const std::vector<std::string>& codes, std::optional<unsigned> kind) {
    std::vector<std::uint16_t> familyCodes;
    for (const std::string& strCode : codes) {
        std::uint16_t wCode = 0;
        // All codes are parsed before the library is opened, so one mistyped code stops the
        // command before any family is removed.
        if (!ParseFamilyCode(strCode, wCode)) {
            Error(FamilyCodeUsage(PrintableText(strCode)));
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

    // A whole kind goes in a single library call, so there is one outcome for all its families and
    // not one for each.
    if (kind) {
        std::vector<FamilyRow> ofKind;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(ofKind),
                     [&](const FamilyRow& row) { return row.nKind == *kind; });
        if (ofKind.empty()) {
            std::cout << "no family of kind " << *kind << " is installed: nothing to remove\n";
            // No session was opened, so Finish only closes the library. An empty kind counts as
            // success, unlike a named code that is not there.
            return Finish(library) ? kExitOk : kExitLibrary;
        }
        std::cout << "removing " << ofKind.size() << (ofKind.size() == 1 ? " family" : " families")
                  << " of kind " << *kind << ":\n";
        for (const FamilyRow& row : ofKind) {
            std::cout << "  " << FamilyLabel(row) << "\n";
        }
        // Opened only after the list of families has been written, so that the user sees what is
        // to go even if the session is refused.
        if (!library.OpenSession(kSessionRemoveKind, strError)) {
            Error(strError);
            return kExitLibrary;
        }
        std::cout << std::flush;
        Progress progress;
        progress.Step(0, 1, "removing the families of kind", std::to_string(*kind));
        const HostLibrary::Result result = library.RemoveKind(static_cast<std::uint8_t>(*kind));
        progress.Clear();
        std::cout << "... " << (result.wCode == LZQ_OK ? "removed" : "failed: " + result.strText)
                  << "\n";
        std::vector<std::string> labels;
        std::vector<std::uint16_t> codesOfKind;
        // One failure stands for the whole kind, and some of its families may be gone all the
        // same. All of them are handed to Finish, which finds out which are no longer listed.
        // After a success the lists stay empty and nothing is checked.
        if (result.wCode != LZQ_OK) {
            for (const FamilyRow& row : ofKind) {
                labels.push_back(FamilyLabel(row));
                codesOfKind.push_back(row.wFamilyCode);
            }
        }
        std::size_t nCompleted = 0;
        if (!Finish(library, labels, codesOfKind, &nCompleted)) {
            return kExitLibrary;
        }
        // A failed call still ends well if the close completed the rest: with four families of the
        // kind, nCompleted must reach 4.
        return result.wCode == LZQ_OK || nCompleted == ofKind.size() ? kExitOk : kExitNegative;
    }

    // Named before anything goes: what each code is, or that it is not there.
    std::vector<const FamilyRow*> found;
    // A set, so a code given twice counts once in the heading. Codes 5, 5 and 7, with 7 not
    // installed, announce "1 family", although found has three entries.
    std::set<std::uint16_t> toRemove;
    for (const std::uint16_t wCode : familyCodes) {
        const auto at = std::find_if(rows.begin(), rows.end(), [&](const FamilyRow& row) {
            return row.wFamilyCode == wCode;
        });
        // found runs parallel to familyCodes and points into rows, so rows must not be changed
        // while found is in use. A null pointer marks a code that is not installed.
        found.push_back(at != rows.end() ? &*at : nullptr);
        if (at != rows.end()) {
            toRemove.insert(wCode);
        }
    }
    if (!toRemove.empty()) {
        std::cout << "removing " << toRemove.size()
                  << (toRemove.size() == 1 ? " family:\n" : " families:\n");
        std::set<std::uint16_t> named;
        for (const FamilyRow* pRow : found) {
            // insert tells whether the code is new, so a repeated one is named once, at its first
            // place in the command line.
            if (pRow != nullptr && named.insert(pRow->wFamilyCode).second) {
                std::cout << "  " << FamilyLabel(*pRow) << "\n";
            }
        }
        std::cout << std::flush;
    }

    Progress progress;
    std::size_t nNotRemoved = 0;
    std::set<std::uint16_t> removed;
    std::vector<std::string> failedLabels;
    std::vector<std::uint16_t> failedCodes;
    // Goes through the codes as given, repeats included, so that the counter matches the command
    // line.
    for (std::size_t i = 0; i < familyCodes.size(); ++i) {
        const std::uint16_t wCode = familyCodes[i];
        const std::string strLabel =
            found[i] != nullptr ? FamilyLabel(*found[i]) : FamilyDirName(wCode);
        // Clears the progress before writing and flushes after it, so each outcome shows as soon
        // as it is known. Unlike in RunInstall it need not wait for the close, which Finish
        // reports on separately.
        auto report = [&](const std::string& strOutcome) {
            progress.Clear();
            std::cout << Counter(i, familyCodes.size()) << strLabel << " ... " << strOutcome << "\n"
                      << std::flush;
        };
        // A repeat of a code that was removed is no failure and is not counted. A repeat of one
        // that failed is not in this set, so its removal is tried again.
        if (removed.count(wCode) != 0) {
            report("already removed above");
            continue;
        }
        if (found[i] == nullptr) {
            // Nothing is changed for a family that is not there.
            report("not installed: nothing to remove");
            ++nNotRemoved;
            continue;
        }
        // Opened at the first installed family, so a run that names only families that are not
        // there changes nothing and records no session.
        if (!library.IsSessionOpen() && !library.OpenSession(kSessionRemoveFamilies, strError)) {
            Error(strError);
            return kExitLibrary;
        }
        progress.Step(i, familyCodes.size(), "removing", strLabel);
        const HostLibrary::Result result = library.Remove(wCode);
        if (result.wCode == LZQ_OK) {
            report("removed");
            removed.insert(wCode);
        } else {
            report("failed: " + result.strText);
            ++nNotRemoved;
            // Label and code are added together, as Finish pairs them by index. The label carries
            // the counter so that its later line can be matched with the failed one.
            failedLabels.push_back(Counter(i, familyCodes.size()) + strLabel);
            failedCodes.push_back(wCode);
        }
    }
    progress.Clear();
    std::size_t nCompleted = 0;
    if (!Finish(library, failedLabels, failedCodes, &nCompleted)) {
        return kExitLibrary;
    }
    // Equal only if the close completed every removal that failed and no code was missing. One
    // failure completed by the close gives 1 == 1 and success; one code that is not installed
    // gives 1 against 0 and kExitNegative.
    return nNotRemoved == nCompleted ? kExitOk : kExitNegative;
}

// Gathers the names given and the element names of the packages, then asks the library about each
// in turn. Names are not made unique, so one given twice is answered twice.
int RunHomonym(const std::vector<std::string>& names, const std::vector<std::string>& packages) {
    std::vector<std::string> all = names;
    for (const std::string& strPackage : packages) {
        PackageDescription description;
        std::string strProblem;
        // Asked before the description is read, so that a refused file is reported with its reason
        // and never parsed.
        if (CheckDescriptionFile(strPackage, strProblem) == DescriptionState::kRefused) {
            Error(strProblem);
            return kExitLibrary;
        }
        if (!ReadPackageDescription(strPackage, description)) {
            Error("cannot read the description file FAMDESCR.FML of the package " + strPackage);
            return kExitUsage;
        }
        all.insert(all.end(), description.elementNames.begin(), description.elementNames.end());
    }
    // Reached without names, or when the packages given hold no elements; the library is not
    // opened for nothing.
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
        // Measured on the printable form, which is what gets printed and may differ in length from
        // the name itself.
        nWidth = std::max(nWidth, PrintableText(strName).size());
    }
    bool bAnyTaken = false;
    for (const std::string& strName : all) {
        bool bExists = false;
        const HostLibrary::Result result = library.ExistsHomonym(strName, bExists);
        // A failed test ends the command at once, since a name must not be shown as free when
        // nobody could tell.
        if (result.wCode != LZQ_OK) {
            Error("cannot test the name " + PrintableText(strName) + ": " + result.strText);
            return kExitLibrary;
        }
        bAnyTaken = bAnyTaken || bExists;
        const std::string strShown = PrintableText(strName);
        // nWidth is the largest of these same sizes, so the subtraction cannot go below zero. With
        // a longest name of 8, a name of 5 gets 8 - 5 + 2 = 5 blanks.
        std::cout << strShown << std::string(nWidth - strShown.size() + 2, ' ')
                  << (bExists ? "taken: a function of the library carries it" : "free") << "\n";
    }
    if (!Finish(library)) {
        return kExitLibrary;
    }
    // One taken name is enough for kExitNegative, so a script can test a whole list by the exit
    // status alone.
    return bAnyTaken ? kExitNegative : kExitOk;
}

// Describes the library without opening it through HostLibrary, so an interrupted session is shown
// and not repaired. Damage in the stores is listed but does not change the exit status; RunVerify
// is the command that answers with it.
int RunStatus(bool bPrivateIni) {
    zq::inspect::LibraryInspector inspector;
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        Error(LocateText(wLocated, inspector));
        return kExitLibrary;
    }
    inspector.ReadStores();
    std::cout << "library directory  " << inspector.GetLibraryDirectory() << "\n";
    std::cout << "found through      key " << zq::inspect::LibraryInspector::kIniKey
              << " in section [" << zq::inspect::LibraryInspector::kIniSection << "] of "
              << DescribeIniLocation() << (bPrivateIni ? ", written for --library" : "") << "\n";
    unsigned counts[kFamilyKinds] = {};
    for (const zq::inspect::InspectedFamily& family : inspector.GetFamilies()) {
        // Guards the array against a kind from a damaged or unexpected record. Such a family still
        // counts in the total, so the total can exceed the sum of the three kinds.
        if (family.byKind < kFamilyKinds) {
            ++counts[family.byKind];
        }
    }
    std::cout << "families           " << inspector.GetFamilies().size()
              << " (kind 0: " << counts[0] << ", kind 1: " << counts[1] << ", kind 2: " << counts[2]
              << ")\n";
    std::cout << "functions          " << inspector.GetFunctionCount() << "\n";
    const zq::inspect::InspectedStatus& status = inspector.GetStatus();
    std::cout << "status file        ";
    // The order matters: an absent file cannot be valid, and the session kind may be used only
    // once the file is known to be valid.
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
    for (const zq::inspect::InspectionFinding& finding : inspector.GetStoreFindings()) {
        std::cout << "damaged            " << finding.strSubject << ": " << finding.strProblem
                  << "\n";
    }
    return kExitOk;
}

// Has the inspector check the library and prints one line for each finding. Any finding gives
// kExitNegative; kExitLibrary is kept for a library that cannot be located.
int RunVerify() {
    zq::inspect::LibraryInspector inspector;
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        Error(LocateText(wLocated, inspector));
        return kExitLibrary;
    }
    const std::vector<zq::inspect::InspectionFinding> findings = inspector.Verify();
    for (const zq::inspect::InspectionFinding& finding : findings) {
        std::cout << finding.strSubject << ": " << finding.strProblem << "\n";
    }
    if (!findings.empty()) {
        std::cout << findings.size() << (findings.size() == 1 ? " problem" : " problems")
                  << " found in " << inspector.GetLibraryDirectory() << "\n";
        return kExitNegative;
    }
    // The counts are read after Verify has run, so they describe the library that was just
    // checked.
    std::cout << "library " << inspector.GetLibraryDirectory()
              << " is in order: " << inspector.GetFamilies().size() << " families, "
              << inspector.GetFunctionCount() << " functions, " << inspector.GetFilesChecked()
              << " files match the manifest\n";
    return kExitOk;
}
