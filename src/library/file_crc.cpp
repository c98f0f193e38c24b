// CRC-16 steps over a byte buffer: the byte-by-byte one, a sliced one that gives the same value
// eight bytes at a time, and a carry-less multiplication one for processors that have it.
#include "library/file_services.h"

#include <array>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ZQ_CRC_CLMUL 1
#include <immintrin.h>
#endif

namespace zq {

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

#ifdef ZQ_CRC_CLMUL

// x^n modulo x^16 + x^12 + x^5 + 1, as the 16 low coefficients.
constexpr std::uint64_t PowerModPoly(int n) {
    std::uint32_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if ((r & 0x10000u) != 0) {
            r ^= 0x11021u;
        }
    }
    return r;
}

// A 128-bit block, first byte in the highest coefficients, is folded over a distance of d bits
// as its high half times x^(d+64) and its low half times x^d, both reduced modulo the polynomial:
// the products stay below 80 bits and keep the remainder.
constexpr std::uint64_t kFold128Low = PowerModPoly(128);
constexpr std::uint64_t kFold128High = PowerModPoly(192);
constexpr std::uint64_t kFold512Low = PowerModPoly(512);
constexpr std::uint64_t kFold512High = PowerModPoly(576);

__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
    const __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i Constants(std::uint64_t high,
                                                                 std::uint64_t low) {
    return _mm_set_epi32(0, static_cast<int>(high), 0, static_cast<int>(low));
}

// Sixteen bytes, the first one in the highest coefficients.
__attribute__((target("pclmul,ssse3"))) inline __m128i Load(const BYTE* p, __m128i reverse) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// nCount is at least 16. The register's value enters the first two bytes; the blocks are reduced
// to one 128-bit remainder, whose own CRC from zero is the CRC so far.
__attribute__((target("pclmul,ssse3"))) WORD UpdateCrc16Clmul(WORD wCrc, const BYTE* pBytes,
                                                              std::size_t nCount) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k128 = Constants(kFold128High, kFold128Low);

    __m128i acc =
        _mm_xor_si128(Load(pBytes, reverse), _mm_set_epi32(static_cast<int>(wCrc) << 16, 0, 0, 0));
    pBytes += 16;
    nCount -= 16;
    if (nCount >= 64) {
        const __m128i k512 = Constants(kFold512High, kFold512Low);
        __m128i acc1 = Load(pBytes, reverse);
        __m128i acc2 = Load(pBytes + 16, reverse);
        __m128i acc3 = Load(pBytes + 32, reverse);
        pBytes += 48;
        nCount -= 48;
        while (nCount >= 64) {
            acc = Fold(acc, k512, Load(pBytes, reverse));
            acc1 = Fold(acc1, k512, Load(pBytes + 16, reverse));
            acc2 = Fold(acc2, k512, Load(pBytes + 32, reverse));
            acc3 = Fold(acc3, k512, Load(pBytes + 48, reverse));
            pBytes += 64;
            nCount -= 64;
        }
        acc = Fold(acc, k128, acc1);
        acc = Fold(acc, k128, acc2);
        acc = Fold(acc, k128, acc3);
    }
    while (nCount >= 16) {
        acc = Fold(acc, k128, Load(pBytes, reverse));
        pBytes += 16;
        nCount -= 16;
    }
    alignas(16) BYTE abyRemainder[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(abyRemainder), _mm_shuffle_epi8(acc, reverse));
    WORD w = UpdateCrc16Sliced(0, abyRemainder, sizeof abyRemainder);
    while (nCount-- > 0) {
        w = Step(w, *pBytes++);
    }
    return w;
}

bool HasCarrylessMultiply() {
    static const bool bHas = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
    return bHas;
}

#endif

} // namespace

WORD UpdateCrc16(WORD wCrc, const BYTE* pBytes, WORD wCount) {
    for (WORD i = 0; i < wCount; ++i) {
        wCrc = Step(wCrc, pBytes[i]);
    }
    return wCrc;
}

WORD UpdateCrc16Sliced(WORD wCrc, const BYTE* pBytes, std::size_t nCount) {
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

bool Crc16CarrylessAvailable() {
#ifdef ZQ_CRC_CLMUL
    return HasCarrylessMultiply();
#else
    return false;
#endif
}

WORD UpdateCrc16Fast(WORD wCrc, const BYTE* pBytes, std::size_t nCount) {
#ifdef ZQ_CRC_CLMUL
    if (nCount >= 16 && HasCarrylessMultiply()) {
        return UpdateCrc16Clmul(wCrc, pBytes, nCount);
    }
#endif
    return UpdateCrc16Sliced(wCrc, pBytes, nCount);
}

} // namespace zq
