// The 16-bit code an exported function answers for a caught exception.
#pragma once

#include "platform/exception.h"

namespace zq {

int ExceptionToReturnCode(const platform::Exception* pException);

} // namespace zq
