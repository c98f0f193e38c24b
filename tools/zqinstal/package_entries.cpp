/*
 * Examines a package directory before it is handed on: reads its description file under a size
 * cap, rejects a tree that holds anything but regular files and directories, and names its direct
 * subdirectories for a message. The directory is opened first and entries are then looked up by
 * name within that handle; joined paths serve the messages. The recursive walk behind both
 * CheckPackageEntries overloads stops at the first problem and leaves its sentence in strProblem.
 */
#include "package_entries.h"

#include "library/library_names.h"
#include "printable_text.h"

#include "platform/host_files.h"

#include <algorithm>

namespace fs = std::filesystem;

using zq::kDescriptionFileName;
using zq::platform::HostDirectory;
using zq::platform::HostEntry;
using zq::platform::HostEntryType;

std::string DescribeEntryType(const fs::path& path) {
    return zq::platform::DescribeEntryType(zq::platform::ExamineEntry(path).type);
}

DescriptionState ReadDescriptionFile(const fs::path& packageDir, std::string& strBytes,
                                     std::string& strProblem) {
    strBytes.clear();
    const fs::path path = packageDir / kDescriptionFileName;
    HostDirectory package;
    // Any failure to open the directory counts as kAbsent, whatever its cause.
    if (!package.Open(packageDir, strProblem)) {
        return DescriptionState::kAbsent;
    }
    // Filled in by ReadFile, so that after a failed read the tests below can tell why from the
    // type and size met.
    HostEntry found;
    if (package.ReadFile(kDescriptionFileName, kMaxDescriptionBytes, strBytes, &found)) {
        return DescriptionState::kRegular;
    }
    if (found.type == HostEntryType::kAbsent) {
        return DescriptionState::kAbsent;
    }
    // Has to come before the kUnreadable test, which would take an oversized regular file without
    // a sentence. The cap itself is allowed: 16777216 bytes pass, 16777217 are refused.
    if (found.type == HostEntryType::kRegular && found.nSize > kMaxDescriptionBytes) {
        strProblem = "the description file " + path.string() + " holds " +
                     std::to_string(found.nSize) +
                     " bytes, more than a description file can need (" +
                     std::to_string(kMaxDescriptionBytes) + ")";
        return DescriptionState::kRefused;
    }
    // No sentence is set here: the file is of an acceptable size or its type is not known, and the
    // caller gets only the state.
    if (found.type == HostEntryType::kRegular || found.type == HostEntryType::kOther) {
        return DescriptionState::kUnreadable;
    }
    strProblem = "the description file " + path.string() + " is " +
                 zq::platform::DescribeEntryType(found.type) + ", not a regular file";
    return DescriptionState::kRefused;
}

namespace {

// Every entry under the opened directory, each judged without following a link, and each
// subdirectory entered by its handle.
bool CheckEntriesUnder(const HostDirectory& dir, std::string& strProblem) {
    std::vector<std::string> names;
    if (!dir.List(names)) {
        strProblem = "the package directory " + dir.GetPath().string() + " cannot be read";
        return false;
    }
    for (const std::string& strName : names) {
        const HostEntry entry = dir.Examine(strName);
        if (entry.type == HostEntryType::kDirectory) {
            // The child stays open while its subtree is walked, so the number of directories held
            // open grows with the depth of the package.
            HostDirectory child;
            if (!dir.OpenChild(strName, child, strProblem) ||
                !CheckEntriesUnder(child, strProblem)) {
                return false;
            }
            continue;
        }
        // An entry that vanished after List is not regular either, so it fails the check too.
        if (entry.type != HostEntryType::kRegular) {
            strProblem = "the package holds " + (dir.GetPath() / strName).string() + ", which is " +
                         zq::platform::DescribeEntryType(entry.type) +
                         ": a package holds regular files and directories only";
            return false;
        }
    }
    return true;
}

} // namespace

bool CheckPackageEntries(const HostDirectory& packageDir, std::string& strProblem) {
    return CheckEntriesUnder(packageDir, strProblem);
}

bool CheckPackageEntries(const fs::path& packageDir, std::string& strProblem) {
    HostDirectory package;
    std::string strError;
    if (!package.Open(packageDir, strError)) {
        strProblem =
            "the package directory " + packageDir.string() + " cannot be read: " + strError;
        return false;
    }
    return CheckEntriesUnder(package, strProblem);
}

std::vector<std::string> PackageSubdirectories(const fs::path& packageDir) {
    std::vector<std::string> names;
    HostDirectory package;
    std::string strError;
    std::vector<std::string> entries;
    // A directory that cannot be opened or listed gives the same empty result as one without
    // subdirectories.
    if (!package.Open(packageDir, strError) || !package.List(entries)) {
        return names;
    }
    for (const std::string& strName : entries) {
        if (package.Examine(strName).type == HostEntryType::kDirectory) {
            names.push_back(strName);
        }
    }
    // Sorted so that the sentence does not depend on the order in which the directory is read.
    std::sort(names.begin(), names.end());
    return names;
}

std::string SubdirectoriesText(const std::vector<std::string>& subdirectories) {
    if (subdirectories.empty()) {
        return std::string();
    }
    std::string strNames;
    for (std::size_t i = 0; i < subdirectories.size(); ++i) {
        // Names a, b and c come out as "a/, b/ and c/"; with two, the second is already the last
        // and gets " and ".
        strNames += (i == 0                           ? ""
                     : i + 1 == subdirectories.size() ? " and "
                                                      : ", ") +
                    PrintableText(subdirectories[i]) + "/";
    }
    return std::string(subdirectories.size() == 1 ? "its subdirectory " : "its subdirectories ") +
           strNames + (subdirectories.size() == 1 ? " stays" : " stay") +
           " out of the library, which installs a package's plain files only";
}
