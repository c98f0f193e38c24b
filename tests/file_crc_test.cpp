// The wide CRC-16 steps against the byte-by-byte one, on the lengths and alignments where their
// block loops start, end and hand over to the bytes left.
#include "library/file_services.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace zq {

namespace {

// CRC-16/CCITT-FALSE bit by bit, from the register given.
WORD BitwiseCrc(WORD wCrc, const BYTE* p, std::size_t n) {
    unsigned crc = wCrc;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<unsigned>(p[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000u) != 0 ? ((crc << 1) ^ 0x1021u) : (crc << 1);
        }
        crc &= 0xFFFFu;
    }
    return static_cast<WORD>(crc);
}

std::vector<BYTE> RandomBytes(std::size_t n, unsigned nSeed) {
    std::mt19937 gen(nSeed);
    std::vector<BYTE> bytes(n);
    for (BYTE& by : bytes) {
        by = static_cast<BYTE>(gen());
    }
    return bytes;
}

using CrcStep = WORD (*)(WORD, const BYTE*, std::size_t);

struct StepCase {
    const char* pszName;
    CrcStep pfnStep;
};

void PrintTo(const StepCase& step, std::ostream* pOut) {
    *pOut << step.pszName;
}

class WideCrcStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(WideCrcStep, EveryLengthAndAlignmentAroundTheBlocks) {
    const CrcStep pfnStep = GetParam().pfnStep;
    const auto pool = RandomBytes(600 + 16, 3);
    std::mt19937 gen(5);
    // Up to several rounds of four 16-byte blocks, each followed by every tail length.
    for (std::size_t nLength = 0; nLength <= 600; ++nLength) {
        for (std::size_t nOffset = 0; nOffset < 16; ++nOffset) {
            const WORD wStart = static_cast<WORD>(gen());
            const BYTE* p = pool.data() + nOffset;
            ASSERT_EQ(pfnStep(wStart, p, nLength), BitwiseCrc(wStart, p, nLength))
                << "length " << nLength << ", offset " << nOffset << ", start " << wStart;
        }
    }
}

TEST_P(WideCrcStep, RegistersThatCancelTheFirstBytes) {
    // The register enters the first two bytes: a register equal to them makes them zero.
    const CrcStep pfnStep = GetParam().pfnStep;
    for (const std::size_t nLength : {std::size_t{16}, std::size_t{64}, std::size_t{100}}) {
        std::vector<BYTE> bytes(nLength, 0);
        bytes[0] = 0xAB;
        bytes[1] = 0xCD;
        EXPECT_EQ(pfnStep(0xABCD, bytes.data(), nLength), 0) << nLength;
        EXPECT_EQ(pfnStep(0xABCD, bytes.data(), nLength),
                  BitwiseCrc(0xABCD, bytes.data(), nLength));
        std::vector<BYTE> ones(nLength, 0xFF);
        EXPECT_EQ(pfnStep(0xFFFF, ones.data(), nLength), BitwiseCrc(0xFFFF, ones.data(), nLength));
    }
}

TEST_P(WideCrcStep, PiecesChainLikeTheWhole) {
    const CrcStep pfnStep = GetParam().pfnStep;
    const auto bytes = RandomBytes(1 << 20, 8);
    const WORD wWhole = BitwiseCrc(0xFFFF, bytes.data(), bytes.size());
    EXPECT_EQ(pfnStep(0xFFFF, bytes.data(), bytes.size()), wWhole);
    std::mt19937 gen(13);
    WORD wCrc = 0xFFFF;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(gen() % 5000, bytes.size() - i);
        wCrc = pfnStep(wCrc, bytes.data() + i, n);
        i += n;
    }
    EXPECT_EQ(wCrc, wWhole);
}

INSTANTIATE_TEST_SUITE_P(Steps, WideCrcStep,
                         ::testing::Values(StepCase{"Fast", &UpdateCrc16Fast},
                                           StepCase{"Sliced", &UpdateCrc16Sliced}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(Crc16Steps, CheckValueOnEveryStep) {
    const BYTE abyDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                              '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    const WORD wExpected = BitwiseCrc(0xFFFF, abyDigits, sizeof abyDigits);
    EXPECT_EQ(UpdateCrc16(0xFFFF, abyDigits, 9), 0x29B1);
    EXPECT_EQ(UpdateCrc16Sliced(0xFFFF, abyDigits, 9), 0x29B1);
    EXPECT_EQ(UpdateCrc16Fast(0xFFFF, abyDigits, 9), 0x29B1);
    EXPECT_EQ(UpdateCrc16Fast(0xFFFF, abyDigits, sizeof abyDigits), wExpected);
    EXPECT_EQ(UpdateCrc16Sliced(0xFFFF, abyDigits, sizeof abyDigits), wExpected);
}

} // namespace

} // namespace zq
