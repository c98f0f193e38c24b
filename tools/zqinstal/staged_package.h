// A copy of a package made for the library to consume, so that the user's package stays whole.
// It is made on the library's file system (in a directory beside the library, never inside it,
// which the library refuses), whatever medium or share the package comes from, and it goes
// whatever the installation answers.
#pragma once

#include "platform/host_directory.h"

#include <filesystem>
#include <string>

class StagedPackage {
public:
    StagedPackage() = default;
    // Removes the copy and its staging directory.
    ~StagedPackage();
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;

    // Copies the package (regular files and directories only; CheckPackageEntries first, and
    // each entry judged again once open) into a new private staging directory beside libraryDir, or
    // under fallbackDir when the library's parent cannot take one or another user could rename
    // what is in it (the staging directory swapped for theirs). False and a sentence otherwise;
    // nothing is left behind then.
    bool Stage(const std::filesystem::path& source, const std::filesystem::path& libraryDir,
               const std::filesystem::path& fallbackDir, std::string& strError);
    // The copy, to hand to the library.
    const std::filesystem::path& GetPath() const { return m_package; }
    // Removes the copy now; true when nothing of it is left.
    bool Remove();
    // Removes the staging directories beside libraryDir that a killed host of this user left:
    // the user's own (its uid, or its owner SID), with the host's marker, older than a day (a
    // running installation's directory is fresh).
    static void RemoveAbandoned(const std::filesystem::path& libraryDir);

private:
    // The directory that holds the staging directory, opened once; the staging directory and
    // the copy are made and removed relative to it.
    zq::platform::HostDirectory m_parent;
    // Held while the copy exists: on Windows this keeps its name from being taken over.
    zq::platform::HostDirectory m_staging;
    std::string m_strStaging;
    std::filesystem::path m_package;
};
