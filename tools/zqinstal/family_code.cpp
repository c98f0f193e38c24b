/*
 * Reads a family code as the user types it and forms the directory name of a code. ParseFamilyCode
 * strips one optional prefix, then reads the rest as hexadecimal. The directory name comes from
 * the library's own function, so host and library agree on it.
 */
#include "family_code.h"

#include "library/library_directory.h"

#include <cctype>

namespace {

constexpr std::size_t kMaxDigits = 4;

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

} // namespace

bool ParseFamilyCode(const std::string& strText, std::uint16_t& wCode) {
    std::string strDigits = strText;
    if (StartsWithNoCase(strText, "0x")) {
        strDigits = strText.substr(2);
    } else if (StartsWithNoCase(strText, "FAM_")) {
        strDigits = strText.substr(4);
    }
    // A bare "0x" leaves nothing and is refused. Four digits reach at most 0xFFFF, so the cast
    // below loses nothing.
    if (strDigits.empty() || strDigits.size() > kMaxDigits) {
        return false;
    }
    unsigned n = 0;
    for (char c : strDigits) {
        const int x = std::toupper(static_cast<unsigned char>(c));
        if (x >= '0' && x <= '9') {
            n = n * 16 + static_cast<unsigned>(x - '0');
        } else if (x >= 'A' && x <= 'F') {
            // "1f" gives 1, then 1 * 16 + 15 = 31.
            n = n * 16 + static_cast<unsigned>(x - 'A' + 10);
        } else {
            return false;
        }
    }
    wCode = static_cast<std::uint16_t>(n);
    return true;
}

std::string FamilyCodeUsage() {
    return "write it in hexadecimal, one to four digits, as list shows it: 0102, 0x0102 or "
           "FAM_0102";
}

std::string FamilyDirName(std::uint16_t wCode) {
    return zq::LibraryDirectory::FamilyDirName(wCode);
}
