// install: packages installed in one modification session, each from a staged copy unless
// --move; --dry-run tells what would happen, changing nothing. upgrade and replace-kind are the
// same work with replacements.
#pragma once

#include "command.h"
#include "host_library.h"
#include "progress.h"
#include "staged_package.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class InstallCommand : public Command {
public:
    // kUpgrade: every package replaces the installed family of its code, in a session of kind
    // 4. kReplaceKind: every family of a kind goes and the packages are installed, in a session
    // of kind 5, all or nothing.
    enum class Mode { kInstall, kUpgrade, kReplaceKind };
    explicit InstallCommand(Mode mode = Mode::kInstall)
        : m_bUpgrade(mode == Mode::kUpgrade), m_bReplace(mode == Mode::kUpgrade),
          m_bReplaceKind(mode == Mode::kReplaceKind) {}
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
        bool bReplaced = false; // with bInstalled: the package replaced an installed family
        bool bSameVersion = false;
        std::string strInstalled; // for a refused package: the family of its code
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
    // replace-kind: the kind replaced at the session's opening, before its first package.
    bool ReplaceKind(HostLibrary& library, HostOutput& out);
    // replace-kind: the session, once a package was not installed, undone whole.
    int Abandon(std::vector<Outcome>& outcomes, HostLibrary& library, HostOutput& out);
    // replace-kind: the families of the kind that no package brings back, with the count.
    void ReportKind(bool bKept, HostOutput& out) const;

    // The families installed, by code, as the opening found them and this run changed them.
    struct Installed {
        std::string strName;
        unsigned nMajor = 0;
        unsigned nMinor = 0;
    };
    std::map<std::uint16_t, Installed> m_installed;

    bool m_bUpgrade = false;
    bool m_bReplace = false; // upgrade, or install --reinstall
    bool m_bReplaceKind = false;
    unsigned m_nReplacedKind = 0;
    bool m_bKindReplaced = false;
    // replace-kind: the families of the kind as the opening found them.
    std::vector<FamilyRow> m_kind;
    // replace-kind: the staged copies stay until the session ends, so that its undoing gives
    // their files back to them rather than into the library.
    std::vector<std::unique_ptr<StagedPackage>> m_staged;
    // The codes that the packages installed in this run.
    std::set<std::uint16_t> m_back;
    unsigned m_nSessionKind = 1;
    bool m_bMove = false;
    bool m_bDryRun = false;
    std::vector<std::string> m_packages;
    std::filesystem::path m_libraryDir;
    std::filesystem::path m_fallbackDir;
};
