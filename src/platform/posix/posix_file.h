// An open POSIX file descriptor, with its flock released on close.
#pragma once

#include "platform/platform.h"

namespace zq::platform {

class PosixFile : public PlatformFile {
public:
    explicit PosixFile(int fd) : m_fd(fd) {}
    ~PosixFile() override;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    ZQ_PLATFORM_FILE_CALLS(ZQ_PLATFORM_DECLARE_OVERRIDE)

    int Descriptor() const { return m_fd; }

private:
    int m_fd;
};

} // namespace zq::platform
