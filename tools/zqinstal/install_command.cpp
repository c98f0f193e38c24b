/*
 * Installs packages in one modification session and serves three subcommands from one class, told
 * apart by the mode flags. Run needs the options bound by Define and the paths made absolute by
 * ResolvePaths; it takes a snapshot of the installed families, then hands the packages one by one
 * to InstallOne. Each package ends as an Outcome, whose line is held back until the session is
 * closed or undone, because only then is it known whether an installation is kept.
 * PlacePackageFaults then sharpens failure texts, and Report prints the lines, fills the JSON
 * answer and derives the exit status. With replace-kind the first package that is not installed
 * sends the work to Abandon instead.
 */
#include "install_command.h"

#include "command_support.h"
#include "dry_run.h"
#include "family_code.h"
#include "inspect/package_inspector.h"
#include "library/package_check.h"
#include "library_opening.h"
#include "package_description.h"
#include "package_entries.h"
#include "platform/host_files.h"
#include "printable_text.h"
#include "staged_package.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace fs = std::filesystem;

// The options are bound to members by reference, so this object must outlive the parsing. Upgrade
// and replace-kind offer no --session-kind: their kind, 4 or 5, is fixed here, before Run reads
// it.
CLI::App* InstallCommand::Define(CLI::App& app) {
    if (m_bReplaceKind) {
        CLI::App* pReplace = app.add_subcommand(
            "replace-kind", "Remove every family of a kind and install the packages, in one "
                            "session of kind 5, all or nothing: should a package not install, "
                            "or the work be cut off, the library stays as it was");
        m_nSessionKind = 5;
        pReplace->add_flag("--move", m_bMove,
                           "Let the library consume the package directories themselves");
        pReplace->add_flag("--dry-run", m_bDryRun,
                           "Tell what would be removed and installed, changing nothing");
        // KIND is defined before PKGDIR because positionals are filled in the order of their
        // definition: "replace-kind 1 a b" gives kind 1 and the packages a and b. The range check
        // also keeps the later casts of the kind to int and to an 8-bit number lossless.
        pReplace->add_option("KIND", m_nReplacedKind, "The kind whose families go: 0, 1 or 2")
            ->check(CLI::Range(0u, 2u))
            ->required();
        pReplace->add_option("PKGDIR", m_packages, "Package directories holding FAMDESCR.FML")
            ->required();
        return pReplace;
    }
    if (m_bUpgrade) {
        CLI::App* pUpgrade = app.add_subcommand(
            "upgrade", "Install family packages in one session of kind 4, each replacing the "
                       "installed family of its code: an interruption leaves every family at "
                       "its old version or at its new one, never missing");
        m_nSessionKind = 4;
        pUpgrade->add_flag("--move", m_bMove,
                           "Let the library consume the package directories themselves");
        pUpgrade->add_flag("--dry-run", m_bDryRun,
                           "Tell what would be replaced and installed, changing nothing");
        pUpgrade->add_option("PKGDIR", m_packages, "Package directories holding FAMDESCR.FML")
            ->required();
        return pUpgrade;
    }
    CLI::App* pInstall = app.add_subcommand(
        "install", "Install family packages in one modification session; each package is "
                   "copied first, so that it stays as it is");
    // Another number, such as 2 or 3, is refused while the arguments are parsed. The default shown
    // in the help is read from the member at this point, so the member must hold it already.
    pInstall
        ->add_option("--session-kind", m_nSessionKind,
                     "Kind of the modification session: 1 install, 4 install and remove "
                     "families, 5 install and remove kinds")
        ->check(CLI::IsMember({1u, 4u, 5u}))
        ->type_name("SESSION_KIND")
        ->capture_default_str();
    pInstall->add_flag("--move", m_bMove,
                       "Let the library consume the package directories themselves (their "
                       "files move into the library) instead of a copy");
    pInstall->add_flag("--dry-run", m_bDryRun, "Tell what would be installed, changing nothing");
    // Sets the same flag that the constructor sets for upgrade, so that both take one path from
    // here on.
    pInstall->add_flag("--reinstall", m_bReplace,
                       "Replace a family whose code is installed, whatever its version, in the "
                       "same session (of kind 4 unless --session-kind 5): it is never missing, "
                       "even if the work is cut off");
    pInstall->add_option("PKGDIR", m_packages, "Package directories holding FAMDESCR.FML")
        ->required();
    return pInstall;
}

std::vector<ExitStatusLine> InstallCommand::ExitStatuses() const {
    // The same codes carry another promise here: a package that was not installed means that
    // nothing was changed, while an ordinary install keeps the packages that did succeed.
    if (m_bReplaceKind) {
        return {{kExitOk, "the kind was replaced: every package was installed (with --dry-run: "
                          "would install)"},
                {kExitNegative, "a package was not installed, and nothing was changed (with "
                                "--dry-run: would be refused)"},
                {kExitUsage, "wrong usage"},
                {kExitLibrary, "the library could not be opened, or the session could not be "
                               "opened, undone or closed: nothing of this run is kept"},
                {kExitInterrupted, "Ctrl-C ended the session as a kill would; the next command "
                                   "that opens the library repairs it, to the state before"}};
    }
    return {{kExitOk, "every package was installed (with --dry-run: would install)"},
            {kExitNegative, "a package was not installed (with --dry-run: would be refused)"},
            {kExitUsage, "wrong usage"},
            {kExitLibrary, "the library could not be opened, or the session could not be opened "
                           "or closed: nothing of this run is kept"},
            {kExitInterrupted, "Ctrl-C ended the session as a kill would; the next command that "
                               "opens the library repairs it"}};
}

// Rewrites the package list in place, against the current directory of this moment, so that a
// later change of directory cannot redirect a relative name. Outcomes refer to packages by their
// index in this list, so its order must stay.
void InstallCommand::ResolvePaths() {
    for (std::string& strPackage : m_packages) {
        strPackage = zq::platform::AbsolutePath(strPackage).string();
    }
    m_fallbackDir = zq::platform::CurrentDirectory();
}

// Answers an empty path when the library cannot be located. InstallOne then stages in
// m_fallbackDir and skips the test of whether the package lies inside the library; the failure
// itself is left for OpenLibrary to report.
fs::path InstallCommand::StagingParent() const {
    zq::inspect::LibraryInspector inspector;
    if (inspector.Locate() != 0) {
        return fs::path();
    }
    // Canonical first: "DIR/." or a link would put the staging directory inside the library,
    // which refuses every package staged there.
    fs::path libraryDir = zq::platform::CanonicalPath(inspector.GetLibraryDirectory());
    if (libraryDir.empty()) {
        libraryDir = inspector.GetLibraryDirectory();
    }
    // Clears copies abandoned by earlier runs, so calling this method has an effect on the disk
    // besides finding the directory.
    StagedPackage::RemoveAbandoned(libraryDir);
    return libraryDir;
}

int InstallCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    out.Answer().Set("dry_run", m_bDryRun);
    if (m_bReplaceKind) {
        out.Answer().Set("replaced_kind", m_nReplacedKind);
    }
    if (m_bDryRun) {
        // A dry run ends here, before this method opens the library or makes a copy. The -1 stands
        // for "no kind is replaced"; it cannot collide with a real kind, which lies between 0 and
        // 2.
        return RunDryRun(m_packages, out, m_bReplace,
                         m_bReplaceKind ? static_cast<int>(m_nReplacedKind) : -1);
    }
    // A replacement needs a session that may remove as well as install.
    if (m_bReplace && m_nSessionKind == 1) {
        // Only kind 1 is raised: install --reinstall runs with kind 4, but with --session-kind 5
        // it keeps 5. This must come before the answer records session_kind, so that the kind
        // really used is told.
        m_nSessionKind = 4;
    }
    out.Answer().Set("session_kind", m_nSessionKind);
    // With --move nothing is copied, so m_libraryDir stays empty.
    if (!m_bMove) {
        m_libraryDir = StagingParent();
    }
    HostLibrary library;
    if (!OpenLibrary(library, out)) {
        return out.Finish(kExitLibrary);
    }
    // The installed families, to name the version that a package would replace.
    std::vector<FamilyRow> rows;
    Failure listFailure;
    if (!library.ListAll(rows, listFailure)) {
        out.Fail(listFailure);
        return out.Finish(kExitLibrary);
    }
    // Taken before the session changes anything: m_kind keeps the old names and versions of the
    // families to be removed, which ReportKind still needs once they are gone. m_installed, by
    // contrast, is updated as packages go in.
    for (const FamilyRow& row : rows) {
        m_installed[row.wFamilyCode] = {row.strName, row.nMajor, row.nMinor};
        if (m_bReplaceKind && row.nKind == m_nReplacedKind) {
            m_kind.push_back(row);
        }
    }
    Progress progress;
    std::vector<Outcome> outcomes(m_packages.size());
    for (std::size_t i = 0; i < m_packages.size(); ++i) {
        // False means that the command cannot go on, not that a package was refused. The cause has
        // already gone to out.Fail, so the unfinished outcome i is cut off rather than reported as
        // a package's failure.
        if (!InstallOne(i, library, progress, out, outcomes[i])) {
            progress.Clear();
            // With the session open, it was the removal of the kind that failed, and the session
            // has to be undone. Otherwise the session never opened, and the outcomes before i are
            // reported without a final count.
            if (m_bReplaceKind && library.IsSessionOpen()) {
                outcomes.resize(i);
                Abandon(outcomes, library, out);
                return out.Finish(kExitLibrary);
            }
            outcomes.resize(i);
            Report(outcomes, true, false, out);
            return out.Finish(kExitLibrary);
        }
        // All or nothing: the first package that does not install ends the work, undone.
        if (m_bReplaceKind && !outcomes[i].bInstalled) {
            progress.Clear();
            // Unlike the case above, outcome i is kept, since it carries the reason for undoing
            // the others. Packages after it were never tried and get no line.
            outcomes.resize(i + 1);
            const int nStatus = Abandon(outcomes, library, out);
            return out.Finish(nStatus);
        }
    }
    progress.Clear();
    // The result decides the wording of every installed package, so Report has to wait for it. The
    // staged copies of a replace-kind are released only after this call, when the session no
    // longer needs them.
    const bool bClosed = FinishLibrary(library, out);
    m_staged.clear();
    PlacePackageFaults(outcomes, out);
    const int nStatus = Report(outcomes, bClosed, true, out);
    if (m_bReplaceKind) {
        ReportKind(bClosed, out);
    }
    return out.Finish(nStatus);
}

// Runs inside the open session. The flag is set only on success and keeps InstallOne from removing
// the kind a second time for the next package. On failure the message is reported here, with the
// kind put in front of the library's own words.
bool InstallCommand::ReplaceKind(HostLibrary& library, HostOutput& out) {
    const HostLibrary::Result result =
        library.ReplaceKind(static_cast<std::uint8_t>(m_nReplacedKind));
    if (result.wCode != LZQ_OK) {
        Failure failure = result.failure;
        failure.strWhat = "cannot replace the families of kind " + std::to_string(m_nReplacedKind) +
                          ": " + failure.strWhat;
        out.Fail(failure);
        return false;
    }
    m_bKindReplaced = true;
    return true;
}

// Undoes the session and turns the outcomes into what is left of them. The order matters: the
// staged copies may go only after the undoing, and the outcomes must be changed before Report
// reads them. The status that Report answers is dropped, because here the exit status depends only
// on whether the undoing succeeded.
int InstallCommand::Abandon(std::vector<Outcome>& outcomes, HostLibrary& library, HostOutput& out) {
    Failure failure;
    const bool bUndone = library.Abandon(failure);
    // The repair has given the staged copies their files back: they go now.
    m_staged.clear();
    if (!bUndone) {
        out.Fail(failure);
    }
    for (Outcome& outcome : outcomes) {
        // Only packages that had gone in are changed. If the first was installed and the second
        // refused, the first now reads "not kept: another package was not installed", while the
        // second keeps its own failure. Clearing bInstalled makes Report take the failure text
        // instead of the word "installed".
        if (outcome.bInstalled) {
            outcome.bInstalled = false;
            outcome.strResult = "not_kept";
            outcome.failure = HostFailure("another package was not installed",
                                          "correct that package and run replace-kind again");
            outcome.strAfter = m_bMove ? " (its files are back in the package)" : "";
        }
    }
    PlacePackageFaults(outcomes, out);
    Report(outcomes, false, false, out);
    if (!out.IsJson()) {
        std::cout << (bUndone ? "nothing was changed: " : "nothing was kept: ")
                  << Count(m_kind.size(), "family", "families") << " of kind " << m_nReplacedKind
                  << (bUndone ? (m_kind.size() == 1 ? " stays as it was" : " stay as they were")
                              : (m_kind.size() == 1 ? " comes back at the next opening"
                                                    : " come back at the next opening"))
                  << "\n"
                  << std::flush;
    }
    // The field is set even though nothing was removed, so that a reader of the JSON finds an
    // array here as after a success.
    out.Answer().Set("removed", JsonValue::Array());
    if (!bUndone) {
        return kExitLibrary;
    }
    out.Note("the session was undone: the library is as it was before this command");
    return kExitNegative;
}

// Lists the families of the snapshot that are really gone. When the session was not closed, bKept
// is false: the array is still set, but empty, and no text is printed.
void InstallCommand::ReportKind(bool bKept, HostOutput& out) const {
    JsonValue removed = JsonValue::Array();
    std::size_t nGone = 0;
    for (const FamilyRow& row : m_kind) {
        // A package of the same code took its place: its line above tells.
        if (!bKept || m_back.count(row.wFamilyCode) != 0) {
            continue;
        }
        // If the kind held the codes 3 and 7 and a package brought 7 back, only 3 is listed and
        // nGone is 1.
        ++nGone;
        removed.Push(FamilyJson(row.wFamilyCode, row.strName, row.nMajor, row.nMinor, row.nKind));
        if (!out.IsJson()) {
            std::cout << "removed " << FamilyDirName(row.wFamilyCode) << " "
                      << PrintableText(row.strName) << " " << VersionText(row.nMajor, row.nMinor)
                      << "\n";
        }
    }
    out.Answer().Set("removed", std::move(removed));
    // The number of packages can stand for the number installed: Run reaches this method only if
    // no package failed, since the first failure leads to Abandon.
    if (!out.IsJson() && bKept) {
        std::cout << "replaced kind " << m_nReplacedKind << ": removed "
                  << Count(nGone, "family", "families") << " and installed "
                  << Count(m_packages.size(), "package", "packages") << "\n"
                  << std::flush;
    }
}

// Takes one package through its checks, the copying, the opening of the session and the library's
// call. A refused package also answers true, with the reason in outcome, so that the caller
// decides whether to go on. The cheap checks come first: a package they refuse causes no copy and
// opens no session.
bool InstallCommand::InstallOne(std::size_t i, HostLibrary& library, Progress& progress,
                                HostOutput& out, Outcome& outcome) {
    const std::string& strPackage = m_packages[i];
    outcome.strLabel = PrintableText(strPackage);
    std::string strProblem;
    DescriptionState state = DescriptionState::kAbsent;
    PackageDescription description;
    const Installed* pInstalled = nullptr;
    // replace-kind: a package of a code of the kind takes the place of that family.
    bool bOfKind = false;
    if (ReadPackageDescription(strPackage, description, state, strProblem)) {
        const auto found = m_installed.find(description.wFamilyCode);
        pInstalled = found != m_installed.end() ? &found->second : nullptr;
        // Looks for the package's code among the families of the kind being replaced. Such a
        // package counts as a replacement, so its label shows the old version and the new one,
        // although the library is asked for a plain installation.
        for (const FamilyRow& row : m_kind) {
            bOfKind =
                bOfKind || (pInstalled != nullptr && row.wFamilyCode == description.wFamilyCode);
        }
        const std::string strNew = VersionText(description.nMajor, description.nMinor);
        outcome.strLabel =
            FamilyDirName(description.wFamilyCode) + " " + PrintableText(description.strName) +
            " " +
            ((m_bReplace || bOfKind) && pInstalled != nullptr
                 ? VersionText(pInstalled->nMajor, pInstalled->nMinor) + " -> " + strNew
                 : strNew);
        outcome.family = FamilyJson(description.wFamilyCode, description.strName,
                                    description.nMajor, description.nMinor, description.nKind);
    }
    // Leaves strResult at its default "failed", which tells these refusals from the library's
    // "not_installed" for a family already there.
    auto refuse = [&](const Failure& failure, const std::string& strKept) {
        outcome.failure = failure;
        outcome.strAfter = strKept;
    };
    const std::string strKept = " (the package is left as it was)";
    // Only a description that was read and refused ends the work here. In another state the
    // package goes on with its path as label, and the later checks or the library decide.
    if (state == DescriptionState::kRefused) {
        refuse(HostFailure(strProblem, "correct the package's FAMDESCR.FML"), strKept);
        return true;
    }
    // The library's own rule, before anything is copied.
    using Placement = zq::PackageCheck::Placement;
    // The place matters only for a copied package and a library that was located; otherwise the
    // package is taken to lie apart.
    const Placement placement = m_bMove || m_libraryDir.empty()
                                    ? Placement::kApart
                                    : zq::PackageCheck::PlaceOf(strPackage, m_libraryDir.string());
    if (zq::PackageCheck::Refuses(placement)) {
        refuse(HostFailure("the package directory " + PrintableText(strPackage) +
                               " lies inside the library " + m_libraryDir.string(),
                           "copy the package to a directory of its own outside the library"),
               "; nothing was copied");
        return true;
    }
    // With --move this check is skipped, and the library itself answers for the directory it is
    // handed.
    if (!m_bMove &&
        zq::platform::ExamineEntry(strPackage).type != zq::platform::HostEntryType::kDirectory) {
        refuse(HostFailure("the package directory " + PrintableText(strPackage) +
                               " does not exist or is not a directory",
                           "give the directory that holds the package's FAMDESCR.FML"),
               "");
        return true;
    }
    // Read before the library gets the package, because with --move its files leave the directory.
    // Report names these subdirectories only for a package that was installed and kept.
    outcome.subdirectories = PackageSubdirectories(strPackage);
    // Held by pointer so that replace-kind can hand the copy over to m_staged and let it outlive
    // this call. With --move the object stays unused.
    auto pStaged = std::make_unique<StagedPackage>();
    StagedPackage& staged = *pStaged;
    std::string strTarget = strPackage;
    if (!m_bMove) {
        progress.Step(i, m_packages.size(), "copying", outcome.strLabel);
        std::string strError;
        // The library's directory is the first choice and the fallback the second. When the
        // library was not located, the fallback is passed for both.
        if (!staged.Stage(strPackage, m_libraryDir.empty() ? m_fallbackDir : m_libraryDir,
                          m_fallbackDir, strError)) {
            refuse(HostFailure(PrintableText(strError), "correct the package and try again"),
                   strKept);
            return true;
        }
        strTarget = staged.GetPath().string();
    }
    // The library consumes the description file: keep its bytes to put it back.
    std::string strDescription;
    // Without --move the copy's description is consumed and the package keeps its own, so there is
    // nothing to save.
    const bool bHaveDescription = m_bMove && ReadDescriptionBytes(strPackage, strDescription);
    // The session opens with the first package that reaches the library: packages refused
    // before it change nothing at all.
    Failure failure;
    if (!library.IsSessionOpen() &&
        !library.OpenSession(static_cast<std::uint8_t>(m_nSessionKind), failure)) {
        progress.Clear();
        out.Fail(failure);
        return false;
    }
    // Done once, just before the first package goes in. Later would be too late: a package of that
    // kind installed earlier in this session would belong to the families being removed.
    if (m_bReplaceKind && !m_bKindReplaced) {
        progress.Step(i, m_packages.size(), "removing kind " + std::to_string(m_nReplacedKind),
                      outcome.strLabel);
        if (!ReplaceKind(library, out)) {
            return false;
        }
    }
    // An upgrade whose code is not installed is no replacement: it is shown and counted as an
    // installation, even though Replace is called for it. Replace-kind calls Install, since the
    // old family has been removed already.
    const bool bReplacing = (m_bReplace || bOfKind) && pInstalled != nullptr;
    progress.Step(i, m_packages.size(), bReplacing ? "replacing" : "installing", outcome.strLabel);
    const HostLibrary::Result result =
        m_bReplace ? library.Replace(strTarget) : library.Install(strTarget);
    // A copy is needed no longer than its own call, except in replace-kind, where it waits for the
    // end of the session. A copy that cannot be removed gives a note and leaves the package's
    // result as it is.
    if (!m_bMove && m_bReplaceKind) {
        m_staged.push_back(std::move(pStaged));
    } else if (!m_bMove && !staged.Remove()) {
        progress.Clear();
        out.Note("cannot remove the copy of the package that was made for the library");
    }
    if (result.wCode == LZQ_OK) {
        m_back.insert(description.wFamilyCode);
        outcome.bReplaced = bReplacing;
        // Must come before m_installed is updated, because pInstalled points into that map. A
        // package of version 2 replacing version 1 would otherwise be compared with its own entry
        // and reported as "reinstalled" instead of "upgraded".
        outcome.bSameVersion = bReplacing && pInstalled->nMajor == description.nMajor &&
                               pInstalled->nMinor == description.nMinor;
        m_installed[description.wFamilyCode] = {description.strName, description.nMajor,
                                                description.nMinor};
    } else if (result.wCode == LZQ_ERR_FAMILY_INSTALLED && pInstalled != nullptr) {
        // Set before TakeAnswer, which puts this sentence in place of the library's general one.
        outcome.strInstalled = "family " + FamilyDirName(description.wFamilyCode) + " " +
                               PrintableText(pInstalled->strName) + " is installed at version " +
                               VersionText(pInstalled->nMajor, pInstalled->nMinor);
    }
    TakeAnswer(result, strPackage, strDescription, bHaveDescription, outcome);
    return true;
}

// Turns the library's result into words. The "installed" written here is provisional: Report
// replaces it with "reinstalled", "upgraded" or "not_kept" once the end of the session is known.
void InstallCommand::TakeAnswer(const HostLibrary::Result& result, const std::string& strPackage,
                                const std::string& strDescription, bool bHaveDescription,
                                Outcome& outcome) const {
    if (result.wCode == LZQ_OK) {
        outcome.bInstalled = true;
        outcome.strResult = "installed";
        return;
    }
    outcome.failure = result.failure;
    if (result.wCode == LZQ_ERR_FAMILY_INSTALLED) {
        // With --move the library deletes the description file of a package it refuses this
        // way; the package is put back whole, so that it can be installed once the family is
        // gone.
        const bool bKept =
            !m_bMove || (bHaveDescription && PutDescriptionBack(strPackage, strDescription));
        outcome.strResult = "not_installed";
        // The refusal names the version installed and the command that replaces it.
        if (!outcome.strInstalled.empty()) {
            outcome.failure = HostFailure(outcome.strInstalled,
                                          "use zqinstal upgrade (or install --reinstall) to "
                                          "replace it");
        }
        outcome.strAfter = bKept ? " (the package is left as it was)"
                                 : " (its description file FAMDESCR.FML is gone)";
        return;
    }
    // After other errors a moved package may have lost files, so nothing is said about its state.
    outcome.strAfter = m_bMove ? std::string() : std::string(" (the package is left as it was)");
}

// Inspects the package directory again, by the same index as its outcome, and replaces only the
// sentence of the failure. When the library cannot be located or the inspection finds no problem
// in the description, the library's own words stay. It is called after the session has ended.
void InstallCommand::PlacePackageFaults(std::vector<Outcome>& outcomes, HostOutput&) const {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        Outcome& outcome = outcomes[i];
        if (!outcome.failure || !outcome.failure->bPackageFault) {
            continue;
        }
        zq::inspect::LibraryInspector inspector;
        if (inspector.Locate() != 0) {
            continue;
        }
        zq::inspect::PackageInspector packageInspector(inspector.GetLibrary());
        const std::vector<zq::inspect::PackageReport> reports =
            packageInspector.Inspect({m_packages[i]}, {});
        if (!reports.empty() && !reports.front().strDescriptionProblem.empty()) {
            outcome.failure->strWhat =
                "the package is at fault: " + reports.front().strDescriptionProblem;
        }
    }
}

// With bClosed false no installation counts as kept. With bComplete false the lines and the JSON
// fields "packages" and "installed" are still written, but the "replaced" field and the closing
// count are left out and the status is kExitLibrary.
int InstallCommand::Report(const std::vector<Outcome>& outcomes, bool bClosed, bool bComplete,
                           HostOutput& out) const {
    std::size_t nInstalled = 0;
    std::size_t nReplaced = 0;
    JsonValue packages = JsonValue::Array();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const Outcome& outcome = outcomes[i];
        const bool bKept = outcome.bInstalled && bClosed;
        nInstalled += bKept ? 1 : 0;
        std::string strText;
        if (outcome.failure) {
            const char* pszHow = outcome.strResult == "not_installed" ? "not installed: "
                                 : outcome.strResult == "not_kept"    ? "not kept: "
                                                                      : "failed: ";
            strText = pszHow + out.Text(*outcome.failure) + outcome.strAfter;
        }
        std::string strResult = outcome.strResult;
        if (outcome.bInstalled) {
            const char* pszDone = !outcome.bReplaced     ? "installed"
                                  : outcome.bSameVersion ? "reinstalled"
                                                         : "upgraded";
            strText = bClosed ? pszDone : "not kept: the session was not closed";
            strResult = bClosed ? pszDone : "not_kept";
            nReplaced += bClosed && outcome.bReplaced ? 1 : 0;
            if (bClosed && !outcome.subdirectories.empty()) {
                strText += "; " + SubdirectoriesText(outcome.subdirectories);
            }
        }
        // The counter runs to the number of packages given, not of outcomes, so a list cut short
        // still shows the real total.
        if (!out.IsJson()) {
            std::cout << Counter(i, m_packages.size()) << outcome.strLabel << " ... " << strText
                      << "\n";
        }
        JsonValue package = JsonValue::Object();
        package.Set("package", m_packages[i]);
        package.Set("family", outcome.family);
        package.Set("result", strResult);
        package.Set("error", outcome.failure ? outcome.failure->ToJson() : JsonValue());
        JsonValue subdirectories = JsonValue::Array();
        for (const std::string& strName : outcome.subdirectories) {
            subdirectories.Push(strName);
        }
        package.Set("subdirectories_left", std::move(subdirectories));
        packages.Push(std::move(package));
    }
    out.Answer().Set("packages", std::move(packages));
    out.Answer().Set("installed", nInstalled);
    if (!bClosed || !bComplete) {
        return kExitLibrary;
    }
    out.Answer().Set("replaced", nReplaced);
    // replace-kind sums up in ReportKind.
    const bool bSum = !out.IsJson() && !m_bReplaceKind;
    if (bSum && nReplaced != 0) {
        std::cout << "replaced " << nReplaced << " and installed " << nInstalled - nReplaced
                  << " of " << Count(m_packages.size(), "package", "packages") << "\n"
                  << std::flush;
    } else if (bSum) {
        std::cout << "installed " << nInstalled << " of "
                  << Count(m_packages.size(), "package", "packages") << "\n"
                  << std::flush;
    }
    return nInstalled == m_packages.size() ? kExitOk : kExitNegative;
}
