// The framework file-error cause of a Win32 error code.
#pragma once

int CauseFromLastError(unsigned long dwError);
