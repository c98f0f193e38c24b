#include "library_opening.h"

#include "command_support.h"
#include "family_code.h"
#include "inspect/library_inspector.h"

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

} // namespace

const char* SessionKindText(unsigned nKind) {
    return zq::inspect::SessionKindText(nKind);
}

bool OpenLibrary(HostLibrary& library, HostOutput& out) {
    unsigned nInterrupted = 0;
    std::set<WORD> before;
    {
        zq::inspect::LibraryInspector inspector;
        if (inspector.Locate() == 0) {
            inspector.ReadStatus();
            const zq::inspect::InspectedStatus& status = inspector.GetStatus();
            if (status.bValid && status.bySessionKind != 0) {
                nInterrupted = status.bySessionKind;
                out.Note(std::string("the library records an interrupted session of kind ") +
                         std::to_string(nInterrupted) + " (" + SessionKindText(nInterrupted) +
                         ", first change: " + SessionSubjectText(nInterrupted, status.dwSubject) +
                         "): opening the library repairs it first");
            }
        }
    }
    if (nInterrupted != 0) {
        before = CataloguedFamilies();
    }
    Failure failure;
    if (!library.Open(failure)) {
        out.Fail(failure);
        return false;
    }
    if (nInterrupted != 0) {
        out.Note(RepairText(nInterrupted, before, CataloguedFamilies()));
    }
    return true;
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
