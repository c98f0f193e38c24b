/*
 * Computes the CRC from tables built once, on the first call. Eight bytes go through eight tables
 * in one step, and the up to seven bytes left over go one at a time through the first table.
 */
#include "xbase/xb_crc32.h"

#include <array>

namespace {

// Eight tables: eight bytes are folded in per step (slicing by 8), since index merges check
// and seal every page they pass.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Tables MakeTables() {
    Tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            // Bits leave at the low end, as the reflected form wants. For n = 128 seven shifts
            // give 1, and the eighth gives 0xEDB88320.
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        tables[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n) {
        for (std::size_t t = 1; t < 8; ++t) {
            const std::uint32_t c = tables[t - 1][n];
            // Table t holds the effect of a byte followed by t zero bytes.
            tables[t][n] = tables[0][c & 0xFFu] ^ (c >> 8);
        }
    }
    return tables;
}

} // namespace

std::uint32_t XbCrc32(std::uint32_t nCrc, const void* pData, std::size_t nLength) {
    static const Tables tables = MakeTables();
    const auto* p = static_cast<const unsigned char*>(pData);
    std::uint32_t c = nCrc ^ 0xFFFFFFFFu;
    while (nLength >= 8) {
        const std::uint32_t a =
            c ^
            (static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
             (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
        // The first byte has seven more after it in the step, hence table 7.
        c = tables[7][a & 0xFFu] ^ tables[6][(a >> 8) & 0xFFu] ^ tables[5][(a >> 16) & 0xFFu] ^
            tables[4][a >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
            tables[0][p[7]];
        p += 8;
        nLength -= 8;
    }
    while (nLength-- > 0) {
        c = tables[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}
