// A few keys put into an index file's tree of pages and a few taken out, in memory: the pages
// on their paths are copied once, changed, split or emptied, then sealed from the leaves up so
// that the index writes them together. The page layout is in docs/index-format.md.
#pragma once

#include "xbase/index_header.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zq::xbase {

// Orders a file entry (key, row number little-endian) against one in memory form, as the
// memory forms of the two would compare, without building the first.
int CompareEntry(const std::uint8_t* pEntry, std::uint32_t nKeyLength, const std::string& strEntry);

class TreeUpdate {
public:
    // A sound page of the tree at that level, of the CRC its parent gives it; throws otherwise.
    using PageSource = std::function<const std::uint8_t*(std::uint32_t nPage, std::uint32_t nLevel,
                                                         std::uint32_t nCrc)>;

    // header: the tree as the file holds it; its root, height, key and page counts follow
    // the changes.
    TreeUpdate(IndexHeader& header, PageSource source);

    // Entries in memory form (see Tag). False when the tree lacks the entry.
    bool Remove(const std::string& strEntry);
    void Insert(const std::string& strEntry);

    // Seals every changed page, a parent holding the CRC of each child, and answers their
    // numbers in file order.
    std::vector<std::uint32_t> Seal();
    const std::uint8_t* PageData(std::uint32_t nPage) const;

private:
    struct PathStep {
        std::uint32_t nPage;
        std::uint32_t nPos; // in a branch the child taken, in the leaf the entry's place
    };

    std::uint32_t LevelAt(std::size_t nDepth) const;
    std::uint32_t EntrySizeAt(std::uint32_t nLevel) const;
    std::uint32_t CapacityAt(std::uint32_t nLevel) const;
    std::uint8_t* Changed(std::uint32_t nPage);
    std::uint8_t* Load(std::uint32_t nPage, std::uint32_t nLevel, std::uint32_t nCrc);
    std::uint32_t NewPage(std::uint32_t nLevel);

    // The path to the leaf where the entry belongs.
    void Descend(const std::string& strEntry);
    // Puts an entry of the page's level at its place, splitting the page when it is full.
    void PutEntry(std::size_t nDepth, std::uint32_t nPos, const std::uint8_t* pEntry);
    // Moves the upper half of the full page at nDepth to a new page, puts the entry in the half
    // where it belongs, and hangs the new page into the level above.
    void Split(std::size_t nDepth, std::uint32_t nPos, const std::uint8_t* pEntry);
    // The root split into itself and nRight: a new root above the two.
    void GrowRoot(std::uint32_t nLevel, std::uint32_t nRight);
    // Pages left empty leave their parents, up the path.
    void DropEmptyPages();
    // A root of one child gives way to it.
    void ShrinkRoot();
    std::uint32_t SealFrom(std::uint32_t nPage, std::uint32_t nLevel,
                           std::vector<std::uint32_t>& written);

    IndexHeader& m_header;
    PageSource m_source;
    std::uint32_t m_nKeyLength;
    std::uint32_t m_nLeafSize;
    std::uint32_t m_nBranchSize;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_pages; // the changed pages
    std::vector<PathStep> m_path;
};

} // namespace zq::xbase
