// The process-wide state of the modification session, shared by every handle.
#pragma once

#include "platform/types.h"

namespace zq {

// Kind of the open modification session; 0 when none is open.
extern BYTE g_bySessionKind;
// TRUE from the opening of a session until its first change has saved the library.
extern BOOL g_bFirstChangePending;

} // namespace zq
