#include "zqinstal/session_state.h"

BYTE g_bySessionKind = 0;
BOOL g_bFirstChangePending = FALSE;
