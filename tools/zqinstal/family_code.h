// Family codes on the command line.
#pragma once

#include <cstdint>
#include <string>

// "0x0105" and "FAM_0105" are hexadecimal; plain digits are decimal unless they hold one of
// A-F (either case), then hexadecimal. False for anything else or a value above 0xFFFF.
bool ParseFamilyCode(const std::string& strText, std::uint16_t& wCode);
// "FAM_0105".
std::string FamilyDirName(std::uint16_t wCode);
