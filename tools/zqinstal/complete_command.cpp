/*
 * Prints the directory name of each installed family, one a line, for the shell completions to
 * offer as words.
 */
#include "complete_command.h"

#include "family_code.h"
#include "inspect/library_inspector.h"

#include <CLI/CLI.hpp>

#include <iostream>

CLI::App* CompleteCommand::Define(CLI::App& app) {
    CLI::App* pComplete =
        app.add_subcommand("complete", "Words for the shell completions: the family codes");
    // An empty group name keeps the subcommand out of the help text.
    pComplete->group("");
    pComplete->add_option("WHAT", m_strWhat, "codes")->check(CLI::IsMember({"codes"}))->required();
    return pComplete;
}

std::vector<ExitStatusLine> CompleteCommand::ExitStatuses() const {
    return {{kExitOk, "the words were written, one a line (none when no library is found)"},
            {kExitUsage, "wrong usage"}};
}

int CompleteCommand::Run(HostContext&) {
    zq::inspect::LibraryInspector inspector;
    // Succeeds without a word, because an error message would land in the middle of the user's
    // command line.
    if (inspector.Locate() != 0) {
        return kExitOk;
    }
    inspector.ReadStores();
    for (const zq::inspect::InspectedFamily& family : inspector.GetFamilies()) {
        std::cout << FamilyDirName(family.wFamilyCode) << "\n";
    }
    return kExitOk;
}
