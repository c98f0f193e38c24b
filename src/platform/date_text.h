// A local time as exactly 24 characters: "Wed Jun 30 21:49:08 1993", English names always.
#pragma once

#include <ctime>
#include <string>

namespace zq::platform {

std::string FormatDateText(const std::tm& tmLocal);

} // namespace zq::platform
