#include "platform/win32/win32_platform.h"

#include "platform/file_exception.h"
#include "platform/listing_order.h"
#include "platform/pattern_match.h"
#include "platform/win32/win32_causes.h"
#include "platform/win32/win32_directory.h"
#include "platform/win32/win32_file.h"
#include "platform/win32/windows_api.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <direct.h>
#include <io.h>
#include <time.h>

namespace zq::platform {

namespace {

// FILETIME counts 100 ns from 1601; the listing gives seconds from 1970.
constexpr std::int64_t kFileTimeAt1970 = 116444736000000000LL;
constexpr std::int64_t kFileTimePerSecond = 10000000LL;

std::int64_t SecondsSince1970(const FILETIME& ft) {
    const std::int64_t n =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                  ft.dwLowDateTime) -
        kFileTimeAt1970;
    // Floor, so that a time before 1970 does not round towards it.
    return n >= 0 ? n / kFileTimePerSecond : -((-n + kFileTimePerSecond - 1) / kFileTimePerSecond);
}

FindEntry EntryOf(const WIN32_FIND_DATAA& data) {
    FindEntry entry;
    entry.dwAttributes = data.dwFileAttributes;
    entry.strName = data.cFileName;
    entry.qwSize = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    entry.nLastWriteTime = SecondsSince1970(data.ftLastWriteTime);
    return entry;
}

bool HasWildcard(const std::string& strName) {
    return strName.find_first_of("*?") != std::string::npos;
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Whether the file has further names (hard links) besides this one.
bool HasOtherNames(const std::string& strPath) {
    HANDLE h =
        ::CreateFileA(strPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool bOthers = ::GetFileInformationByHandle(h, &info) && info.nNumberOfLinks > 1;
    ::CloseHandle(h);
    return bOthers;
}

// The path the system gives for an open handle, as a plain path: "\\?\" taken off, a UNC
// path back in its "\\server\share" form.
bool FinalPathOf(HANDLE h, std::string& strPath) {
    char szPath[MAX_PATH * 4];
    const DWORD n = ::GetFinalPathNameByHandleA(h, szPath, sizeof szPath, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= sizeof szPath) {
        return false;
    }
    std::string str(szPath, n);
    if (str.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        str = "\\" + str.substr(7);
    } else if (str.compare(0, 4, "\\\\?\\") == 0) {
        str.erase(0, 4);
    }
    strPath = str;
    return true;
}

std::string UpperCased(std::string str) {
    if (!str.empty()) {
        ::CharUpperBuffA(&str[0], static_cast<DWORD>(str.size()));
    }
    return str;
}

Win32Directory& Held(PlatformDirectory& directory) {
    return static_cast<Win32Directory&>(directory);
}

// A name of one component: a relative call never walks out of its directory.
bool IsOneName(const std::string& strName) {
    return !strName.empty() && strName != "." && strName != ".." &&
           strName.find_first_of("\\/:") == std::string::npos;
}

std::string PathIn(PlatformDirectory& directory, const std::string& strName) {
    return Held(directory).FinalPath() + "\\" + strName;
}

Result BadName() {
    return Result::Failure(FileException::badPath);
}

} // namespace

Platform& NativePlatform() {
    static Win32Platform s_platform;
    return s_platform;
}

Result Win32Platform::OpenFile(const std::string& strPath, unsigned nFlags,
                               std::unique_ptr<PlatformFile>& pFile) {
    return OpenFileIn(strPath, nFlags, false, pFile, std::string());
}

Result Win32Platform::OpenFileIn(const std::string& strPath, unsigned nFlags, bool bNoFollow,
                                 std::unique_ptr<PlatformFile>& pFile,
                                 const std::string& strParent) {
    pFile.reset();
    const unsigned nAccess = nFlags & 0x3;
    DWORD dwAccess = GENERIC_READ | GENERIC_WRITE;
    if (nAccess == kModeRead) {
        dwAccess = GENERIC_READ;
    } else if (nAccess == kModeWrite) {
        dwAccess = GENERIC_WRITE;
    }
    DWORD dwShare = 0;
    switch (nFlags & 0x70) {
    case kShareDenyWrite:
        dwShare = FILE_SHARE_READ;
        break;
    case kShareDenyRead:
        dwShare = FILE_SHARE_WRITE;
        break;
    case kShareDenyNone:
        dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    default: // exclusive, and compatibility mode as the framework took it
        dwShare = 0;
        break;
    }
    DWORD dwCreation = OPEN_EXISTING;
    if ((nFlags & kModeCreate) != 0) {
        // The system checks sharing before it truncates: a refused open leaves the data alone.
        dwCreation = (nFlags & kModeNoTruncate) != 0 ? OPEN_ALWAYS : CREATE_ALWAYS;
    }
    // Windows refuses to write or truncate a read-only file; Wine run by root would not, so the
    // check is made here as well.
    const bool bChanges = nAccess != kModeRead || dwCreation == CREATE_ALWAYS;
    const DWORD dwExisting = ::GetFileAttributesA(strPath.c_str());
    if (bChanges && dwExisting != INVALID_FILE_ATTRIBUTES &&
        (dwExisting & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
            FILE_ATTRIBUTE_READONLY) {
        return Result::Failure(FileException::accessDenied);
    }
    DWORD dwFlags = FILE_ATTRIBUTE_NORMAL;
    if (bNoFollow) {
        if (dwExisting != INVALID_FILE_ATTRIBUTES &&
            (dwExisting & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && dwCreation != CREATE_ALWAYS) {
            return Result::Failure(FileException::accessDenied);
        }
        dwFlags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    if (bChanges || (nFlags & kModeCreate) != 0) {
        // A write never goes through a link: the open takes the reparse point itself.
        dwFlags |= FILE_FLAG_OPEN_REPARSE_POINT;
        if (dwExisting != INVALID_FILE_ATTRIBUTES &&
            (dwExisting & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            if (dwCreation != CREATE_ALWAYS) {
                return Result::Failure(FileException::accessDenied);
            }
            // Written anew: the link goes as an entry and a fresh file takes its place.
            const BOOL bRemoved = (dwExisting & FILE_ATTRIBUTE_DIRECTORY) != 0
                                      ? ::RemoveDirectoryA(strPath.c_str())
                                      : ::DeleteFileA(strPath.c_str());
            if (!bRemoved) {
                return ResultOfLastError(::GetLastError());
            }
            dwCreation = CREATE_NEW;
        } else if (dwExisting != INVALID_FILE_ATTRIBUTES && dwCreation == CREATE_ALWAYS &&
                   HasOtherNames(strPath)) {
            // A hard link shares its bytes with another name: a fresh file takes this one.
            if (!::DeleteFileA(strPath.c_str())) {
                return ResultOfLastError(::GetLastError());
            }
            dwCreation = CREATE_NEW;
        }
    }
    HANDLE hFile =
        ::CreateFileA(strPath.c_str(), dwAccess, dwShare, nullptr, dwCreation, dwFlags, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return ResultOfLastError(::GetLastError());
    }
    // Only files on a disk hold data: a pipe, console or other device is refused.
    if (::GetFileType(hFile) != FILE_TYPE_DISK) {
        ::CloseHandle(hFile);
        return Result::Failure(FileException::accessDenied);
    }
    // Judged by what was opened: a reparse point put in place after the check is no file.
    if (bNoFollow) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(hFile, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
                0) {
            ::CloseHandle(hFile);
            return Result::Failure(FileException::accessDenied);
        }
    }
    // Opened by the held directory's path: the file must be one of that directory's.
    if (!strParent.empty()) {
        std::string strFinal;
        const std::size_t nSeparator =
            FinalPathOf(hFile, strFinal) ? strFinal.find_last_of('\\') : std::string::npos;
        if (nSeparator == std::string::npos ||
            UpperCased(strFinal.substr(0, nSeparator)) != UpperCased(strParent)) {
            ::CloseHandle(hFile);
            return Result::Failure(FileException::accessDenied);
        }
    }
    pFile = std::make_unique<Win32File>(hFile);
    return Result();
}

Result Win32Platform::RemoveFile(const std::string& strPath) {
    if (::DeleteFileA(strPath.c_str())) {
        return Result();
    }
    const DWORD dwError = ::GetLastError();
    // A read-only file that another name shares: its attribute is that name's too, so it is
    // never reset; this name alone goes, the attribute ignored (Windows 10 1809 and later).
    HANDLE h = dwError == ERROR_ACCESS_DENIED
                   ? ::CreateFileA(strPath.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                   : INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) {
        return ResultOfLastError(dwError);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    bool bRemoved = false;
    if (::GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
            FILE_ATTRIBUTE_READONLY &&
        info.nNumberOfLinks > 1) {
        struct {
            DWORD Flags;
        } disposition{0x1 | 0x10}; // FILE_DISPOSITION_FLAG_DELETE | _IGNORE_READONLY_ATTRIBUTE
        bRemoved = ::SetFileInformationByHandle(h, static_cast<FILE_INFO_BY_HANDLE_CLASS>(21),
                                                &disposition, sizeof disposition) != FALSE;
    }
    ::CloseHandle(h);
    return bRemoved ? Result() : ResultOfLastError(dwError);
}

Result Win32Platform::Rename(const std::string& strOld, const std::string& strNew,
                             RenameMode mode) {
    if (mode == RenameMode::kReplaceTarget) {
        if (!::MoveFileExA(strOld.c_str(), strNew.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return ResultOfLastError(::GetLastError());
        }
        return Result();
    }
    // MoveFileA never replaces; an existing target is refused first, as POSIX is refused, with
    // the same answer whatever the system would say.
    if (::GetFileAttributesA(strNew.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return Result::Failure(FileException::accessDenied);
    }
    if (!::MoveFileA(strOld.c_str(), strNew.c_str())) {
        return ResultOfLastError(::GetLastError());
    }
    return Result();
}

Result Win32Platform::FindFiles(const std::string& strPattern, std::vector<FindEntry>& entries) {
    entries.clear();
    const std::size_t nSlash = strPattern.find_last_of("\\/");
    const std::string strDir = nSlash == std::string::npos ? "" : strPattern.substr(0, nSlash + 1);
    const std::string strName =
        nSlash == std::string::npos ? strPattern : strPattern.substr(nSlash + 1);
    // The system would also match a pattern against the short 8.3 aliases; list everything and
    // match the long names, so that both platforms find the same entries.
    const bool bWildcard = HasWildcard(strName);
    const std::string strSearch = bWildcard ? strDir + "*" : strPattern;
    WIN32_FIND_DATAA data;
    HANDLE hFind = ::FindFirstFileA(strSearch.c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE) {
        const DWORD dwError = ::GetLastError();
        return ResultOfLastError(dwError == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : dwError);
    }
    do {
        if (!bWildcard || MatchesFilePattern(data.cFileName, strName)) {
            entries.push_back(EntryOf(data));
        }
    } while (::FindNextFileA(hFind, &data));
    ::FindClose(hFind);
    SortListing(entries);
    return entries.empty() ? Result::Failure(FileException::fileNotFound) : Result();
}

Result Win32Platform::GetFileAttributes(const std::string& strPath, std::uint32_t& dwAttributes) {
    dwAttributes = ::GetFileAttributesA(strPath.c_str());
    return dwAttributes == INVALID_FILE_ATTRIBUTES ? ResultOfLastError(::GetLastError()) : Result();
}

Result Win32Platform::SetFileAttributes(const std::string& strPath, std::uint32_t dwAttributes) {
    // Opened once, the reparse point itself, and changed through that handle: nothing put in
    // the name's place after the opening is changed.
    HANDLE h = ::CreateFileA(strPath.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ResultOfLastError(::GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    Result result;
    if (!::GetFileInformationByHandle(h, &info)) {
        result = ResultOfLastError(::GetLastError());
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        // A link has no attributes of the library's own; its target is never touched.
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && info.nNumberOfLinks > 1) {
        // Another name shares this file's attributes: a change here would change it there.
        result = Result::Failure(FileException::accessDenied);
    } else {
        FILE_BASIC_INFO basic{}; // times of zero are left as they are
        basic.FileAttributes =
            (dwAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL)) |
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        if (basic.FileAttributes == 0) {
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        }
        if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
            result = ResultOfLastError(::GetLastError());
        }
    }
    ::CloseHandle(h);
    return result;
}

Result Win32Platform::GetDiskFreeSpace(const std::string& strPath, std::uint64_t& nFreeBytes) {
    // The drive is the path's first character; a network path ("\\server\share") names none.
    if (strPath.empty() || !IsAsciiLetter(strPath[0])) {
        return Result::Failure(FileException::badPath);
    }
    const char szRoot[] = {strPath[0], ':', '\\', '\0'};
    DWORD dwSectorsPerCluster = 0;
    DWORD dwBytesPerSector = 0;
    DWORD dwFreeClusters = 0;
    DWORD dwClusters = 0;
    if (!::GetDiskFreeSpaceA(szRoot, &dwSectorsPerCluster, &dwBytesPerSector, &dwFreeClusters,
                             &dwClusters)) {
        return ResultOfLastError(::GetLastError());
    }
    nFreeBytes =
        static_cast<std::uint64_t>(dwSectorsPerCluster) * dwBytesPerSector * dwFreeClusters;
    return Result();
}

std::string Win32Platform::GetPrivateProfileString(const std::string& strSection,
                                                   const std::string& strKey,
                                                   const std::string& strDefault,
                                                   const std::string& strFileName,
                                                   std::size_t nMaxLength) {
    if (nMaxLength == 0) {
        return std::string();
    }
    // The size is a DWORD; an INI value is never near this.
    const std::size_t nSize = nMaxLength < (1u << 20) ? nMaxLength : (1u << 20);
    std::string strBuffer(nSize, '\0');
    // A bare file name is looked for in the Windows directory.
    const DWORD dwLength =
        ::GetPrivateProfileStringA(strSection.c_str(), strKey.c_str(), strDefault.c_str(),
                                   &strBuffer[0], static_cast<DWORD>(nSize), strFileName.c_str());
    strBuffer.resize(dwLength < nSize ? dwLength : nSize - 1);
    return strBuffer;
}

bool Win32Platform::PathExists(const std::string& strPath) {
    return ::_access(strPath.c_str(), 0) == 0;
}

Result Win32Platform::CanonicalPath(const std::string& strPath, std::string& strCanonical) {
    HANDLE h =
        ::CreateFileA(strPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ResultOfLastError(::GetLastError());
    }
    std::string str;
    const bool bNamed = FinalPathOf(h, str);
    ::CloseHandle(h);
    if (!bNamed) {
        return Result::Failure(FileException::badPath);
    }
    // Windows names ignore case.
    strCanonical = UpperCased(str);
    return Result();
}

Result Win32Platform::MakeDirectory(const std::string& strPath) {
    return ::_mkdir(strPath.c_str()) == 0 ? Result() : Result::FromErrno(errno);
}

Result Win32Platform::RemoveDirectory(const std::string& strPath) {
    // RemoveDirectory, under _rmdir, takes a junction or directory link away as an entry and
    // leaves its target alone.
    return ::_rmdir(strPath.c_str()) == 0 ? Result() : Result::FromErrno(errno);
}

Result Win32Platform::FlushDirectory(const std::string& /*strPath*/) {
    // NTFS journals its metadata, so a rename or a new entry survives a crash once it is made;
    // and FlushFileBuffers on a directory handle needs backup privileges that a host lacks.
    return Result();
}

std::int64_t Win32Platform::Now() {
    return static_cast<std::int64_t>(::_time64(nullptr));
}

Result Win32Platform::LocalTime(std::int64_t nTime, std::tm& tmOut) {
    const __time64_t t = static_cast<__time64_t>(nTime);
    const errno_t nErrno = ::_localtime64_s(&tmOut, &t);
    return nErrno == 0 ? Result() : Result::Failure(FileException::generic, nErrno);
}

std::uint64_t Win32Platform::SteadyMilliseconds() {
    return static_cast<std::uint64_t>(::GetTickCount64());
}

void Win32Platform::SleepMilliseconds(unsigned nMilliseconds) {
    ::Sleep(nMilliseconds);
}

Result Win32Platform::OpenDirectory(const std::string& strPath,
                                    std::unique_ptr<PlatformDirectory>& pDirectory) {
    pDirectory.reset();
    // The reparse point itself, never its target; deletion not shared, so that the directory
    // stays where it is while it is held.
    HANDLE h = ::CreateFileA(strPath.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ResultOfLastError(::GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    std::string strFinal;
    if (!::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !FinalPathOf(h, strFinal)) {
        ::CloseHandle(h);
        return Result::Failure(FileException::accessDenied);
    }
    pDirectory = std::make_unique<Win32Directory>(strPath, h, strFinal);
    return Result();
}

Result Win32Platform::OpenDirectoryAt(PlatformDirectory& parent, const std::string& strName,
                                      std::unique_ptr<PlatformDirectory>& pDirectory) {
    pDirectory.reset();
    if (!IsOneName(strName)) {
        return BadName();
    }
    // The parent is held without delete sharing, so its final path still names it; the entry
    // itself is opened as OpenDirectory opens, never through a reparse point.
    std::unique_ptr<PlatformDirectory> pOpened;
    const Result result = OpenDirectory(PathIn(parent, strName), pOpened);
    if (result.Failed()) {
        return result;
    }
    std::string strParent = Held(parent).FinalPath();
    while (strParent.size() > 1 && strParent.back() == '\\') {
        strParent.pop_back(); // a drive's root
    }
    if (UpperCased(Held(*pOpened).FinalPath()) != UpperCased(strParent + "\\" + strName)) {
        return Result::Failure(FileException::accessDenied); // not the parent's own entry
    }
    const std::string& strHeld = parent.Path();
    const bool bJoined = !strHeld.empty() && (strHeld.back() == '\\' || strHeld.back() == '/');
    pDirectory =
        std::make_unique<Win32Directory>(strHeld + (bJoined ? "" : "\\") + strName,
                                         Held(*pOpened).Handle(), Held(*pOpened).FinalPath());
    Held(*pOpened).Release();
    return Result();
}

Result Win32Platform::DirectoryPath(PlatformDirectory& directory, std::string& strCanonical) {
    std::string str;
    if (!FinalPathOf(Held(directory).Handle(), str)) {
        return Result::Failure(FileException::badPath);
    }
    strCanonical = UpperCased(str);
    return Result();
}

Result Win32Platform::OpenFileAt(PlatformDirectory& directory, const std::string& strName,
                                 unsigned nFlags, std::unique_ptr<PlatformFile>& pFile) {
    pFile.reset();
    if (!IsOneName(strName)) {
        return BadName();
    }
    std::string strParent = Held(directory).FinalPath();
    while (strParent.size() > 1 && strParent.back() == '\\') {
        strParent.pop_back(); // a drive's root
    }
    return OpenFileIn(PathIn(directory, strName), nFlags, true, pFile, strParent);
}

Result Win32Platform::ListIn(PlatformDirectory& directory, std::vector<FindEntry>& found) {
    found.clear();
    const Result result = FindFiles(PathIn(directory, "*"), found);
    if (result.Failed() && result.Cause() != FileException::fileNotFound) {
        return result;
    }
    found.erase(std::remove_if(found.begin(), found.end(),
                               [](const FindEntry& entry) {
                                   return entry.strName == "." || entry.strName == "..";
                               }),
                found.end());
    return Result();
}

Result Win32Platform::FindFilesAt(PlatformDirectory& directory, std::vector<FindEntry>& entries) {
    entries.clear();
    std::vector<FindEntry> found;
    const Result result = ListIn(directory, found);
    if (result.Failed()) {
        return result;
    }
    for (FindEntry& entry : found) {
        // Every later call reaches the entry by the directory's path: one that name cannot reach
        // (a path past the system's limit) cannot be examined.
        if (::GetFileAttributesA(PathIn(directory, entry.strName).c_str()) ==
            INVALID_FILE_ATTRIBUTES) {
            entry.dwAttributes = kAttrInvalid;
            entry.qwSize = 0;
        }
        entries.push_back(std::move(entry));
    }
    return Result();
}

Result Win32Platform::FindNamesAt(PlatformDirectory& directory, const std::string& strPattern,
                                  std::vector<std::string>& names) {
    names.clear();
    // The same search as FindFilesAt's, whose attributes come free with each name: the names
    // are those it lists.
    std::vector<FindEntry> found;
    const Result result = ListIn(directory, found);
    if (result.Failed()) {
        return result;
    }
    for (FindEntry& entry : found) {
        if (MatchesFilePattern(entry.strName, strPattern)) {
            names.push_back(std::move(entry.strName));
        }
    }
    return Result();
}

Result Win32Platform::FindEntryAt(PlatformDirectory& directory, const std::string& strRelative,
                                  FindEntry& entry) {
    entry = FindEntry();
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nEnd = strRelative.find_first_of("\\/", nStart);
        const std::string strName = strRelative.substr(
            nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        if (!IsOneName(strName) || HasWildcard(strName)) {
            return BadName();
        }
        if (nEnd == std::string::npos) {
            break;
        }
        nStart = nEnd + 1;
    }
    // As FindFiles finds a path without wildcards; a directory missing on the way is nothing
    // there either, as POSIX answers it.
    WIN32_FIND_DATAA data;
    HANDLE hFind = ::FindFirstFileA(PathIn(directory, strRelative).c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE) {
        const DWORD dwError = ::GetLastError();
        return ResultOfLastError(dwError == ERROR_NO_MORE_FILES || dwError == ERROR_PATH_NOT_FOUND
                                     ? ERROR_FILE_NOT_FOUND
                                     : dwError);
    }
    ::FindClose(hFind);
    entry = EntryOf(data);
    return Result();
}

Result Win32Platform::GetFileAttributesAt(PlatformDirectory& directory, const std::string& strName,
                                          std::uint32_t& dwAttributes) {
    if (!IsOneName(strName)) {
        dwAttributes = kAttrInvalid;
        return BadName();
    }
    return GetFileAttributes(PathIn(directory, strName), dwAttributes);
}

Result Win32Platform::SetFileAttributesAt(PlatformDirectory& directory, const std::string& strName,
                                          std::uint32_t dwAttributes) {
    return IsOneName(strName) ? SetFileAttributes(PathIn(directory, strName), dwAttributes)
                              : BadName();
}

Result Win32Platform::RemoveFileAt(PlatformDirectory& directory, const std::string& strName) {
    return IsOneName(strName) ? RemoveFile(PathIn(directory, strName)) : BadName();
}

Result Win32Platform::RenameAt(PlatformDirectory& from, const std::string& strOld,
                               PlatformDirectory& to, const std::string& strNew, RenameMode mode) {
    if (!IsOneName(strOld) || !IsOneName(strNew)) {
        return BadName();
    }
    return Rename(PathIn(from, strOld), PathIn(to, strNew), mode);
}

Result Win32Platform::MakeDirectoryAt(PlatformDirectory& directory, const std::string& strName) {
    return IsOneName(strName) ? MakeDirectory(PathIn(directory, strName)) : BadName();
}

Result Win32Platform::RemoveDirectoryAt(PlatformDirectory& directory, const std::string& strName) {
    return IsOneName(strName) ? RemoveDirectory(PathIn(directory, strName)) : BadName();
}

Result Win32Platform::FlushDirectoryAt(PlatformDirectory& /*directory*/) {
    return Result(); // as FlushDirectory: NTFS journals its metadata
}

Result Win32Platform::CopyWholeFile(const std::string& strFrom, const std::string& strTo,
                                    bool bFlush, bool& bCopied) {
    bCopied = false;
    // Created afresh: an entry in its place, a link among them, goes first. Whatever the
    // system refuses here is left to the caller's own copy, which says why it cannot.
    if (::GetFileAttributesA(strTo.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !::DeleteFileA(strTo.c_str())) {
        return Result();
    }
    if (!::CopyFileExA(strFrom.c_str(), strTo.c_str(), nullptr, nullptr, nullptr,
                       COPY_FILE_FAIL_IF_EXISTS)) {
        return Result();
    }
    // The copy took the source's attributes; a new file of the library's has none.
    if (!::SetFileAttributesA(strTo.c_str(), FILE_ATTRIBUTE_NORMAL)) {
        return ResultOfLastError(::GetLastError());
    }
    if (bFlush) {
        std::unique_ptr<PlatformFile> pTo;
        Result result = OpenFile(strTo, kModeReadWrite | kShareExclusive, pTo);
        if (result.Failed()) {
            return result;
        }
        result = pTo->Flush();
        const Result closed = pTo->Close();
        if (result.Failed() || closed.Failed()) {
            return result.Failed() ? result : closed;
        }
    }
    bCopied = true;
    return Result();
}

} // namespace zq::platform
