// What the exported functions share across their calls and handles in one process: where the
// library is, and the modification session under way with the lock it holds. One object, which
// nothing swaps: a reader of another library directory (the inspector) names its own
// LibraryDirectory instead.
#pragma once

#include "library/library_lock.h"
#include "platform/types.h"

#include <memory>
#include <string>

namespace zq {

class SessionState {
public:
    // The process's one state.
    static SessionState& Process();

    // The library path, ending with one separator, once LocateLibrary has answered 0; null
    // before and after ReleaseLibraryLocation.
    std::unique_ptr<std::string> pLibPath;
    // Kind of the open modification session; 0 when none is open.
    BYTE bySessionKind = 0;
    // TRUE from the opening of a session until its first change has saved the library.
    BOOL bFirstChangePending = FALSE;
    // Held from a session's first install or removal call to its close, across calls, so that
    // no other process changes the library, or takes the session for an interrupted one and
    // repairs it, while this one works on it. The system lets it go when the process ends.
    std::unique_ptr<LibraryLock> pSessionLock;
};

} // namespace zq
