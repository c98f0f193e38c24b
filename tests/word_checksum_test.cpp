#include "library/word_checksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace zq {

namespace {

WORD ChecksumOf(const std::vector<BYTE>& bytes) {
    return ComputeWordChecksum(bytes.data(), static_cast<WORD>(bytes.size()));
}

TEST(WordChecksum, KnownValues) {
    const BYTE abc[] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ComputeWordChecksum(abc, 3), 0x9D3C);
    EXPECT_EQ(ComputeWordChecksum(abc, 4), 0x393C);
    EXPECT_EQ(ComputeWordChecksum(abc, 0), 0);
    EXPECT_EQ(ComputeWordChecksum(nullptr, 0), 0);
    // The two records of the status file.
    EXPECT_EQ(ChecksumOf({0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), 0xFFFD);
    EXPECT_EQ(ChecksumOf({0x03, 0x00, 0x01, 0x12, 0x00, 0x00, 0x00}), 0xEDFC);
}

TEST(WordChecksum, SumsWrapAndZeroStaysZero) {
    // A sum that is a multiple of 65536 gives 0, not 65536.
    EXPECT_EQ(ChecksumOf({0x00, 0x00}), 0);
    EXPECT_EQ(ChecksumOf({0xFF, 0xFF, 0x01, 0x00}), 0);
    EXPECT_EQ(ChecksumOf({0xFF, 0xFF, 0xFF, 0xFF}), 0x0002);
    // The odd last byte counts as a value, not as the low byte of a word with the next one.
    EXPECT_EQ(ChecksumOf({0x00}), 0);
    EXPECT_EQ(ChecksumOf({0x01}), 0xFFFF);
    EXPECT_EQ(ChecksumOf({0x00, 0x00, 0xFF}), 0xFF01);
}

TEST(WordChecksum, LongestBuffers) {
    // Full of the largest bytes: the sum must not overflow on the way.
    EXPECT_EQ(ChecksumOf(std::vector<BYTE>(65534, 0xFF)), 0x7FFF);
    EXPECT_EQ(ChecksumOf(std::vector<BYTE>(65535, 0xFF)), 0x7F00);
}

TEST(WordChecksum, AppendedAsAWordItCancelsTheSum) {
    std::vector<BYTE> bytes;
    for (int i = 0; i < 1000; ++i) {
        bytes.push_back(static_cast<BYTE>(i * 37 + 11));
    }
    const WORD wSum = ChecksumOf(bytes);
    bytes.push_back(static_cast<BYTE>(wSum & 0xFF));
    bytes.push_back(static_cast<BYTE>(wSum >> 8));
    EXPECT_EQ(ChecksumOf(bytes), 0);
}

} // namespace

} // namespace zq
