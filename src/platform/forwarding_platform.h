// A platform that passes every call on to another. A wrapping platform (the read-only one, the
// tests' counting and failing ones) derives from it and overrides only what it changes.
#pragma once

#include "platform/platform.h"

namespace zq::platform {

#define ZQ_PLATFORM_FORWARD(Answer, Name, Parameters, Arguments)                                   \
    Answer Name Parameters override {                                                              \
        return m_inner.Name Arguments;                                                             \
    }

class ForwardingPlatform : public Platform {
public:
    explicit ForwardingPlatform(Platform& inner = NativePlatform()) : m_inner(inner) {}

    ZQ_PLATFORM_CALLS(ZQ_PLATFORM_FORWARD)

protected:
    Platform& m_inner;
};

#undef ZQ_PLATFORM_FORWARD

} // namespace zq::platform
