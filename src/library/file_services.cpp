#include "library/file_services.h"

#include "errors/throw_install_error.h"
#include "library/sharing_retry.h"
#include "platform/file.h"
#include "platform/platform.h"

#include <cerrno>
#include <memory>
#include <new>
#include <vector>

namespace zq {

namespace {

enum : int {
    kFnCopyDirectoryFiles = 151,
    kFnCopyOneFile = 152,
    kFnDeleteDirectoryTree = 156,
    kFnComputeFileCrc = 161,
    kFnFlushDirectory = 164
};
constexpr int kErrCannotCreateDirectory = 21109;
constexpr int kErrFreeSpaceUnknown = 21110;
constexpr int kErrNotEnoughSpace = 21111;
constexpr int kErrCannotRemoveDirectory = 21114;
constexpr int kErrNotADirectory = 21121;
constexpr int kErrCannotResetAttributes = 21122;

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

std::vector<platform::FindEntry> ListDirectory(const std::string& strDirectory) {
    std::vector<platform::FindEntry> entries;
    if (!platform::ActivePlatform().FindFiles(Join(strDirectory, "*.*"), entries)) {
        entries.clear();
    }
    return entries;
}

void RaiseWithErrno(int nFunction, int nType, int nErrno) {
    const std::string strErrno = std::to_string(nErrno);
    ZQ_THROW(nFunction, nType, strErrno.c_str());
}

// A link is an entry of the tree, never a way into its target.
void RemoveLink(const std::string& strPath, std::uint32_t dwAttributes) {
    if ((dwAttributes & platform::kAttrDirectory) != 0) {
        const int nErrno = platform::ActivePlatform().RemoveDirectory(strPath);
        if (nErrno != 0 && nErrno != ENOENT) {
            RaiseWithErrno(kFnDeleteDirectoryTree, kErrCannotRemoveDirectory, nErrno);
        }
    } else {
        ZQ_FILE_OP(kFnDeleteDirectoryTree, nullptr, platform::File::Remove(strPath));
    }
}

} // namespace

void CopyOneFile(const std::string& strSource, const std::string& strDestination, bool bFlush) {
    platform::File source;
    platform::FileException error;
    if (!source.Open(strSource, platform::kModeRead | platform::kShareDenyWrite, &error)) {
        ZQ_THROW_FILE_CAUSE(kFnCopyOneFile, error.m_cause, nullptr);
    }
    const std::uint64_t qwLength = ZQ_FILE_OP(kFnCopyOneFile, nullptr, source.GetLength());

    std::uint64_t qwFree = 0;
    if (!platform::ActivePlatform().GetDiskFreeSpace(strDestination, qwFree)) {
        ZQ_THROW(kFnCopyOneFile, kErrFreeSpaceUnknown, nullptr);
    }
    if (qwFree < qwLength) {
        ZQ_THROW(kFnCopyOneFile, kErrNotEnoughSpace, nullptr);
    }

    platform::File destination;
    if (!destination.Open(
            strDestination,
            platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive, &error)) {
        ZQ_THROW_FILE_CAUSE(kFnCopyOneFile, error.m_cause, nullptr);
    }
    WORD wSize = 0;
    std::unique_ptr<BYTE[]> pBuffer = AllocateCopyBuffer(wSize);
    const std::uint64_t qwBlocks = qwLength / wSize + (qwLength % wSize != 0 ? 1 : 0);
    for (std::uint64_t i = 0; i < qwBlocks; ++i) {
        const std::uint32_t nRead =
            ZQ_FILE_OP(kFnCopyOneFile, nullptr, source.Read(pBuffer.get(), wSize));
        if (nRead == 0) {
            break;
        }
        ZQ_FILE_OP(kFnCopyOneFile, nullptr, destination.Write(pBuffer.get(), nRead));
    }
    pBuffer.reset();
    if (bFlush) {
        ZQ_FILE_OP(kFnCopyOneFile, nullptr, destination.Flush());
    }
    ZQ_FILE_OP(kFnCopyOneFile, nullptr, source.Close());
    ZQ_FILE_OP(kFnCopyOneFile, nullptr, destination.Close());
}

void CopyDirectoryFiles(const std::string& strSource, const std::string& strDestination,
                        int bMove) {
    CopyDirectoryFiles(strSource, strDestination, bMove, false);
}

void CopyDirectoryFiles(const std::string& strSource, const std::string& strDestination, int bMove,
                        bool bFlush) {
    platform::Platform& platform = platform::ActivePlatform();
    bool bCreated = false;
    if (!platform.PathExists(strDestination)) {
        const int nErrno = platform.MakeDirectory(strDestination);
        if (nErrno != 0) {
            RaiseWithErrno(kFnCopyDirectoryFiles, kErrCannotCreateDirectory, nErrno);
        }
        bCreated = true;
    } else {
        if (platform.GetFileAttributes(strDestination) != platform::kAttrDirectory) {
            ZQ_THROW(kFnCopyDirectoryFiles, kErrNotADirectory, nullptr);
        }
        for (const platform::FindEntry& entry : ListDirectory(strDestination)) {
            if (entry.dwAttributes != platform::kAttrDirectory) {
                ZQ_FILE_OP(kFnCopyDirectoryFiles, nullptr,
                           platform::File::Remove(Join(strDestination, entry.strName)));
            }
        }
    }

    const std::vector<platform::FindEntry> entries = ListDirectory(strSource);
    for (const platform::FindEntry& entry : entries) {
        // Directories are not copied; a link or device is never followed, so never copied.
        if ((entry.dwAttributes & (platform::kAttrDirectory | platform::kAttrReparsePoint |
                                   platform::kAttrDevice)) != 0) {
            continue;
        }
        const std::string strFrom = Join(strSource, entry.strName);
        CopyOneFile(strFrom, Join(strDestination, entry.strName), bFlush);
        if (bMove == 1) {
            if (!platform.SetFileAttributes(strFrom, platform::kAttrNormal)) {
                ZQ_THROW(kFnCopyDirectoryFiles, kErrCannotResetAttributes, nullptr);
            }
            ZQ_FILE_OP(kFnCopyDirectoryFiles, nullptr, platform::File::Remove(strFrom));
        }
    }
    if (bFlush) {
        FlushDirectoryEntries(strDestination);
        if (bCreated) {
            FlushParentDirectory(strDestination);
        }
    }
}

std::string ParentDirectoryOf(const std::string& strPath) {
    std::string strDirectory = strPath;
    while (strDirectory.size() > 1 && strDirectory.back() == platform::kPathSeparator) {
        strDirectory.pop_back();
    }
    const std::size_t nSeparator = strDirectory.find_last_of(platform::kPathSeparator);
    if (nSeparator == std::string::npos) {
        strDirectory = ".";
    } else {
        strDirectory.erase(nSeparator == 0 ? 1 : nSeparator);
        if (strDirectory.back() == ':') {
            strDirectory += platform::kPathSeparator; // a drive's root
        }
    }
    return strDirectory;
}

void FlushParentDirectory(const std::string& strPath) {
    FlushDirectoryEntries(ParentDirectoryOf(strPath));
}

int FlushDirectoryCause(const std::string& strDirectory) {
    return platform::ActivePlatform().FlushDirectory(strDirectory) == 0
               ? platform::FileException::none
               : platform::FileException::generic;
}

void FlushDirectoryEntries(const std::string& strDirectory) {
    const int nCause = FlushDirectoryCause(strDirectory);
    if (nCause != platform::FileException::none) {
        ZQ_THROW_FILE_CAUSE(kFnFlushDirectory, nCause, strDirectory.c_str());
    }
}

int ReplaceFileDurably(const std::string& strFrom, const std::string& strTo) {
    const int nCause =
        RetrySharing([&] { return platform::ActivePlatform().RenameReplacing(strFrom, strTo); });
    return nCause != platform::FileException::none ? nCause
                                                   : FlushDirectoryCause(ParentDirectoryOf(strTo));
}

void DeleteDirectoryTree(const std::string& strDirectory) {
    platform::Platform& platform = platform::ActivePlatform();
    const std::uint32_t dwAttributes = platform.GetFileAttributes(strDirectory);
    if (dwAttributes != platform::kAttrInvalid &&
        (dwAttributes & platform::kAttrReparsePoint) != 0) {
        RemoveLink(strDirectory, dwAttributes);
        return;
    }
    for (const platform::FindEntry& entry : ListDirectory(strDirectory)) {
        const std::string strPath = Join(strDirectory, entry.strName);
        if ((entry.dwAttributes & platform::kAttrReparsePoint) != 0) {
            RemoveLink(strPath, entry.dwAttributes);
        } else if ((entry.dwAttributes & platform::kAttrDirectory) != 0) {
            if (entry.strName != "." && entry.strName != "..") {
                DeleteDirectoryTree(strPath);
            }
        } else {
            if (!platform.SetFileAttributes(strPath, platform::kAttrNormal)) {
                ZQ_THROW(kFnDeleteDirectoryTree, kErrCannotResetAttributes, nullptr);
            }
            ZQ_FILE_OP(kFnDeleteDirectoryTree, nullptr, platform::File::Remove(strPath));
        }
    }
    const int nErrno = platform.RemoveDirectory(strDirectory);
    if (nErrno != 0 && nErrno != ENOENT) {
        RaiseWithErrno(kFnDeleteDirectoryTree, kErrCannotRemoveDirectory, nErrno);
    }
}

WORD ComputeFileCrc(const std::string& strPath) {
    WORD wSize = 0;
    std::unique_ptr<BYTE[]> pBuffer = AllocateCopyBuffer(wSize);
    platform::File file;
    platform::FileException error;
    if (!file.Open(strPath, platform::kModeRead | platform::kShareDenyWrite, &error)) {
        ZQ_THROW_FILE_CAUSE(kFnComputeFileCrc, error.m_cause, nullptr);
    }
    WORD wCrc = 0xFFFF;
    // A failing read goes on as the framework's file error, mapped by its cause at the interface.
    for (std::uint32_t n = file.Read(pBuffer.get(), wSize); n > 0;
         n = file.Read(pBuffer.get(), wSize)) {
        wCrc = UpdateCrc16Fast(wCrc, pBuffer.get(), n);
    }
    ZQ_FILE_OP(kFnComputeFileCrc, nullptr, file.Close());
    return wCrc;
}

} // namespace zq
