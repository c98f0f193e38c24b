// An open Win32 file handle; the sharing mode it was opened with holds until it is closed.
#pragma once

#include "platform/platform.h"

namespace zq::platform {

class Win32File : public PlatformFile {
public:
    // hFile: a HANDLE from CreateFileA, owned from now on.
    explicit Win32File(void* hFile) : m_hFile(hFile) {}
    ~Win32File() override;
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    ZQ_PLATFORM_FILE_CALLS(ZQ_PLATFORM_DECLARE_OVERRIDE)

private:
    void* m_hFile;
};

} // namespace zq::platform
