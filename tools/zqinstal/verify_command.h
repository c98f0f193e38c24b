// verify: every check of the library's files against each other and the manifest (reads only).
#pragma once

#include "command.h"

class VerifyCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    int Run(HostContext& context) override;
};
