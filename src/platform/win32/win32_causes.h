// The framework file-error cause of a Win32 error code.
#pragma once

namespace zq::platform {

int CauseFromLastError(unsigned long dwError);

} // namespace zq::platform
