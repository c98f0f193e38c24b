// Memory exhausted; std::bad_alloc counts as one at the interface.
#pragma once

#include "platform/exception.h"

namespace zq::platform {

class MemoryException : public Exception {
public:
};

} // namespace zq::platform
