// Lists of family items kept in name order.
#pragma once

#include "library/family_item.h"

namespace zq {

// Name order: A to Z taken as a to z, then unsigned bytes; a prefix comes first.
// Negative, zero or positive as the first name sorts before, with or after the second.
int CompareFamilyNames(const char* pszFirst, const char* pszSecond);

// Inserts the item before the first node whose name is not smaller than its own, so that an
// item goes before the nodes whose names equal its own ignoring case.
void InsertSortedByName(std::unique_ptr<FamilyItem> pItem, FamilyItemList& list);

// Frees every item and empties the list.
void DeleteListItems(FamilyItemList& list);

} // namespace zq
