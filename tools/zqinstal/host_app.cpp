/*
 * Turns the command line into one run of a command, or into a help text, a generated page or a
 * usage error. The constructor defines the global options and then lets each command define its
 * own; the commands and their CLI11 apps are kept in two lists that share their index. Run parses,
 * serves the pages, and passes the chosen command to RunCommand. That sets up output, progress,
 * library choice and working directory, in an order that keeps the user's relative paths valid,
 * before the command itself starts.
 */
#include "host_app.h"

#include "library_opening.h"

#include "complete_command.h"
#include "export_command.h"
#include "help_pages.h"
#include "homonym_command.h"
#include "install_command.h"
#include "interrupt.h"
#include "list_command.h"
#include "nearest_word.h"
#include "private_ini.h"
#include "progress.h"
#include "remove_command.h"
#include "show_command.h"
#include "status_command.h"
#include "user_environment.h"
#include "verify_command.h"
#include "which_command.h"

#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kNotes[] =
    R"(Family codes are hexadecimal, as list shows them: 0102, 0x0102 and FAM_0102 are
the same family, in any letter case.
The library's error log ZQINSTAL.ERR is kept in the user's state directory
($XDG_STATE_HOME/zqinstal, else ~/.local/state/zqinstal; %LOCALAPPDATA%\zqinstal
on Windows), where the host runs the library. --verbose adds the numbers of a
failure (return code, error type, function) to its sentence.
--json writes one JSON object on standard output, described by
zqinstal-output.schema.json in the documentation.
Each command's --help lists the exit statuses it answers.)";

constexpr char kGeneralStatuses[] = R"(Exit statuses of every command:
  0  done   1  done with a negative answer   2  wrong usage
  3  the library could not be opened, read or worked on   130  Ctrl-C)";

// The padding brings one-digit and three-digit statuses to the same column: "3" with four blanks
// and "130" with two both take five places.
std::string StatusFooter(const std::vector<ExitStatusLine>& statuses) {
    std::string str = "Exit statuses:";
    for (const ExitStatusLine& line : statuses) {
        str += "\n  " + std::to_string(line.nStatus) +
               std::string(line.nStatus < 10 ? "    " : "  ") + line.strMeaning;
    }
    return str;
}

// The library writes its error log into the current directory: the host works in the user's
// state directory, so that no log is left where the user stands.
void EnterStateDirectory(HostOutput& out) {
    const std::string strState = UserStateDirectory();
    std::error_code ec;
    if (strState.empty()) {
        out.Note("no state directory is known (set XDG_STATE_HOME or HOME): the error log goes "
                 "into the current directory");
        return;
    }
    // A directory that already exists is no error for create_directories. Both steps share ec, so
    // the check below tells of whichever failed; the run goes on in the current directory either
    // way.
    fs::create_directories(strState, ec);
    if (!ec) {
        fs::current_path(strState, ec);
    }
    if (ec) {
        out.Note("cannot work in the state directory " + strState + " (" + ec.message() +
                 "): the error log goes into the current directory");
    }
}

// Looks at the raw arguments for an exact match, because a usage error must be told in the right
// form even when parsing stopped before the option was stored.
bool HasArgument(int argc, char** argv, const char* pszArgument) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], pszArgument) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

HostApp::HostApp()
    : m_app("Installs and removes families of function blocks in an RQ4 function library.",
            "zqinstal") {
    m_commands.push_back(std::make_unique<ListCommand>());
    m_commands.push_back(std::make_unique<InstallCommand>());
    m_commands.push_back(std::make_unique<InstallCommand>(InstallCommand::Mode::kUpgrade));
    m_commands.push_back(std::make_unique<InstallCommand>(InstallCommand::Mode::kReplaceKind));
    m_commands.push_back(std::make_unique<RemoveCommand>());
    m_commands.push_back(std::make_unique<HomonymCommand>());
    m_commands.push_back(std::make_unique<ShowCommand>());
    m_commands.push_back(std::make_unique<WhichCommand>());
    m_commands.push_back(std::make_unique<ExportCommand>());
    m_commands.push_back(std::make_unique<StatusCommand>());
    m_commands.push_back(std::make_unique<VerifyCommand>());
    m_commands.push_back(std::make_unique<CompleteCommand>());
    // This has to come before the commands define themselves: a CLI11 subcommand takes over the
    // fallthrough setting of its parent when it is created, and one created earlier would refuse
    // global options after its name.
    DefineGlobalOptions();
    for (const std::unique_ptr<Command>& pCommand : m_commands) {
        CLI::App* pSub = pCommand->Define(m_app);
        pSub->footer(StatusFooter(pCommand->ExitStatuses()));
        // Pushed in the order of m_commands, so that index i means the same command in both lists;
        // WritePages and Run rely on it.
        m_subcommands.push_back(pSub);
    }
}

void HostApp::DefineGlobalOptions() {
    m_app.footer(std::string(kGeneralStatuses) + "\n\n" + kNotes);
    m_app.set_version_flag("--version", std::string("zqinstal ") + ZQINSTAL_VERSION);
    // No command is allowed here because --man-page and --completion need none; Run reports a
    // command that is missing otherwise.
    m_app.require_subcommand(0, 1);
    // The global options may follow the command too.
    m_app.fallthrough();
    m_app
        .add_option("--library", m_strLibrary,
                    "Use this library directory instead of the one RQ4SYS.INI names (POSIX: a "
                    "private RQ4SYS.INI for this process)")
        ->type_name("DIR");
    m_app.add_flag("--quiet,-q", m_bQuiet, "Show no progress of long work on standard error");
    m_app
        .add_option("--wait", m_nWaitSeconds,
                    "While another process works on the library, wait this long for it before "
                    "giving up (0: never wait)")
        ->type_name("SECONDS")
        ->capture_default_str();
    m_app.add_flag("--verbose,-v", m_bVerbose,
                   "Add the numbers behind a failure (return code, error type, function)");
    m_app.add_flag("--json", m_bJson, "Write one JSON object for scripts on standard output");
    // The empty group keeps this option and --completion out of --help, and so out of the
    // generated pages as well.
    m_app.add_flag("--man-page", m_bManPage, "Write the manual page (roff)")->group("");
    m_app.add_option("--completion", m_strCompletion, "Write the completion script of a shell")
        ->check(CLI::IsMember({"bash"}))
        ->group("");
}

// Looks for a likelier cause of a parse error than CLI11's own message, first an unknown command,
// then an unknown option. It reads argv on its own and changes nothing; an empty answer means that
// it found neither.
std::string HostApp::MistypedWord(int argc, char** argv) const {
    std::vector<std::string> commands;
    for (const CLI::App* pSub : m_subcommands) {
        // Hidden commands are never suggested, but the loop below still accepts them when they are
        // typed in full.
        if (!pSub->get_group().empty()) {
            commands.push_back(pSub->get_name());
        }
    }
    const CLI::App* pChosen = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--library" || strArg == "--completion") {
            ++i;
            continue;
        }
        if (strArg.empty() || strArg[0] == '-') {
            continue;
        }
        for (const CLI::App* pSub : m_subcommands) {
            if (pSub->get_name() == strArg) {
                pChosen = pSub;
            }
        }
        if (pChosen == nullptr) {
            const std::string strNear = NearestWord(strArg, commands);
            return "unknown command " + strArg +
                   (strNear.empty() ? std::string() : ": did you mean " + strNear + "?");
        }
        // Only the first plain word can be the command; those after it are the command's own
        // arguments.
        break;
    }
    std::vector<std::string> options;
    // An option may belong to the host or to the chosen command, so both lists are searched;
    // pChosen is null when no command was found.
    for (const CLI::App* pApp : {static_cast<const CLI::App*>(&m_app), pChosen}) {
        if (pApp == nullptr) {
            continue;
        }
        for (const CLI::Option* pOption : pApp->get_options()) {
            for (const std::string& strName : pOption->get_lnames()) {
                options.push_back("--" + strName);
            }
            for (const std::string& strName : pOption->get_snames()) {
                options.push_back("-" + strName);
            }
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string strArg = argv[i];
        if (strArg.size() < 2 || strArg[0] != '-' || strArg == "--") {
            continue;
        }
        // Only the name is compared, without a value joined by an equals sign: "--wiat=5" is
        // looked up as "--wiat".
        strArg = strArg.substr(0, strArg.find('='));
        if (std::find(options.begin(), options.end(), strArg) != options.end()) {
            continue;
        }
        const std::string strNear = NearestWord(strArg, options);
        return "unknown option " + strArg +
               (strNear.empty() ? std::string() : ": did you mean " + strNear + "?");
    }
    return std::string();
}

// Builds its own output, as a usage error comes before RunCommand has made one. The hint names the
// command if there is one: "remove" gives "zqinstal remove --help", an empty name "zqinstal
// --help".
int HostApp::UsageError(const std::string& strWhat, const std::string& strCommand, bool bJson) {
    HostOutput out(strCommand, bJson, false);
    out.Fail(HostFailure(strWhat, "`zqinstal " + (strCommand.empty() ? "" : strCommand + " ") +
                                      "--help` tells the usage"));
    return out.Finish(kExitUsage);
}

// False means that no page was asked for and the run should go on. If both are asked for, the
// manual page wins.
bool HostApp::WritePages() {
    std::vector<CommandPage> pages;
    for (std::size_t i = 0; i < m_commands.size(); ++i) {
        if (!m_subcommands[i]->get_group().empty()) {
            pages.push_back({m_subcommands[i], m_commands[i]->ExitStatuses()});
        }
    }
    if (m_bManPage) {
        std::cout << ManPage(m_app, pages, ZQINSTAL_VERSION, kNotes);
        return true;
    }
    if (m_strCompletion == "bash") {
        std::cout << BashCompletion(m_app, pages);
        return true;
    }
    return false;
}

int HostApp::Run(int argc, char** argv) {
    InstallInterruptHandler();
    const bool bJson = HasArgument(argc, argv, "--json");
    // Worked out before parsing, but used only when parsing fails or no command is found.
    const std::string strMistyped = MistypedWord(argc, argv);
    try {
        // In CLI11 the calls for help and version derive from ParseError, so their handlers must
        // stand before the general one, or asking for help would end as a usage error.
        m_app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return m_app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return m_app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string strCommand;
        for (const CLI::App* pSub : m_subcommands) {
            // A command counts as parsed once its name has been met, so an error among its
            // arguments still points to that command's --help.
            if (pSub->parsed()) {
                strCommand = pSub->get_name();
            }
        }
        return UsageError(strMistyped.empty() ? e.what() : strMistyped, strCommand, bJson);
    }
    // Pages come before commands: with --man-page a command on the same line is not run.
    if (WritePages()) {
        return kExitOk;
    }
    for (std::size_t i = 0; i < m_commands.size(); ++i) {
        if (m_subcommands[i]->parsed()) {
            return RunCommand(*m_subcommands[i], *m_commands[i]);
        }
    }
    return UsageError(strMistyped.empty()
                          ? "a command is required (list, install, remove, homonym, show, "
                            "which, export, status or verify)"
                          : strMistyped,
                      "", bJson);
}

// The order matters here: the library choice and ResolvePaths need the directory the user stands
// in, and EnterStateDirectory then leaves it for the rest of the run.
int HostApp::RunCommand(CLI::App& sub, Command& command) {
    HostOutput out(sub.get_name(), m_bJson, m_bVerbose);
    // --quiet decides first; otherwise the form of progress depends on whether standard error is a
    // terminal.
    Progress::SetMode(m_bQuiet                  ? Progress::Mode::kQuiet
                      : IsErrorStreamTerminal() ? Progress::Mode::kTerminal
                                                : Progress::Mode::kLines);
    // Declared outside the if so that it lives until the command has finished.
    PrivateIni privateIni;
    if (!m_strLibrary.empty()) {
        std::string strError;
        if (!privateIni.Use(m_strLibrary, strError)) {
            out.Fail(HostFailure(strError, ""));
            return out.Finish(kExitUsage);
        }
    }
    // Paths the user gave mean what they meant where the user stands.
    command.ResolvePaths();
    EnterStateDirectory(out);
    // Set before Run, since the commands open the library inside it.
    SetLibraryWait(m_nWaitSeconds);
    HostContext context{out, privateIni.IsUsed()};
    return command.Run(context);
}
