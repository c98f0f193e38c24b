// The files the host itself reads and writes, each judged by its open handle rather than by a
// name checked before: a file is read only when the opened entry is a regular file, and never
// more than a bound; a file is written only by creating it afresh, never through an entry that
// someone put in its place; a directory of the host's own is private to the user.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Reads a regular file of at most nMaxBytes without ever blocking: false for a link (when
// bFollowLink is false), FIFO, device, socket or directory, a larger file, or a failure.
bool ReadRegularFile(const std::filesystem::path& path, std::size_t nMaxBytes,
                     std::string& strBytes, bool bFollowLink = true);

// Creates the file, which must not exist in any form (a link there fails it too), writes the
// bytes and flushes them. False and a sentence otherwise; a file it created and could not
// write whole is removed.
bool WriteNewFile(const std::filesystem::path& path, const std::string& strBytes,
                  std::string& strError);

// Copies a regular file (the opened entry judged, a link never followed) to a new file created
// as WriteNewFile creates it. False and a sentence otherwise; a partial copy is removed.
bool CopyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::string& strError);

// A new directory in parent, named strPrefix and characters nobody can foresee, that only this
// user can enter; it holds a marker file so that the clean-up knows it for the host's own.
bool MakePrivateDirectory(const std::filesystem::path& parent, const std::string& strPrefix,
                          std::filesystem::path& made);
// A directory (not a link) that this user owns, that MakePrivateDirectory made, and that has
// not changed for longer than nSeconds.
bool IsOwnAbandonedDirectory(const std::filesystem::path& path, long long nSeconds);

// Copies a package tree of regular files and directories into target, which must not exist;
// every entry is opened without following a link, and a file is copied only when the opened
// entry is a regular file. False and a sentence naming the first entry that is not.
bool CopyPackageTree(const std::filesystem::path& source, const std::filesystem::path& target,
                     std::string& strError);
