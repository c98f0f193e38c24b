// The index pages' CRC-32 by carry-less multiplication and by tables, against a bitwise one, on
// the lengths and alignments where the block loops start, end and hand over to the bytes left.
#include "xbase/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace zq {

namespace {

// zlib's CRC-32 bit by bit, continuing nCrc.
std::uint32_t BitwiseCrc32(std::uint32_t nCrc, const std::uint8_t* p, std::size_t n) {
    // Inverting on entry and again on return cancels out between calls, so a result handed back as
    // nCrc resumes the same register. A first call with 0 starts from all ones.
    std::uint32_t c = ~nCrc;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Bits leave at the low end, so the polynomial is the reflected one.
            c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
    }
    return ~c;
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned nSeed) {
    std::mt19937 gen(nSeed);
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& by : bytes) {
        by = static_cast<std::uint8_t>(gen());
    }
    return bytes;
}

using Crc32Step = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

struct Crc32Case {
    const char* pszName;
    Crc32Step pfnStep;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of two pointers.
void PrintTo(const Crc32Case& step, std::ostream* pOut) {
    *pOut << step.pszName;
}

class IndexPageCrc : public ::testing::TestWithParam<Crc32Case> {};

TEST_P(IndexPageCrc, CheckValue) {
    const char szDigits[] = "123456789";
    // The array also holds a closing NUL, so the length 9 is passed by hand; sizeof would give 10.
    EXPECT_EQ(GetParam().pfnStep(0, szDigits, 9), 0xCBF43926u);
    EXPECT_EQ(GetParam().pfnStep(0, szDigits, 0), 0u);
}

TEST_P(IndexPageCrc, EveryLengthAndAlignmentAroundTheBlocks) {
    const Crc32Step pfnStep = GetParam().pfnStep;
    // The 16 spare bytes keep the longest case inside the pool: 600 bytes from offset 15 end at
    // 615 of 616.
    const auto pool = RandomBytes(600 + 16, 21);
    std::mt19937 gen(4);
    for (std::size_t nLength = 0; nLength <= 600; ++nLength) {
        for (std::size_t nOffset = 0; nOffset < 16; ++nOffset) {
            // Two lengths in three continue from a random CRC, since a step that ignored or
            // misplaced its start value could still pass with 0.
            const std::uint32_t nStart = (nLength % 3 == 0) ? 0 : gen();
            const std::uint8_t* p = pool.data() + nOffset;
            ASSERT_EQ(pfnStep(nStart, p, nLength), BitwiseCrc32(nStart, p, nLength))
                << "length " << nLength << ", offset " << nOffset;
        }
    }
}

TEST_P(IndexPageCrc, APageAndItsNumberChainLikeTheWhole) {
    // How a page is sealed: its 4092 bytes, then the page number.
    const Crc32Step pfnStep = GetParam().pfnStep;
    const auto page = RandomBytes(4096, 17);
    const std::uint32_t nWhole = BitwiseCrc32(0, page.data(), page.size());
    // The first result is the second call's start: 4092 + 4 bytes must give what one pass over all
    // 4096 gives.
    EXPECT_EQ(pfnStep(pfnStep(0, page.data(), 4092), page.data() + 4092, 4), nWhole);
    const std::vector<std::uint8_t> zeros(4096, 0);
    EXPECT_EQ(pfnStep(0, zeros.data(), zeros.size()), BitwiseCrc32(0, zeros.data(), 4096));
    const std::vector<std::uint8_t> ones(4096, 0xFF);
    EXPECT_EQ(pfnStep(0, ones.data(), ones.size()), BitwiseCrc32(0, ones.data(), 4096));
}

INSTANTIATE_TEST_SUITE_P(Steps, IndexPageCrc,
                         ::testing::Values(Crc32Case{"Fast", &xbase::XbCrc32},
                                           Crc32Case{"Sliced", &xbase::XbCrc32Sliced}),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace

} // namespace zq
