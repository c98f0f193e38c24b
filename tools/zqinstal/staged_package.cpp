#include "staged_package.h"

#include "host_files.h"
#include "package_entries.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char kStagingPrefix[] = ".zqinstal-staging-";
constexpr long long kAbandonedSeconds = 24 * 60 * 60;

bool MakeStagingDirectory(const fs::path& parent, fs::path& staging) {
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(fs::symlink_status(parent, ec))) {
        return false;
    }
    return MakePrivateDirectory(parent, kStagingPrefix, staging);
}

} // namespace

StagedPackage::~StagedPackage() {
    Remove();
}

bool StagedPackage::Stage(const fs::path& source, const fs::path& libraryDir,
                          const fs::path& fallbackDir, std::string& strError) {
    Remove();
    if (!CheckPackageEntries(source, strError)) {
        return false;
    }
    if (!MakeStagingDirectory(libraryDir.parent_path(), m_staging) &&
        !MakeStagingDirectory(fallbackDir, m_staging)) {
        strError = "cannot create a directory for a copy of the package beside the library (in " +
                   libraryDir.parent_path().string() + ") nor in " + fallbackDir.string();
        return false;
    }
    fs::path name = source.lexically_normal().filename();
    if (name.empty()) {
        name = source.lexically_normal().parent_path().filename();
    }
    if (name.empty() || name == "." || name == "..") {
        name = "package";
    }
    m_package = m_staging / name;
    if (!CopyPackageTree(source, m_package, strError)) {
        Remove();
        return false;
    }
    return true;
}

bool StagedPackage::Remove() {
    if (m_staging.empty()) {
        return true;
    }
    std::error_code ec;
    // remove_all takes a link as an entry and never follows it.
    fs::remove_all(m_staging, ec);
    if (ec) {
        return false;
    }
    m_staging.clear();
    m_package.clear();
    return true;
}

void StagedPackage::RemoveAbandoned(const fs::path& libraryDir) {
    const fs::path parent = libraryDir.parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string strName = it->path().filename().string();
        // Only this user's own staging directories, known by the host's marker, and old: a
        // directory of another user, or one that merely shares the prefix, stays.
        if (strName.compare(0, sizeof kStagingPrefix - 1, kStagingPrefix) == 0 &&
            IsOwnAbandonedDirectory(it->path(), kAbandonedSeconds)) {
            std::error_code ecRemove;
            fs::remove_all(it->path(), ecRemove);
        }
    }
}
