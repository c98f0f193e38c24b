// Writes the sorted entries of an index file as a tree of full pages, in one pass from the
// first page on: the leaves in order, then each level of branch pages above them, the root
// last. The page layout is in docs/index-format.md.
#pragma once

#include "platform/file.h"
#include "xbase/index_header.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace zq::xbase {

class PageWriter {
public:
    PageWriter(platform::File& file, const IndexHeader& header);

    // Called before each write with the page after the last one it writes: a rewrite of the
    // file that reads it meanwhile reads what lies there first.
    void SetBeforeWrite(std::function<void(std::uint32_t nEndPage)> beforeWrite) {
        m_beforeWrite = std::move(beforeWrite);
    }

    void Put(const std::uint8_t* pKey, std::uint32_t nRecord);
    // Writes what is left and the levels above the leaves; sets the key and page counts,
    // the root and the height in the header.
    void Finish(IndexHeader& header);

    // Page layout helpers, shared with the index's reads and updates.
    static std::uint32_t Count(const std::uint8_t* pPage) { return pPage[0] | (pPage[1] << 8); }
    static std::uint32_t Level(const std::uint8_t* pPage) { return pPage[2]; }
    static void SetCount(std::uint8_t* pPage, std::uint32_t nCount);
    // Stores the CRC of the page's bytes and its number at its end; answers it.
    static std::uint32_t Seal(std::uint8_t* pPage, std::uint32_t nPage);
    // The CRC that the page carries, when it matches its bytes and its number.
    static bool IsSealed(const std::uint8_t* pPage, std::uint32_t nPage, std::uint32_t nCrc);

private:
    struct Branch {
        std::vector<std::uint8_t> first; // the lowest entry below, key and row number
        std::uint32_t nPage;
        std::uint32_t nCrc;
    };

    void StartPage(std::uint32_t nLevel);
    void EndPage(std::vector<Branch>& above);
    void WriteBatch();

    platform::File& m_file;
    IndexHeader m_header;
    std::vector<std::uint8_t> m_batch; // whole pages, not yet written
    std::uint32_t m_nFirstPage = 0;    // page number of the batch's first page
    std::uint32_t m_nNextPage = 0;
    std::uint32_t m_nInPage = 0;
    bool m_bOpenPage = false;
    std::uint32_t m_nCount = 0;
    std::vector<Branch> m_leaves; // one for each leaf written
    std::function<void(std::uint32_t)> m_beforeWrite;
};

} // namespace zq::xbase
