// Writes the sorted entries of an index file page after page, in one pass, from the first
// page on. Pages are written a batch at a time; before a batch is written the caller is told
// the last page it overwrites, so that a merge in place can read the old pages first.
#pragma once

#include "platform/file.h"
#include "xbase/xb_index_header.h"

#include <cstdint>
#include <functional>
#include <vector>

class CXbPageWriter {
public:
    CXbPageWriter(CFile& file, const SXbIndexHeader& header,
                  std::function<void(std::uint32_t)> beforeWrite = {});

    void Put(const std::uint8_t* pKey, std::uint32_t nRecord);
    // Writes what is left; answers the number of entries written.
    std::uint32_t Finish();

    // Seals a page: its generation, then the CRC of its bytes and its number.
    static void Seal(std::uint8_t* pPage, std::uint32_t nPage, std::uint32_t nGeneration);
    // True when the page's trailer matches its bytes, its number and the generation.
    static bool IsSealed(const std::uint8_t* pPage, std::uint32_t nPage, std::uint32_t nGeneration);

private:
    void WriteBatch();

    CFile& m_file;
    std::uint32_t m_nKeyLength;
    std::uint32_t m_nEntrySize;
    std::uint32_t m_nPerPage;
    std::uint32_t m_nGeneration;
    std::function<void(std::uint32_t)> m_beforeWrite;
    std::vector<std::uint8_t> m_batch; // whole pages
    std::uint32_t m_nFirstPage = 0;    // page number of the batch's first page
    std::uint32_t m_nPagesInBatch = 0;
    std::uint32_t m_nInPage = 0; // entries on the page being filled
    std::uint32_t m_nCount = 0;
};
