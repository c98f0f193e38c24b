// The host as a whole: its global options and its commands, the reading of the command line
// (with the nearest command or option named for a mistyped one), and the run of one command.
#pragma once

#include "command.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

class HostApp {
public:
    HostApp();
    int Run(int argc, char** argv);

private:
    void DefineGlobalOptions();
    // A word that names no command, or an option that the command lacks: the sentence that says
    // so, with the nearest name; empty when the command line has none.
    std::string MistypedWord(int argc, char** argv) const;
    int UsageError(const std::string& strWhat, const std::string& strCommand, bool bJson);
    // --man-page, --completion: the pages made from these definitions.
    bool WritePages();
    int RunCommand(CLI::App& sub, Command& command);

    CLI::App m_app;
    std::vector<std::unique_ptr<Command>> m_commands;
    std::vector<CLI::App*> m_subcommands;
    std::string m_strLibrary;
    bool m_bQuiet = false;
    bool m_bVerbose = false;
    bool m_bJson = false;
    bool m_bManPage = false;
    std::string m_strCompletion;
};
