// The entries of a package directory as the host checks them before it hands the package on:
// only regular files and directories, never a link, FIFO, device or socket, so that nothing
// blocks, and a description file of a sane size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The type of an entry, in words ("a symbolic link", "a FIFO", ...), without following a link.
std::string DescribeEntryType(const std::filesystem::path& path);

enum class DescriptionState { kRegular, kAbsent, kRefused };
// Whether the package's "FAMDESCR.FML" can be read safely; for kRefused a sentence says why.
DescriptionState CheckDescriptionFile(const std::filesystem::path& packageDir,
                                      std::string& strProblem);
// More than any description file of 65535 element lines of 178 characters needs.
constexpr std::uint64_t kMaxDescriptionBytes = 16u * 1024 * 1024;

// True when every entry under the directory is a regular file or a directory; false and a
// sentence naming the first that is not.
bool CheckPackageEntries(const std::filesystem::path& packageDir, std::string& strProblem);
