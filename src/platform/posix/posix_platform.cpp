#include "platform/posix/posix_platform.h"

#include "platform/file_exception.h"
#include "platform/ini_reader.h"
#include "platform/listing_order.h"
#include "platform/pattern_match.h"
#include "platform/posix/posix_causes.h"
#include "platform/posix/posix_file.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zq::platform {

namespace {

std::string ParentOf(const std::string& strPath) {
    const std::size_t nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos) {
        return ".";
    }
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

// Windows refuses to write or delete a read-only file, whoever asks; root here would not be.
bool IsReadOnlyFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

std::uint32_t AttributesOf(const std::string& strPath) {
    struct stat st {};
    if (::lstat(strPath.c_str(), &st) != 0) {
        return kAttrInvalid;
    }
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        const bool bDir = ::stat(strPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        return kAttrReparsePoint | (bDir ? kAttrDirectory : 0u);
    }
    std::uint32_t dw = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        dw |= kAttrDevice; // a FIFO, device or socket: never data
    }
    if ((st.st_mode & S_IWUSR) == 0) {
        dw |= kAttrReadOnly;
    }
    return dw;
}

bool MakeEntry(const std::string& strDir, const std::string& strName, FindEntry& entry) {
    const std::string strPath = strDir + "/" + strName;
    struct stat st {};
    if (::lstat(strPath.c_str(), &st) != 0) {
        return false;
    }
    entry.dwAttributes = AttributesOf(strPath);
    entry.strName = strName;
    entry.qwSize = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry.nLastWriteTime = static_cast<std::int64_t>(st.st_mtime);
    return true;
}

} // namespace

Platform& NativePlatform() {
    static PosixPlatform s_platform;
    return s_platform;
}

int PosixPlatform::OpenFile(const std::string& strPath, unsigned nFlags,
                            std::unique_ptr<PlatformFile>& pFile) {
    pFile.reset();
    const unsigned nAccess = nFlags & 0x3;
    const bool bWrites = nAccess != kModeRead;
    const bool bCreates = (nFlags & kModeCreate) != 0;
    const bool bTruncates = bCreates && (nFlags & kModeNoTruncate) == 0;
    // Never blocks on a FIFO or a device: the type is checked on the open descriptor below.
    int nOpen = O_CLOEXEC | O_NONBLOCK |
                (nAccess == kModeRead ? O_RDONLY : (nAccess == kModeWrite ? O_WRONLY : O_RDWR));
    if (bWrites || bCreates) {
        nOpen |= O_NOFOLLOW; // a write never goes through a link
    }
    if (bCreates) {
        nOpen |= O_CREAT;
    }
    struct stat st {};
    if (::lstat(strPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || (bWrites && IsReadOnlyFile(st))) {
            return FileException::accessDenied;
        }
        // A file written anew is created afresh: a link in its place goes as an entry, and
        // whatever it stood for stays as it was.
        if (bTruncates && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))) {
            if (::unlink(strPath.c_str()) != 0) {
                return CauseFromErrno(errno, strPath);
            }
            nOpen |= O_EXCL;
        }
    }
    const int fd = ::open(strPath.c_str(), nOpen, 0666);
    if (fd < 0) {
        return errno == ELOOP ? FileException::accessDenied : CauseFromErrno(errno, strPath);
    }
    auto pPosix = std::make_unique<PosixFile>(fd);
    // Only regular files hold data; a link followed by a read must end at one too.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        return CauseFromErrno(errno, strPath);
    }
    if (!S_ISREG(opened.st_mode) || (bWrites && IsReadOnlyFile(opened))) {
        return FileException::accessDenied;
    }
    const int nStatusFlags = ::fcntl(fd, F_GETFL);
    if (nStatusFlags < 0 || ::fcntl(fd, F_SETFL, nStatusFlags & ~O_NONBLOCK) != 0) {
        return CauseFromErrno(errno, strPath);
    }
    // flock has two modes only. A reader that lets others read takes the shared one; a writer
    // or an opener that denies reading takes the exclusive one, so that no writer ever meets a
    // deny-write reader and nothing opens beside an exclusive holder, as on Windows. Two
    // openers that would both allow writing are refused here where Windows lets them in.
    const unsigned nShare = nFlags & 0x70;
    const bool bSharesReading = nShare == kShareDenyWrite || nShare == kShareDenyNone;
    const int nLock = !bWrites && bSharesReading ? LOCK_SH : LOCK_EX;
    if (::flock(fd, nLock | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? FileException::sharingViolation
                                    : CauseFromErrno(errno, strPath);
    }
    // Truncate only once the lock is ours, never under another holder.
    if (bTruncates && ::ftruncate(fd, 0) != 0) {
        return CauseFromErrno(errno, strPath);
    }
    pFile = std::move(pPosix);
    return FileException::none;
}

int PosixPlatform::RemoveFile(const std::string& strPath) {
    struct stat st {};
    if (::lstat(strPath.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) {
            return FileException::accessDenied;
        }
    }
    if (::unlink(strPath.c_str()) != 0) {
        return CauseFromErrno(errno, strPath);
    }
    return FileException::none;
}

int PosixPlatform::RenameFile(const std::string& strOld, const std::string& strNew) {
    struct stat st {};
    if (::lstat(strNew.c_str(), &st) == 0) {
        return FileException::accessDenied;
    }
    if (::rename(strOld.c_str(), strNew.c_str()) != 0) {
        return CauseFromErrno(errno, strOld);
    }
    return FileException::none;
}

int PosixPlatform::RenameReplacing(const std::string& strOld, const std::string& strNew) {
    // rename(2) replaces the target's entry atomically; a directory there makes it fail.
    if (::rename(strOld.c_str(), strNew.c_str()) != 0) {
        return CauseFromErrno(errno, strOld);
    }
    return FileException::none;
}

bool PosixPlatform::FindFiles(const std::string& strPattern, std::vector<FindEntry>& entries) {
    entries.clear();
    const std::size_t nSlash = strPattern.find_last_of('/');
    const std::string strDir =
        nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : strPattern.substr(0, nSlash));
    const std::string strName =
        nSlash == std::string::npos ? strPattern : strPattern.substr(nSlash + 1);
    if (strName.find_first_of("*?") == std::string::npos) {
        FindEntry entry;
        if (MakeEntry(strDir, strName, entry)) {
            entries.push_back(entry);
        }
        return !entries.empty();
    }
    DIR* pDir = ::opendir(strDir.c_str());
    if (pDir == nullptr) {
        return false;
    }
    while (const dirent* pEnt = ::readdir(pDir)) {
        FindEntry entry;
        if (MatchesFilePattern(pEnt->d_name, strName) && MakeEntry(strDir, pEnt->d_name, entry)) {
            entries.push_back(entry);
        }
    }
    ::closedir(pDir);
    SortListing(entries);
    return !entries.empty();
}

std::uint32_t PosixPlatform::GetFileAttributes(const std::string& strPath) {
    return AttributesOf(strPath);
}

bool PosixPlatform::SetFileAttributes(const std::string& strPath, std::uint32_t dwAttributes) {
    struct stat st {};
    if (::lstat(strPath.c_str(), &st) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        return true; // a link has no attributes of its own; never touch its target
    }
    mode_t mode = st.st_mode & 07777;
    if ((dwAttributes & kAttrReadOnly) != 0) {
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else {
        mode |= S_IWUSR;
    }
    return ::chmod(strPath.c_str(), mode) == 0;
}

bool PosixPlatform::GetDiskFreeSpace(const std::string& strPath, std::uint64_t& nFreeBytes) {
    std::string strDir = ParentOf(strPath);
    struct stat st {};
    while (::stat(strDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (strDir == "/" || strDir == ".") {
            return false;
        }
        strDir = ParentOf(strDir);
    }
    struct statvfs vfs {};
    if (::statvfs(strDir.c_str(), &vfs) != 0) {
        return false;
    }
    nFreeBytes =
        static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    return true;
}

std::string PosixPlatform::GetPrivateProfileString(const std::string& strSection,
                                                   const std::string& strKey,
                                                   const std::string& strDefault,
                                                   const std::string& strFileName,
                                                   std::size_t nMaxLength) {
    std::string strPath = strFileName;
    if (strFileName.find('/') == std::string::npos) {
        const char* pszDir = std::getenv("RQ4_SYSTEM_DIR");
        strPath =
            std::string(pszDir != nullptr && *pszDir != '\0' ? pszDir : "/etc") + "/" + strFileName;
    }
    std::string strText;
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[4096];
        ssize_t n = 0;
        // An INI file is small; a huge one is read no further than this.
        while (strText.size() < (1u << 20) && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
            strText.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return FindIniValue(strText, strSection, strKey, strDefault, nMaxLength);
}

bool PosixPlatform::PathExists(const std::string& strPath) {
    return ::access(strPath.c_str(), F_OK) == 0;
}

bool PosixPlatform::CanonicalPath(const std::string& strPath, std::string& strCanonical) {
    char* pszResolved = ::realpath(strPath.c_str(), nullptr);
    if (pszResolved == nullptr) {
        return false;
    }
    strCanonical = pszResolved;
    std::free(pszResolved);
    return true;
}

int PosixPlatform::MakeDirectory(const std::string& strPath) {
    return ::mkdir(strPath.c_str(), 0777) == 0 ? 0 : errno;
}

int PosixPlatform::RemoveDirectory(const std::string& strPath) {
    struct stat st {};
    if (::lstat(strPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return ::unlink(strPath.c_str()) == 0 ? 0 : errno;
    }
    return ::rmdir(strPath.c_str()) == 0 ? 0 : errno;
}

int PosixPlatform::Rename(const std::string& strOld, const std::string& strNew) {
    struct stat st {};
    if (::lstat(strNew.c_str(), &st) == 0) {
        return EACCES; // as the Windows run-time answers for an existing target
    }
    return ::rename(strOld.c_str(), strNew.c_str()) == 0 ? 0 : errno;
}

int PosixPlatform::FlushDirectory(const std::string& strPath) {
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int nResult = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return nResult;
}

std::int64_t PosixPlatform::Now() {
    return static_cast<std::int64_t>(::time(nullptr));
}

bool PosixPlatform::LocalTime(std::int64_t nTime, std::tm& tmOut) {
    const time_t t = static_cast<time_t>(nTime);
    return ::localtime_r(&t, &tmOut) != nullptr;
}

void PosixPlatform::SleepMilliseconds(unsigned nMilliseconds) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nMilliseconds / 1000);
    ts.tv_nsec = static_cast<long>(nMilliseconds % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace zq::platform
