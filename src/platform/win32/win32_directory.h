// A Win32 directory held by its handle. The handle does not share deletion, so that while it is
// held the directory can be neither renamed nor removed: its final path keeps naming it.
#pragma once

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

#include <string>
#include <utility>

namespace zq::platform {

class Win32Directory : public PlatformDirectory {
public:
    Win32Directory(std::string strPath, HANDLE hDirectory, std::string strFinal)
        : PlatformDirectory(std::move(strPath)), m_hDirectory(hDirectory),
          m_strFinal(std::move(strFinal)) {}
    ~Win32Directory() override {
        if (m_hDirectory != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_hDirectory);
        }
    }
    HANDLE Handle() const { return m_hDirectory; }
    // The handle passes to another holder, which closes it.
    void Release() { m_hDirectory = INVALID_HANDLE_VALUE; }
    // The path the system gave for the handle when it was opened, without its "\\?\" prefix.
    const std::string& FinalPath() const { return m_strFinal; }

private:
    HANDLE m_hDirectory;
    std::string m_strFinal;
};

} // namespace zq::platform
