// The one door to the operating system. The library reaches it through ActivePlatform(); a test may
// put a wrapping implementation in its place with SetPlatform().
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace zq::platform {

// Attribute words, as a Windows listing gives them.
enum : std::uint32_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    kAttrDevice = 0x40, // POSIX: a FIFO, device or socket
    kAttrNormal = 0x80,
    kAttrReparsePoint = 0x400,
    kAttrInvalid = 0xFFFFFFFFu
};

// Open flags, with the framework's values.
enum : unsigned {
    kModeRead = 0x0000,
    kModeWrite = 0x0001,
    kModeReadWrite = 0x0002,
    kShareCompat = 0x0000,
    kShareExclusive = 0x0010,
    kShareDenyWrite = 0x0020,
    kShareDenyRead = 0x0030,
    kShareDenyNone = 0x0040,
    kModeCreate = 0x1000,
    kModeNoTruncate = 0x2000
};

// One entry of a directory listing.
struct FindEntry {
    std::uint32_t dwAttributes = 0;
    std::string strName;
    std::uint64_t qwSize = 0;
    std::int64_t nLastWriteTime = 0; // seconds since 1970, UTC
};

// An open file. Every operation answers a framework file-error cause; 0 is success.
class PlatformFile {
public:
    virtual ~PlatformFile() = default;
    virtual int Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) = 0;
    virtual int Write(const void* pBuffer, std::uint32_t nCount) = 0;
    // nFrom: 0 begin, 1 current, 2 end.
    virtual int Seek(std::int64_t nOffset, int nFrom, std::uint64_t& nNewPosition) = 0;
    virtual int GetLength(std::uint64_t& nLength) = 0;
    virtual int SetLength(std::uint64_t nLength) = 0;
    // Data and metadata on the disk.
    virtual int Flush() = 0;
    virtual int Close() = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // Files. Each answers a framework file-error cause; 0 is success.
    virtual int OpenFile(const std::string& strPath, unsigned nFlags,
                         std::unique_ptr<PlatformFile>& pFile) = 0;
    virtual int RemoveFile(const std::string& strPath) = 0;
    virtual int RenameFile(const std::string& strOld, const std::string& strNew) = 0;
    // Puts strOld in the place of strNew in one step: a file of that name is replaced, and
    // at no moment is there neither.
    virtual int RenameReplacing(const std::string& strOld, const std::string& strNew) = 0;

    // Listing by a pattern whose last component may hold "*" and "?" (Windows rules).
    // Answers false when nothing matches or the directory cannot be read.
    virtual bool FindFiles(const std::string& strPattern, std::vector<FindEntry>& entries) = 0;
    virtual std::uint32_t GetFileAttributes(const std::string& strPath) = 0;
    virtual bool SetFileAttributes(const std::string& strPath, std::uint32_t dwAttributes) = 0;
    // Free bytes for a file written at strPath.
    virtual bool GetDiskFreeSpace(const std::string& strPath, std::uint64_t& nFreeBytes) = 0;

    // The host's INI file: the value, cut to nMaxLength - 1 characters, or the default.
    virtual std::string GetPrivateProfileString(const std::string& strSection,
                                                const std::string& strKey,
                                                const std::string& strDefault,
                                                const std::string& strFileName,
                                                std::size_t nMaxLength) = 0;

    // The C run-time: each answers 0 or an errno value.
    virtual bool PathExists(const std::string& strPath) = 0;
    // The form of an existing path in which two names of one entry compare equal: absolute,
    // every link resolved, and on a system that ignores case, in one case. False when the
    // path cannot be resolved.
    virtual bool CanonicalPath(const std::string& strPath, std::string& strCanonical) = 0;
    virtual int MakeDirectory(const std::string& strPath) = 0;
    // Also removes a symbolic link or junction that stands for a directory, never its target.
    virtual int RemoveDirectory(const std::string& strPath) = 0;
    virtual int Rename(const std::string& strOld, const std::string& strNew) = 0;
    // Makes the entries of a directory (a rename, a new file) durable.
    virtual int FlushDirectory(const std::string& strPath) = 0;

    // Local time.
    virtual std::int64_t Now() = 0;
    virtual bool LocalTime(std::int64_t nTime, std::tm& tmOut) = 0;

    // Waits, as a retry of a transient sharing violation does between attempts.
    virtual void SleepMilliseconds(unsigned nMilliseconds) = 0;
};

Platform& ActivePlatform();
// Puts pPlatform in place of the current one (nullptr: the native one) and answers the old one.
Platform* SetPlatform(Platform* pPlatform);
// The implementation for this operating system.
Platform& NativePlatform();

// The path separator of this platform.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

} // namespace zq::platform
