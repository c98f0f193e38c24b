#include "staged_package.h"

#include "package_entries.h"

#include <chrono>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr int kNameTries = 100;
constexpr char kStagingPrefix[] = ".zqinstal-staging-";
constexpr std::chrono::hours kAbandonedAge{24};

bool MakeStagingDirectory(const fs::path& parent, fs::path& staging) {
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(parent, ec)) {
        return false;
    }
    std::mt19937 random(static_cast<std::mt19937::result_type>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}()));
    for (int i = 0; i < kNameTries; ++i) {
        const fs::path candidate =
            parent / (kStagingPrefix + std::to_string(random() % 100000000u));
        // create_directory answers false without an error when the name is taken.
        if (fs::create_directory(candidate, ec)) {
            staging = candidate;
            return true;
        }
        if (ec) {
            return false;
        }
    }
    return false;
}

bool CopyTree(const fs::path& source, const fs::path& target, std::string& strError) {
    std::error_code ec;
    if (!fs::create_directory(target, ec) && ec) {
        strError = "cannot create " + target.string() + ": " + ec.message();
        return false;
    }
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path from = it->path();
        const fs::path to = target / from.filename();
        const fs::file_type type = it->symlink_status(ec).type();
        if (type == fs::file_type::directory) {
            if (!CopyTree(from, to, strError)) {
                return false;
            }
        } else if (type == fs::file_type::regular) {
            if (!fs::copy_file(from, to, ec)) {
                strError = "cannot copy " + from.string() + " to " + to.string() + ": " +
                           (ec ? ec.message() : std::string("it exists"));
                return false;
            }
        } else {
            strError = "the package holds " + from.string() + ", which is " +
                       DescribeEntryType(from) +
                       ": a package holds regular files and "
                       "directories only";
            return false;
        }
    }
    if (ec) {
        strError = "cannot read " + source.string() + ": " + ec.message();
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
    if (!CopyTree(source, m_package, strError)) {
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
    const fs::file_time_type now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string strName = it->path().filename().string();
        if (strName.compare(0, sizeof kStagingPrefix - 1, kStagingPrefix) != 0 ||
            it->symlink_status(ec).type() != fs::file_type::directory) {
            continue;
        }
        std::error_code ecTime;
        const fs::file_time_type written = fs::last_write_time(it->path(), ecTime);
        if (!ecTime && now - written > kAbandonedAge) {
            std::error_code ecRemove;
            fs::remove_all(it->path(), ecRemove);
        }
    }
}
