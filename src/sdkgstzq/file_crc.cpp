// CRC-16 steps over a byte buffer: the byte-by-byte one and a sliced one that gives the same
// value eight bytes at a time.
#include "sdkgstzq/file_services.h"

#include <array>
#include <cstdint>

namespace {

constexpr int kSlices = 8;
using CrcTable = std::array<WORD, 256>;
using CrcTables = std::array<CrcTable, kSlices>;

constexpr CrcTables BuildTables() {
    CrcTables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x1021u) : (crc << 1);
        }
        tables[0][i] = static_cast<WORD>(crc & 0xFFFFu);
    }
    // Table k: a byte followed by k zero bytes.
    for (int k = 1; k < kSlices; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned prev = tables[k - 1][i];
            tables[k][i] = static_cast<WORD>(((prev << 8) ^ tables[0][prev >> 8]) & 0xFFFFu);
        }
    }
    return tables;
}

constexpr CrcTables kTables = BuildTables();
static_assert(kTables[0][0] == 0 && kTables[0][1] == 0x1021 && kTables[0][255] == 0x1EF0,
              "CRC-16 table of polynomial 0x1021");

inline WORD Step(WORD wCrc, BYTE by) {
    return static_cast<WORD>(kTables[0][(wCrc >> 8) ^ by] ^ ((wCrc & 0xFFu) << 8));
}

} // namespace

WORD UpdateCrc16(WORD wCrc, const BYTE* pBytes, WORD wCount) {
    for (WORD i = 0; i < wCount; ++i) {
        wCrc = Step(wCrc, pBytes[i]);
    }
    return wCrc;
}

WORD UpdateCrc16Fast(WORD wCrc, const BYTE* pBytes, std::size_t nCount) {
    unsigned crc = wCrc;
    while (nCount >= kSlices) {
        // The register folds into the first two bytes; each byte then contributes its own
        // CRC shifted past the bytes that follow it.
        crc = kTables[7][(crc >> 8) ^ pBytes[0]] ^ kTables[6][(crc & 0xFFu) ^ pBytes[1]] ^
              kTables[5][pBytes[2]] ^ kTables[4][pBytes[3]] ^ kTables[3][pBytes[4]] ^
              kTables[2][pBytes[5]] ^ kTables[1][pBytes[6]] ^ kTables[0][pBytes[7]];
        pBytes += kSlices;
        nCount -= kSlices;
    }
    WORD w = static_cast<WORD>(crc);
    while (nCount-- > 0) {
        w = Step(w, *pBytes++);
    }
    return w;
}
