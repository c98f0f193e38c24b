// The files the host itself reads and writes, by path, each call opening the directory that holds
// the entry once (see HostDirectory) and judging the entry by its open handle rather than by a
// name checked before: a file is read only when the opened entry is a regular file, and never
// more than a bound; a file is written only by creating it afresh, never through an entry that
// someone put in its place.
#pragma once

#include "platform/host_directory.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace zq::platform {

// Reads a regular file of at most nMaxBytes without ever blocking: false for a link (when
// bFollowLink is false), FIFO, device, socket or directory, a larger file, or a failure. A link
// that is followed is resolved once, before anything is opened.
bool ReadRegularFile(const std::filesystem::path& path, std::size_t nMaxBytes,
                     std::string& strBytes, bool bFollowLink = true);

// Creates the file, which must not exist in any form (a link there fails it too), writes the
// bytes and flushes them. False and a sentence otherwise; a file it created and could not
// write whole is removed.
bool WriteNewFile(const std::filesystem::path& path, const std::string& strBytes,
                  std::string& strError);

// Copies a regular file (the opened entry judged, a link never followed) to a new file of the
// same name created as WriteNewFile creates it. False and a sentence otherwise; a partial copy
// is removed.
bool CopyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::string& strError);

// Copies a package tree of regular files and directories into target, a directory the host
// made; every entry is opened without following a link, and a file is copied only when the
// opened entry is a regular file. False and a sentence naming the first entry that is not.
bool CopyPackageTree(const HostDirectory& source, const HostDirectory& target,
                     std::string& strError);
// The same by path: target must not exist, and is made private to this user.
bool CopyPackageTree(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::string& strError);

// Opens the directory at path, making it and any missing parent (with the umask's mode) first.
bool OpenOrMakeDirectory(const std::filesystem::path& path, HostDirectory& dir,
                         std::string& strError);

// The path made absolute against the current directory, or as it is when that fails.
std::filesystem::path AbsolutePath(const std::filesystem::path& path);
// The path with every link and "." or ".." resolved, once; empty when it does not exist.
std::filesystem::path CanonicalPath(const std::filesystem::path& path);
// The process's current directory; empty when it cannot be told.
std::filesystem::path CurrentDirectory();
// Makes the directory (and its missing parents) and makes it the current directory; false and a
// sentence otherwise.
bool EnterDirectory(const std::filesystem::path& path, std::string& strError);
// Renames an entry of the host's own, replacing what stands at to; false when that fails.
bool RenameEntry(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file or an empty directory (a link as itself); true when nothing is left there.
bool RemoveEntry(const std::filesystem::path& path);

// The type of an entry in words ("a symbolic link", "a FIFO", ...).
std::string DescribeEntryType(HostEntryType type);
// The same for a path, without following a link at its end; kAbsent when it, or a directory on
// its way, does not exist.
HostEntry ExamineEntry(const std::filesystem::path& path);

} // namespace zq::platform
