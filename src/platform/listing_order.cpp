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
bool NameOrder(const std::string& a, const std::string& b) {
    auto upper = [](char x, char y) { return Upper(x) < Upper(y); };
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), upper)) {
        return true;
    }
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), upper)) {
        return false;
    }
    return a < b;
}

bool ListingOrder(const FindEntry& a, const FindEntry& b) {
    return NameOrder(a.strName, b.strName);
}

void SortListing(std::vector<FindEntry>& entries) {
    std::sort(entries.begin(), entries.end(), ListingOrder);
}

void SortNames(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), NameOrder);
}

} // namespace zq::platform
