// The library as the host holds it: a handle opened with LZQInitInstallZQ and always closed,
// and at most one modification session, always closed before the library is.
#pragma once

#include "error_log.h"
#include "failure.h"
#include "zqinstal.h"

#include <cstdint>
#include <string>
#include <vector>

struct FamilyRow {
    unsigned nKind = 0;
    std::uint16_t wFamilyCode = 0;
    unsigned nMajor = 0;
    unsigned nMinor = 0;
    std::string strName;
};

class HostLibrary {
public:
    HostLibrary() = default;
    // Closes the library, dropping what it answers; a session left open (its close failed)
    // stays open and recorded.
    ~HostLibrary();
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    // LZQInitInstallZQ; false and the failure when the library cannot be opened.
    bool Open(Failure& failure);
    // The families of one kind, in the library's order (by name).
    bool ListKind(unsigned nKind, std::vector<FamilyRow>& rows, Failure& failure);
    bool ListAll(std::vector<FamilyRow>& rows, Failure& failure);

    bool OpenSession(std::uint8_t bySessionKind, Failure& failure);
    // LZQCloseBiblioModifSession; a false answer leaves the session open.
    bool CloseSession(Failure& failure);
    bool IsSessionOpen() const { return m_bSession; }

    // The answer of one library call, with the failure it tells.
    struct Result {
        std::uint16_t wCode = 0;
        Failure failure;
    };
    Result Install(const std::string& strPackageDir);
    // The package installed in place of the installed family of its code, in one change.
    Result Replace(const std::string& strPackageDir);
    Result Remove(std::uint16_t wFamilyCode);
    Result RemoveKind(std::uint8_t byKind);
    // Every family of the kind removed as a replacement, which the session's undoing brings back.
    Result ReplaceKind(std::uint8_t byKind);
    // Ends the open session keeping nothing of it: the library is opened again, which repairs
    // the session as if the process had died in it. False and the failure when that opening
    // fails; the session then stays recorded, for the next opening to repair.
    bool Abandon(Failure& failure);
    Result ExistsHomonym(const std::string& strName, bool& bExists);

    // LZQCloseInstallZQ; false and the failure when the library refuses.
    bool Close(Failure& failure);

private:
    Result Answer(std::uint16_t wCode, const ErrorLogWatch& watch) const;

    LZQ_HANDLE m_hLibrary = nullptr;
    bool m_bOpen = false;
    bool m_bSession = false;
};
