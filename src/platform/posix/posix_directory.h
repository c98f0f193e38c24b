// A POSIX directory held by its descriptor.
#pragma once

#include "platform/platform.h"

#include <string>
#include <unistd.h>
#include <utility>

namespace zq::platform {

class PosixDirectory : public PlatformDirectory {
public:
    PosixDirectory(std::string strPath, int fd) : PlatformDirectory(std::move(strPath)), m_fd(fd) {}
    ~PosixDirectory() override { ::close(m_fd); }
    int Descriptor() const { return m_fd; }

private:
    int m_fd;
};

} // namespace zq::platform
