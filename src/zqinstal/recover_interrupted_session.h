// Puts the library back in order after a modification session that was never closed.
#pragma once

#include "platform/types.h"

namespace zq {

// bStatusDamaged: the status file is damaged and the session was read from its journal; the
// repair ends by writing a sound record of no session in its place.
void RecoverInterruptedSession(BYTE bySessionKind, DWORD dwSubject, BOOL bStatusDamaged = FALSE);

} // namespace zq
