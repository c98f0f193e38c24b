// which: for each function name, the families and rows that carry it, letter case ignored as the
// homonym test ignores it.
#pragma once

#include "command.h"

#include <string>
#include <vector>

class WhichCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    int Run(HostContext& context) override;

private:
    std::vector<std::string> m_names;
};
