// zqinstal: the command-line host of the library.
#include "commands.h"
#include "exit_status.h"
#include "private_ini.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

constexpr char kExitStatuses[] = R"(Exit statuses:
  0  done (homonym: no name is taken; verify: the library is in order)
  1  done with a negative answer: a package not installed, a family not removed,
     a name taken (homonym), a problem found (verify)
  2  wrong usage: unknown command or option, bad argument
  3  the library could not be opened or worked on

Family codes: 0x0105 and FAM_0105 are hexadecimal; plain digits are decimal
unless they hold one of A-F (01A5 is hexadecimal, 0105 is decimal 105).
The library writes its error log ZQINSTAL.ERR into the current directory.)";

} // namespace

int main(int argc, char** argv) {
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

    std::optional<unsigned> listKind;
    bool bJson = false;
    CLI::App* pList = app.add_subcommand("list", "List the installed families");
    pList->add_option("--kind", listKind, "Only the families of this kind")
        ->check(CLI::Range(0, 2))
        ->type_name("K");
    pList->add_flag("--json", bJson, "Write JSON for scripts");

    unsigned nSessionKind = 1;
    std::vector<std::string> packages;
    CLI::App* pInstall = app.add_subcommand(
        "install", "Install family packages in one modification session (each package directory "
                   "is consumed: its files move into the library)");
    pInstall
        ->add_option("--session-kind", nSessionKind,
                     "Kind of the modification session: 1 install, 4 install and remove "
                     "families, 5 install and remove kinds")
        ->check(CLI::IsMember({1u, 4u, 5u}))
        ->capture_default_str();
    pInstall->add_option("PKGDIR", packages, "Package directories holding FAMDESCR.FML")
        ->required();
    bool bDryRun = false;
    bool bInstallJson = false;
    pInstall->add_flag("--dry-run", bDryRun, "Tell what would be installed, changing nothing");
    pInstall->add_flag("--json", bInstallJson, "With --dry-run: write JSON for scripts");

    std::vector<std::string> codes;
    std::optional<unsigned> removeKind;
    CLI::App* pRemove = app.add_subcommand(
        "remove", "Remove families by code (session kind 2), or every family of a kind (3)");
    CLI::Option* pCodes = pRemove->add_option("CODE", codes, "Family codes");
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

    PrivateIni privateIni;
    if (!strLibrary.empty()) {
        std::string strError;
        if (!privateIni.Use(strLibrary, strError)) {
            std::cerr << "zqinstal: " << strError << "\n";
            return kExitUsage;
        }
    }

    if (pList->parsed()) {
        return RunList(listKind, bJson);
    }
    if (pInstall->parsed()) {
        return RunInstall(nSessionKind, packages, bDryRun, bInstallJson);
    }
    if (pRemove->parsed()) {
        return RunRemove(codes, removeKind);
    }
    if (pHomonym->parsed()) {
        return RunHomonym(names, homonymPackages);
    }
    if (pStatus->parsed()) {
        return RunStatus(privateIni.IsUsed());
    }
    if (pVerify->parsed()) {
        return RunVerify();
    }
    return kExitUsage;
}
