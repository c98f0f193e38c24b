// The 16-bit code an exported function answers for a caught exception.
#pragma once

#include "platform/exception.h"

int ExceptionToReturnCode(const CException* pException);
