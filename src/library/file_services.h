// File services: copies with a free-space check, flat directory copies and moves, deletion of
// directory trees, file CRC. Failures are raised with the library's exception.
#pragma once

#include "platform/platform.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq {

// Whether a directory's files are copied or moved.
enum class Transfer { kCopy, kMove };
// Whether a copy reaches the disk before the call returns.
enum class Durability { kCached, kFlushed };
// How a copy moves the bytes: through a buffer of its own, or inside the system where it can
// (a file system that clones then shares the blocks). In the system for the library's own
// files only: the system opens the source again by its name.
enum class CopyWay { kBuffered, kInSystem };

// Copies one file once the destination's drive has room for it. Flushed: the copy reaches the
// disk before the destination is closed. A copy that fails leaves no part of itself.
// pnSourceLinks, when given, gets the names the opened source has.
void CopyOneFile(const std::string& strSource, const std::string& strDestination,
                 Durability durability = Durability::kCached, CopyWay way = CopyWay::kBuffered,
                 std::uint32_t* pnSourceLinks = nullptr);

// Copies or moves the plain files of one directory into another, which is created when missing
// and emptied of plain files when it exists. Plain subdirectories are neither copied nor touched;
// one with a further attribute (read-only, hidden, archived) is handled like a file: its copy
// fails.
// Flushed: each copy reaches the disk, with the destination's entries and, when it was created,
// its own entry. A file with more than one link is copied, never moved nor changed in place: its
// bytes are shared with another name. pCopied, when given, gets the name of each file once its copy
// is whole in the destination, before the original is removed.
void CopyDirectoryFiles(const std::string& strSource, const std::string& strDestination,
                        Transfer transfer, Durability durability = Durability::kCached,
                        std::vector<std::string>* pCopied = nullptr);

// Work relative to directories held open: once a directory is held, nothing reaches it by its
// path again, so that a directory put in its place (a link to another one) is never touched.

// The directory strPath names, held; a link or a file in its place is refused as
// nType (function nFunction) with the path as comment, as is a directory that cannot be opened.
std::unique_ptr<platform::PlatformDirectory> HoldDirectory(const std::string& strPath,
                                                           int nFunction, int nType);
// The entries of a held directory. A listing that fails is raised (function nFunction, type
// 408 + its cause): it is never taken for an empty directory.
std::vector<platform::FindEntry> ListHeld(platform::PlatformDirectory& directory, int nFunction);
// The names alone that strPattern matches in a held directory, failing as ListHeld fails.
std::vector<std::string> ListNamesHeld(platform::PlatformDirectory& directory,
                                       const std::string& strPattern, int nFunction);
// Whether a held directory has an entry of that name, of any kind (a link too).
bool ExistsAt(platform::PlatformDirectory& directory, const std::string& strName);
// FlushDirectoryEntries for a held directory.
void FlushHeld(platform::PlatformDirectory& directory);

// CopyOneFile between held directories; the source is opened without following a link and
// judged by its open handle.
void CopyOneFileAt(platform::PlatformDirectory& from, const std::string& strFrom,
                   platform::PlatformDirectory& to, const std::string& strTo,
                   Durability durability = Durability::kCached,
                   std::uint32_t* pnSourceLinks = nullptr);
// CopyDirectoryFiles between held directories, the destination made or opened by the caller.
// A move copies every file first, flushed, and makes the destination's entries durable before
// it removes any original: after a power cut each file is whole in one place or the other. An
// entry that cannot be examined is raised (21131): its file would stay behind unseen.
void CopyDirectoryFiles(platform::PlatformDirectory& source,
                        platform::PlatformDirectory& destination, Transfer transfer,
                        Durability durability = Durability::kCached,
                        std::vector<std::string>* pCopied = nullptr);
// MoveOneFile between held directories.
bool MoveOneFileAt(platform::PlatformDirectory& from, const std::string& strFrom,
                   platform::PlatformDirectory& to, const std::string& strTo);

// Moves a file to a name that no entry has: a rename, or where that cannot be (another drive)
// a flushed copy, then the original's removal. False, with nothing moved, when the name is
// taken; failures of the copy are raised.
bool MoveOneFile(const std::string& strFrom, const std::string& strTo);

// The directory strPath names, held, reached as the library's own location is: by its path,
// and when its last component is a link (a library configured through one), by its canonical
// path. What lies inside it is then reached only through the handle.
platform::Result OpenReachedDirectory(const std::string& strPath,
                                      std::unique_ptr<platform::PlatformDirectory>& pDirectory);
// Deletes the entry strName of a held directory with everything below it. Each directory of the
// tree is opened once, without following a link, relative to its parent, and its entries are
// removed relative to it: a symbolic link, junction or other reparse point is removed as an
// entry and never followed, wherever in the tree it appears or whenever it was swapped in. A
// missing entry is no error.
void DeleteTreeAt(platform::PlatformDirectory& parent, const std::string& strName);
// DeleteTreeAt for a path: only its parent is reached by the path.
void DeleteDirectoryTree(const std::string& strDirectory);

// The one policy for directory flushes: every step that flushes a directory does so because
// the repair relies on the entries it made (a new file or directory, a rename, a removal)
// being on the disk, so a flush that fails fails that step, raised as function 164, type 408 +
// generic, with the directory as comment.
void FlushDirectoryEntries(const std::string& strDirectory);
// The same policy for a caller that reports causes: 0, or the cause of the failed flush.
int FlushDirectoryCause(const std::string& strDirectory);
// strFrom takes the place of strTo in one step, a reader's sharing violation retried; answers
// 0 or a file-error cause. The new entry is made durable with its directory's next flush (the
// close's, before it clears the status file).
int ReplaceFileRetryingSharing(const std::string& strFrom, const std::string& strTo);
// FlushDirectoryEntries on the directory that holds strPath.
void FlushParentDirectory(const std::string& strPath);
// The directory that holds strPath.
std::string ParentDirectoryOf(const std::string& strPath);

// CRC-16/CCITT-FALSE of a file's whole content.
WORD ComputeFileCrc(const std::string& strPath);

// One byte a step: polynomial 0x1021, most significant bit first.
WORD UpdateCrc16(WORD wCrc, const BYTE* pBytes, WORD wCount);
// The same value as UpdateCrc16 for every input: sixteen bytes a step by carry-less
// multiplication where the processor has it, else UpdateCrc16Sliced.
WORD UpdateCrc16Fast(WORD wCrc, const BYTE* pBytes, std::size_t nCount);
// The same value as UpdateCrc16 for every input, eight bytes a step on any processor.
WORD UpdateCrc16Sliced(WORD wCrc, const BYTE* pBytes, std::size_t nCount);
// Whether UpdateCrc16Fast multiplies without carries on this processor.
bool Crc16CarrylessAvailable();

} // namespace zq
