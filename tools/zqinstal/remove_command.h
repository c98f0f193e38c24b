// remove: families by code in one session of kind 2, or every family of a kind (kind 3).
#pragma once

#include "command.h"
#include "host_library.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class RemoveCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    int Run(HostContext& context) override;

private:
    int RemoveKind(HostLibrary& library, const std::vector<FamilyRow>& rows, HostOutput& out);
    int RemoveCodes(HostLibrary& library, const std::vector<std::uint16_t>& codes,
                    const std::vector<FamilyRow>& rows, HostOutput& out);
    // Closes the session when a removal failed: the close completes every removal that began,
    // and each family it removed is told so. False after the failure of the close was told.
    bool CloseAfterFailedRemovals(HostLibrary& library, HostOutput& out, int& nExit);

    // The removals that failed, with their labels, and the families named but not installed.
    std::vector<std::pair<std::uint16_t, std::string>> m_failed;
    std::size_t m_nNotInstalled = 0;

    std::vector<std::string> m_codes;
    std::optional<unsigned> m_kind;
};
