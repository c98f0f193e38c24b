#include "errors/throw_install_error.h"
#include "library/library_names.h"
#include "library/session_state.h"
#include "library/status_file.h"
#include "platform/platform.h"

namespace zq {

namespace {
constexpr int kFnLocateLibrary = 260;
constexpr int kErrOutOfRange = 21103;
} // namespace

std::string ReadConfiguredLibraryPath() {
    // One character more than the value may hold: a value that fills the buffer was cut, and a
    // shorter path would name another directory, a parent of the one configured.
    return platform::ActivePlatform().GetPrivateProfileString(
        kIniSection, kIniKey, "", kIniFileName, kMaxLibraryPathLength + 2);
}

void StripTrailingBackslashes(std::string& strPath) {
    while (!strPath.empty() && strPath.back() == platform::kPathSeparator) {
        strPath.pop_back();
    }
}

WORD LocateLibrary(BYTE* pbySessionKind, DWORD* pdwSubject, BOOL* pbStatusDamaged) {
    std::unique_ptr<std::string>& pLibPath = SessionState::Process().pLibPath;
    pLibPath = std::make_unique<std::string>();
    *pLibPath = ReadConfiguredLibraryPath();
    if (pLibPath->empty()) {
        return 1;
    }
    if (pLibPath->size() > kMaxLibraryPathLength) {
        ZQ_THROW(kFnLocateLibrary, kErrOutOfRange, kLibraryPathTooLong);
    }
    StripTrailingBackslashes(*pLibPath);
    if (!platform::ActivePlatform().PathExists(*pLibPath)) {
        return 2;
    }
    const std::string strStatusPath = GetStatusFilePathIn(*pLibPath);
    // Complete before the status file is read: a damaged one sends the reading to the journal.
    *pLibPath += platform::kPathSeparator;
    {
        StatusFile status(strStatusPath);
        BYTE bySessionKind = 0;
        DWORD dwSubject = *pdwSubject;
        BOOL bDamaged = FALSE;
        status.ReadSessionOrJournal(&bySessionKind, &dwSubject, &bDamaged);
        if (bDamaged == FALSE && !status.IsVersionCurrent()) {
            pLibPath->pop_back();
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
    SessionState::Process().pLibPath.reset();
}

} // namespace zq
