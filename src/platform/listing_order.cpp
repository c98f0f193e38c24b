#include "platform/listing_order.h"

#include <algorithm>

namespace zq::platform {

namespace {

unsigned char Upper(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

} // namespace

// Names that differ only in case, which NTFS cannot hold, follow their bytes, so that the order
// never depends on the order of the directory's entries.
bool ListingOrder(const FindEntry& a, const FindEntry& b) {
    auto upper = [](char x, char y) { return Upper(x) < Upper(y); };
    if (std::lexicographical_compare(a.strName.begin(), a.strName.end(), b.strName.begin(),
                                     b.strName.end(), upper)) {
        return true;
    }
    if (std::lexicographical_compare(b.strName.begin(), b.strName.end(), a.strName.begin(),
                                     a.strName.end(), upper)) {
        return false;
    }
    return a.strName < b.strName;
}

void SortListing(std::vector<FindEntry>& entries) {
    std::sort(entries.begin(), entries.end(), ListingOrder);
}

} // namespace zq::platform
