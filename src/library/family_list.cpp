/*
 * Keeps owning lists of family items in an order that ignores ASCII case; insertion walks from the
 * front and compares names.
 */
#include "library/family_list.h"

namespace zq {

namespace {

unsigned Folded(char c) {
    const auto by = static_cast<unsigned char>(c);
    return (by >= 'A' && by <= 'Z') ? by - 'A' + 'a' : by;
}

} // namespace

int CompareFamilyNames(const char* pszFirst, const char* pszSecond) {
    for (;; ++pszFirst, ++pszSecond) {
        const unsigned a = Folded(*pszFirst);
        const unsigned b = Folded(*pszSecond);
        if (a != b) {
            return a < b ? -1 : 1;
        }
        // Equal bytes that are zero mean both names ended together; a prefix has already differed,
        // its zero being lower.
        if (a == 0) {
            return 0;
        }
    }
}

void InsertSortedByName(std::unique_ptr<FamilyItem> pItem, FamilyItemList& list) {
    auto it = list.begin();
    while (it != list.end() && CompareFamilyNames((*it)->szName, pItem->szName) < 0) {
        ++it;
    }
    list.insert(it, std::move(pItem));
}

void DeleteListItems(FamilyItemList& list) {
    list.clear();
}

} // namespace zq
