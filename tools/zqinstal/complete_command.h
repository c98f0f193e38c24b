// complete: what the shell completions ask of the library, read without changing anything (no
// repair, no error log). Hidden from --help: the completion scripts call it.
#pragma once

#include "command.h"

#include <string>

class CompleteCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    int Run(HostContext& context) override;

private:
    std::string m_strWhat;
};
