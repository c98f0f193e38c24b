// Puts the library back in order after a modification session that was never closed.
#pragma once

#include "platform/types.h"

namespace zq {

void RecoverInterruptedSession(BYTE bySessionKind, DWORD dwSubject);

} // namespace zq
