// The order in which NTFS lists a directory, for every platform's listing.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace zq::platform {

// Names compared byte by byte after folding a to z to upper case.
bool NameOrder(const std::string& a, const std::string& b);
bool ListingOrder(const FindEntry& a, const FindEntry& b);
void SortListing(std::vector<FindEntry>& entries);
void SortNames(std::vector<std::string>& names);

} // namespace zq::platform
