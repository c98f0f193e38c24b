// show: a family's record, its functions and its files, read through the inspector.
#pragma once

#include "command.h"

#include <string>

class ShowCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    int Run(HostContext& context) override;

private:
    std::string m_strCode;
};
