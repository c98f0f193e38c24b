/*
 * Wraps the C interface of the library in one object that holds a handle and knows whether a
 * modification session is open. Open comes first, then listings or a session with its changes,
 * then CloseSession and Close; Abandon replaces the handle instead of closing the session. State
 * changes only after the library has answered LZQ_OK, so after a failure the fields still describe
 * what is held. Each operation builds its ErrorLogWatch before the library call and hands it with
 * a failing code to LibraryFailure.
 */
#include "host_library.h"

#include "interrupt.h"
#include "return_code_text.h"

#include <cstring>
#include <vector>

namespace {

// ListAll goes through the kinds 0, 1 and 2.
constexpr unsigned kFamilyKinds = 3;

// Stops at the terminator or at LZQ_FAMILY_NAME_SIZE, so a name that fills the whole field without
// a terminator is still read within bounds.
std::string NameOf(const char* pszBuffer) {
    std::size_t n = 0;
    while (n < LZQ_FAMILY_NAME_SIZE && pszBuffer[n] != '\0') {
        ++n;
    }
    return std::string(pszBuffer, n);
}

} // namespace

// Without an open library nothing happens. With a session open, Close is not even tried; without
// one it is, and the handle is kept only if the library refuses.
HostLibrary::~HostLibrary() {
    Failure ignored;
    // A session still open here is one whose close failed, and was reported so: closing it
    // now, silently, could keep what the report said was not kept. It stays recorded, for the
    // next opening to repair, and the library refuses to close a handle whose session is open:
    // the handle stays with the process, held here rather than lost.
    if (m_bOpen && (m_bSession || !Close(ignored))) {
        // Allocated and never deleted, so the list and its handles remain reachable until the
        // process ends, past the destruction of static objects.
        static auto* s_pKept = new std::vector<LZQ_HANDLE>();
        s_pKept->push_back(m_hLibrary);
    }
}

// Turns a code into a Result; for LZQ_OK the failure stays as constructed.
HostLibrary::Result HostLibrary::Answer(std::uint16_t wCode, const ErrorLogWatch& watch) const {
    Result result;
    result.wCode = wCode;
    if (wCode != LZQ_OK) {
        result.failure = LibraryFailure(wCode, watch);
    }
    return result;
}

// To be called only while no library is held, since the new handle overwrites m_hLibrary without
// closing it.
bool HostLibrary::Open(Failure& failure) {
    const ErrorLogWatch watch;
    LZQ_HANDLE hLibrary = nullptr;
    const std::uint16_t wCode = LZQInitInstallZQ(&hLibrary);
    if (wCode != LZQ_OK) {
        failure = LibraryFailure(wCode, watch);
        failure.strWhat = "cannot open the library: " + failure.strWhat;
        return false;
    }
    m_hLibrary = hLibrary;
    m_bOpen = true;
    return true;
}

// Appends to rows without clearing them, which lets ListAll gather all kinds in one vector; rows
// read before a failure remain there.
bool HostLibrary::ListKind(unsigned nKind, std::vector<FamilyRow>& rows, Failure& failure) {
    std::uint32_t dwEnd = 0;
    char szName[LZQ_FAMILY_NAME_SIZE + 1] = {};
    std::uint16_t wCode = 0;
    std::uint8_t byMajor = 0;
    std::uint8_t byMinor = 0;
    ErrorLogWatch watch;
    std::uint16_t wAnswer = LZQGetFirstFamilyOfSpecifiedKind(
        m_hLibrary, static_cast<std::uint8_t>(nKind), &dwEnd, szName, &wCode, &byMajor, &byMinor);
    // dwEnd is tested before the row is stored, so a kind without families adds none. The call for
    // the next family takes no kind: it continues the listing begun by the first call on this
    // handle.
    while (wAnswer == LZQ_OK && dwEnd == 0) {
        rows.push_back({nKind, wCode, byMajor, byMinor, NameOf(szName)});
        wAnswer =
            LZQGetNextFamilyInCurrentKind(m_hLibrary, &dwEnd, szName, &wCode, &byMajor, &byMinor);
    }
    if (wAnswer != LZQ_OK) {
        failure = LibraryFailure(wAnswer, watch);
        failure.strWhat =
            "cannot list the families of kind " + std::to_string(nKind) + ": " + failure.strWhat;
        return false;
    }
    return true;
}

bool HostLibrary::ListAll(std::vector<FamilyRow>& rows, Failure& failure) {
    for (unsigned nKind = 0; nKind < kFamilyKinds; ++nKind) {
        if (!ListKind(nKind, rows, failure)) {
            return false;
        }
    }
    return true;
}

bool HostLibrary::OpenSession(std::uint8_t bySessionKind, Failure& failure) {
    const ErrorLogWatch watch;
    const std::uint16_t wCode = LZQOpenBiblioModifSession(m_hLibrary, bySessionKind);
    if (wCode != LZQ_OK) {
        failure = LibraryFailure(wCode, watch);
        failure.strWhat = "cannot open a modification session of kind " +
                          std::to_string(bySessionKind) + ": " + failure.strWhat;
        return false;
    }
    // Kind 0 is not counted as an open session: after it IsSessionOpen answers false and the
    // destructor goes on to Close. SetSessionUnderWay receives the same value wherever m_bSession
    // changes.
    m_bSession = bySessionKind != 0;
    SetSessionUnderWay(m_bSession);
    return true;
}

bool HostLibrary::CloseSession(Failure& failure) {
    const ErrorLogWatch watch;
    const std::uint16_t wCode = LZQCloseBiblioModifSession(m_hLibrary);
    if (wCode != LZQ_OK) {
        failure = LibraryFailure(wCode, watch);
        failure.strWhat = "cannot close the modification session: " + failure.strWhat;
        return false;
    }
    // Reached only after a successful close; after a refusal m_bSession stays true, and the
    // destructor then keeps the handle.
    m_bSession = false;
    SetSessionUnderWay(false);
    return true;
}

HostLibrary::Result HostLibrary::Install(const std::string& strPackageDir) {
    const ErrorLogWatch watch;
    // The library call is an argument here, so it runs after the watch is built and before Answer
    // looks at the code.
    return Answer(LZQInstallFamilyInBiblio(m_hLibrary, strPackageDir.c_str()), watch);
}

HostLibrary::Result HostLibrary::Replace(const std::string& strPackageDir) {
    const ErrorLogWatch watch;
    return Answer(LZQReplaceFamilyInBiblio(m_hLibrary, strPackageDir.c_str()), watch);
}

HostLibrary::Result HostLibrary::Remove(std::uint16_t wFamilyCode) {
    const ErrorLogWatch watch;
    return Answer(LZQRemoveFamily(m_hLibrary, wFamilyCode), watch);
}

HostLibrary::Result HostLibrary::RemoveKind(std::uint8_t byKind) {
    const ErrorLogWatch watch;
    return Answer(LZQRemoveFamiliesOfSpecifiedKind(m_hLibrary, byKind), watch);
}

HostLibrary::Result HostLibrary::ReplaceKind(std::uint8_t byKind) {
    const ErrorLogWatch watch;
    return Answer(LZQReplaceFamiliesOfSpecifiedKind(m_hLibrary, byKind), watch);
}

bool HostLibrary::Abandon(Failure& failure) {
    const ErrorLogWatch watch;
    LZQ_HANDLE hLibrary = nullptr;
    // An opening ends this process's own session without its close, and repairs it.
    const std::uint16_t wCode = LZQInitInstallZQ(&hLibrary);
    if (wCode != LZQ_OK) {
        failure = LibraryFailure(wCode, watch);
        failure.strWhat = "cannot undo the session: " + failure.strWhat;
        return false;
    }
    // Cleared only once the new opening has succeeded; before that, the old handle and its session
    // state are left as they were.
    m_bSession = false;
    SetSessionUnderWay(false);
    // The old handle's session is ended: it closes.
    LZQCloseInstallZQ(m_hLibrary);
    // The new handle takes the place of the old one and m_bOpen stays true, so the object can go
    // on to a new session or to Close.
    m_hLibrary = hLibrary;
    return true;
}

HostLibrary::Result HostLibrary::ExistsHomonym(const std::string& strName, bool& bExists) {
    const ErrorLogWatch watch;
    std::int32_t nExists = 0;
    Result result = Answer(LZQExistHomonymInBiblio(m_hLibrary, strName.c_str(), &nExists), watch);
    // False also when the call failed, so a caller has to look at wCode before reading it as the
    // absence of the name.
    bExists = result.wCode == LZQ_OK && nExists != 0;
    return result;
}

bool HostLibrary::Close(Failure& failure) {
    const ErrorLogWatch watch;
    const std::uint16_t wCode = LZQCloseInstallZQ(m_hLibrary);
    if (wCode != LZQ_OK) {
        failure = LibraryFailure(wCode, watch);
        failure.strWhat = "cannot close the library: " + failure.strWhat;
        return false;
    }
    // After a refusal both fields keep their values, and the destructor tries once more if no
    // session is open.
    m_bOpen = false;
    m_hLibrary = nullptr;
    return true;
}
