// An open POSIX file descriptor, with its flock released on close.
#pragma once

#include "platform/platform.h"

namespace zq::platform {

class PosixFile : public PlatformFile {
public:
    explicit PosixFile(int fd) : m_fd(fd) {}
    ~PosixFile() override;

    int Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override;
    int Write(const void* pBuffer, std::uint32_t nCount) override;
    int Seek(std::int64_t nOffset, int nFrom, std::uint64_t& nNewPosition) override;
    int GetLength(std::uint64_t& nLength) override;
    int SetLength(std::uint64_t nLength) override;
    int Flush() override;
    int Close() override;

private:
    int m_fd;
};

} // namespace zq::platform
