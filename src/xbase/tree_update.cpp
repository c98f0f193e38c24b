/*
 * Applies single insertions and removals to the index file's tree of fixed-size pages, working on
 * copies in memory. Descend walks from the root to a leaf, loads each page on the way into m_pages
 * and notes page and position in m_path; splits and the dropping of empty pages then follow that
 * path back up. The root, height, page count and key count in m_header change along with the
 * pages. The CRCs that branches hold for changed pages are out of date until Seal, which must come
 * after the last change and lists the pages to write; PageData gives their bytes.
 */
#include "xbase/tree_update.h"

#include "xbase/bytes.h"
#include "xbase/page_writer.h"
#include "xbase/tag.h"

#include <algorithm>
#include <cstring>

namespace zq::xbase {

namespace {

std::uint8_t* EntryAt(std::uint8_t* pPage, std::uint32_t i, std::uint32_t nSize) {
    return pPage + IndexHeader::kPageHead + static_cast<std::size_t>(i) * nSize;
}

// Opens a gap for one entry at i, or closes the one at i.
void InsertGap(std::uint8_t* pPage, std::uint32_t i, std::uint32_t nSize) {
    // The page must have room for one more entry. With 5 entries and i = 2, entries 2 to 4 move to
    // 3 to 5; slot 2 keeps its old bytes until the caller fills it, but is already counted.
    const std::uint32_t nCount = PageWriter::Count(pPage);
    std::memmove(EntryAt(pPage, i + 1, nSize), EntryAt(pPage, i, nSize),
                 static_cast<std::size_t>(nCount - i) * nSize);
    PageWriter::SetCount(pPage, nCount + 1);
}
// Needs i below the count. With 5 entries and i = 2, entries 3 and 4 move down and slot 4 is
// zeroed, so no stale copy stays behind the last entry.
void CloseGap(std::uint8_t* pPage, std::uint32_t i, std::uint32_t nSize) {
    const std::uint32_t nCount = PageWriter::Count(pPage);
    std::memmove(EntryAt(pPage, i, nSize), EntryAt(pPage, i + 1, nSize),
                 static_cast<std::size_t>(nCount - i - 1) * nSize);
    std::memset(EntryAt(pPage, nCount - 1, nSize), 0, nSize);
    PageWriter::SetCount(pPage, nCount - 1);
}

} // namespace

int CompareEntry(const std::uint8_t* pEntry, std::uint32_t nKeyLength,
                 const std::string& strEntry) {
    // Keys compare as unsigned bytes, as the strings in Tag do. Row numbers are compared as
    // values, so the page and the string may store them in different byte orders.
    const int n = std::memcmp(pEntry, strEntry.data(), nKeyLength);
    if (n != 0) {
        return n;
    }
    const std::uint32_t nRecord = Get32(pEntry + nKeyLength);
    const std::uint32_t nOther = Tag::EntryRecord(strEntry);
    return nRecord < nOther ? -1 : (nRecord > nOther ? 1 : 0);
}

TreeUpdate::TreeUpdate(IndexHeader& header, PageSource source)
    : m_header(header), m_source(std::move(source)), m_nKeyLength(header.nKeyLength),
      m_nLeafSize(header.EntrySize()), m_nBranchSize(header.BranchEntrySize()) {}

std::uint32_t TreeUpdate::LevelAt(std::size_t nDepth) const {
    // Depth counts from the root and level from the leaves: at height 3, depth 0 is level 2 and
    // depth 2 is level 0. The answer follows the current height, so a path's levels must be taken
    // before GrowRoot or ShrinkRoot changes it.
    return m_header.byHeight - 1u - static_cast<std::uint32_t>(nDepth);
}

std::uint32_t TreeUpdate::EntrySizeAt(std::uint32_t nLevel) const {
    return nLevel == 0 ? m_nLeafSize : m_nBranchSize;
}

std::uint32_t TreeUpdate::CapacityAt(std::uint32_t nLevel) const {
    return nLevel == 0 ? m_header.EntriesPerPage() : m_header.BranchesPerPage();
}

// Null for a page that is not held. Callers that use the result unchecked rely on Descend or
// NewPage having put the page into m_pages.
std::uint8_t* TreeUpdate::Changed(std::uint32_t nPage) {
    const auto it = m_pages.find(nPage);
    return it == m_pages.end() ? nullptr : it->second.data();
}

const std::uint8_t* TreeUpdate::PageData(std::uint32_t nPage) const {
    const auto it = m_pages.find(nPage);
    return it == m_pages.end() ? nullptr : it->second.data();
}

std::uint8_t* TreeUpdate::Load(std::uint32_t nPage, std::uint32_t nLevel, std::uint32_t nCrc) {
    // A held page is used as it is, without regard to nCrc, because the CRC in its parent may be
    // older than its changes.
    std::uint8_t* p = Changed(nPage);
    if (p != nullptr) {
        return p;
    }
    const std::uint8_t* pFrom = m_source(nPage, nLevel, nCrc);
    std::vector<std::uint8_t>& page = m_pages[nPage];
    // Copied, so that changes never reach the buffer the source handed out.
    page.assign(pFrom, pFrom + IndexHeader::kPageSize);
    return page.data();
}

std::uint32_t TreeUpdate::NewPage(std::uint32_t nLevel) {
    // New pages are numbered from the end of the file on, and the count in the header grows with
    // them.
    const std::uint32_t nPage = m_header.nPageCount++;
    std::vector<std::uint8_t>& page = m_pages[nPage];
    page.assign(IndexHeader::kPageSize, 0);
    page[2] = static_cast<std::uint8_t>(nLevel);
    return nPage;
}

void TreeUpdate::Descend(const std::string& strEntry) {
    m_path.clear();
    std::uint32_t nPage = m_header.nRootPage;
    std::uint32_t nCrc = m_header.nRootCrc;
    // Needs a height of at least 1, or the first level would wrap; Insert and Remove see to that.
    for (std::uint32_t nLevel = m_header.byHeight - 1u;; --nLevel) {
        std::uint8_t* pPage = Load(nPage, nLevel, nCrc);
        const std::uint32_t nCount = PageWriter::Count(pPage);
        const std::uint32_t nSize = EntrySizeAt(nLevel);
        // The first entry not below this one.
        std::uint32_t nLow = 0;
        std::uint32_t nHigh = nCount;
        while (nLow < nHigh) {
            const std::uint32_t nMiddle = nLow + (nHigh - nLow) / 2;
            if (CompareEntry(EntryAt(pPage, nMiddle, nSize), m_nKeyLength, strEntry) < 0) {
                nLow = nMiddle + 1;
            } else {
                nHigh = nMiddle;
            }
        }
        if (nLevel == 0) {
            // For a leaf the position is where the entry is or would go; for a branch page it is
            // the child that was followed.
            m_path.push_back({nPage, nLow});
            return;
        }
        // The last child whose lowest entry is not above this one.
        std::uint32_t nChild = nLow;
        // With lowest entries 10, 20 and 30, a search for 25 stops at 30 and steps back to child
        // 1, one for 20 stays on child 1, and one for 40 runs off the end and steps back to child
        // 2.
        if (nChild == nCount ||
            CompareEntry(EntryAt(pPage, nChild, nSize), m_nKeyLength, strEntry) > 0) {
            // When even the first child's lowest entry is above this one, the first child is
            // taken; stepping back from 0 would wrap.
            nChild = nChild == 0 ? 0 : nChild - 1;
        }
        m_path.push_back({nPage, nChild});
        const std::uint8_t* pBranch = EntryAt(pPage, nChild, nSize);
        // A branch entry is the child's lowest entry (key and row number), then the child's page
        // number, then its CRC.
        nPage = Get32(pBranch + m_nLeafSize);
        nCrc = Get32(pBranch + m_nLeafSize + 4);
    }
}

void TreeUpdate::PutEntry(std::size_t nDepth, std::uint32_t nPos, const std::uint8_t* pEntry) {
    const std::uint32_t nLevel = LevelAt(nDepth);
    std::uint8_t* pPage = Changed(m_path[nDepth].nPage);
    // A full page hands the entry to Split, which calls back here one depth up, so a single
    // insertion can split pages all the way to the root.
    if (PageWriter::Count(pPage) == CapacityAt(nLevel)) {
        Split(nDepth, nPos, pEntry);
        return;
    }
    const std::uint32_t nSize = EntrySizeAt(nLevel);
    InsertGap(pPage, nPos, nSize);
    std::memcpy(EntryAt(pPage, nPos, nSize), pEntry, nSize);
}

void TreeUpdate::Split(std::size_t nDepth, std::uint32_t nPos, const std::uint8_t* pEntry) {
    const std::uint32_t nLevel = LevelAt(nDepth);
    const std::uint32_t nSize = EntrySizeAt(nLevel);
    const std::uint32_t nCapacity = CapacityAt(nLevel);
    // With a capacity of 5, the left page keeps 2 entries and the right one gets 3. A new entry
    // for position 2 goes to the end of the left page, one for position 4 to position 2 of the
    // right.
    const std::uint32_t nHalf = nCapacity / 2;
    const std::uint32_t nRight = NewPage(nLevel);
    std::uint8_t* pRight = Changed(nRight);
    std::uint8_t* pLeft = Changed(m_path[nDepth].nPage);
    const std::size_t nMoved = static_cast<std::size_t>(nCapacity - nHalf) * nSize;
    std::memcpy(EntryAt(pRight, 0, nSize), EntryAt(pLeft, nHalf, nSize), nMoved);
    PageWriter::SetCount(pRight, nCapacity - nHalf);
    std::memset(EntryAt(pLeft, nHalf, nSize), 0, nMoved);
    PageWriter::SetCount(pLeft, nHalf);
    // Position nHalf itself goes left, so the right page's first entry is always one that was
    // moved there and never the new one.
    std::uint8_t* pInto = nPos > nHalf ? pRight : pLeft;
    const std::uint32_t nAt = nPos > nHalf ? nPos - nHalf : nPos;
    InsertGap(pInto, nAt, nSize);
    std::memcpy(EntryAt(pInto, nAt, nSize), pEntry, nSize);
    // The root has no parent to take the new branch, so the tree gains a level instead.
    if (nDepth == 0) {
        GrowRoot(nLevel, nRight);
        return;
    }
    // The branch to the new page: its lowest entry, its number; the CRC comes with the seal.
    std::vector<std::uint8_t> branch(m_nBranchSize, 0);
    std::memcpy(branch.data(), EntryAt(pRight, 0, nSize), m_nLeafSize);
    Put32(branch.data() + m_nLeafSize, nRight);
    // One past the branch that was followed, so the new page stands right after the one it was
    // split from. The bytes of branch live until this call returns, however far up the splitting
    // goes.
    PutEntry(nDepth - 1, m_path[nDepth - 1].nPos + 1, branch.data());
}

void TreeUpdate::GrowRoot(std::uint32_t nLevel, std::uint32_t nRight) {
    const std::uint32_t nSize = EntrySizeAt(nLevel);
    const std::uint32_t nLeft = m_path[0].nPage;
    const std::uint32_t nRoot = NewPage(nLevel + 1);
    std::uint8_t* pRoot = Changed(nRoot);
    // Leaf and branch entries both begin with key and row number, so the same copy serves
    // whichever level is below the new root.
    std::memcpy(EntryAt(pRoot, 0, m_nBranchSize), EntryAt(Changed(nLeft), 0, nSize), m_nLeafSize);
    Put32(EntryAt(pRoot, 0, m_nBranchSize) + m_nLeafSize, nLeft);
    std::memcpy(EntryAt(pRoot, 1, m_nBranchSize), EntryAt(Changed(nRight), 0, nSize), m_nLeafSize);
    Put32(EntryAt(pRoot, 1, m_nBranchSize) + m_nLeafSize, nRight);
    PageWriter::SetCount(pRoot, 2);
    m_header.nRootPage = nRoot;
    // Levels count from 0 and the new root is at nLevel + 1: splitting a lone leaf at level 0
    // gives height 2. The CRCs in the new root stay zero until Seal, which fills them in because
    // both children are held.
    m_header.byHeight = static_cast<std::uint8_t>(nLevel + 2);
}

void TreeUpdate::Insert(const std::string& strEntry) {
    // Turns the string form, with the row number's highest byte first, into the page form that
    // Put32 writes. The entry should not be in the tree yet, as nothing here looks for an equal
    // one.
    std::vector<std::uint8_t> entry(m_nLeafSize);
    std::memcpy(entry.data(), strEntry.data(), m_nKeyLength);
    Put32(entry.data() + m_nKeyLength, Tag::EntryRecord(strEntry));
    // An empty tree has height 0 and no root page, so it gets an empty leaf as its root before
    // Descend can run.
    if (m_header.byHeight == 0) {
        m_header.nRootPage = NewPage(0);
        m_header.byHeight = 1;
    }
    Descend(strEntry);
    PutEntry(m_path.size() - 1, m_path.back().nPos, entry.data());
    ++m_header.nKeyCount;
}

bool TreeUpdate::Remove(const std::string& strEntry) {
    if (m_header.byHeight == 0) {
        return false;
    }
    Descend(strEntry);
    std::uint8_t* pLeaf = Changed(m_path.back().nPage);
    const std::uint32_t nPos = m_path.back().nPos;
    // Descend gives the place where the entry would be, which may be past the last one or hold
    // another entry; then nothing is removed and the header stays as it was.
    if (nPos >= PageWriter::Count(pLeaf) ||
        CompareEntry(EntryAt(pLeaf, nPos, m_nLeafSize), m_nKeyLength, strEntry) != 0) {
        return false;
    }
    CloseGap(pLeaf, nPos, m_nLeafSize);
    --m_header.nKeyCount;
    // Empty pages go first, because taking out their branches can leave the root with the single
    // child that ShrinkRoot looks for. If the tree became empty, the height is 0 and ShrinkRoot
    // does nothing.
    DropEmptyPages();
    ShrinkRoot();
    return true;
}

void TreeUpdate::DropEmptyPages() {
    // An empty page's place in the file stays until the next rewrite.
    std::size_t nDepth = m_path.size() - 1;
    // Pages are dropped only when wholly empty; sparse neighbours are not merged. Closing the
    // branch to an empty page can empty its parent in turn, so the loop climbs until a page still
    // has entries or the root itself is empty.
    while (PageWriter::Count(Changed(m_path[nDepth].nPage)) == 0) {
        if (nDepth == 0) {
            m_header.byHeight = 0;
            m_header.nRootPage = IndexHeader::kNoPage;
            m_header.nRootCrc = 0;
            return;
        }
        --nDepth;
        CloseGap(Changed(m_path[nDepth].nPage), m_path[nDepth].nPos, m_nBranchSize);
    }
}

void TreeUpdate::ShrinkRoot() {
    // Stops at height 1, since a root that is a leaf may well hold just one entry.
    while (m_header.byHeight > 1) {
        std::uint8_t* pRoot = Load(m_header.nRootPage, m_header.byHeight - 1u, m_header.nRootCrc);
        if (PageWriter::Count(pRoot) != 1) {
            break;
        }
        const std::uint8_t* pBranch = EntryAt(pRoot, 0, m_nBranchSize);
        m_header.nRootPage = Get32(pBranch + m_nLeafSize);
        // The child may not have been loaded yet. Its CRC from the branch goes with it to the
        // source if it is loaded later, and remains the right one if it never is.
        m_header.nRootCrc = Get32(pBranch + m_nLeafSize + 4);
        --m_header.byHeight;
    }
}

std::uint32_t TreeUpdate::SealFrom(std::uint32_t nPage, std::uint32_t nLevel,
                                   std::vector<std::uint32_t>& written) {
    std::uint8_t* pPage = Changed(nPage);
    if (nLevel > 0) {
        const std::uint32_t nCount = PageWriter::Count(pPage);
        for (std::uint32_t i = 0; i < nCount; ++i) {
            std::uint8_t* pBranch = EntryAt(pPage, i, m_nBranchSize);
            const std::uint32_t nChild = Get32(pBranch + m_nLeafSize);
            // Only children held in memory are sealed again; the others keep the CRC already in
            // their branch. Each child comes before its parent because its new CRC is part of the
            // bytes the parent's seal covers.
            if (Changed(nChild) != nullptr) {
                Put32(pBranch + m_nLeafSize + 4, SealFrom(nChild, nLevel - 1, written));
            }
        }
    }
    written.push_back(nPage);
    return PageWriter::Seal(pPage, nPage);
}

std::vector<std::uint32_t> TreeUpdate::Seal() {
    std::vector<std::uint32_t> written;
    // After ShrinkRoot the root can be a page that was never loaded: when one of two leaves
    // empties, the other becomes the root unread. Then nothing is written and nRootCrc stands as
    // taken from the branch. Pages cut off from the root are not reached, so they are not listed
    // either.
    if (m_header.byHeight > 0 && Changed(m_header.nRootPage) != nullptr) {
        m_header.nRootCrc = SealFrom(m_header.nRootPage, m_header.byHeight - 1u, written);
    }
    // SealFrom lists children before parents; sorting puts the page numbers in file order.
    std::sort(written.begin(), written.end());
    return written;
}

} // namespace zq::xbase
