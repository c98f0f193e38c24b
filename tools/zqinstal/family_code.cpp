#include "family_code.h"

#include <cctype>
#include <cstdio>

namespace {

bool StartsWithNoCase(const std::string& str, const char* pszPrefix) {
    std::size_t i = 0;
    for (; pszPrefix[i] != '\0'; ++i) {
        if (i >= str.size() || std::toupper(static_cast<unsigned char>(str[i])) !=
                                   std::toupper(static_cast<unsigned char>(pszPrefix[i]))) {
            return false;
        }
    }
    return true;
}

bool ParseDigits(const std::string& strDigits, unsigned nBase, std::uint16_t& wCode) {
    if (strDigits.empty()) {
        return false;
    }
    unsigned long n = 0;
    for (char c : strDigits) {
        const int x = std::toupper(static_cast<unsigned char>(c));
        unsigned nDigit = 0;
        if (x >= '0' && x <= '9') {
            nDigit = static_cast<unsigned>(x - '0');
        } else if (x >= 'A' && x <= 'F') {
            nDigit = static_cast<unsigned>(x - 'A' + 10);
        } else {
            return false;
        }
        if (nDigit >= nBase) {
            return false;
        }
        n = n * nBase + nDigit;
        if (n > 0xFFFF) {
            return false;
        }
    }
    wCode = static_cast<std::uint16_t>(n);
    return true;
}

} // namespace

bool ParseFamilyCode(const std::string& strText, std::uint16_t& wCode) {
    if (StartsWithNoCase(strText, "0x")) {
        return ParseDigits(strText.substr(2), 16, wCode);
    }
    if (StartsWithNoCase(strText, "FAM_")) {
        return ParseDigits(strText.substr(4), 16, wCode);
    }
    for (char c : strText) {
        if (std::isxdigit(static_cast<unsigned char>(c)) &&
            !std::isdigit(static_cast<unsigned char>(c))) {
            return ParseDigits(strText, 16, wCode);
        }
    }
    return ParseDigits(strText, 10, wCode);
}

std::string FamilyDirName(std::uint16_t wCode) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "FAM_%04X", static_cast<unsigned>(wCode));
    return sz;
}
