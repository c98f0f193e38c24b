// One family as a listing by kind hands it out; copied whole (30 bytes) to the host's outputs.
#pragma once

#include "platform/types.h"

#include <list>
#include <memory>

namespace zq {

struct FamilyItem {
    char szName[26];
    WORD wFamilyCode;
    WORD wVersion;
};

static_assert(sizeof(FamilyItem) == 30, "the item is copied whole");

// A list owns its items; emptying it frees them.
using FamilyItemList = std::list<std::unique_ptr<FamilyItem>>;

} // namespace zq
