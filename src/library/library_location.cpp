#include "library/library_names.h"
#include "library/status_file.h"
#include "platform/platform.h"

namespace zq {

std::unique_ptr<std::string> g_pstrLibPath;

namespace {
constexpr std::size_t kIniValueSize = 256;
}

std::string ReadConfiguredLibraryPath() {
    return platform::ActivePlatform().GetPrivateProfileString(kIniSection, kIniKey, "",
                                                              kIniFileName, kIniValueSize);
}

void StripTrailingBackslashes(std::string& strPath) {
    while (!strPath.empty() && strPath.back() == platform::kPathSeparator) {
        strPath.pop_back();
    }
}

WORD LocateLibrary(BYTE* pbySessionKind, DWORD* pdwSubject) {
    g_pstrLibPath = std::make_unique<std::string>();
    *g_pstrLibPath = ReadConfiguredLibraryPath();
    if (g_pstrLibPath->empty()) {
        return 1;
    }
    StripTrailingBackslashes(*g_pstrLibPath);
    if (!platform::ActivePlatform().PathExists(*g_pstrLibPath)) {
        return 2;
    }
    std::string strStatusPath = GetStatusFilePathIn(*g_pstrLibPath);
    {
        StatusFile status(strStatusPath);
        if (!status.IsVersionCurrent()) {
            return 3;
        }
        BYTE bySessionKind = 0;
        status.ReadSession(&bySessionKind, pdwSubject);
        *pbySessionKind = bySessionKind;
    }
    *g_pstrLibPath += platform::kPathSeparator;
    return 0;
}

void ReleaseLibraryLocation() {
    g_pstrLibPath.reset();
}

} // namespace zq
