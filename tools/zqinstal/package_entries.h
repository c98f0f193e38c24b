// The entries of a package directory as the host checks them before it hands the package on:
// only regular files and directories, never a link, FIFO, device or socket, so that nothing
// blocks, and a description file of a sane size.
#pragma once

#include "platform/host_directory.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The type of an entry, in words ("a symbolic link", "a FIFO", ...), without following a link.
std::string DescribeEntryType(const std::filesystem::path& path);

// kUnreadable: a file there that could not be opened or read (no access, say): the library,
// asked to install the package, tells why.
enum class DescriptionState { kRegular, kAbsent, kRefused, kUnreadable };
// More than any description file of 65535 element lines of 178 characters needs.
constexpr std::uint64_t kMaxDescriptionBytes = 16u * 1024 * 1024;
// The package's "FAMDESCR.FML", read once from the package directory opened once, and judged by
// the handle opened; for kRefused a sentence says why (another type, or too large).
DescriptionState ReadDescriptionFile(const std::filesystem::path& packageDir, std::string& strBytes,
                                     std::string& strProblem);

// True when every entry under the directory is a regular file or a directory; false and a
// sentence naming the first that is not.
bool CheckPackageEntries(const std::filesystem::path& packageDir, std::string& strProblem);
// The same for a package directory the host holds open.
bool CheckPackageEntries(const zq::platform::HostDirectory& packageDir, std::string& strProblem);

// The subdirectories directly under the package, by name: the library installs a package's
// plain files only, so these stay out of the library.
std::vector<std::string> PackageSubdirectories(const std::filesystem::path& packageDir);
// "its subdirectories a and b stay out of the library, which installs plain files only", or
// empty when there is none.
std::string SubdirectoriesText(const std::vector<std::string>& subdirectories);
