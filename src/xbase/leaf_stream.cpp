/*
 * Hands out the entries of the leaves one by one, in the order the leaves were given, while a
 * writer overwrites the same file. A leaf comes from one of three places: the block last read, a
 * page kept in memory, or a page in the scratch file. Protect has to be called with the end of a
 * coming write before that write happens, since it saves the unread leaves lying below that page.
 * Each page read from the index file passes the checker before its entries are given out.
 */
#include "xbase/leaf_stream.h"

#include "xbase/file_io.h"
#include "xbase/page_writer.h"
#include "xbase/scratch_file.h"

#include <algorithm>

namespace zq::xbase {

namespace {

// Neighbouring leaves read at once.
constexpr std::size_t kPagesPerRead = 256;

} // namespace

LeafStream::LeafStream(const Context& context, platform::File& file, const IndexHeader& header,
                       std::vector<Leaf> leaves, Checker check, std::string strBeside,
                       std::size_t nMemory)
    : m_context(context), m_file(file), m_header(header), m_leaves(std::move(leaves)),
      m_check(std::move(check)), m_strBeside(std::move(strBeside)),
      m_nMaxInMemory(std::max<std::size_t>(1, nMemory / IndexHeader::kPageSize)),
      m_nEntrySize(header.EntrySize()), m_byPage(m_leaves.size()) {
    for (std::size_t i = 0; i < m_byPage.size(); ++i) {
        m_byPage[i] = static_cast<std::uint32_t>(i);
    }
    // Page order lets Protect stop at the first leaf at or above its bound and go on from there
    // next time, without looking at the earlier ones again.
    std::sort(m_byPage.begin(), m_byPage.end(), [&](std::uint32_t a, std::uint32_t b) {
        return m_leaves[a].nPage < m_leaves[b].nPage;
    });
}

LeafStream::~LeafStream() = default;

const std::uint8_t* LeafStream::NextLeaf() {
    // A loop and not a single test, so that leaves with a count of 0 are passed over.
    while (m_pLeaf == nullptr || m_nInLeaf == m_nLeafCount) {
        if (m_nNext == m_leaves.size()) {
            return nullptr;
        }
        Load(m_nNext++);
    }
    ++m_nEntries;
    return m_pLeaf + IndexHeader::kPageHead + static_cast<std::size_t>(m_nInLeaf++) * m_nEntrySize;
}

bool LeafStream::IsAside(std::size_t nLeaf) const {
    return m_inMemory.count(nLeaf) != 0 || m_inScratch.count(nLeaf) != 0;
}

bool LeafStream::IsRead(std::size_t nLeaf) const {
    return nLeaf < m_nNext || (nLeaf >= m_nBlockBegin && nLeaf < m_nBlockEnd) || IsAside(nLeaf);
}

void LeafStream::Load(std::size_t nLeaf) {
    const auto itMemory = m_inMemory.find(nLeaf);
    const auto itScratch = m_inScratch.find(nLeaf);
    if (itMemory != m_inMemory.end()) {
        m_page.swap(itMemory->second);
        m_inMemory.erase(itMemory);
        m_pLeaf = m_page.data();
    } else if (itScratch != m_inScratch.end()) {
        m_page.resize(IndexHeader::kPageSize);
        m_pScratch->Read(itScratch->second, m_page.data(), IndexHeader::kPageSize);
        m_inScratch.erase(itScratch);
        m_pLeaf = m_page.data();
    } else {
        if (nLeaf < m_nBlockBegin || nLeaf >= m_nBlockEnd) {
            ReadBlock(nLeaf);
        }
        m_pLeaf = m_block.data() + (nLeaf - m_nBlockBegin) * IndexHeader::kPageSize;
    }
    m_nInLeaf = 0;
    m_nLeafCount = PageWriter::Count(m_pLeaf);
}

void LeafStream::ReadBlock(std::size_t nLeaf) {
    // A run of leaves on neighbouring pages, none of them kept aside: those may be written
    // over where they lay.
    std::size_t nEnd = nLeaf + 1;
    while (nEnd < m_leaves.size() && nEnd - nLeaf < kPagesPerRead &&
           m_leaves[nEnd].nPage == m_leaves[nEnd - 1].nPage + 1 && !IsAside(nEnd)) {
        ++nEnd;
    }
    // The block counts as empty until its pages are all checked, so a throw below leaves no leaf
    // marked as read.
    m_nBlockBegin = m_nBlockEnd = 0;
    m_block.resize((nEnd - nLeaf) * IndexHeader::kPageSize);
    // The last page is the highest of the run, so one comparison bounds them all.
    if (m_leaves[nEnd - 1].nPage >= m_header.nPageCount ||
        !XbReadAt(m_file, m_header.PageOffset(m_leaves[nLeaf].nPage), m_block.data(),
                  static_cast<std::uint32_t>(m_block.size()))) {
        // The checker has to throw on null: the lines after it use the buffer as if the read had
        // succeeded.
        m_check(nullptr, m_leaves[nLeaf]);
    }
    for (std::size_t k = nLeaf; k < nEnd; ++k) {
        m_check(m_block.data() + (k - nLeaf) * IndexHeader::kPageSize, m_leaves[k]);
    }
    m_nBlockBegin = nLeaf;
    m_nBlockEnd = nEnd;
}

void LeafStream::Protect(std::uint32_t nEndPage) {
    for (; m_nByPage < m_byPage.size() && m_leaves[m_byPage[m_nByPage]].nPage < nEndPage;
         ++m_nByPage) {
        const std::size_t nLeaf = m_byPage[m_nByPage];
        if (IsRead(nLeaf)) {
            continue;
        }
        const Leaf& leaf = m_leaves[nLeaf];
        std::vector<std::uint8_t> page(IndexHeader::kPageSize);
        if (leaf.nPage >= m_header.nPageCount || !XbReadAt(m_file, m_header.PageOffset(leaf.nPage),
                                                           page.data(), IndexHeader::kPageSize)) {
            m_check(nullptr, leaf);
        }
        m_check(page.data(), leaf);
        ++m_nKeptAside;
        if (m_inMemory.size() < m_nMaxInMemory) {
            m_inMemory.emplace(nLeaf, std::move(page));
            continue;
        }
        if (!m_pScratch) {
            m_pScratch = std::make_unique<ScratchFile>(m_context, m_strBeside);
        }
        // Offsets only grow: the room of a page already read back is not used again, while a place
        // in m_inMemory is free once Load takes its page out.
        m_pScratch->Write(m_nScratchEnd, page.data(), IndexHeader::kPageSize);
        m_inScratch.emplace(nLeaf, m_nScratchEnd);
        m_nScratchEnd += IndexHeader::kPageSize;
    }
}

} // namespace zq::xbase
