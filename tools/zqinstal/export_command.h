// export: an installable package made from an installed family, written into a new or empty
// directory.
#pragma once

#include "command.h"
#include "family_content.h"
#include "platform/host_directory.h"

#include <filesystem>
#include <string>

class ExportCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    void ResolvePaths() override;
    int Run(HostContext& context) override;

private:
    // The family's files and the description file into the target, which is open already when
    // it existed at the check and is made now otherwise; every file is created relative to its
    // handle. On a failure nothing of what this call wrote is left.
    int WritePackage(const FamilyContent& content, const std::filesystem::path& familyDir,
                     const std::string& strDescription, zq::platform::HostDirectory& target,
                     HostOutput& out) const;

    std::string m_strCode;
    std::string m_strDirectory;
};
