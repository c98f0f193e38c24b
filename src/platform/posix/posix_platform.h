// The platform on POSIX, with Windows conventions where the library relies on them.
#pragma once

#include "platform/platform.h"

namespace zq::platform {

class PosixPlatform : public Platform {
public:
    ZQ_PLATFORM_CALLS(ZQ_PLATFORM_DECLARE_OVERRIDE)
};

} // namespace zq::platform
