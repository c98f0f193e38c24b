// The one door to the operating system. The library reaches it through ActivePlatform(); a test may
// put a wrapping implementation in its place with SetPlatform().
#pragma once

#include "platform/platform_calls.h"
#include "platform/result.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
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

// How a rename treats an entry that already has the new name.
enum class RenameMode {
    kKeepTarget,   // the rename fails, and both stay
    kReplaceTarget // a file there is replaced in the same step
};

// Where a file offset counts from.
enum class SeekOrigin { kBegin, kCurrent, kEnd };

// An open file.
class PlatformFile {
public:
    virtual ~PlatformFile() = default;
    ZQ_PLATFORM_FILE_CALLS(ZQ_PLATFORM_DECLARE_PURE)
};

// A directory held open by a platform. Path: the name it was opened by, for messages and for
// the models of test platforms; never a way to reach it again.
class PlatformDirectory {
public:
    explicit PlatformDirectory(std::string strPath) : m_strPath(std::move(strPath)) {}
    virtual ~PlatformDirectory() = default;
    PlatformDirectory(const PlatformDirectory&) = delete;
    PlatformDirectory& operator=(const PlatformDirectory&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

class Platform {
public:
    virtual ~Platform() = default;
    ZQ_PLATFORM_CALLS(ZQ_PLATFORM_DECLARE_PURE)

    // Copies the whole of strFrom over strTo, created afresh, inside the system, so that a
    // file system that clones shares the blocks instead; bFlush: on the disk before it returns.
    // bCopied false: nothing was copied (the system cannot here), and the caller copies
    // through its own reads and writes. Outside the list of calls: a wrapping platform does not
    // pass it on, so that its files see every byte written.
    virtual Result CopyWholeFile(const std::string& strFrom, const std::string& strTo, bool bFlush,
                                 bool& bCopied);
};

Platform& ActivePlatform();
// Puts pPlatform in place of the current one (nullptr: the native one) and answers the old one.
Platform* SetPlatform(Platform* pPlatform);
// The implementation for this operating system.
Platform& NativePlatform();

// The attribute word of a path on the active platform; kAttrInvalid when it has none (it does
// not exist, or cannot be looked at).
std::uint32_t AttributesOf(const std::string& strPath);

// The path separator of this platform.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

} // namespace zq::platform
