#include "library/library_names.h"
#include "library/status_file.h"
#include "platform/platform.h"

namespace zq {

std::unique_ptr<std::string> g_pstrLibPath;

namespace {
constexpr std::size_t kIniValueSize = 256;
}

void StripTrailingBackslashes(std::string& strPath) {
    while (!strPath.empty() && strPath.back() == platform::kPathSeparator) {
        strPath.pop_back();
    }
}

WORD LocateLibrary(BYTE* pbySessionKind, DWORD* pdwSubject, BOOL* pbStatusDamaged) {
    g_pstrLibPath = std::make_unique<std::string>();
    *g_pstrLibPath = platform::ActivePlatform().GetPrivateProfileString(
        "LIBRARIES", "ZQLibPath", "", "RQ4SYS.INI", kIniValueSize);
    if (g_pstrLibPath->empty()) {
        return 1;
    }
    StripTrailingBackslashes(*g_pstrLibPath);
    if (!platform::ActivePlatform().PathExists(*g_pstrLibPath)) {
        return 2;
    }
    const std::string strStatusPath = GetStatusFilePathIn(*g_pstrLibPath);
    // Complete before the status file is read: a damaged one sends the reading to the journal.
    *g_pstrLibPath += platform::kPathSeparator;
    {
        StatusFile status(strStatusPath);
        BYTE bySessionKind = 0;
        DWORD dwSubject = *pdwSubject;
        BOOL bDamaged = FALSE;
        status.ReadSessionOrJournal(&bySessionKind, &dwSubject, &bDamaged);
        if (bDamaged == FALSE && !status.IsVersionCurrent()) {
            g_pstrLibPath->pop_back();
            return 3;
        }
        *pbySessionKind = bySessionKind;
        *pdwSubject = dwSubject;
        if (pbStatusDamaged != nullptr) {
            *pbStatusDamaged = bDamaged;
        }
    }
    return 0;
}

void ReleaseLibraryLocation() {
    g_pstrLibPath.reset();
}

} // namespace zq
