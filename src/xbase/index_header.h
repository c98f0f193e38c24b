// The first 512 bytes of an index file: what its tag is, how many keys of which table it
// holds, and where the root of its tree of pages lies. The layout is in docs/index-format.md.
#pragma once

#include <cstdint>
#include <string>

namespace zq::xbase {

struct IndexHeader {
    static constexpr std::uint32_t kSize = 512;
    static constexpr std::uint32_t kPageSize = 4096;
    // A page: entry count (2 bytes), level (1), a zero, the entries, and its CRC at the end.
    static constexpr std::uint32_t kPageHead = 4;
    static constexpr std::uint32_t kPageTrailer = 4;
    static constexpr std::uint32_t kPageRoom = kPageSize - kPageHead - kPageTrailer;
    static constexpr std::uint16_t kVersion = 2;
    static constexpr std::size_t kMaxTagName = 15;
    static constexpr std::size_t kMaxExpression = 223;
    static constexpr std::uint32_t kNoPage = 0xFFFFFFFFu;
    enum : std::uint8_t { kComplete = 0, kBeingWritten = 1 };

    std::uint16_t nKeyLength = 0;
    std::uint32_t nRowCount = 0; // rows of the table when the keys were last stored
    std::uint32_t nKeyCount = 0;
    std::uint32_t nPageCount = 0; // pages in the file, some perhaps no longer in the tree
    std::uint32_t nRootPage = kNoPage;
    std::uint32_t nRootCrc = 0; // the root page's CRC: every page is checked by its parent's
    std::uint8_t byHeight = 0;  // levels of pages; 0 for an empty tag
    bool bUnique = false;
    char cOrder = 'A';
    std::uint8_t byState = kComplete;
    std::string strTagName;
    std::string strExpression;
    std::string strFilter;

    // A leaf entry: the key and the row number.
    std::uint32_t EntrySize() const { return nKeyLength + 4u; }
    // A branch entry: the lowest entry below it, the child's page number and CRC.
    std::uint32_t BranchEntrySize() const { return EntrySize() + 8u; }
    std::uint32_t EntriesPerPage() const { return kPageRoom / EntrySize(); }
    std::uint32_t BranchesPerPage() const { return kPageRoom / BranchEntrySize(); }
    std::uint64_t FileLength() const {
        return kSize + static_cast<std::uint64_t>(nPageCount) * kPageSize;
    }
    std::uint64_t PageOffset(std::uint32_t nPage) const {
        return kSize + static_cast<std::uint64_t>(nPage) * kPageSize;
    }

    // Writes kSize bytes, CRC included.
    void Encode(std::uint8_t* pOut) const;
    // False when the bytes are not a sound header of this version.
    bool Decode(const std::uint8_t* pIn);
};

} // namespace zq::xbase
