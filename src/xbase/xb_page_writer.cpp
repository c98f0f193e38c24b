/*
 * Packs key and record number pairs into fixed-size pages, gathers up to 16 pages in one buffer,
 * then seals and writes them together. Put fills the pages and calls WriteBatch when the last page
 * of a batch is full. Finish must come last, since nothing else writes a batch that is not full.
 */
#include "xbase/xb_page_writer.h"
#include "xbase/xb_bytes.h"

#include "xbase/xb_crc32.h"
#include "xbase/xb_file_io.h"

#include <cstring>

namespace {

constexpr std::uint32_t kPagesPerBatch = 16;

// The CRC covers the generation but not its own four bytes, then runs on over the page number, so
// a sound page found at another page's place fails the test.
std::uint32_t PageCrc(const std::uint8_t* pPage, std::uint32_t nPage) {
    std::uint8_t number[4];
    Put32(number, nPage);
    const std::uint32_t nCrc = XbCrc32(0, pPage, SXbIndexHeader::kPageSize - 4);
    return XbCrc32(nCrc, number, 4);
}

} // namespace

CXbPageWriter::CXbPageWriter(CFile& file, const SXbIndexHeader& header,
                             std::function<void(std::uint32_t)> beforeWrite)
    : m_file(file), m_nKeyLength(header.nKeyLength), m_nEntrySize(header.EntrySize()),
      m_nPerPage(header.EntriesPerPage()), m_nGeneration(header.nGeneration),
      m_beforeWrite(std::move(beforeWrite)) {
    m_batch.reserve(static_cast<std::size_t>(kPagesPerBatch) * SXbIndexHeader::kPageSize);
}

void CXbPageWriter::Put(const std::uint8_t* pKey, std::uint32_t nRecord) {
    if (m_nInPage == 0) {
        // Zeros fill what entries leave free: with 20-byte keys an entry takes 24 bytes, 170
        // entries take 4080, and 8 zero bytes stay before the trailer.
        m_batch.resize(m_batch.size() + SXbIndexHeader::kPageSize, 0);
        ++m_nPagesInBatch;
    }
    std::uint8_t* pEntry = m_batch.data() + m_batch.size() - SXbIndexHeader::kPageSize +
                           static_cast<std::size_t>(m_nInPage) * m_nEntrySize;
    std::memcpy(pEntry, pKey, m_nKeyLength);
    Put32(pEntry + m_nKeyLength, nRecord);
    ++m_nCount;
    if (++m_nInPage == m_nPerPage) {
        m_nInPage = 0;
        if (m_nPagesInBatch == kPagesPerBatch) {
            WriteBatch();
        }
    }
}

std::uint32_t CXbPageWriter::Finish() {
    // With no entries there is no page, so nothing is written and beforeWrite is not called.
    WriteBatch();
    return m_nCount;
}

void CXbPageWriter::WriteBatch() {
    if (m_nPagesInBatch == 0) {
        return;
    }
    for (std::uint32_t i = 0; i < m_nPagesInBatch; ++i) {
        Seal(m_batch.data() + static_cast<std::size_t>(i) * SXbIndexHeader::kPageSize,
             m_nFirstPage + i, m_nGeneration);
    }
    // Must come before the write, while the old pages are still in the file.
    if (m_beforeWrite) {
        m_beforeWrite(m_nFirstPage + m_nPagesInBatch - 1);
    }
    XbWriteAt(m_file,
              SXbIndexHeader::kSize +
                  static_cast<std::uint64_t>(m_nFirstPage) * SXbIndexHeader::kPageSize,
              m_batch.data(), static_cast<std::uint32_t>(m_batch.size()));
    m_nFirstPage += m_nPagesInBatch;
    m_nPagesInBatch = 0;
    m_nInPage = 0;
    m_batch.clear();
}

void CXbPageWriter::Seal(std::uint8_t* pPage, std::uint32_t nPage, std::uint32_t nGeneration) {
    // The generation goes in first because the CRC covers it.
    Put32(pPage + SXbIndexHeader::kPageSize - 8, nGeneration);
    Put32(pPage + SXbIndexHeader::kPageSize - 4, PageCrc(pPage, nPage));
}

bool CXbPageWriter::IsSealed(const std::uint8_t* pPage, std::uint32_t nPage,
                             std::uint32_t nGeneration) {
    return Get32(pPage + SXbIndexHeader::kPageSize - 8) == nGeneration &&
           Get32(pPage + SXbIndexHeader::kPageSize - 4) == PageCrc(pPage, nPage);
}
