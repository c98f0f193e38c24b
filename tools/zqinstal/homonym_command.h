// homonym: for each name, or each function name of a package, whether a function of the library
// carries it (the library's homonym test).
#pragma once

#include "command.h"

#include <string>
#include <vector>

class HomonymCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    void ResolvePaths() override;
    int Run(HostContext& context) override;

private:
    // The names to test: those given and those of the packages; false after saying why not.
    bool CollectNames(std::vector<std::string>& names, int& nExit, HostOutput& out) const;

    std::vector<std::string> m_names;
    std::vector<std::string> m_packages;
};
