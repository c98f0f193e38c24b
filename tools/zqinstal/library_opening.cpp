#include "library_opening.h"

#include "command_support.h"
#include "family_code.h"
#include "inspect/library_holder.h"
#include "inspect/library_inspector.h"
#include "progress.h"

#include <set>

namespace {

using zq::inspect::SessionSubjectText;

// The families of the catalog as the inspector reads it, without changing anything.
std::set<WORD> CataloguedFamilies() {
    std::set<WORD> codes;
    zq::inspect::LibraryInspector inspector;
    if (inspector.Locate() == 0) {
        inspector.ReadStores();
        for (const zq::inspect::InspectedFamily& family : inspector.GetFamilies()) {
            codes.insert(family.wFamilyCode);
        }
    }
    return codes;
}

std::string CodeList(const std::set<WORD>& codes) {
    std::string str;
    for (const WORD wCode : codes) {
        str += (str.empty() ? "" : ", ") + FamilyDirName(wCode);
    }
    return str;
}

// What the repair changed, from the catalog before and after it.
std::string RepairText(unsigned nKind, const std::set<WORD>& before, const std::set<WORD>& after) {
    std::set<WORD> gone;
    std::set<WORD> back;
    for (const WORD wCode : before) {
        if (after.count(wCode) == 0) {
            gone.insert(wCode);
        }
    }
    for (const WORD wCode : after) {
        if (before.count(wCode) == 0) {
            back.insert(wCode);
        }
    }
    std::string str = std::string("repaired an interrupted session of kind ") +
                      std::to_string(nKind) + " (" + SessionKindText(nKind) + ")";
    if (!gone.empty()) {
        const std::string strFamilies = Count(gone.size(), "family", "families");
        if (nKind == 1) {
            str += ": undid the installation of " + strFamilies + " (" + CodeList(gone) +
                   (gone.size() == 1 ? "); its package can be installed again"
                                     : "); their packages can be installed again");
        } else if (nKind == 2 || nKind == 3) {
            str += ": completed the removal of " + strFamilies + " (" + CodeList(gone) + ")";
        } else {
            str += ": took out " + strFamilies + " (" + CodeList(gone) +
                   ") that the session had begun to install or remove";
        }
    }
    if (!back.empty()) {
        str += std::string(gone.empty() ? ": " : "; ") + "put back " +
               Count(back.size(), "family", "families") + " (" + CodeList(back) +
               ") from the copies saved at its first change";
    }
    if (gone.empty() && back.empty()) {
        str += ": the catalog holds the same families as before the repair";
    }
    return str;
}

unsigned s_nWaitSeconds = 10;

// A live session of another process is waited for, with a progress line, up to --wait.
bool WaitForOtherProcess(const std::string& strDirectory, HostOutput& out) {
    Progress progress;
    std::string strSentence;
    const bool bFree = zq::inspect::LibraryHolder::WaitUntilFree(
        strDirectory, s_nWaitSeconds,
        [&](const std::string& strWho, unsigned nWaited) {
            progress.Step(0, 1,
                          "waiting (" + std::to_string(nWaited) + " of " +
                              std::to_string(s_nWaitSeconds) + " s) for the library:",
                          strWho);
        },
        strSentence);
    progress.Clear();
    if (!bFree) {
        out.Fail(HostFailure(strSentence,
                             "try again once it has finished, or wait longer with --wait SECONDS"));
    }
    return bFree;
}

} // namespace

const char* SessionKindText(unsigned nKind) {
    return zq::inspect::SessionKindText(nKind);
}

void SetLibraryWait(unsigned nSeconds) {
    s_nWaitSeconds = nSeconds;
}

bool AnotherProcessWorks(std::string& strSentence) {
    return zq::inspect::LibraryHolder::IsHeld(strSentence);
}

namespace {

// Waits for a live session of another process; then nInterrupted is the kind of a session that
// the status file records although no process holds the lock (0: none), which the opening
// repairs. False when the wait is over and the library is still held.
bool WaitThenReadStatus(HostOutput& out, unsigned& nInterrupted) {
    nInterrupted = 0;
    zq::inspect::LibraryInspector inspector;
    // A session recorded while its process still holds the lock is live, not interrupted: it
    // is waited for again.
    constexpr int kAttempts = 5;
    std::string strWho;
    for (int i = 0; i < kAttempts && inspector.Locate() == 0; ++i) {
        if (!WaitForOtherProcess(inspector.GetLibrary().Path(), out)) {
            return false;
        }
        if (!ReadStatusUnlessLive(inspector, strWho)) {
            const zq::inspect::InspectedStatus& status = inspector.GetStatus();
            if (status.bValid && status.bySessionKind != 0) {
                nInterrupted = status.bySessionKind;
                out.Note(std::string("the library records an interrupted session of kind ") +
                         std::to_string(nInterrupted) + " (" + SessionKindText(nInterrupted) +
                         ", first change: " + SessionSubjectText(nInterrupted, status.dwSubject) +
                         "): opening the library repairs it first");
            }
            break;
        }
    }
    return true;
}

} // namespace

bool OpenLibrary(HostLibrary& library, HostOutput& out) {
    constexpr int kAttempts = 5;
    for (int i = 0;; ++i) {
        unsigned nInterrupted = 0;
        if (!WaitThenReadStatus(out, nInterrupted)) {
            return false;
        }
        const std::set<WORD> before = nInterrupted != 0 ? CataloguedFamilies() : std::set<WORD>();
        Failure failure;
        if (library.Open(failure)) {
            if (nInterrupted != 0) {
                out.Note(RepairText(nInterrupted, before, CataloguedFamilies()));
            }
            return true;
        }
        // A session of another process that began after the wait holds the lock that the
        // opening met: it is waited for again.
        std::string strWho;
        if (i + 1 == kAttempts || !AnotherProcessWorks(strWho)) {
            out.Fail(failure);
            return false;
        }
    }
}

bool FinishLibrary(HostLibrary& library, HostOutput& out) {
    Failure failure;
    if (library.IsSessionOpen() && !library.CloseSession(failure)) {
        failure.strNextStep =
            "the changes of this session are kept in the library's files, but the session "
            "stays recorded: the next command that opens the library (list, install, remove or "
            "homonym) repairs it, which undoes them";
        out.Fail(failure);
        return false;
    }
    if (!library.Close(failure)) {
        out.Fail(failure);
        return false;
    }
    return true;
}
