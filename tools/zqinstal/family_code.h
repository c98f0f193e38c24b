// Family codes on the command line, written as list shows them.
#pragma once

#include <cstdint>
#include <string>

// Hexadecimal, one to four digits, either case, bare or after "0x" or "FAM_" (either case):
// "0102", "0x0102" and "FAM_0102" are all 0x0102. False for anything else.
bool ParseFamilyCode(const std::string& strText, std::uint16_t& wCode);
// How to write a code, for a refused one.
std::string FamilyCodeUsage();
// "FAM_0105".
std::string FamilyDirName(std::uint16_t wCode);
