#include "staged_package.h"

#include "package_entries.h"
#include "platform/host_files.h"

#include <vector>

namespace fs = std::filesystem;

using zq::platform::HostDirectory;
using zq::platform::HostEntryType;

namespace {

constexpr char kStagingPrefix[] = ".zqinstal-staging-";
constexpr char kMarkerName[] = ".zqinstal-staging";
constexpr long long kAbandonedSeconds = 24 * 60 * 60;

// A private directory of unforeseeable name in parent, holding the host's marker. Not in a
// parent where another user could rename it and put a directory of theirs in its place, which
// the library, given the path, would install.
bool MakeStagingDirectory(const fs::path& parentPath, HostDirectory& parent, HostDirectory& staging,
                          std::string& strName) {
    std::string strError;
    if (parentPath.empty() || !parent.Open(parentPath, strError) || !parent.IsSafeFromOthers() ||
        !parent.MakeUniqueChild(kStagingPrefix, staging, strName, strError)) {
        parent.Close();
        return false;
    }
    if (!staging.WriteNewFile(kMarkerName, std::string(), strError)) {
        staging.Close();
        parent.RemoveTree(strName);
        return false;
    }
    return true;
}

} // namespace

StagedPackage::~StagedPackage() {
    Remove();
}

bool StagedPackage::Stage(const fs::path& source, const fs::path& libraryDir,
                          const fs::path& fallbackDir, std::string& strError) {
    Remove();
    HostDirectory package;
    if (!package.Open(source, strError) || !CheckPackageEntries(package, strError)) {
        return false;
    }
    HostDirectory& staging = m_staging;
    if (!MakeStagingDirectory(libraryDir.parent_path(), m_parent, staging, m_strStaging) &&
        !MakeStagingDirectory(fallbackDir, m_parent, staging, m_strStaging)) {
        strError = "cannot create a private directory for a copy of the package beside the "
                   "library (in " +
                   libraryDir.parent_path().string() + ") nor in " + fallbackDir.string() +
                   " (neither may be changed by another user)";
        m_strStaging.clear();
        return false;
    }
    fs::path name = source.lexically_normal().filename();
    if (name.empty()) {
        name = source.lexically_normal().parent_path().filename();
    }
    if (name.empty() || name == "." || name == ".." || name == kMarkerName) {
        name = "package";
    }
    // The copy is made from the package opened above, into the directory made here: neither is
    // looked up by its path again.
    HostDirectory copy;
    if (!staging.MakeChild(name.string(), true, copy, strError) ||
        !zq::platform::CopyPackageTree(package, copy, strError)) {
        copy.Close();
        Remove();
        return false;
    }
    m_package = copy.GetPath();
    return true;
}

bool StagedPackage::Remove() {
    if (m_strStaging.empty()) {
        return true;
    }
    m_staging.Close();
    if (!m_parent.RemoveTree(m_strStaging)) {
        return false;
    }
    m_strStaging.clear();
    m_package.clear();
    m_parent.Close();
    return true;
}

void StagedPackage::RemoveAbandoned(const fs::path& libraryDir) {
    HostDirectory parent;
    std::string strError;
    std::vector<std::string> names;
    if (!parent.Open(libraryDir.parent_path(), strError) || !parent.List(names)) {
        return;
    }
    for (const std::string& strName : names) {
        if (strName.compare(0, sizeof kStagingPrefix - 1, kStagingPrefix) != 0) {
            continue;
        }
        // Only this user's own staging directories, known by the host's marker, and old: a
        // directory of another user, a link, or one that merely shares the prefix stays. Each is
        // judged by its opened handle.
        HostDirectory candidate;
        if (!parent.OpenChild(strName, candidate, strError) || !candidate.IsOwnedByUser() ||
            candidate.Examine(kMarkerName).type != HostEntryType::kRegular ||
            candidate.SecondsSinceChange() <= kAbandonedSeconds) {
            continue;
        }
        candidate.Close();
        parent.RemoveTree(strName);
    }
}
