// The ten exported functions: admission tests, then the work, inside one catch that turns every
// exception into a return code.
#include "zqinstal.h"

#include "library/family_item.h"
#include "library/library_lock.h"
#include "library/library_manager.h"
#include "library/library_names.h"
#include "library/session_state.h"
#include "library/status_file.h"
#include "platform/exception.h"
#include "platform/memory_exception.h"
#include "zqinstal/exception_to_return_code.h"
#include "zqinstal/recover_interrupted_session.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr BYTE kMaxSessionKind = 5;
constexpr BYTE kMaxFamilyKind = 2;

template <class Work> uint16_t RunExported(Work&& work) {
    try {
        return static_cast<uint16_t>(work());
    } catch (const zq::platform::Exception& e) {
        return static_cast<uint16_t>(zq::ExceptionToReturnCode(&e));
    } catch (const std::bad_alloc&) {
        const zq::platform::MemoryException memory;
        return static_cast<uint16_t>(zq::ExceptionToReturnCode(&memory));
    }
}

zq::SessionState& State() {
    return zq::SessionState::Process();
}

// Under the library lock, which no live session holds now: a session that the status file
// records was left by a process that ended inside it, and is repaired before anything else.
void RepairRecordedSession() {
    zq::StatusFile status;
    BYTE bySessionKind = 0;
    DWORD dwSubject = 0;
    BOOL bDamaged = FALSE;
    status.ReadSessionOrJournal(&bySessionKind, &dwSubject, &bDamaged);
    if (bySessionKind != 0) {
        zq::RecoverInterruptedSession(bySessionKind, dwSubject, bDamaged);
    }
}

// The lock is this process's from the first call of its session that takes it: until then no
// change of this process is recorded, so a session that the status file records is another
// process's, killed inside it (a live one would hold the lock), and is repaired first rather
// than overwritten. Then the manager looks at the library as it is now: another process may
// have changed it since this one last did.
void HoldLibraryForSession(LZQ_HANDLE hLibrary) {
    if (State().pSessionLock == nullptr) {
        auto pLock = std::make_unique<zq::LibraryLock>(true);
        RepairRecordedSession();
        State().pSessionLock = std::move(pLock);
    }
    static_cast<zq::LibraryManager*>(hLibrary)->TakeFreshView();
}

zq::LibraryManager* Manager(LZQ_HANDLE hLibrary) {
    return static_cast<zq::LibraryManager*>(hLibrary);
}

bool AdmitsInstall(BYTE byKind) {
    return byKind == 1 || byKind == 4 || byKind == 5;
}
// A replacement removes and installs: the kinds that admit both for single families, and the
// kind that replaces families of a kind.
bool AdmitsReplace(BYTE byKind) {
    return byKind == 4 || byKind == 5;
}
bool AdmitsRemoveOne(BYTE byKind) {
    return byKind == 2 || byKind == 4;
}
bool AdmitsRemoveKind(BYTE byKind) {
    return byKind == 3 || byKind == 5;
}

bool AnyNull(const void* p) {
    return p == nullptr;
}
template <class... Rest> bool AnyNull(const void* p, const Rest*... rest) {
    return p == nullptr || AnyNull(rest...);
}

void CopyFamilyOutputs(const zq::FamilyItem& item, char* szName, uint16_t* pwFamilyCode,
                       uint8_t* pbyMajor, uint8_t* pbyMinor) {
    std::memcpy(szName, item.szName, LZQ_FAMILY_NAME_SIZE);
    *pwFamilyCode = item.wFamilyCode;
    *pbyMajor = static_cast<uint8_t>(item.wVersion >> 8);
    *pbyMinor = static_cast<uint8_t>(item.wVersion & 0xFF);
}

} // namespace

extern "C" {

LZQ_EXPORT uint16_t LZQ_API LZQInitInstallZQ(LZQ_HANDLE* phLibrary) {
    return RunExported([&]() -> WORD {
        if (AnyNull(phLibrary)) {
            return LZQ_ERR_INVALID_REQUEST;
        }
        BYTE bySessionKind = 0;
        DWORD dwSubject = 0;
        const WORD wCode = zq::LocateLibrary(&bySessionKind, &dwSubject);
        if (wCode != 0) {
            *phLibrary = nullptr;
            return wCode;
        }
        // An opening ends this process's own session, if any, without the work of a close.
        State().pSessionLock.reset();
        if (bySessionKind != 0) {
            // Waits a moment for a session that is closing, as a change does.
            const zq::LibraryLock lock(true);
            // Read again under the lock: the session seen before may have been closed since by
            // the process that ran it, and a closed session must not be undone.
            RepairRecordedSession();
        }
        State().bySessionKind = 0;
        *phLibrary = new zq::LibraryManager();
        return LZQ_OK;
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQCloseInstallZQ(LZQ_HANDLE hLibrary) {
    return RunExported([&]() -> WORD {
        if (State().bySessionKind != 0) {
            return LZQ_ERR_SESSION_STILL_OPEN;
        }
        zq::ReleaseLibraryLocation();
        delete Manager(hLibrary);
        return LZQ_OK;
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQGetFirstFamilyOfSpecifiedKind(LZQ_HANDLE hLibrary, uint8_t byKind,
                                                             uint32_t* pdwEnd, char* szName,
                                                             uint16_t* pwFamilyCode,
                                                             uint8_t* pbyMajor, uint8_t* pbyMinor) {
    return RunExported([&]() -> WORD {
        if (AnyNull(pdwEnd, szName, pwFamilyCode, pbyMajor, pbyMinor)) {
            return LZQ_ERR_INVALID_REQUEST;
        }
        zq::FamilyItem item{};
        DWORD dwEnd = *pdwEnd;
        const WORD wCode = Manager(hLibrary)->GetFirstFamilyOfKind(byKind, &dwEnd, &item);
        if (wCode == LZQ_OK) {
            *pdwEnd = dwEnd;
            CopyFamilyOutputs(item, szName, pwFamilyCode, pbyMajor, pbyMinor);
        }
        return wCode;
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQGetNextFamilyInCurrentKind(LZQ_HANDLE hLibrary, uint32_t* pdwEnd,
                                                          char* szName, uint16_t* pwFamilyCode,
                                                          uint8_t* pbyMajor, uint8_t* pbyMinor) {
    return RunExported([&]() -> WORD {
        if (AnyNull(pdwEnd, szName, pwFamilyCode, pbyMajor, pbyMinor)) {
            return LZQ_ERR_INVALID_REQUEST;
        }
        zq::FamilyItem item{};
        DWORD dwEnd = *pdwEnd;
        const WORD wCode = Manager(hLibrary)->GetNextFamily(&dwEnd, &item);
        if (wCode == LZQ_OK) {
            *pdwEnd = dwEnd;
            CopyFamilyOutputs(item, szName, pwFamilyCode, pbyMajor, pbyMinor);
        }
        return wCode;
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQInstallFamilyInBiblio(LZQ_HANDLE hLibrary, const char* szSourceDir) {
    return RunExported([&]() -> WORD {
        if (!AdmitsInstall(State().bySessionKind)) {
            return LZQ_ERR_WRONG_SESSION_KIND;
        }
        if (AnyNull(szSourceDir)) {
            return LZQ_ERR_INVALID_REQUEST;
        }
        HoldLibraryForSession(hLibrary);
        return Manager(hLibrary)->InstallFamily(szSourceDir, State().bySessionKind,
                                                &State().bFirstChangePending);
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQReplaceFamilyInBiblio(LZQ_HANDLE hLibrary, const char* szSourceDir) {
    return RunExported([&]() -> WORD {
        if (!AdmitsReplace(State().bySessionKind)) {
            return LZQ_ERR_WRONG_SESSION_KIND;
        }
        if (AnyNull(szSourceDir)) {
            return LZQ_ERR_INVALID_REQUEST;
        }
        HoldLibraryForSession(hLibrary);
        return Manager(hLibrary)->ReplaceFamily(szSourceDir, State().bySessionKind,
                                                &State().bFirstChangePending);
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQRemoveFamily(LZQ_HANDLE hLibrary, uint16_t wFamilyCode) {
    return RunExported([&]() -> WORD {
        if (!AdmitsRemoveOne(State().bySessionKind)) {
            return LZQ_ERR_WRONG_SESSION_KIND;
        }
        HoldLibraryForSession(hLibrary);
        Manager(hLibrary)->RemoveOneFamily(wFamilyCode, State().bySessionKind,
                                           &State().bFirstChangePending);
        return LZQ_OK;
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQRemoveFamiliesOfSpecifiedKind(LZQ_HANDLE hLibrary, uint8_t byKind) {
    return RunExported([&]() -> WORD {
        if (!AdmitsRemoveKind(State().bySessionKind)) {
            return LZQ_ERR_WRONG_SESSION_KIND;
        }
        if (byKind > kMaxFamilyKind) {
            return LZQ_ERR_INVALID_REQUEST; // before the lock: a refused call changes nothing
        }
        HoldLibraryForSession(hLibrary);
        return Manager(hLibrary)->RemoveFamiliesOfKind(byKind, State().bySessionKind,
                                                       &State().bFirstChangePending);
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQReplaceFamiliesOfSpecifiedKind(LZQ_HANDLE hLibrary, uint8_t byKind) {
    return RunExported([&]() -> WORD {
        // Only the session that removes a kind and installs families.
        if (State().bySessionKind != LZQ_SESSION_INSTALL_AND_REMOVE_KIND) {
            return LZQ_ERR_WRONG_SESSION_KIND;
        }
        if (byKind > kMaxFamilyKind) {
            return LZQ_ERR_INVALID_REQUEST;
        }
        HoldLibraryForSession(hLibrary);
        return Manager(hLibrary)->ReplaceFamiliesOfKind(byKind, State().bySessionKind,
                                                        &State().bFirstChangePending);
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQOpenBiblioModifSession(LZQ_HANDLE /*hLibrary*/,
                                                      uint8_t bySessionKind) {
    if (State().bySessionKind != 0) {
        return LZQ_ERR_SESSION_OPEN;
    }
    if (bySessionKind > kMaxSessionKind) {
        return LZQ_ERR_INVALID_REQUEST;
    }
    State().bySessionKind = bySessionKind;
    State().bFirstChangePending = TRUE;
    return LZQ_OK;
}

LZQ_EXPORT uint16_t LZQ_API LZQCloseBiblioModifSession(LZQ_HANDLE hLibrary) {
    return RunExported([&]() -> WORD {
        if (State().bySessionKind == 0) {
            return LZQ_ERR_NO_SESSION;
        }
        HoldLibraryForSession(hLibrary);
        Manager(hLibrary)->CloseSession();
        State().pSessionLock.reset();
        State().bySessionKind = 0;
        return LZQ_OK;
    });
}

LZQ_EXPORT uint16_t LZQ_API LZQExistHomonymInBiblio(LZQ_HANDLE hLibrary, const char* szName,
                                                    int32_t* pbExists) {
    return RunExported([&]() -> WORD {
        if (AnyNull(szName, pbExists)) {
            return LZQ_ERR_INVALID_REQUEST;
        }
        BOOL bExists = FALSE;
        Manager(hLibrary)->TestHomonym(szName, &bExists);
        *pbExists = bExists;
        return LZQ_OK;
    });
}

} // extern "C"
