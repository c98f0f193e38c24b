/*
 * Defines the session globals, which start with no session open.
 */
#include "zqinstal/session_state.h"

namespace zq {

BYTE g_bySessionKind = 0;
BOOL g_bFirstChangePending = FALSE;

} // namespace zq
