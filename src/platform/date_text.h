// A local time as exactly 24 characters: "Wed Jun 30 21:49:08 1993", English names always.
#pragma once

#include <ctime>
#include <string>

std::string FormatDateText(const std::tm& tmLocal);
