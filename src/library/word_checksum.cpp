/*
 * Sums the buffer's bytes in pairs, low byte first, and returns what brings that sum to zero
 * modulo 65536.
 */
#include "library/word_checksum.h"

namespace zq {

WORD ComputeWordChecksum(const BYTE* pBuffer, WORD wLength) {
    std::uint32_t nSum = 0;
    std::uint32_t i = 0;
    for (; i + 1 < wLength; i += 2) {
        nSum += static_cast<std::uint32_t>(pBuffer[i]) |
                (static_cast<std::uint32_t>(pBuffer[i + 1]) << 8);
    }
    if (i < wLength) {
        nSum += pBuffer[i];
    }
    // Bytes 01 02 03 sum to 0x0201 + 0x03 = 0x0204 and give 0xFDFC; a sum of zero gives 0.
    return static_cast<WORD>((0x10000u - (nSum & 0xFFFFu)) & 0xFFFFu);
}

} // namespace zq
