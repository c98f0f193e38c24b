/*
 * Does the host's file work through Win32 calls, with a file's type judged by its open handle.
 * Copies are composed of ReadRegularFile and WriteNewFile, so a file passes through memory whole
 * and its copy follows the same rules of creation as any new file. CopyDirectory repeats this down
 * a tree, and the marker written by MakePrivateDirectory is what IsOwnAbandonedDirectory later
 * looks for.
 */
#include "host_files.h"

#include "package_entries.h"

#include <chrono>
#include <random>
#include <system_error>
#include <vector>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

constexpr char kMarkerName[] = ".zqinstal-staging";
// Bounds the search for an unused name in MakePrivateDirectory, so that it ends even if names keep
// clashing.
constexpr int kNameTries = 100;

class Handle {
public:
    // The empty value is INVALID_HANDLE_VALUE, which is what CreateFileA returns on failure, and
    // not null.
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() {
        if (m_h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_h);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return m_h; }

private:
    HANDLE m_h;
};

// Takes the reason from the thread's last error, so it belongs directly after the call that
// failed.
std::string Sentence(const std::string& strWhat, const fs::path& path) {
    return "cannot " + strWhat + " " + path.string() + ": error " +
           std::to_string(::GetLastError());
}

// Opened without following a reparse point, and judged by the handle: a plain disk file.
HANDLE OpenRegular(const fs::path& path, bool bFollowLink) {
    // With bFollowLink false the flag opens a link itself, whose reparse attribute then fails the
    // test below; with true the attributes seen are those of the target. Sharing for reading only
    // keeps others from opening the file for writing meanwhile.
    HANDLE h = ::CreateFileA(
        path.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | (bFollowLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

bool WriteAll(HANDLE h, const std::string& strBytes) {
    std::size_t nDone = 0;
    while (nDone < strBytes.size()) {
        DWORD nWritten = 0;
        // WriteFile counts in 32 bits while a string may be longer, so the bytes go in parts of at
        // most 1048576: 2621440 bytes are written as two full parts and one of 524288.
        const DWORD nPart =
            static_cast<DWORD>(std::min<std::size_t>(strBytes.size() - nDone, 1u << 20));
        if (!::WriteFile(h, strBytes.data() + nDone, nPart, &nWritten, nullptr)) {
            return false;
        }
        nDone += nWritten;
    }
    return true;
}

bool CopyDirectory(const fs::path& source, const fs::path& target, std::string& strError) {
    std::error_code ec;
    // An error in opening or advancing the listing ends the loop with ec set, and the test after
    // the loop tells it from a normal end.
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path from = it->path();
        const fs::path to = target / from.filename();
        // The status of the entry itself, so a link counts as a link and is refused. If the status
        // cannot be read, the type is neither directory nor regular and is refused too.
        const fs::file_type type = it->symlink_status(ec).type();
        if (type == fs::file_type::directory) {
            if (!::CreateDirectoryA(to.string().c_str(), nullptr)) {
                strError = Sentence("create", to);
                return false;
            }
            if (!CopyDirectory(from, to, strError)) {
                return false;
            }
            continue;
        }
        if (type != fs::file_type::regular) {
            strError = "the package holds " + from.string() + ", which is " +
                       DescribeEntryType(from) +
                       ": a package holds regular files and directories only";
            return false;
        }
        std::string strBytes;
        // Half the range of size_t is in practice no bound, yet leaves room for the sum of size
        // and part in ReadRegularFile not to wrap. The file is judged again there by its handle.
        if (!ReadRegularFile(from, static_cast<std::size_t>(-1) / 2, strBytes, false)) {
            strError = "the package entry " + from.string() +
                       " is no longer a regular file, or cannot be read";
            return false;
        }
        if (!WriteNewFile(to, strBytes, strError)) {
            return false;
        }
    }
    if (ec) {
        strError = "cannot read " + source.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

bool ReadRegularFile(const fs::path& path, std::size_t nMaxBytes, std::string& strBytes,
                     bool bFollowLink) {
    Handle h(OpenRegular(path, bFollowLink));
    if (h.Get() == INVALID_HANDLE_VALUE) {
        return false;
    }
    strBytes.clear();
    char buffer[65536];
    for (;;) {
        DWORD nRead = 0;
        if (!::ReadFile(h.Get(), buffer, sizeof buffer, &nRead, nullptr)) {
            return false;
        }
        // A successful read of 0 bytes marks the end of the file; an empty file thus gives true
        // and an empty string.
        if (nRead == 0) {
            return true;
        }
        // Tested before the append, so a file of exactly nMaxBytes passes and one byte more fails,
        // with the earlier parts left in strBytes.
        if (strBytes.size() + nRead > nMaxBytes) {
            return false;
        }
        strBytes.append(buffer, nRead);
    }
}

bool WriteNewFile(const fs::path& path, const std::string& strBytes, std::string& strError) {
    // CREATE_NEW fails on any existing entry, a reparse point among them.
    HANDLE h = ::CreateFileA(path.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        strError = ::GetLastError() == ERROR_FILE_EXISTS
                       ? "cannot write " + path.string() + ": an entry of that name exists"
                       : Sentence("write", path);
        return false;
    }
    // Empty bytes need no WriteFile call and still leave a file, which is how the marker is made.
    const bool bWritten = WriteAll(h, strBytes) && ::FlushFileBuffers(h);
    // Closed whether or not the writing succeeded, and before DeleteFileA: the file was opened
    // without sharing, so it could not be deleted while this handle is open.
    const bool bClosed = ::CloseHandle(h) != 0;
    if (!bWritten || !bClosed) {
        strError = Sentence("write", path);
        ::DeleteFileA(path.string().c_str());
        return false;
    }
    return true;
}

// Unlike the POSIX variant, this one accepts a different file name in to.
bool CopyRegularFile(const fs::path& from, const fs::path& to, std::string& strError) {
    std::string strBytes;
    if (!ReadRegularFile(from, static_cast<std::size_t>(-1) / 2, strBytes, false)) {
        strError = "the entry " + from.string() + " is not a regular file, or cannot be read";
        return false;
    }
    return WriteNewFile(to, strBytes, strError);
}

bool MakePrivateDirectory(const fs::path& parent, const std::string& strPrefix, fs::path& made) {
    std::random_device device;
    std::mt19937_64 random(
        (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int i = 0; i < kNameTries; ++i) {
        const fs::path candidate = parent / (strPrefix + std::to_string(random()));
        if (::CreateDirectoryA(candidate.string().c_str(), nullptr)) {
            std::string strError;
            // RemoveDirectoryA needs an empty directory, and WriteNewFile deletes a marker that it
            // could not finish.
            if (!WriteNewFile(candidate / kMarkerName, std::string(), strError)) {
                ::RemoveDirectoryA(candidate.string().c_str());
                return false;
            }
            made = candidate;
            return true;
        }
        // Only a name already taken is worth another number; a missing parent or a denied access
        // would fail the same way each time.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

bool IsOwnAbandonedDirectory(const fs::path& path, long long nSeconds) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::directory ||
        fs::symlink_status(path / kMarkerName, ec).type() != fs::file_type::regular) {
        return false;
    }
    const fs::file_time_type written = fs::last_write_time(path, ec);
    // ec is tested first because a failed last_write_time returns the smallest time value, which
    // must not enter the subtraction. An age of exactly nSeconds does not count as abandoned.
    return !ec && fs::file_time_type::clock::now() - written > std::chrono::seconds(nSeconds);
}

bool CopyPackageTree(const fs::path& source, const fs::path& target, std::string& strError) {
    // Fails when target exists in any form, so the copy starts in an empty directory. What was
    // copied before a later failure stays there.
    if (!::CreateDirectoryA(target.string().c_str(), nullptr)) {
        strError = Sentence("create", target);
        return false;
    }
    return CopyDirectory(source, target, strError);
}
