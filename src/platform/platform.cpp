#include "platform/platform.h"

namespace zq::platform {

namespace {
Platform* g_pPlatform = nullptr;
}

Platform& ActivePlatform() {
    return g_pPlatform != nullptr ? *g_pPlatform : NativePlatform();
}

Platform* SetPlatform(Platform* pPlatform) {
    Platform* pOld = &ActivePlatform();
    g_pPlatform = pPlatform;
    return pOld;
}

} // namespace zq::platform
