#include "xbase/crc32.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define XB_CRC32_CLMUL 1
#include <immintrin.h>
#endif

namespace zq::xbase {

namespace {

// Eight tables: eight bytes are folded in per step (slicing by 8), since index merges check
// and seal every page they pass.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Tables MakeTables() {
    Tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        tables[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n) {
        for (std::size_t t = 1; t < 8; ++t) {
            const std::uint32_t c = tables[t - 1][n];
            tables[t][n] = tables[0][c & 0xFFu] ^ (c >> 8);
        }
    }
    return tables;
}

const Tables& CrcTables() {
    static const Tables tables = MakeTables();
    return tables;
}

// The register as the tables keep it: complemented neither on entry nor on exit.
std::uint32_t SlicedCrc(std::uint32_t c, const unsigned char* p, std::size_t nLength) {
    const Tables& tables = CrcTables();
    while (nLength >= 8) {
        const std::uint32_t a =
            c ^
            (static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
             (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
        c = tables[7][a & 0xFFu] ^ tables[6][(a >> 8) & 0xFFu] ^ tables[5][(a >> 16) & 0xFFu] ^
            tables[4][a >> 24] ^ tables[3][p[4]] ^ tables[2][p[5]] ^ tables[1][p[6]] ^
            tables[0][p[7]];
        p += 8;
        nLength -= 8;
    }
    while (nLength-- > 0) {
        c = tables[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
    }
    return c;
}

#ifdef XB_CRC32_CLMUL

// x^n modulo the CRC-32 polynomial, bit-reflected and shifted to the 33-bit form that the
// reflected carry-less products take.
constexpr std::uint64_t FoldConstant(int n) {
    std::uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) {
            r ^= 0x104C11DB7ull;
        }
    }
    std::uint64_t reflected = 0;
    for (int i = 0; i < 32; ++i) {
        if ((r >> i) & 1u) {
            reflected |= 1ull << (31 - i);
        }
    }
    return reflected << 1;
}

static_assert(FoldConstant(544) == 0x154442BD4ull && FoldConstant(480) == 0x1C6E41596ull &&
                  FoldConstant(160) == 0x1751997D0ull && FoldConstant(96) == 0x0CCAA009Eull,
              "CRC-32 folding constants");

// A block folded over d bits: its first eight bytes (the highest coefficients) times
// x^(d+32), its last eight times x^(d-32), in the reflected form.
constexpr std::uint64_t kFold128First = FoldConstant(160);
constexpr std::uint64_t kFold128Last = FoldConstant(96);
constexpr std::uint64_t kFold512First = FoldConstant(544);
constexpr std::uint64_t kFold512Last = FoldConstant(480);

__attribute__((target("pclmul,sse2"))) inline __m128i Constants(std::uint64_t nFirst,
                                                                std::uint64_t nLast) {
    return _mm_set_epi32(static_cast<int>(nFirst >> 32), static_cast<int>(nFirst),
                         static_cast<int>(nLast >> 32), static_cast<int>(nLast));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
    const __m128i first = _mm_clmulepi64_si128(a, k, 0x10);
    const __m128i last = _mm_clmulepi64_si128(a, k, 0x01);
    return _mm_xor_si128(_mm_xor_si128(first, last), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// nLength is at least 16. The register enters the first four bytes; the blocks fold into one
// 128-bit remainder, whose own CRC from a zero register is the register so far.
__attribute__((target("pclmul,sse2"))) std::uint32_t
ClmulCrc(std::uint32_t c, const unsigned char* p, std::size_t nLength) {
    const __m128i k128 = Constants(kFold128First, kFold128Last);
    __m128i acc = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(c)));
    p += 16;
    nLength -= 16;
    if (nLength >= 64) {
        const __m128i k512 = Constants(kFold512First, kFold512Last);
        __m128i acc1 = Load(p);
        __m128i acc2 = Load(p + 16);
        __m128i acc3 = Load(p + 32);
        p += 48;
        nLength -= 48;
        while (nLength >= 64) {
            acc = Fold(acc, k512, Load(p));
            acc1 = Fold(acc1, k512, Load(p + 16));
            acc2 = Fold(acc2, k512, Load(p + 32));
            acc3 = Fold(acc3, k512, Load(p + 48));
            p += 64;
            nLength -= 64;
        }
        acc = Fold(acc, k128, acc1);
        acc = Fold(acc, k128, acc2);
        acc = Fold(acc, k128, acc3);
    }
    while (nLength >= 16) {
        acc = Fold(acc, k128, Load(p));
        p += 16;
        nLength -= 16;
    }
    alignas(16) unsigned char abyRemainder[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(abyRemainder), acc);
    return SlicedCrc(SlicedCrc(0, abyRemainder, sizeof abyRemainder), p, nLength);
}

bool HasCarrylessMultiply() {
    static const bool bHas = __builtin_cpu_supports("pclmul") != 0;
    return bHas;
}

#endif

} // namespace

std::uint32_t XbCrc32(std::uint32_t nCrc, const void* pData, std::size_t nLength) {
    const auto* p = static_cast<const unsigned char*>(pData);
    const std::uint32_t c = nCrc ^ 0xFFFFFFFFu;
#ifdef XB_CRC32_CLMUL
    if (nLength >= 16 && HasCarrylessMultiply()) {
        return ClmulCrc(c, p, nLength) ^ 0xFFFFFFFFu;
    }
#endif
    return SlicedCrc(c, p, nLength) ^ 0xFFFFFFFFu;
}

std::uint32_t XbCrc32Sliced(std::uint32_t nCrc, const void* pData, std::size_t nLength) {
    return SlicedCrc(nCrc ^ 0xFFFFFFFFu, static_cast<const unsigned char*>(pData), nLength) ^
           0xFFFFFFFFu;
}

} // namespace zq::xbase
