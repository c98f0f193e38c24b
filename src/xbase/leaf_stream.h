// The entries of an index file's leaves in key order, read in blocks of neighbouring leaves
// while the same file is written anew from its first page on. The writer says which pages it
// is about to write; a leaf there that is still to be read is read first and kept aside, in
// memory up to a bound and beyond it in a scratch file. A fresh file has its leaves first and
// in order, so that the writer, packing full pages, stays behind the reader and keeps nothing.
#pragma once

#include "platform/file.h"
#include "xbase/index_header.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq::xbase {

class Context;
class ScratchFile;

class LeafStream {
public:
    // A leaf page and the CRC its branch holds for it.
    struct Leaf {
        std::uint32_t nPage;
        std::uint32_t nCrc;
    };
    // Checks a leaf page read (null: it could not be read); throws when it is not sound.
    using Checker = std::function<void(const std::uint8_t* pPage, const Leaf& leaf)>;

    LeafStream(const Context& context, platform::File& file, const IndexHeader& header,
               std::vector<Leaf> leaves, Checker check, std::string strBeside, std::size_t nMemory);
    ~LeafStream();
    LeafStream(const LeafStream&) = delete;
    LeafStream& operator=(const LeafStream&) = delete;

    // The next entry (key, then row number little-endian), valid until the next call; null
    // at the end.
    const std::uint8_t* Next() {
        if (m_pLeaf != nullptr && m_nInLeaf < m_nLeafCount) {
            ++m_nEntries;
            return m_pLeaf + IndexHeader::kPageHead +
                   static_cast<std::size_t>(m_nInLeaf++) * m_nEntrySize;
        }
        return NextLeaf();
    }
    // Reads now every leaf still to be read that lies below page nEndPage.
    void Protect(std::uint32_t nEndPage);
    std::uint64_t EntriesRead() const { return m_nEntries; }
    // Leaves kept aside so far, in memory and in the scratch file.
    std::size_t KeptAside() const { return m_nKeptAside; }

private:
    // Next() once the current leaf is done.
    const std::uint8_t* NextLeaf();
    void Load(std::size_t nLeaf);
    void ReadBlock(std::size_t nLeaf);
    bool IsAside(std::size_t nLeaf) const;
    bool IsRead(std::size_t nLeaf) const;

    const Context& m_context;
    platform::File& m_file;
    const IndexHeader& m_header;
    std::vector<Leaf> m_leaves;
    Checker m_check;
    std::string m_strBeside;
    std::size_t m_nMaxInMemory;
    std::uint32_t m_nEntrySize;

    std::vector<std::uint32_t> m_byPage; // leaf numbers in page order
    std::size_t m_nByPage = 0;           // the first one not yet protected
    std::vector<std::uint8_t> m_block;   // leaves [m_nBlockBegin, m_nBlockEnd), read at once
    std::size_t m_nBlockBegin = 0;
    std::size_t m_nBlockEnd = 0;
    std::vector<std::uint8_t> m_page; // the current leaf when it was kept aside
    const std::uint8_t* m_pLeaf = nullptr;
    std::size_t m_nNext = 0; // the leaf after the current one
    std::uint32_t m_nInLeaf = 0;
    std::uint32_t m_nLeafCount = 0;
    std::uint64_t m_nEntries = 0;

    std::map<std::size_t, std::vector<std::uint8_t>> m_inMemory;
    std::map<std::size_t, std::uint64_t> m_inScratch; // offsets in the scratch file
    std::unique_ptr<ScratchFile> m_pScratch;
    std::uint64_t m_nScratchEnd = 0;
    std::size_t m_nKeptAside = 0;
};

} // namespace zq::xbase
