/*
 * Turns an IndexHeader into its fixed 512-byte block and back. Encode lays the members at fixed
 * offsets over a zeroed block and seals it with a CRC. Decode checks the identifying fields and
 * that CRC before it takes any member, then tests the numbers against each other. It fills the
 * object as it goes, so a false answer can leave it partly changed.
 */
#include "xbase/index_header.h"
#include "xbase/bytes.h"

#include "xbase/crc32.h"

#include <cstring>

namespace zq::xbase {

namespace {

const std::uint8_t kMagic[4] = {'Z', 'Q', 'I', 'X'};

// Copies at most nSize - 1 bytes and writes no terminator, relying on the block being zeroed
// beforehand. A 20-character name in the 16-byte field keeps its first 15.
void PutText(std::uint8_t* p, std::size_t nSize, const std::string& str) {
    std::memcpy(p, str.data(), str.size() < nSize ? str.size() : nSize - 1);
}
// A zero-terminated text field; false when it has no terminator.
bool GetText(const std::uint8_t* p, std::size_t nSize, std::string& str) {
    const void* pEnd = std::memchr(p, 0, nSize);
    if (pEnd == nullptr) {
        return false;
    }
    str.assign(reinterpret_cast<const char*>(p),
               static_cast<std::size_t>(static_cast<const std::uint8_t*>(pEnd) - p));
    return true;
}

constexpr std::size_t kTagNameAt = 32;
constexpr std::size_t kTagNameSize = 16;
constexpr std::size_t kExpressionAt = 48;
constexpr std::size_t kTextSize = 224;
constexpr std::size_t kFilterAt = kExpressionAt + kTextSize;
// 48 + 224 + 224 = 496: root page here, its CRC at 500, four zero bytes at 504, the header's CRC
// at 508.
constexpr std::size_t kRootAt = kFilterAt + kTextSize;
constexpr std::size_t kCrcAt = IndexHeader::kSize - 4;

} // namespace

void IndexHeader::Encode(std::uint8_t* pOut) const {
    std::memset(pOut, 0, kSize);
    std::memcpy(pOut, kMagic, 4);
    Put16(pOut + 4, kVersion);
    Put16(pOut + 6, kSize);
    Put16(pOut + 8, kPageSize);
    Put16(pOut + 10, nKeyLength);
    Put16(pOut + 12, EntrySize());
    Put16(pOut + 14, EntriesPerPage());
    Put32(pOut + 16, nRowCount);
    Put32(pOut + 20, nKeyCount);
    Put32(pOut + 24, nPageCount);
    pOut[28] = bUnique ? 1 : 0;
    pOut[29] = static_cast<std::uint8_t>(cOrder);
    pOut[30] = byState;
    pOut[31] = byHeight;
    PutText(pOut + kTagNameAt, kTagNameSize, strTagName);
    PutText(pOut + kExpressionAt, kTextSize, strExpression);
    PutText(pOut + kFilterAt, kTextSize, strFilter);
    Put32(pOut + kRootAt, nRootPage);
    Put32(pOut + kRootAt + 4, nRootCrc);
    // Must come last, as it covers the 508 bytes before it.
    Put32(pOut + kCrcAt, XbCrc32(0, pOut, kCrcAt));
}

bool IndexHeader::Decode(const std::uint8_t* pIn) {
    if (std::memcmp(pIn, kMagic, 4) != 0 || Get16(pIn + 4) != kVersion || Get16(pIn + 6) != kSize ||
        Get16(pIn + 8) != kPageSize || Get32(pIn + kCrcAt) != XbCrc32(0, pIn, kCrcAt)) {
        return false;
    }
    // Set first because EntrySize() and EntriesPerPage() derive from it: length 10 gives 14-byte
    // entries, 292 to a page.
    nKeyLength = static_cast<std::uint16_t>(Get16(pIn + 10));
    if (nKeyLength == 0 || Get16(pIn + 12) != EntrySize() || Get16(pIn + 14) != EntriesPerPage() ||
        pIn[28] > 1) {
        return false;
    }
    nRowCount = Get32(pIn + 16);
    nKeyCount = Get32(pIn + 20);
    nPageCount = Get32(pIn + 24);
    byHeight = pIn[31];
    nRootPage = Get32(pIn + kRootAt);
    nRootCrc = Get32(pIn + kRootAt + 4);
    // Height 0, no root page and no keys go together; otherwise the root must lie within the page
    // count.
    if (Get32(pIn + kRootAt + 8) != 0 || (byHeight == 0) != (nRootPage == kNoPage) ||
        (byHeight != 0 && nRootPage >= nPageCount) || (byHeight == 0 && nKeyCount != 0)) {
        return false;
    }
    bUnique = pIn[28] == 1;
    cOrder = static_cast<char>(pIn[29]);
    // A header marked kBeingWritten still decodes, so callers have to look at the state
    // themselves.
    byState = pIn[30];
    return GetText(pIn + kTagNameAt, kTagNameSize, strTagName) &&
           GetText(pIn + kExpressionAt, kTextSize, strExpression) &&
           GetText(pIn + kFilterAt, kTextSize, strFilter);
}

} // namespace zq::xbase
