#include "library/library_names.h"
#include "library/session_state.h"
#include "library/status_file.h"
#include "platform/platform.h"

namespace zq {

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
    std::unique_ptr<std::string>& pLibPath = SessionState::Process().pLibPath;
    pLibPath = std::make_unique<std::string>();
    *pLibPath = ReadConfiguredLibraryPath();
    if (pLibPath->empty()) {
        return 1;
    }
    StripTrailingBackslashes(*pLibPath);
    if (!platform::ActivePlatform().PathExists(*pLibPath)) {
        return 2;
    }
    std::string strStatusPath = GetStatusFilePathIn(*pLibPath);
    {
        StatusFile status(strStatusPath);
        if (!status.IsVersionCurrent()) {
            return 3;
        }
        BYTE bySessionKind = 0;
        status.ReadSession(&bySessionKind, pdwSubject);
        *pbySessionKind = bySessionKind;
    }
    *pLibPath += platform::kPathSeparator;
    return 0;
}

void ReleaseLibraryLocation() {
    SessionState::Process().pLibPath.reset();
}

} // namespace zq
