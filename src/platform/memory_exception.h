// Memory exhausted; std::bad_alloc counts as one at the interface.
#pragma once

#include "platform/exception.h"

class CMemoryException : public CException {
public:
    ZQ_DECLARE_RUNTIME_CLASS(CMemoryException)
};
