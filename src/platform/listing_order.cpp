#include "platform/listing_order.h"

#include <algorithm>

namespace {

unsigned char Upper(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

} // namespace

bool ListingOrder(const FindEntry& a, const FindEntry& b) {
    return std::lexicographical_compare(a.strName.begin(), a.strName.end(), b.strName.begin(),
                                        b.strName.end(),
                                        [](char x, char y) { return Upper(x) < Upper(y); });
}

void SortListing(std::vector<FindEntry>& entries) {
    std::sort(entries.begin(), entries.end(), ListingOrder);
}
