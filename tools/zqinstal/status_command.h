// status: where the library is, what it holds, whether a session was interrupted (reads only).
#pragma once

#include "command.h"

class StatusCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    int Run(HostContext& context) override;
};
