#include "errors/throw_install_error.h"
#include "library/library_names.h"
#include "library/status_file.h"
#include "platform/platform.h"

namespace zq {

std::unique_ptr<std::string> g_pstrLibPath;

namespace {
constexpr int kFnLocateLibrary = 260;
constexpr int kErrOutOfRange = 21103;
} // namespace

void StripTrailingBackslashes(std::string& strPath) {
    while (!strPath.empty() && strPath.back() == platform::kPathSeparator) {
        strPath.pop_back();
    }
}

WORD LocateLibrary(BYTE* pbySessionKind, DWORD* pdwSubject, BOOL* pbStatusDamaged) {
    g_pstrLibPath = std::make_unique<std::string>();
    // One character more than the value may hold: a value that fills the buffer was cut, and a
    // shorter path would name another directory, a parent of the one configured.
    *g_pstrLibPath = platform::ActivePlatform().GetPrivateProfileString(
        "LIBRARIES", "ZQLibPath", "", "RQ4SYS.INI", kMaxLibraryPathLength + 2);
    if (g_pstrLibPath->empty()) {
        return 1;
    }
    if (g_pstrLibPath->size() > kMaxLibraryPathLength) {
        ZQ_THROW(kFnLocateLibrary, kErrOutOfRange, kLibraryPathTooLong);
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
