// The framework file-error cause of a Win32 error code, and the platform result of one.
#pragma once

#include "platform/result.h"

namespace zq::platform {

int CauseFromLastError(unsigned long dwError);
Result ResultOfLastError(unsigned long dwError);

} // namespace zq::platform
