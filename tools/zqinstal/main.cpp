// zqinstal: the command-line host of the library.
#include "commands.h"
#include "exit_status.h"
#include "private_ini.h"
#include "progress.h"
#include "user_environment.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kExitStatuses[] = R"(Exit statuses:
  0  done (homonym: no name is taken; which: every name is carried; verify: the
     library is in order)
  1  done with a negative answer: a package not installed, a family not removed
     or not installed (show, export), a name taken (homonym) or carried by no
     function (which), a problem found (verify)
  2  wrong usage: unknown command or option, bad argument
  3  the library could not be opened, read or worked on

Family codes are hexadecimal, as list shows them: 0102, 0x0102 and FAM_0102 are
the same family, in any letter case.
The library's error log ZQINSTAL.ERR is kept in the user's state directory
($XDG_STATE_HOME/zqinstal, else ~/.local/state/zqinstal; %LOCALAPPDATA%\zqinstal
on Windows), where the host runs the library.)";

void MakeAbsolute(std::string& strPath) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(strPath, ec);
    if (!ec) {
        strPath = absolute.string();
    }
}

// The library writes its error log into the current directory: the host works in the user's
// state directory, so that no log is left where the user stands.
void EnterStateDirectory() {
    const std::string strState = UserStateDirectory();
    std::error_code ec;
    if (strState.empty()) {
        std::cerr << "zqinstal: no state directory is known (set XDG_STATE_HOME or HOME): the "
                     "error log goes into the current directory\n";
        return;
    }
    fs::create_directories(strState, ec);
    if (!ec) {
        fs::current_path(strState, ec);
    }
    if (ec) {
        std::cerr << "zqinstal: cannot work in the state directory " << strState << " ("
                  << ec.message() << "): the error log goes into the current directory\n";
    }
}

int Run(int argc, char** argv) {
    CLI::App app{"Installs and removes families of function blocks in an RQ4 function library.",
                 "zqinstal"};
    app.footer(kExitStatuses);
    app.set_version_flag("--version", std::string("zqinstal ") + ZQINSTAL_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    std::string strLibrary;
    app.add_option("--library", strLibrary,
                   "Use this library directory instead of the one RQ4SYS.INI names (POSIX: a "
                   "private RQ4SYS.INI for this process)")
        ->type_name("DIR");
    bool bQuiet = false;
    app.add_flag("--quiet,-q", bQuiet, "Show no progress of long work on standard error");

    std::optional<unsigned> listKind;
    bool bJson = false;
    CLI::App* pList = app.add_subcommand("list", "List the installed families");
    pList->add_option("--kind", listKind, "Only the families of this kind")
        ->check(CLI::Range(0, 2))
        ->type_name("K");
    pList->add_flag("--json", bJson, "Write JSON for scripts");
    std::string strListName;
    pList
        ->add_option("--name", strListName,
                     "Only the families whose name matches this pattern (\"*\", \"?\", letter "
                     "case ignored)")
        ->type_name("PATTERN");

    unsigned nSessionKind = 1;
    bool bMove = false;
    std::vector<std::string> packages;
    CLI::App* pInstall = app.add_subcommand(
        "install", "Install family packages in one modification session; each package is "
                   "copied first, so that it stays as it is");
    pInstall
        ->add_option("--session-kind", nSessionKind,
                     "Kind of the modification session: 1 install, 4 install and remove "
                     "families, 5 install and remove kinds")
        ->check(CLI::IsMember({1u, 4u, 5u}))
        ->capture_default_str();
    pInstall->add_flag("--move", bMove,
                       "Let the library consume the package directories themselves (their "
                       "files move into the library) instead of a copy");
    pInstall->add_option("PKGDIR", packages, "Package directories holding FAMDESCR.FML")
        ->required();
    bool bDryRun = false;
    bool bInstallJson = false;
    pInstall->add_flag("--dry-run", bDryRun, "Tell what would be installed, changing nothing");
    pInstall->add_flag("--json", bInstallJson, "With --dry-run: write JSON for scripts");
    bool bReinstall = false;
    pInstall->add_flag("--reinstall", bReinstall,
                       "Replace a family whose code is installed, whatever its version, in the "
                       "same session (kind 4): it is never missing, even if the work is cut off");

    bool bUpgradeMove = false;
    bool bUpgradeDryRun = false;
    bool bUpgradeJson = false;
    std::vector<std::string> upgradePackages;
    CLI::App* pUpgrade = app.add_subcommand(
        "upgrade", "Install family packages in one session of kind 4, each replacing the "
                   "installed family of its code: an interruption leaves every family at its "
                   "old version or its new one");
    pUpgrade->add_option("PKGDIR", upgradePackages, "Package directories holding FAMDESCR.FML")
        ->required();
    pUpgrade->add_flag("--move", bUpgradeMove,
                       "Let the library consume the package directories themselves");
    pUpgrade->add_flag("--dry-run", bUpgradeDryRun,
                       "Tell what would be replaced and installed, changing nothing");
    pUpgrade->add_flag("--json", bUpgradeJson, "With --dry-run: write JSON for scripts");

    std::vector<std::string> codes;
    std::optional<unsigned> removeKind;
    CLI::App* pRemove = app.add_subcommand(
        "remove", "Remove families by code (session kind 2), or every family of a kind (3)");
    CLI::Option* pCodes =
        pRemove->add_option("CODE", codes, "Family codes, hexadecimal as list shows them");
    CLI::Option* pRemoveKind =
        pRemove->add_option("--kind", removeKind, "Remove every family of this kind")
            ->check(CLI::Range(0, 2))
            ->type_name("K");
    pCodes->excludes(pRemoveKind);
    pRemove->callback([&]() {
        if (codes.empty() && !removeKind) {
            throw CLI::ValidationError("remove", "give family codes or --kind K");
        }
    });

    std::vector<std::string> names;
    std::vector<std::string> homonymPackages;
    CLI::App* pHomonym = app.add_subcommand(
        "homonym", "Tell for each name whether a function of the library carries it");
    pHomonym->add_option("NAME", names, "Function names");
    pHomonym
        ->add_option("--package", homonymPackages,
                     "Also test every function name of this package (read from its "
                     "FAMDESCR.FML)")
        ->type_name("PKGDIR");

    std::string strShowCode;
    CLI::App* pShow = app.add_subcommand(
        "show", "Show a family's record, its functions and its files (reads only)");
    pShow->add_option("CODE", strShowCode, "Family code, hexadecimal as list shows it")->required();
    pShow->add_flag("--json", bJson, "Write JSON for scripts");

    std::vector<std::string> whichNames;
    CLI::App* pWhich = app.add_subcommand(
        "which", "Tell for each function name which family and row carry it, letter case "
                 "ignored (reads only)");
    pWhich
        ->add_option("NAME", whichNames,
                     "Function names, or patterns with \"*\" and \"?\" (with --file: file "
                     "names)")
        ->required();
    bool bWhichFile = false;
    pWhich->add_flag("--file", bWhichFile,
                     "Tell which family holds each file of this name (dpkg -S) instead");
    pWhich->add_flag("--json", bJson, "Write JSON for scripts");

    std::string strExportCode;
    std::string strExportDir;
    CLI::App* pExport = app.add_subcommand(
        "export", "Write an installable package of an installed family into a new or empty "
                  "directory (reads the library only)");
    pExport->add_option("CODE", strExportCode, "Family code, hexadecimal as list shows it")
        ->required();
    pExport->add_option("DIR", strExportDir, "Directory for the package")->required();

    CLI::App* pStatus = app.add_subcommand(
        "status", "Where the library is, what it holds, whether a session was interrupted "
                  "(reads only)");
    CLI::App* pVerify = app.add_subcommand(
        "verify", "Check the library's files against each other and the manifest (reads only)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int nExit = app.exit(e);
        return nExit == 0 ? kExitOk : kExitUsage;
    }
    Progress::SetMode(bQuiet                    ? Progress::Mode::kQuiet
                      : IsErrorStreamTerminal() ? Progress::Mode::kTerminal
                                                : Progress::Mode::kLines);

    PrivateIni privateIni;
    if (!strLibrary.empty()) {
        std::string strError;
        if (!privateIni.Use(strLibrary, strError)) {
            std::cerr << "zqinstal: " << strError << "\n";
            return kExitUsage;
        }
    }
    // Paths the user gave mean what they meant where the user stands.
    for (std::string& strPackage : packages) {
        MakeAbsolute(strPackage);
    }
    for (std::string& strPackage : upgradePackages) {
        MakeAbsolute(strPackage);
    }
    for (std::string& strPackage : homonymPackages) {
        MakeAbsolute(strPackage);
    }
    if (!strExportDir.empty()) {
        MakeAbsolute(strExportDir);
    }
    EnterStateDirectory();

    if (pList->parsed()) {
        return RunList(listKind, bJson, strListName);
    }
    if (pInstall->parsed()) {
        // A replacement needs a session that may remove as well as install.
        const unsigned nKind = bReinstall && nSessionKind == 1 ? 4u : nSessionKind;
        return RunInstall(nKind, bMove, packages, bDryRun, bInstallJson, bReinstall);
    }
    if (pUpgrade->parsed()) {
        return RunInstall(4, bUpgradeMove, upgradePackages, bUpgradeDryRun, bUpgradeJson, true);
    }
    if (pRemove->parsed()) {
        return RunRemove(codes, removeKind);
    }
    if (pHomonym->parsed()) {
        return RunHomonym(names, homonymPackages);
    }
    if (pShow->parsed()) {
        return RunShow(strShowCode, bJson);
    }
    if (pWhich->parsed()) {
        return bWhichFile ? RunWhichFile(whichNames, bJson) : RunWhich(whichNames, bJson);
    }
    if (pExport->parsed()) {
        return RunExport(strExportCode, strExportDir);
    }
    if (pStatus->parsed()) {
        return RunStatus(privateIni.IsUsed());
    }
    if (pVerify->parsed()) {
        return RunVerify();
    }
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    // Whatever the input, the host answers with a sentence and an exit status.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "zqinstal: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "zqinstal: " << e.what() << "\n";
    } catch (...) {
        std::cerr << "zqinstal: an unexpected failure stopped the command\n";
    }
    return kExitLibrary;
}
