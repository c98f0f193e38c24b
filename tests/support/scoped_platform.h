// Puts a platform in place for one scope.
#pragma once

#include "platform/platform.h"

namespace zq {

class ScopedPlatform {
public:
    explicit ScopedPlatform(platform::Platform& p) : m_pOld(platform::SetPlatform(&p)) {}
    ~ScopedPlatform() {
        platform::SetPlatform(m_pOld == &platform::NativePlatform() ? nullptr : m_pOld);
    }
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    platform::Platform* m_pOld;
};

} // namespace zq
