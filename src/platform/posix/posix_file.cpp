/*
 * Carries out file calls on one held descriptor, with failures reported as a Result made from
 * errno. Read and Write loop over short transfers, so a successful Read falls short only at end of
 * file. Close gives up the descriptor; the destructor closes one still held and drops any error.
 */
#include "platform/posix/posix_file.h"

#include "platform/file_exception.h"
#include "platform/posix/posix_causes.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::platform {

namespace {

Result LastError() {
    // No path is kept here, so ENOENT checks "." as the parent.
    return ResultOfErrno(errno, "");
}

} // namespace

PosixFile::~PosixFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Result PosixFile::Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) {
    nRead = 0;
    auto* p = static_cast<char*>(pBuffer);
    while (nRead < nCount) {
        const ssize_t n = ::read(m_fd, p + nRead, nCount - nRead);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        if (n == 0) {
            // End of file is a success: 100 bytes asked of a 30-byte file leave nRead at 30.
            break;
        }
        nRead += static_cast<std::uint32_t>(n);
    }
    return Result();
}

Result PosixFile::Write(const void* pBuffer, std::uint32_t nCount) {
    const auto* p = static_cast<const char*>(pBuffer);
    std::uint32_t nDone = 0;
    while (nDone < nCount) {
        const ssize_t n = ::write(m_fd, p + nDone, nCount - nDone);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes written before the failure stay in the file, and their count is not returned.
            return LastError();
        }
        nDone += static_cast<std::uint32_t>(n);
    }
    return Result();
}

Result PosixFile::Seek(std::int64_t nOffset, SeekOrigin from, std::uint64_t& nNewPosition) {
    const int nWhence = from == SeekOrigin::kBegin
                            ? SEEK_SET
                            : (from == SeekOrigin::kCurrent ? SEEK_CUR : SEEK_END);
    const off_t n = ::lseek(m_fd, static_cast<off_t>(nOffset), nWhence);
    if (n < 0) {
        // EINVAL covers a position before the start, such as -1 from kBegin; nNewPosition stays
        // untouched.
        return errno == EINVAL ? Result::Failure(FileException::badSeek, EINVAL) : LastError();
    }
    nNewPosition = static_cast<std::uint64_t>(n);
    return Result();
}

Result PosixFile::GetLength(std::uint64_t& nLength) {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        return LastError();
    }
    nLength = static_cast<std::uint64_t>(st.st_size);
    return Result();
}

Result PosixFile::GetLinkCount(std::uint32_t& nLinks) {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        return LastError();
    }
    nLinks = static_cast<std::uint32_t>(st.st_nlink);
    return Result();
}

Result PosixFile::SetLength(std::uint64_t nLength) {
    // Growing fills with zeros; the file position does not move.
    if (::ftruncate(m_fd, static_cast<off_t>(nLength)) != 0) {
        return LastError();
    }
    return Result();
}

Result PosixFile::Flush() {
    if (::fsync(m_fd) != 0) {
        return LastError();
    }
    return Result();
}

Result PosixFile::Close() {
    const int fd = m_fd;
    // Cleared before the close, even one that fails, so the destructor cannot close a number since
    // reused by another open.
    m_fd = -1;
    if (::close(fd) != 0) {
        return LastError();
    }
    return Result();
}

} // namespace zq::platform
