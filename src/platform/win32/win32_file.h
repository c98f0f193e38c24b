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

    int Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override;
    int Write(const void* pBuffer, std::uint32_t nCount) override;
    int Seek(std::int64_t nOffset, int nFrom, std::uint64_t& nNewPosition) override;
    int GetLength(std::uint64_t& nLength) override;
    int SetLength(std::uint64_t nLength) override;
    int Flush() override;
    int Close() override;

private:
    void* m_hFile;
};

} // namespace zq::platform
