#include "platform/platform.h"

namespace {
IPlatform* g_pPlatform = nullptr;
}

IPlatform& Platform() {
    return g_pPlatform != nullptr ? *g_pPlatform : NativePlatform();
}

IPlatform* SetPlatform(IPlatform* pPlatform) {
    IPlatform* pOld = &Platform();
    g_pPlatform = pPlatform;
    return pOld;
}
