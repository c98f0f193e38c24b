// list: the installed families, read through the library's enumeration.
#pragma once

#include "command.h"

#include <optional>

class ListCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    int Run(HostContext& context) override;

private:
    std::optional<unsigned> m_kind;
};
