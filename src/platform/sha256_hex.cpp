/*
 * Spells a digest as text through a table of digits.
 */
#include "platform/sha256.h"

namespace zq::platform {

std::string Sha256::Hex(const Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    str.reserve(2 * digest.size());
    for (const std::uint8_t by : digest) {
        // High half first: 0x3A becomes "3", then "a".
        str += kDigits[by >> 4];
        str += kDigits[by & 0x0F];
    }
    return str;
}

} // namespace zq::platform
