/*
 * Makes the process's state on the first call to Process; later calls return a reference to that
 * same object.
 */
#include "library/session_state.h"

namespace zq {

SessionState& SessionState::Process() {
    static SessionState s_state;
    return s_state;
}

} // namespace zq
