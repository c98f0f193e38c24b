/*
 * Copies, moves, deletes, flushes and checksums files and directories through the active platform.
 * Some routines take paths, others take directories held open and reach the entries by name inside
 * them. Both kinds of file copy open the source, measure it, check the room and then create the
 * destination; they share one block loop, which removes a partial destination when it fails. A
 * move removes an original after its copy is complete. Deletion goes down a tree through held
 * directories and treats a link as an entry. Most failures are raised with a function number,
 * while a few routines return a cause or a result for the caller to test.
 */
#include "library/file_services.h"

#include "errors/throw_install_error.h"
#include "library/sharing_retry.h"
#include "platform/file.h"
#include "platform/file_exception.h"
#include "platform/platform.h"

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

namespace zq {

namespace {

// 32768 is a power of two that fits a WORD, so repeated halving passes through whole sizes down to
// exactly 1.
constexpr WORD kLargestBuffer = 0x8000;

// The largest buffer that memory allows, halving down to one byte; below that the allocation
// failure goes on to the caller.
std::unique_ptr<BYTE[]> AllocateCopyBuffer(WORD& wSize) {
    WORD w = kLargestBuffer;
    for (;;) {
        try {
            std::unique_ptr<BYTE[]> pBuffer(new BYTE[w]);
            wSize = w;
            return pBuffer;
        } catch (const std::bad_alloc&) {
            // From 32768 there are 16 sizes to try, the last being 1. Without this test the next
            // size would be 0, and CopyBytes divides by the size.
            if (w == 1) {
                throw;
            }
            w = static_cast<WORD>(w / 2);
        }
    }
}

std::string Join(const std::string& strDirectory, const std::string& strName) {
    return strDirectory + platform::kPathSeparator + strName;
}

// A failed search gives an empty list and raises nothing, where ListHeld raises; the clear drops
// entries gathered before the failure.
std::vector<platform::FindEntry> ListDirectory(const std::string& strDirectory) {
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(Join(strDirectory, "*.*"), entries).Failed()) {
        entries.clear();
    }
    return entries;
}

// The errno travels as decimal text in the error's argument, so 13 goes out as "13".
void RaiseWithErrno(int nFunction, int nType, int nErrno) {
    const std::string strErrno = std::to_string(nErrno);
    ZQ_THROW(nFunction, nType, strErrno.c_str());
}

// A link is an entry of the tree, never a way into its target.
void RemoveLinkAt(platform::PlatformDirectory& parent, const std::string& strName,
                  std::uint32_t dwAttributes) {
    platform::Platform& platform = platform::ActivePlatform();
    // A link to a directory carries the directory bit too and has to go through the directory
    // call; other links go through the file call. Neither call touches what the link points to.
    if ((dwAttributes & platform::kAttrDirectory) != 0) {
        const int nErrno = platform.RemoveDirectoryAt(parent, strName).Errno();
        // A name that has already gone is the result wanted, so ENOENT is no failure.
        if (nErrno != 0 && nErrno != ENOENT) {
            RaiseWithErrno(fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory, nErrno);
        }
    } else {
        const int nCause = platform.RemoveFileAt(parent, strName).Cause();
        if (nCause != platform::FileException::none) {
            ZQ_THROW_FILE_CAUSE(fn::kDeleteDirectoryTree, nCause, nullptr);
        }
    }
}

// Only a read-only file needs its attribute reset to go; the reset goes through the entry's
// own handle. A file that another name shares is never changed: only its name here goes, which
// the system allows for such a file (the reset is refused, the removal is not).
void RemoveFileEntryAt(platform::PlatformDirectory& parent, const std::string& strName,
                       std::uint32_t dwAttributes) {
    platform::Platform& platform = platform::ActivePlatform();
    if ((dwAttributes & platform::kAttrReadOnly) != 0 &&
        platform.SetFileAttributesAt(parent, strName, platform::kAttrNormal).Failed()) {
        // The reset was refused, so the removal is tried with the attribute still set. The error
        // names the reset, not the removal, and is raised just when both fail.
        if (platform.RemoveFileAt(parent, strName).Failed()) {
            ZQ_THROW(fn::kDeleteDirectoryTree, err::kCannotResetAttributes, nullptr);
        }
        // The name is gone by now; going on would try to remove it a second time.
        return;
    }
    const int nCause = platform.RemoveFileAt(parent, strName).Cause();
    if (nCause != platform::FileException::none) {
        ZQ_THROW_FILE_CAUSE(fn::kDeleteDirectoryTree, nCause, nullptr);
    }
}

// Checks that the destination's drive has room for qwLength bytes, strDestination naming a
// file there.
void CheckRoom(const std::string& strDestination, std::uint64_t qwLength) {
    // The comparison lets a file of exactly the free size pass, and an empty file passes on a full
    // drive. Nothing is reserved: a write may still run out of room later, and CopyBytes then
    // cleans up.
    std::uint64_t qwFree = 0;
    if (platform::ActivePlatform().GetDiskFreeSpace(strDestination, qwFree).Failed()) {
        ZQ_THROW(fn::kCopyOneFile, err::kFreeSpaceUnknown, nullptr);
    }
    if (qwFree < qwLength) {
        ZQ_THROW(fn::kCopyOneFile, err::kNotEnoughSpace, nullptr);
    }
}

// The bytes of an open source into an open, new destination; removeDestination takes a copy
// that fails away, so that the name stays free for what was there.
template <class Remove>
void CopyBytes(platform::File& source, std::uint64_t qwLength, platform::File& destination,
               bool bFlush, Remove&& removeDestination) {
    // The destination already exists when this starts, so the buffer's allocation stands inside
    // the try as well: a failure there also takes the new file away.
    try {
        WORD wSize = 0;
        std::unique_ptr<BYTE[]> pBuffer = AllocateCopyBuffer(wSize);
        // The count is rounded up: 70000 bytes with a 32768-byte buffer make 2 full blocks and one
        // more, read as 32768, 32768 and 4464 bytes. A length of 0 makes no block, and the empty
        // destination is still flushed on request and closed.
        const std::uint64_t qwBlocks = qwLength / wSize + (qwLength % wSize != 0 ? 1 : 0);
        for (std::uint64_t i = 0; i < qwBlocks; ++i) {
            const std::uint32_t nRead =
                ZQ_FILE_OP(fn::kCopyOneFile, nullptr, source.Read(pBuffer.get(), wSize));
            if (nRead == 0) {
                break;
            }
            ZQ_FILE_OP(fn::kCopyOneFile, nullptr, destination.Write(pBuffer.get(), nRead));
        }
        pBuffer.reset();
        // The flush needs the open handle, so it comes before the closes.
        if (bFlush) {
            ZQ_FILE_OP(fn::kCopyOneFile, nullptr, destination.Flush());
        }
        ZQ_FILE_OP(fn::kCopyOneFile, nullptr, source.Close());
        // This close belongs inside the try, because a write error can surface as late as here and
        // must count as a failed copy.
        ZQ_FILE_OP(fn::kCopyOneFile, nullptr, destination.Close());
    } catch (...) {
        // The destination is given up before its name is removed, since some systems refuse to
        // remove an open file. The rethrow then hands on the error that stopped the copy.
        destination.Abort();
        removeDestination();
        throw;
    }
}

// This is an equality, not a bit test: a directory that also carries the read-only bit is not
// plain, and the callers then treat it as a file.
bool IsPlainDirectoryEntry(std::uint32_t dwAttributes) {
    return dwAttributes == platform::kAttrDirectory;
}

bool IsLinkOrDeviceEntry(std::uint32_t dwAttributes) {
    return (dwAttributes & (platform::kAttrReparsePoint | platform::kAttrDevice)) != 0;
}

} // namespace

// The caller chooses the function number and error type, so one helper serves different
// operations; the path becomes the error's argument. The returned pointer owns the held directory.
std::unique_ptr<platform::PlatformDirectory> HoldDirectory(const std::string& strPath,
                                                           int nFunction, int nType) {
    std::unique_ptr<platform::PlatformDirectory> pDirectory;
    if (platform::ActivePlatform().OpenDirectory(strPath, pDirectory).Failed()) {
        ZQ_THROW(nFunction, nType, strPath.c_str());
    }
    return pDirectory;
}

// The listing is complete before it is returned, so a caller may remove entries from the directory
// while it loops over the result, as DeleteTreeAt and CopyDirectoryFiles do.
std::vector<platform::FindEntry> ListHeld(platform::PlatformDirectory& directory, int nFunction) {
    std::vector<platform::FindEntry> entries;
    const platform::Result result = platform::ActivePlatform().FindFilesAt(directory, entries);
    if (result.Failed()) {
        ZQ_THROW_FILE_CAUSE(nFunction, result.Cause(), directory.Path().c_str());
    }
    return entries;
}

std::vector<std::string> ListNamesHeld(platform::PlatformDirectory& directory,
                                       const std::string& strPattern, int nFunction) {
    std::vector<std::string> names;
    const platform::Result result =
        platform::ActivePlatform().FindNamesAt(directory, strPattern, names);
    if (result.Failed()) {
        ZQ_THROW_FILE_CAUSE(nFunction, result.Cause(), directory.Path().c_str());
    }
    return names;
}

// An entry counts as present when the query succeeds and yields real attributes. Any failure reads
// as absent, a refused query included, so false does not prove that the name is free.
bool ExistsAt(platform::PlatformDirectory& directory, const std::string& strName) {
    std::uint32_t dwAttributes = platform::kAttrInvalid;
    return platform::ActivePlatform().GetFileAttributesAt(directory, strName, dwAttributes).Ok() &&
           dwAttributes != platform::kAttrInvalid;
}

// Whatever the platform reports, the error carries the generic cause, as it does from
// FlushDirectoryCause.
void FlushHeld(platform::PlatformDirectory& directory) {
    if (platform::ActivePlatform().FlushDirectoryAt(directory).Failed()) {
        ZQ_THROW_FILE_CAUSE(fn::kFlushDirectory, platform::FileException::generic,
                            directory.Path().c_str());
    }
}

// The destination is not touched until the source is open and measured and the room is checked, so
// a failure in those steps leaves an older file of that name as it was. From the create on, that
// older content is lost.
void CopyOneFileAt(platform::PlatformDirectory& from, const std::string& strFrom,
                   platform::PlatformDirectory& to, const std::string& strTo, Durability durability,
                   std::uint32_t* pnSourceLinks) {
    platform::File source;
    platform::FileException error;
    if (!source.OpenAt(from, strFrom, platform::kModeRead | platform::kShareDenyWrite, &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kCopyOneFile, error.m_cause, nullptr);
    }
    const std::uint64_t qwLength = ZQ_FILE_OP(fn::kCopyOneFile, nullptr, source.GetLength());
    // The count comes from the open handle and so describes the very file being copied. A move
    // uses it to keep an original that has further names.
    if (pnSourceLinks != nullptr) {
        *pnSourceLinks = ZQ_FILE_OP(fn::kCopyOneFile, nullptr, source.GetLinkCount());
    }
    // The free-space query takes a path, so one is put together from the held directory's; the
    // file itself is still created by name in the held directory.
    CheckRoom(to.Path() + platform::kPathSeparator + strTo, qwLength);
    platform::File destination;
    if (!destination.OpenAt(
            to, strTo, platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive,
            &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kCopyOneFile, error.m_cause, nullptr);
    }
    // The lambda captures by reference, which holds because CopyBytes runs it before returning.
    // Its result is ignored so that the copy's own error is the one reported.
    CopyBytes(source, qwLength, destination, durability == Durability::kFlushed,
              [&] { platform::ActivePlatform().RemoveFileAt(to, strTo); });
}

// Works in three passes: clear the destination's files, copy the source's files, then remove
// originals when moving. Because removal waits for the last copy, a copy that fails leaves the
// source complete.
void CopyDirectoryFiles(platform::PlatformDirectory& source,
                        platform::PlatformDirectory& destination, Transfer transfer,
                        Durability durability, std::vector<std::string>* pCopied) {
    const bool bMove = transfer == Transfer::kMove;
    platform::Platform& platform = platform::ActivePlatform();
    // Old files go first, so that no file from an earlier content stays among the new ones; plain
    // subdirectories are left alone.
    for (const platform::FindEntry& entry : ListHeld(destination, fn::kCopyDirectoryFiles)) {
        if (!IsPlainDirectoryEntry(entry.dwAttributes)) {
            const int nCause = platform.RemoveFileAt(destination, entry.strName).Cause();
            if (nCause != platform::FileException::none) {
                ZQ_THROW_FILE_CAUSE(fn::kCopyDirectoryFiles, nCause, nullptr);
            }
        }
    }
    struct Copied {
        std::string strName;
        bool bRemove;
        bool bReadOnly;
    };
    std::vector<Copied> copied;
    for (const platform::FindEntry& entry : ListHeld(source, fn::kCopyDirectoryFiles)) {
        // An entry that could not be examined stops the whole operation here, before its attribute
        // value is tested for single bits that would mean nothing.
        if (entry.dwAttributes == platform::kAttrInvalid) {
            ZQ_THROW(fn::kCopyDirectoryFiles, err::kEntryNotExamined, entry.strName.c_str());
        }
        // Plain directories are not copied; a link or device is never followed, so never copied.
        // A directory with a further attribute is handled like a file, and its copy fails.
        if (IsPlainDirectoryEntry(entry.dwAttributes) || IsLinkOrDeviceEntry(entry.dwAttributes)) {
            continue;
        }
        std::uint32_t nLinks = 1;
        CopyOneFileAt(source, entry.strName, destination, entry.strName, durability, &nLinks);
        // The name is recorded as soon as its copy is done, so if a later file raises, the caller
        // still knows which copies exist.
        if (pCopied != nullptr) {
            pCopied->push_back(entry.strName);
        }
        // An original with a second hard link is copied but stays. In a move of two files with 1
        // and 2 links, both are copied and the first alone is marked for removal.
        copied.push_back({entry.strName, bMove && nLinks <= 1,
                          (entry.dwAttributes & platform::kAttrReadOnly) != 0});
    }
    // A move flushes the directory even under kCached, because originals are about to be removed
    // on the strength of these entries.
    if (durability == Durability::kFlushed || bMove) {
        // Every copy is listed on the disk before an original goes.
        FlushHeld(destination);
    }
    for (const Copied& file : copied) {
        if (!file.bRemove) {
            continue;
        }
        // Only a read-only original needs its attribute reset to go.
        if (file.bReadOnly &&
            platform.SetFileAttributesAt(source, file.strName, platform::kAttrNormal).Failed()) {
            ZQ_THROW(fn::kCopyDirectoryFiles, err::kCannotResetAttributes, nullptr);
        }
        const int nCause = platform.RemoveFileAt(source, file.strName).Cause();
        if (nCause != platform::FileException::none) {
            ZQ_THROW_FILE_CAUSE(fn::kCopyDirectoryFiles, nCause, nullptr);
        }
    }
}

// Returns false, with nothing changed, when the target name is taken, and true once the file is
// moved; other outcomes are raised. A rename is tried first, and a copy followed by a removal
// covers the cases a rename cannot, such as another volume.
bool MoveOneFileAt(platform::PlatformDirectory& from, const std::string& strFrom,
                   platform::PlatformDirectory& to, const std::string& strTo) {
    platform::Platform& platform = platform::ActivePlatform();
    std::uint32_t dw = platform::kAttrInvalid;
    // A taken name has to be found before the fallback copy, which creates its target and would
    // replace the content there.
    if (platform.GetFileAttributesAt(to, strTo, dw).Ok() && dw != platform::kAttrInvalid) {
        return false;
    }
    if (platform.RenameAt(from, strFrom, to, strTo, platform::RenameMode::kKeepTarget).Ok()) {
        return true;
    }
    // The copy is flushed whatever the caller's wishes, since the original goes next. If the copy
    // raises, the original is still there; if the removal raises, both files exist.
    CopyOneFileAt(from, strFrom, to, strTo, Durability::kFlushed);
    const int nCause = platform.RemoveFileAt(from, strFrom).Cause();
    if (nCause != platform::FileException::none) {
        ZQ_THROW_FILE_CAUSE(fn::kCopyDirectoryFiles, nCause, nullptr);
    }
    return true;
}

void CopyOneFile(const std::string& strSource, const std::string& strDestination,
                 Durability durability, CopyWay way, std::uint32_t* pnSourceLinks) {
    const bool bFlush = durability == Durability::kFlushed;
    platform::File source;
    platform::FileException error;
    if (!source.Open(strSource, platform::kModeRead | platform::kShareDenyWrite, &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kCopyOneFile, error.m_cause, nullptr);
    }
    const std::uint64_t qwLength = ZQ_FILE_OP(fn::kCopyOneFile, nullptr, source.GetLength());
    if (pnSourceLinks != nullptr) {
        *pnSourceLinks = ZQ_FILE_OP(fn::kCopyOneFile, nullptr, source.GetLinkCount());
    }

    CheckRoom(strDestination, qwLength);
    // The platform may decline without failing: then bCopied stays false and the buffered copy
    // below does the work. The source stays open meanwhile, so its deny-write sharing covers the
    // platform's copy as well.
    if (way == CopyWay::kInSystem) {
        bool bCopied = false;
        const platform::Result result =
            platform::ActivePlatform().CopyWholeFile(strSource, strDestination, bFlush, bCopied);
        if (result.Failed()) {
            ZQ_THROW_FILE_CAUSE(fn::kCopyOneFile, result.Cause(), nullptr);
        }
        if (bCopied) {
            ZQ_FILE_OP(fn::kCopyOneFile, nullptr, source.Close());
            return;
        }
    }

    platform::File destination;
    if (!destination.Open(
            strDestination,
            platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive, &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kCopyOneFile, error.m_cause, nullptr);
    }
    CopyBytes(source, qwLength, destination, bFlush,
              [&] { platform::ActivePlatform().RemoveFile(strDestination); });
}

bool MoveOneFile(const std::string& strFrom, const std::string& strTo) {
    platform::Platform& platform = platform::ActivePlatform();
    if (platform::AttributesOf(strTo) != platform::kAttrInvalid) {
        return false;
    }
    if (platform.Rename(strFrom, strTo, platform::RenameMode::kKeepTarget).Ok()) {
        return true;
    }
    CopyOneFile(strFrom, strTo, Durability::kFlushed);
    // A failing removal is reported under the number of CopyDirectoryFiles, as in MoveOneFileAt.
    ZQ_FILE_OP(fn::kCopyDirectoryFiles, nullptr, platform::File::Remove(strFrom));
    return true;
}

// Unlike the overload on held directories, this one can create the destination, and a move removes
// each original right after its copy. A failure midway may therefore leave some files moved and
// the rest still in the source; pCopied tells which were copied.
void CopyDirectoryFiles(const std::string& strSource, const std::string& strDestination,
                        Transfer transfer, Durability durability,
                        std::vector<std::string>* pCopied) {
    const bool bMove = transfer == Transfer::kMove;
    const bool bFlush = durability == Durability::kFlushed;
    platform::Platform& platform = platform::ActivePlatform();
    bool bCreated = false;
    if (!platform.PathExists(strDestination)) {
        const int nErrno = platform.MakeDirectory(strDestination).Errno();
        if (nErrno != 0) {
            RaiseWithErrno(fn::kCopyDirectoryFiles, err::kCannotCreateDirectory, nErrno);
        }
        // Remembered for the end: a new directory's own name is an entry of its parent, which then
        // needs a flush too.
        bCreated = true;
    } else {
        // The attributes must be exactly those of a plain directory, so a link or a file in that
        // place is refused before anything is removed.
        if (platform::AttributesOf(strDestination) != platform::kAttrDirectory) {
            ZQ_THROW(fn::kCopyDirectoryFiles, err::kCopyTargetNotDirectory, nullptr);
        }
        for (const platform::FindEntry& entry : ListDirectory(strDestination)) {
            if (entry.dwAttributes != platform::kAttrDirectory) {
                ZQ_FILE_OP(fn::kCopyDirectoryFiles, nullptr,
                           platform::File::Remove(Join(strDestination, entry.strName)));
            }
        }
    }

    // The list is taken whole before the loop, because a move removes entries from this same
    // directory as it goes.
    const std::vector<platform::FindEntry> entries = ListDirectory(strSource);
    for (const platform::FindEntry& entry : entries) {
        // Plain directories are not copied; a link or device is never followed, so never copied.
        // A directory with a further attribute is handled like a file, and its copy fails.
        if (entry.dwAttributes == platform::kAttrDirectory ||
            (entry.dwAttributes & (platform::kAttrReparsePoint | platform::kAttrDevice)) != 0) {
            continue;
        }
        const std::string strFrom = Join(strSource, entry.strName);
        std::uint32_t nLinks = 1;
        CopyOneFile(strFrom, Join(strDestination, entry.strName), durability, CopyWay::kBuffered,
                    &nLinks);
        if (pCopied != nullptr) {
            pCopied->push_back(entry.strName);
        }
        // The attributes are reset for each original that goes, without first looking for the
        // read-only bit.
        if (bMove && nLinks <= 1) {
            if (platform.SetFileAttributes(strFrom, platform::kAttrNormal).Failed()) {
                ZQ_THROW(fn::kCopyDirectoryFiles, err::kCannotResetAttributes, nullptr);
            }
            ZQ_FILE_OP(fn::kCopyDirectoryFiles, nullptr, platform::File::Remove(strFrom));
        }
    }
    // One flush after the loop covers the entries of the files copied; each file's content was
    // already flushed by its own copy.
    if (bFlush) {
        FlushDirectoryEntries(strDestination);
        if (bCreated) {
            FlushParentDirectory(strDestination);
        }
    }
}

// Works on the text alone and never asks the disk. With "/" as separator, "/a/b/" gives "/a", "/a"
// gives "/", and a bare "a" or an empty path gives ".".
std::string ParentDirectoryOf(const std::string& strPath) {
    std::string strDirectory = strPath;
    // The last character is kept even if it is a separator, so that "/" does not become empty.
    while (strDirectory.size() > 1 && strDirectory.back() == platform::kPathSeparator) {
        strDirectory.pop_back();
    }
    const std::size_t nSeparator = strDirectory.find_last_of(platform::kPathSeparator);
    if (nSeparator == std::string::npos) {
        strDirectory = ".";
    } else {
        // A separator at position 0 is the root itself and has to stay; elsewhere the cut takes
        // the separator away too.
        strDirectory.erase(nSeparator == 0 ? 1 : nSeparator);
        // On Windows "C:" alone means the drive's current directory, so "C:\x", cut to "C:", gets
        // its separator back and becomes "C:\".
        if (strDirectory.back() == ':') {
            strDirectory += platform::kPathSeparator; // a drive's root
        }
    }
    return strDirectory;
}

void FlushParentDirectory(const std::string& strPath) {
    FlushDirectoryEntries(ParentDirectoryOf(strPath));
}

// This form returns the cause for callers that must not raise; FlushDirectoryEntries raises on the
// same result.
int FlushDirectoryCause(const std::string& strDirectory) {
    return platform::ActivePlatform().FlushDirectory(strDirectory).Ok()
               ? platform::FileException::none
               : platform::FileException::generic;
}

void FlushDirectoryEntries(const std::string& strDirectory) {
    const int nCause = FlushDirectoryCause(strDirectory);
    if (nCause != platform::FileException::none) {
        ZQ_THROW_FILE_CAUSE(fn::kFlushDirectory, nCause, strDirectory.c_str());
    }
}

// The lambda is one whole attempt, a rename over any existing target, reported as a cause. That
// cause is returned, not raised, so the caller has to test it.
int ReplaceFileRetryingSharing(const std::string& strFrom, const std::string& strTo) {
    return RetrySharing([&] {
        return platform::ActivePlatform()
            .Rename(strFrom, strTo, platform::RenameMode::kReplaceTarget)
            .Cause();
    });
}

platform::Result OpenReachedDirectory(const std::string& strPath,
                                      std::unique_ptr<platform::PlatformDirectory>& pDirectory) {
    platform::Platform& platform = platform::ActivePlatform();
    std::string strDirectory = strPath;
    while (strDirectory.size() > 1 &&
           (strDirectory.back() == platform::kPathSeparator || strDirectory.back() == '/')) {
        strDirectory.pop_back();
    }
    platform::Result opened = platform.OpenDirectory(strDirectory, pDirectory);
    std::string strCanonical;
    // Just a refused access leads to a second try, made once with the canonical path. Other
    // failures go back unchanged, and the first result also stands when no canonical path can be
    // had.
    if (opened.Failed() && opened.Cause() == platform::FileException::accessDenied &&
        platform.CanonicalPath(strDirectory, strCanonical).Ok()) {
        opened = platform.OpenDirectory(strCanonical, pDirectory);
    }
    return opened;
}

// Removes one name from a held parent, whatever it is: a link or file directly, a directory after
// its entries, by recursion. Each level keeps its directory open while it works on the entries
// below. A failure is raised at once, and what was deleted before it stays deleted.
void DeleteTreeAt(platform::PlatformDirectory& parent, const std::string& strName) {
    platform::Platform& platform = platform::ActivePlatform();
    std::uint32_t dwAttributes = platform::kAttrInvalid;
    const platform::Result examined = platform.GetFileAttributesAt(parent, strName, dwAttributes);
    if (examined.Failed() || dwAttributes == platform::kAttrInvalid) {
        // A name that does not exist is already deleted, so a repeated call succeeds; any other
        // failed look is raised.
        if (examined.Errno() == ENOENT) {
            return;
        }
        RaiseWithErrno(fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory, examined.Errno());
    }
    // This test has to precede the directory test, because a link to a directory can carry both
    // bits and must not be entered.
    if ((dwAttributes & platform::kAttrReparsePoint) != 0) {
        RemoveLinkAt(parent, strName, dwAttributes);
        return;
    }
    // A file where a directory was expected goes as an entry, so that a repair that puts the
    // directory back is not stopped by it for good.
    if ((dwAttributes & platform::kAttrDirectory) == 0) {
        RemoveFileEntryAt(parent, strName, dwAttributes);
        return;
    }
    {
        // Opened without following a link: what was checked above may have been swapped for
        // one since, and a link is never a way into another tree.
        std::unique_ptr<platform::PlatformDirectory> pDirectory;
        const platform::Result opened = platform.OpenDirectoryAt(parent, strName, pDirectory);
        if (opened.Failed()) {
            // The directory may have gone since its attributes were read, which counts as done.
            if (opened.Errno() == ENOENT) {
                return;
            }
            RaiseWithErrno(fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory, opened.Errno());
        }
        for (const platform::FindEntry& entry : ListHeld(*pDirectory, fn::kDeleteDirectoryTree)) {
            // Each entry is judged again by its name in the held directory, at its removal.
            DeleteTreeAt(*pDirectory, entry.strName);
        }
        // Released before its removal: a held directory cannot be removed everywhere.
    }
    // The directory must be empty by now. An entry added after the listing makes this removal
    // fail, and the error is raised.
    const int nErrno = platform.RemoveDirectoryAt(parent, strName).Errno();
    if (nErrno != 0 && nErrno != ENOENT) {
        RaiseWithErrno(fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory, nErrno);
    }
}

// Splits the path into a parent to hold and a last name for DeleteTreeAt: "/lib/x/" becomes "/lib"
// and "x". Trailing separators go first, as the name would otherwise be empty.
void DeleteDirectoryTree(const std::string& strDirectory) {
    std::string strPath = strDirectory;
    while (strPath.size() > 1 &&
           (strPath.back() == platform::kPathSeparator || strPath.back() == '/')) {
        strPath.pop_back();
    }
    const std::size_t nSeparator =
        strPath.find_last_of(std::string("/") + platform::kPathSeparator);
    const std::string strName =
        nSeparator == std::string::npos ? strPath : strPath.substr(nSeparator + 1);
    std::unique_ptr<platform::PlatformDirectory> pParent;
    // Links on the way to the parent may be followed, but the last name is judged inside the held
    // parent, so if it is itself a link, the link alone goes.
    const platform::Result opened = OpenReachedDirectory(ParentDirectoryOf(strPath), pParent);
    if (opened.Failed()) {
        if (opened.Errno() == ENOENT) {
            return; // no parent, so nothing to delete
        }
        RaiseWithErrno(fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory, opened.Errno());
    }
    DeleteTreeAt(*pParent, strName);
}

WORD ComputeFileCrc(const std::string& strPath) {
    WORD wSize = 0;
    std::unique_ptr<BYTE[]> pBuffer = AllocateCopyBuffer(wSize);
    platform::File file;
    platform::FileException error;
    if (!file.Open(strPath, platform::kModeRead | platform::kShareDenyWrite, &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kComputeFileCrc, error.m_cause, nullptr);
    }
    // The register starts at 0xFFFF and gets no final inversion, so an empty file yields 0xFFFF.
    // Another start value would change the results and break comparison with values computed
    // before.
    WORD wCrc = 0xFFFF;
    // A failing read goes on as the framework's file error, mapped by its cause at the
    // interface; the log records it first, as function 161's file error.
    auto read = [&] {
        return ZQ_LOGGED_FILE_OP(fn::kComputeFileCrc, file.Read(pBuffer.get(), wSize));
    };
    // Reading goes on until a read returns 0 bytes, so no length is needed and a short read does
    // no harm: just the n bytes received are counted.
    for (std::uint32_t n = read(); n > 0; n = read()) {
        // Each block starts from the register the last one left, so the result does not depend on
        // the buffer size that memory allowed.
        wCrc = UpdateCrc16Fast(wCrc, pBuffer.get(), n);
    }
    ZQ_FILE_OP(fn::kComputeFileCrc, nullptr, file.Close());
    return wCrc;
}

} // namespace zq
