/*
 * A single process-wide pointer selects the platform behind these calls, with null standing for
 * the native one.
 */
#include "platform/platform.h"

namespace zq::platform {

namespace {
Platform* g_pPlatform = nullptr;
}

Platform& ActivePlatform() {
    return g_pPlatform != nullptr ? *g_pPlatform : NativePlatform();
}

Platform* SetPlatform(Platform* pPlatform) {
    // Taken before the switch, so the answer is never null, even when the native platform was in
    // use.
    Platform* pOld = &ActivePlatform();
    g_pPlatform = pPlatform;
    return pOld;
}

Result Platform::CopyWholeFile(const std::string&, const std::string&, bool, bool& bCopied) {
    bCopied = false;
    return Result();
}

std::uint32_t AttributesOf(const std::string& strPath) {
    std::uint32_t dwAttributes = kAttrInvalid;
    if (ActivePlatform().GetFileAttributes(strPath, dwAttributes).Failed()) {
        return kAttrInvalid;
    }
    return dwAttributes;
}

} // namespace zq::platform
