// The first 512 bytes of an index file: what its tag is, and how many keys of which table
// it holds. The layout is in docs/index-format.md.
#pragma once

#include <cstdint>
#include <string>

struct SXbIndexHeader {
    static constexpr std::uint32_t kSize = 512;
    static constexpr std::uint32_t kPageSize = 4096;
    // Generation and CRC at the end of every page.
    static constexpr std::uint32_t kPageTrailer = 8;
    static constexpr std::uint16_t kVersion = 1;
    static constexpr std::size_t kMaxTagName = 15;
    static constexpr std::size_t kMaxExpression = 223;
    enum : std::uint8_t { kComplete = 0, kBeingWritten = 1 };

    std::uint16_t nKeyLength = 0;
    std::uint32_t nRowCount = 0; // rows of the table when the keys were last stored
    std::uint32_t nKeyCount = 0;
    std::uint32_t nGeneration = 0; // every page carries the generation that wrote it
    bool bUnique = false;
    char cOrder = 'A';
    std::uint8_t byState = kComplete;
    std::string strTagName;
    std::string strExpression;
    std::string strFilter;

    std::uint32_t EntrySize() const { return nKeyLength + 4u; }
    std::uint32_t EntriesPerPage() const { return (kPageSize - kPageTrailer) / EntrySize(); }
    std::uint32_t PageCount() const {
        return (nKeyCount + EntriesPerPage() - 1) / EntriesPerPage();
    }
    std::uint64_t FileLength() const {
        return kSize + static_cast<std::uint64_t>(PageCount()) * kPageSize;
    }

    // Writes kSize bytes, CRC included.
    void Encode(std::uint8_t* pOut) const;
    // False when the bytes are not a sound header of this version.
    bool Decode(const std::uint8_t* pIn);
};
