#include "package_entries.h"

#include "library/library_names.h"
#include "printable_text.h"

#include <algorithm>

#include <system_error>

namespace fs = std::filesystem;

namespace {

using zq::kDescriptionFileName;

std::string TypeWords(fs::file_type type) {
    switch (type) {
    case fs::file_type::regular:
        return "a regular file";
    case fs::file_type::directory:
        return "a directory";
    case fs::file_type::symlink:
        return "a symbolic link";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::not_found:
        return "missing";
    default:
        return "an entry of an unknown type";
    }
}

} // namespace

std::string DescribeEntryType(const fs::path& path) {
    std::error_code ec;
    return TypeWords(fs::symlink_status(path, ec).type());
}

DescriptionState CheckDescriptionFile(const fs::path& packageDir, std::string& strProblem) {
    const fs::path path = packageDir / kDescriptionFileName;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) {
        return DescriptionState::kAbsent;
    }
    if (status.type() != fs::file_type::regular) {
        strProblem = "the description file " + path.string() + " is " + TypeWords(status.type()) +
                     ", not a regular file";
        return DescriptionState::kRefused;
    }
    const std::uintmax_t nSize = fs::file_size(path, ec);
    if (ec) {
        strProblem = "the description file " + path.string() + " cannot be read: " + ec.message();
        return DescriptionState::kRefused;
    }
    if (nSize > kMaxDescriptionBytes) {
        strProblem = "the description file " + path.string() + " holds " + std::to_string(nSize) +
                     " bytes, more than a description file can need (" +
                     std::to_string(kMaxDescriptionBytes) + ")";
        return DescriptionState::kRefused;
    }
    return DescriptionState::kRegular;
}

bool CheckPackageEntries(const fs::path& packageDir, std::string& strProblem) {
    std::error_code ec;
    fs::recursive_directory_iterator it(packageDir, ec);
    if (ec) {
        strProblem =
            "the package directory " + packageDir.string() + " cannot be read: " + ec.message();
        return false;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        const fs::file_type type = it->symlink_status(ec).type();
        if (type != fs::file_type::regular && type != fs::file_type::directory) {
            strProblem = "the package holds " + it->path().string() + ", which is " +
                         TypeWords(type) + ": a package holds regular files and directories only";
            return false;
        }
    }
    if (ec) {
        strProblem =
            "the package directory " + packageDir.string() + " cannot be read: " + ec.message();
        return false;
    }
    return true;
}

std::vector<std::string> PackageSubdirectories(const fs::path& packageDir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(packageDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->symlink_status(ec).type() == fs::file_type::directory) {
            names.push_back(it->path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string SubdirectoriesText(const std::vector<std::string>& subdirectories) {
    if (subdirectories.empty()) {
        return std::string();
    }
    std::string strNames;
    for (std::size_t i = 0; i < subdirectories.size(); ++i) {
        strNames += (i == 0                           ? ""
                     : i + 1 == subdirectories.size() ? " and "
                                                      : ", ") +
                    PrintableText(subdirectories[i]) + "/";
    }
    return std::string(subdirectories.size() == 1 ? "its subdirectory " : "its subdirectories ") +
           strNames + (subdirectories.size() == 1 ? " stays" : " stay") +
           " out of the library, which installs a package's plain files only";
}
