/*
 * Packs sorted entries into fixed-size pages and gathers up to 16 of them for a single write. Put
 * fills leaves, EndPage seals a page and leaves a branch for it to the level above, and Finish
 * builds level after level until one page remains, which is the root. Entries have to come in key
 * order, since nothing here sorts them, and Finish has to be the last call. While m_bOpenPage is
 * set, the page being filled is the last one in m_batch.
 */
#include "xbase/page_writer.h"
#include "xbase/bytes.h"

#include "xbase/crc32.h"
#include "xbase/file_io.h"

#include <cstring>

namespace zq::xbase {

namespace {

constexpr std::uint32_t kPagesPerBatch = 16;

std::uint32_t PageCrc(const std::uint8_t* pPage, std::uint32_t nPage) {
    std::uint8_t number[4];
    Put32(number, nPage);
    // Leaves out the last 4 bytes, where the CRC itself is stored. The page number is added below,
    // so that a page copied to another place no longer matches.
    const std::uint32_t nCrc = XbCrc32(0, pPage, IndexHeader::kPageSize - 4);
    return XbCrc32(nCrc, number, 4);
}

} // namespace

PageWriter::PageWriter(platform::File& file, const IndexHeader& header)
    : m_file(file), m_header(header) {
    m_batch.reserve(static_cast<std::size_t>(kPagesPerBatch) * IndexHeader::kPageSize);
}

void PageWriter::SetCount(std::uint8_t* pPage, std::uint32_t nCount) {
    Put16(pPage, nCount);
}

std::uint32_t PageWriter::Seal(std::uint8_t* pPage, std::uint32_t nPage) {
    const std::uint32_t nCrc = PageCrc(pPage, nPage);
    Put32(pPage + IndexHeader::kPageSize - 4, nCrc);
    return nCrc;
}

bool PageWriter::IsSealed(const std::uint8_t* pPage, std::uint32_t nPage, std::uint32_t nCrc) {
    // The stored value and the computed one both have to equal the nCrc given, so an intact but
    // outdated page is refused too.
    return Get32(pPage + IndexHeader::kPageSize - 4) == nCrc && PageCrc(pPage, nPage) == nCrc;
}

void PageWriter::StartPage(std::uint32_t nLevel) {
    // The zeros fill whatever room a page that ends early leaves unused.
    m_batch.resize(m_batch.size() + IndexHeader::kPageSize, 0);
    m_batch[m_batch.size() - IndexHeader::kPageSize + 2] = static_cast<std::uint8_t>(nLevel);
    m_nInPage = 0;
    m_bOpenPage = true;
}

void PageWriter::EndPage(std::vector<Branch>& above) {
    std::uint8_t* pPage = m_batch.data() + m_batch.size() - IndexHeader::kPageSize;
    SetCount(pPage, m_nInPage);
    const std::uint32_t nPage = m_nNextPage++;
    Branch branch;
    // The first EntrySize() bytes are the lowest entry on leaf and branch pages alike, as a branch
    // slot starts with one.
    branch.first.assign(pPage + IndexHeader::kPageHead,
                        pPage + IndexHeader::kPageHead + m_header.EntrySize());
    branch.nPage = nPage;
    branch.nCrc = Seal(pPage, nPage);
    above.push_back(std::move(branch));
    m_bOpenPage = false;
    if (m_batch.size() == static_cast<std::size_t>(kPagesPerBatch) * IndexHeader::kPageSize) {
        WriteBatch();
    }
}

void PageWriter::Put(const std::uint8_t* pKey, std::uint32_t nRecord) {
    if (!m_bOpenPage) {
        StartPage(0);
    }
    std::uint8_t* pEntry = m_batch.data() + m_batch.size() - IndexHeader::kPageSize +
                           IndexHeader::kPageHead +
                           static_cast<std::size_t>(m_nInPage) * m_header.EntrySize();
    std::memcpy(pEntry, pKey, m_header.nKeyLength);
    Put32(pEntry + m_header.nKeyLength, nRecord);
    ++m_nCount;
    if (++m_nInPage == m_header.EntriesPerPage()) {
        EndPage(m_leaves);
    }
}

void PageWriter::Finish(IndexHeader& header) {
    if (m_bOpenPage) {
        EndPage(m_leaves);
    }
    std::vector<Branch> level = std::move(m_leaves);
    std::uint32_t nHeight = level.empty() ? 0 : 1;
    const std::uint32_t nEntrySize = m_header.EntrySize();
    // With 100 branches to a page, 250 leaves give 3 pages at level 1 and then one root at level
    // 2, so the height ends at 3.
    while (level.size() > 1) {
        std::vector<Branch> above;
        for (const Branch& branch : level) {
            if (!m_bOpenPage) {
                StartPage(nHeight);
            }
            std::uint8_t* pEntry = m_batch.data() + m_batch.size() - IndexHeader::kPageSize +
                                   IndexHeader::kPageHead +
                                   static_cast<std::size_t>(m_nInPage) * (nEntrySize + 8);
            std::memcpy(pEntry, branch.first.data(), nEntrySize);
            Put32(pEntry + nEntrySize, branch.nPage);
            Put32(pEntry + nEntrySize + 4, branch.nCrc);
            if (++m_nInPage == m_header.BranchesPerPage()) {
                EndPage(above);
            }
        }
        if (m_bOpenPage) {
            EndPage(above);
        }
        level = std::move(above);
        ++nHeight;
    }
    WriteBatch();
    header.nKeyCount = m_nCount;
    header.nPageCount = m_nNextPage;
    header.byHeight = static_cast<std::uint8_t>(nHeight);
    // Without entries no page is written: the height is 0, the root kNoPage and its CRC 0.
    header.nRootPage = level.empty() ? IndexHeader::kNoPage : level.front().nPage;
    header.nRootCrc = level.empty() ? 0 : level.front().nCrc;
}

void PageWriter::WriteBatch() {
    if (m_batch.empty()) {
        return;
    }
    if (m_beforeWrite) {
        m_beforeWrite(m_nFirstPage +
                      static_cast<std::uint32_t>(m_batch.size() / IndexHeader::kPageSize));
    }
    XbWriteAt(m_file, m_header.PageOffset(m_nFirstPage), m_batch.data(),
              static_cast<std::uint32_t>(m_batch.size()));
    m_nFirstPage += static_cast<std::uint32_t>(m_batch.size() / IndexHeader::kPageSize);
    m_batch.clear();
}

} // namespace zq::xbase
