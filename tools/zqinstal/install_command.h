// install: packages installed in one modification session, each from a staged copy unless
// --move; --dry-run tells what would happen, changing nothing.
#pragma once

#include "command.h"
#include "host_library.h"
#include "progress.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class InstallCommand : public Command {
public:
    CLI::App* Define(CLI::App& app) override;
    std::vector<ExitStatusLine> ExitStatuses() const override;
    void ResolvePaths() override;
    int Run(HostContext& context) override;

private:
    // What one package came to; its line waits for the session's close.
    struct Outcome {
        std::string strLabel;
        JsonValue family;
        bool bInstalled = false;
        std::string strResult = "failed";
        // Why not, told as "failed: " or "not installed: " + the failure + strAfter.
        std::optional<Failure> failure;
        std::string strAfter;
        std::vector<std::string> subdirectories;
    };

    // Where the staged copies go: beside the library, on its file system.
    std::filesystem::path StagingParent() const;
    // Installs package i; false when the session could not be opened, which ends the command.
    bool InstallOne(std::size_t i, HostLibrary& library, Progress& progress, HostOutput& out,
                    Outcome& outcome);
    // The library's answer for a package it was handed.
    void TakeAnswer(const HostLibrary::Result& result, const std::string& strPackage,
                    const std::string& strDescription, bool bHaveDescription,
                    Outcome& outcome) const;
    // The lines of the packages, and with bComplete the count; answers the exit status.
    // A failure of a package's description file told with the line and field at fault, which
    // the library's reader finds again without changing anything.
    void PlacePackageFaults(std::vector<Outcome>& outcomes, HostOutput& out) const;
    int Report(const std::vector<Outcome>& outcomes, bool bClosed, bool bComplete,
               HostOutput& out) const;

    unsigned m_nSessionKind = 1;
    bool m_bMove = false;
    bool m_bDryRun = false;
    std::vector<std::string> m_packages;
    std::filesystem::path m_libraryDir;
    std::filesystem::path m_fallbackDir;
};
