// The plain files that an uncatalogued family directory holds when an installation of that
// family begins: set aside, never deleted, until the session keeps the installation, and put
// back when it is undone.
#pragma once

#include "platform/platform.h"
#include "platform/types.h"

namespace zq {

class StrayFiles {
public:
    // Moves them out of the held family directory, each by its name; false when there were
    // none. A family directory that cannot be listed is raised: its files would be lost.
    static bool SetAside(WORD wFamilyCode, platform::PlatformDirectory& familyDirectory);
    // Moves them back into the family directory, made again when it is gone. Nothing set aside
    // is no error.
    static void PutBack(WORD wFamilyCode);
    // Once the session has kept the installation.
    static void Drop(WORD wFamilyCode);
};

} // namespace zq
