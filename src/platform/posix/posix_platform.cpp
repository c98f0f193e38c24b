#include "platform/posix/posix_platform.h"

#include "platform/file_exception.h"
#include "platform/ini_reader.h"
#include "platform/listing_order.h"
#include "platform/pattern_match.h"
#include "platform/posix/posix_causes.h"
#include "platform/posix/posix_directory.h"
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

// The attribute word of strName in the directory fd (AT_FDCWD: a path), judged without
// following a link from st, its own look-up; only a link's target is looked up again.
std::uint32_t AttributeWordOfStat(int fd, const std::string& strName, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        const bool bDir =
            ::fstatat(fd, strName.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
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

std::uint32_t AttributeWordAt(int fd, const std::string& strName) {
    struct stat st {};
    if (::fstatat(fd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return kAttrInvalid;
    }
    return AttributeWordOfStat(fd, strName, st);
}

std::uint32_t AttributeWordOf(const std::string& strPath) {
    return AttributeWordAt(AT_FDCWD, strPath);
}

bool MakeEntryAt(int fd, const std::string& strName, FindEntry& entry) {
    struct stat st {};
    if (::fstatat(fd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    // From the same look-up: a listing of thousands of files pays one each.
    entry.dwAttributes = AttributeWordOfStat(fd, strName, st);
    entry.strName = strName;
    entry.qwSize = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry.nLastWriteTime = static_cast<std::int64_t>(st.st_mtime);
    return true;
}

bool MakeEntry(const std::string& strDir, const std::string& strName, FindEntry& entry) {
    if (!MakeEntryAt(AT_FDCWD, strDir + "/" + strName, entry)) {
        return false;
    }
    entry.strName = strName;
    return true;
}

int DescriptorOf(PlatformDirectory& directory) {
    return static_cast<PosixDirectory&>(directory).Descriptor();
}

// A name of one component: a relative call never walks out of its directory.
bool IsOneName(const std::string& strName) {
    return !strName.empty() && strName != "." && strName != ".." &&
           strName.find('/') == std::string::npos;
}

Result BadName() {
    return Result::Failure(FileException::badPath, EINVAL);
}

// Names joined by '/', each one a name (no pattern either): a path below a directory that never
// climbs out of it.
bool IsRelativeNames(const std::string& strRelative) {
    if (strRelative.find_first_of("*?") != std::string::npos) {
        return false;
    }
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nSlash = strRelative.find('/', nStart);
        const std::string strName = strRelative.substr(
            nStart, nSlash == std::string::npos ? std::string::npos : nSlash - nStart);
        if (!IsOneName(strName)) {
            return false;
        }
        if (nSlash == std::string::npos) {
            return true;
        }
        nStart = nSlash + 1;
    }
}

// The names of the directory fd, but "." and "..", that the pattern matches (null: every one),
// in the directory's order, nothing looked up.
Result ReadNamesIn(int fd, const std::string* pPattern, std::vector<std::string>& names) {
    names.clear();
    // The listing reads a descriptor of its own, so that the held one keeps its place.
    const int fdList = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdList < 0) {
        return ResultOfErrno(errno, "");
    }
    DIR* pDir = ::fdopendir(fdList);
    if (pDir == nullptr) {
        const int nErrno = errno;
        ::close(fdList);
        return ResultOfErrno(nErrno, "");
    }
    errno = 0;
    for (const dirent* pEnt = ::readdir(pDir); pEnt != nullptr; pEnt = ::readdir(pDir)) {
        const char* pszName = pEnt->d_name;
        const bool bDots =
            pszName[0] == '.' && (pszName[1] == '\0' || (pszName[1] == '.' && pszName[2] == '\0'));
        if (!bDots && (pPattern == nullptr || MatchesFilePattern(pszName, *pPattern))) {
            names.emplace_back(pszName);
        }
        errno = 0;
    }
    const int nErrno = errno;
    ::closedir(pDir);
    if (nErrno != 0) {
        names.clear();
        return ResultOfErrno(nErrno, "");
    }
    return Result();
}

// The opening of strName in the directory fd (AT_FDCWD: a path). bNoFollow: a read does not
// follow a link either.
Result OpenFileIn(int fdDir, const std::string& strName, unsigned nFlags, bool bNoFollow,
                  std::unique_ptr<PlatformFile>& pFile) {
    pFile.reset();
    const unsigned nAccess = nFlags & 0x3;
    const bool bWrites = nAccess != kModeRead;
    const bool bCreates = (nFlags & kModeCreate) != 0;
    const bool bTruncates = bCreates && (nFlags & kModeNoTruncate) == 0;
    // Never blocks on a FIFO or a device: the type is checked on the open descriptor below.
    int nOpen = O_CLOEXEC | O_NONBLOCK |
                (nAccess == kModeRead ? O_RDONLY : (nAccess == kModeWrite ? O_WRONLY : O_RDWR));
    if (bWrites || bCreates || bNoFollow) {
        nOpen |= O_NOFOLLOW; // a write never goes through a link
    }
    if (bCreates) {
        nOpen |= O_CREAT;
    }
    struct stat st {};
    if (::fstatat(fdDir, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode) || (bWrites && IsReadOnlyFile(st))) {
            return Result::Failure(FileException::accessDenied);
        }
        // A file written anew is created afresh: a link in its place goes as an entry, and
        // whatever it stood for stays as it was.
        if (bTruncates && (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))) {
            if (::unlinkat(fdDir, strName.c_str(), 0) != 0) {
                return ResultOfErrno(errno, strName);
            }
            nOpen |= O_EXCL;
        }
    }
    const int fd = ::openat(fdDir, strName.c_str(), nOpen, 0666);
    if (fd < 0) {
        return errno == ELOOP ? Result::Failure(FileException::accessDenied, ELOOP)
                              : ResultOfErrno(errno, fdDir == AT_FDCWD ? strName : "");
    }
    auto pPosix = std::make_unique<PosixFile>(fd);
    // Only regular files hold data; a link followed by a read must end at one too.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        return ResultOfErrno(errno, strName);
    }
    if (!S_ISREG(opened.st_mode) || (bWrites && IsReadOnlyFile(opened))) {
        return Result::Failure(FileException::accessDenied);
    }
    const int nStatusFlags = ::fcntl(fd, F_GETFL);
    if (nStatusFlags < 0 || ::fcntl(fd, F_SETFL, nStatusFlags & ~O_NONBLOCK) != 0) {
        return ResultOfErrno(errno, strName);
    }
    // flock has two modes only. A reader that lets others read takes the shared one; a writer
    // or an opener that denies reading takes the exclusive one, so that no writer ever meets a
    // deny-write reader and nothing opens beside an exclusive holder, as on Windows. Two
    // openers that would both allow writing are refused here where Windows lets them in.
    const unsigned nShare = nFlags & 0x70;
    const bool bSharesReading = nShare == kShareDenyWrite || nShare == kShareDenyNone;
    const int nLock = !bWrites && bSharesReading ? LOCK_SH : LOCK_EX;
    if (::flock(fd, nLock | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Result::Failure(FileException::sharingViolation, EWOULDBLOCK)
                                    : ResultOfErrno(errno, strName);
    }
    // Truncate only once the lock is ours, never under another holder.
    if (bTruncates && ::ftruncate(fd, 0) != 0) {
        return ResultOfErrno(errno, strName);
    }
    pFile = std::move(pPosix);
    return Result();
}

Result RemoveFileIn(int fdDir, const std::string& strName) {
    struct stat st {};
    if (::fstatat(fdDir, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A read-only file that another name shares loses this name only, as on Windows.
        if (S_ISDIR(st.st_mode) || (IsReadOnlyFile(st) && st.st_nlink <= 1)) {
            return Result::Failure(FileException::accessDenied);
        }
    }
    if (::unlinkat(fdDir, strName.c_str(), 0) != 0) {
        return ResultOfErrno(errno, fdDir == AT_FDCWD ? strName : "");
    }
    return Result();
}

// The mode of the entry that fdEntry holds, changed through that descriptor. Linux holds it by
// O_PATH, which opens anything without reading it, and changes it through the descriptor's
// own name in /proc; elsewhere it was opened for reading.
int ChangeModeOf(int fdEntry, mode_t mode) {
#ifdef O_PATH
    const std::string strOwn = "/proc/self/fd/" + std::to_string(fdEntry);
    return ::chmod(strOwn.c_str(), mode);
#else
    return ::fchmod(fdEntry, mode);
#endif
}

Result SetAttributesIn(int fdDir, const std::string& strName, std::uint32_t dwAttributes) {
    const std::string strNamed = fdDir == AT_FDCWD ? strName : "";
#ifdef O_PATH
    const int nOpen = O_PATH | O_NOFOLLOW | O_CLOEXEC;
#else
    const int nOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif
    const int fd = ::openat(fdDir, strName.c_str(), nOpen);
    if (fd < 0) {
        // A link has no attributes of its own; never touch its target.
        return errno == ELOOP ? Result() : ResultOfErrno(errno, strNamed);
    }
    struct stat st {};
    Result result;
    if (::fstat(fd, &st) != 0) {
        result = ResultOfErrno(errno, strNamed);
    } else if (S_ISLNK(st.st_mode)) {
        // O_PATH with O_NOFOLLOW holds the link itself: left as it is.
    } else if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
        // Another name shares this file: a change here would change it there too.
        result = Result::Failure(FileException::accessDenied);
    } else {
        mode_t mode = st.st_mode & 07777;
        if ((dwAttributes & kAttrReadOnly) != 0) {
            mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
        } else {
            mode |= S_IWUSR;
        }
        if (mode != (st.st_mode & 07777) && ChangeModeOf(fd, mode) != 0) {
            result = ResultOfErrno(errno, strNamed);
        }
    }
    ::close(fd);
    return result;
}

Result RemoveDirectoryIn(int fdDir, const std::string& strName) {
    struct stat st {};
    const bool bLink =
        ::fstatat(fdDir, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    const int nResult = ::unlinkat(fdDir, strName.c_str(), bLink ? 0 : AT_REMOVEDIR);
    return nResult == 0 ? Result() : ResultOfErrno(errno, fdDir == AT_FDCWD ? strName : "");
}

} // namespace

Platform& NativePlatform() {
    static PosixPlatform s_platform;
    return s_platform;
}

Result PosixPlatform::OpenFile(const std::string& strPath, unsigned nFlags,
                               std::unique_ptr<PlatformFile>& pFile) {
    return OpenFileIn(AT_FDCWD, strPath, nFlags, false, pFile);
}

Result PosixPlatform::RemoveFile(const std::string& strPath) {
    return RemoveFileIn(AT_FDCWD, strPath);
}

Result PosixPlatform::Rename(const std::string& strOld, const std::string& strNew,
                             RenameMode mode) {
    struct stat st {};
    if (mode == RenameMode::kKeepTarget && ::lstat(strNew.c_str(), &st) == 0) {
        return Result::Failure(FileException::accessDenied); // as Windows answers
    }
    // rename(2) replaces the target's entry atomically; a directory there makes it fail.
    if (::rename(strOld.c_str(), strNew.c_str()) != 0) {
        return ResultOfErrno(errno, strOld);
    }
    return Result();
}

Result PosixPlatform::FindFiles(const std::string& strPattern, std::vector<FindEntry>& entries) {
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
        return entries.empty() ? Result::Failure(FileException::fileNotFound) : Result();
    }
    DIR* pDir = ::opendir(strDir.c_str());
    if (pDir == nullptr) {
        return ResultOfErrno(errno, strDir);
    }
    while (const dirent* pEnt = ::readdir(pDir)) {
        FindEntry entry;
        if (MatchesFilePattern(pEnt->d_name, strName) && MakeEntry(strDir, pEnt->d_name, entry)) {
            entries.push_back(entry);
        }
    }
    ::closedir(pDir);
    SortListing(entries);
    return entries.empty() ? Result::Failure(FileException::fileNotFound) : Result();
}

Result PosixPlatform::GetFileAttributes(const std::string& strPath, std::uint32_t& dwAttributes) {
    dwAttributes = AttributeWordOf(strPath);
    return dwAttributes == kAttrInvalid ? ResultOfErrno(errno, strPath) : Result();
}

Result PosixPlatform::SetFileAttributes(const std::string& strPath, std::uint32_t dwAttributes) {
    return SetAttributesIn(AT_FDCWD, strPath, dwAttributes);
}

Result PosixPlatform::GetDiskFreeSpace(const std::string& strPath, std::uint64_t& nFreeBytes) {
    std::string strDir = ParentOf(strPath);
    struct stat st {};
    while (::stat(strDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (strDir == "/" || strDir == ".") {
            return Result::Failure(FileException::badPath);
        }
        strDir = ParentOf(strDir);
    }
    struct statvfs vfs {};
    if (::statvfs(strDir.c_str(), &vfs) != 0) {
        return ResultOfErrno(errno, strDir);
    }
    nFreeBytes =
        static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    return Result();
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

Result PosixPlatform::CanonicalPath(const std::string& strPath, std::string& strCanonical) {
    char* pszResolved = ::realpath(strPath.c_str(), nullptr);
    if (pszResolved == nullptr) {
        return ResultOfErrno(errno, strPath);
    }
    strCanonical = pszResolved;
    std::free(pszResolved);
    return Result();
}

Result PosixPlatform::MakeDirectory(const std::string& strPath) {
    return ::mkdir(strPath.c_str(), 0777) == 0 ? Result() : ResultOfErrno(errno, strPath);
}

Result PosixPlatform::RemoveDirectory(const std::string& strPath) {
    return RemoveDirectoryIn(AT_FDCWD, strPath);
}

Result PosixPlatform::FlushDirectory(const std::string& strPath) {
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return ResultOfErrno(errno, strPath);
    }
    const Result result = ::fsync(fd) == 0 ? Result() : ResultOfErrno(errno, strPath);
    ::close(fd);
    return result;
}

std::int64_t PosixPlatform::Now() {
    return static_cast<std::int64_t>(::time(nullptr));
}

Result PosixPlatform::LocalTime(std::int64_t nTime, std::tm& tmOut) {
    const time_t t = static_cast<time_t>(nTime);
    return ::localtime_r(&t, &tmOut) != nullptr
               ? Result()
               : Result::Failure(FileException::generic, EOVERFLOW);
}

std::uint64_t PosixPlatform::SteadyMilliseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void PosixPlatform::SleepMilliseconds(unsigned nMilliseconds) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nMilliseconds / 1000);
    ts.tv_nsec = static_cast<long>(nMilliseconds % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

Result PosixPlatform::OpenDirectory(const std::string& strPath,
                                    std::unique_ptr<PlatformDirectory>& pDirectory) {
    pDirectory.reset();
    const int fd = ::open(strPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link in the last component, or a file there: never a directory to work in.
        return errno == ELOOP || errno == ENOTDIR
                   ? Result::Failure(FileException::accessDenied, errno)
                   : ResultOfErrno(errno, strPath);
    }
    pDirectory = std::make_unique<PosixDirectory>(strPath, fd);
    return Result();
}

Result PosixPlatform::OpenDirectoryAt(PlatformDirectory& parent, const std::string& strName,
                                      std::unique_ptr<PlatformDirectory>& pDirectory) {
    pDirectory.reset();
    if (!IsOneName(strName)) {
        return BadName();
    }
    const int fd = ::openat(DescriptorOf(parent), strName.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ELOOP || errno == ENOTDIR
                   ? Result::Failure(FileException::accessDenied, errno)
                   : ResultOfErrno(errno, "");
    }
    const std::string& strHeld = parent.Path();
    const bool bJoined = !strHeld.empty() && strHeld.back() == '/';
    pDirectory = std::make_unique<PosixDirectory>(strHeld + (bJoined ? "" : "/") + strName, fd);
    return Result();
}

Result PosixPlatform::DirectoryPath(PlatformDirectory& directory, std::string& strCanonical) {
    // The descriptor's own name: the directory that is held, not what its path names now.
    const std::string strLink = "/proc/self/fd/" + std::to_string(DescriptorOf(directory));
    char* pszResolved = ::realpath(strLink.c_str(), nullptr);
    if (pszResolved == nullptr) {
        return ResultOfErrno(errno, directory.Path());
    }
    strCanonical = pszResolved;
    std::free(pszResolved);
    return Result();
}

Result PosixPlatform::OpenFileAt(PlatformDirectory& directory, const std::string& strName,
                                 unsigned nFlags, std::unique_ptr<PlatformFile>& pFile) {
    pFile.reset();
    if (!IsOneName(strName)) {
        return BadName();
    }
    return OpenFileIn(DescriptorOf(directory), strName, nFlags, true, pFile);
}

Result PosixPlatform::FindFilesAt(PlatformDirectory& directory, std::vector<FindEntry>& entries) {
    entries.clear();
    std::vector<std::string> names;
    const Result result = ReadNamesIn(DescriptorOf(directory), nullptr, names);
    if (result.Failed()) {
        return result;
    }
    entries.reserve(names.size());
    for (const std::string& strName : names) {
        FindEntry entry;
        if (!MakeEntryAt(DescriptorOf(directory), strName, entry)) {
            entry = FindEntry();
            entry.dwAttributes = kAttrInvalid; // there, but it cannot be looked at
            entry.strName = strName;
        }
        entries.push_back(std::move(entry));
    }
    SortListing(entries);
    return Result();
}

Result PosixPlatform::FindNamesAt(PlatformDirectory& directory, const std::string& strPattern,
                                  std::vector<std::string>& names) {
    const Result result = ReadNamesIn(DescriptorOf(directory), &strPattern, names);
    if (result.Ok()) {
        SortNames(names);
    }
    return result;
}

Result PosixPlatform::FindEntryAt(PlatformDirectory& directory, const std::string& strRelative,
                                  FindEntry& entry) {
    entry = FindEntry();
    if (!IsRelativeNames(strRelative)) {
        return BadName();
    }
    if (!MakeEntryAt(DescriptorOf(directory), strRelative, entry)) {
        const int nErrno = errno;
        entry = FindEntry();
        return ResultOfErrno(nErrno, "");
    }
    entry.strName = strRelative.substr(strRelative.find_last_of('/') + 1);
    return Result();
}

Result PosixPlatform::GetFileAttributesAt(PlatformDirectory& directory, const std::string& strName,
                                          std::uint32_t& dwAttributes) {
    if (!IsOneName(strName)) {
        dwAttributes = kAttrInvalid;
        return BadName();
    }
    dwAttributes = AttributeWordAt(DescriptorOf(directory), strName);
    return dwAttributes == kAttrInvalid ? ResultOfErrno(errno, "") : Result();
}

Result PosixPlatform::SetFileAttributesAt(PlatformDirectory& directory, const std::string& strName,
                                          std::uint32_t dwAttributes) {
    return IsOneName(strName) ? SetAttributesIn(DescriptorOf(directory), strName, dwAttributes)
                              : BadName();
}

Result PosixPlatform::RemoveFileAt(PlatformDirectory& directory, const std::string& strName) {
    return IsOneName(strName) ? RemoveFileIn(DescriptorOf(directory), strName) : BadName();
}

Result PosixPlatform::RenameAt(PlatformDirectory& from, const std::string& strOld,
                               PlatformDirectory& to, const std::string& strNew, RenameMode mode) {
    if (!IsOneName(strOld) || !IsOneName(strNew)) {
        return BadName();
    }
    const int fdFrom = DescriptorOf(from);
    const int fdTo = DescriptorOf(to);
    struct stat st {};
    if (mode == RenameMode::kKeepTarget &&
        ::fstatat(fdTo, strNew.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return Result::Failure(FileException::accessDenied); // as Windows answers
    }
    if (::renameat(fdFrom, strOld.c_str(), fdTo, strNew.c_str()) != 0) {
        return ResultOfErrno(errno, "");
    }
    return Result();
}

Result PosixPlatform::MakeDirectoryAt(PlatformDirectory& directory, const std::string& strName) {
    if (!IsOneName(strName)) {
        return BadName();
    }
    return ::mkdirat(DescriptorOf(directory), strName.c_str(), 0777) == 0
               ? Result()
               : ResultOfErrno(errno, "");
}

Result PosixPlatform::RemoveDirectoryAt(PlatformDirectory& directory, const std::string& strName) {
    return IsOneName(strName) ? RemoveDirectoryIn(DescriptorOf(directory), strName) : BadName();
}

Result PosixPlatform::FlushDirectoryAt(PlatformDirectory& directory) {
    return ::fsync(DescriptorOf(directory)) == 0 ? Result() : ResultOfErrno(errno, "");
}

Result PosixPlatform::CopyWholeFile(const std::string& strFrom, const std::string& strTo,
                                    bool bFlush, bool& bCopied) {
    bCopied = false;
#ifdef __linux__
    std::unique_ptr<PlatformFile> pFrom;
    Result result = OpenFile(strFrom, kModeRead | kShareDenyWrite, pFrom);
    if (result.Failed()) {
        return result;
    }
    struct stat st {};
    if (::fstat(static_cast<PosixFile&>(*pFrom).Descriptor(), &st) != 0) {
        return ResultOfErrno(errno, strFrom);
    }
    std::unique_ptr<PlatformFile> pTo;
    result = OpenFile(strTo, kModeCreate | kModeReadWrite | kShareExclusive, pTo);
    if (result.Failed()) {
        return result;
    }
    const int fdFrom = static_cast<PosixFile&>(*pFrom).Descriptor();
    const int fdTo = static_cast<PosixFile&>(*pTo).Descriptor();
    off_t nDone = 0;
    while (nDone < st.st_size) {
        const ssize_t n = ::copy_file_range(fdFrom, nullptr, fdTo, nullptr,
                                            static_cast<std::size_t>(st.st_size - nDone), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && nDone == 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL ||
             errno == ETXTBSY)) {
            // Refused here (another file system, an old kernel): nothing was written.
            return Result();
        }
        if (n < 0) {
            return ResultOfErrno(errno, strTo);
        }
        if (n == 0) {
            break;
        }
        nDone += n;
    }
    if (bFlush) {
        result = pTo->Flush();
        if (result.Failed()) {
            return result;
        }
    }
    result = pTo->Close();
    if (result.Failed()) {
        return result;
    }
    bCopied = true;
    return pFrom->Close();
#else
    (void)strFrom;
    (void)strTo;
    (void)bFlush;
    return Result();
#endif
}

} // namespace zq::platform
