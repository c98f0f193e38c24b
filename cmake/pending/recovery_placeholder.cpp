// Linked into zqinstal.dll only while the repair of an interrupted session is not in the tree: a
// library that needs one cannot be opened (0x8000).
#include "platform/exception.h"
#include "zqinstal/recover_interrupted_session.h"

void RecoverInterruptedSession(BYTE, DWORD) {
    throw CException();
}
