#include "xbase/index.h"
#include "xbase/bytes.h"

#include "xbase/failure.h"
#include "xbase/file_io.h"
#include "xbase/page_writer.h"
#include "xbase/status.h"
#include "xbase/table.h"
#include "xbase/tag.h"

#include <algorithm>
#include <cstring>

namespace zq::xbase {

namespace {

// Enough for the paths of a few walks through a tree of a million keys.
constexpr std::size_t kCachePages = 24;
// Pending keys up to a quarter of the leaves (or a handful) go into the tree page by page;
// more rewrite the file, which then costs less than the pages they would touch.
constexpr std::uint32_t kUpdatesPerLeaf = 4;
constexpr std::size_t kFewUpdates = 16;
// Neighbouring leaves read at once by a rewrite.
constexpr std::size_t kPagesPerRead = 256;

// The entry at p (key, row number little-endian) in memory form (see Tag).
void Decode(const std::uint8_t* p, std::uint32_t nKeyLength, std::string& strOut) {
    strOut.assign(reinterpret_cast<const char*>(p), nKeyLength);
    Tag::AppendRecord(strOut, Get32(p + nKeyLength));
}

// Orders a file entry (key, row number little-endian) against one in memory form, as the
// memory forms of the two would compare, without building the first.
int CompareEntry(const std::uint8_t* pEntry, std::uint32_t nKeyLength,
                 const std::string& strEntry) {
    const int n = std::memcmp(pEntry, strEntry.data(), nKeyLength);
    if (n != 0) {
        return n;
    }
    const std::uint32_t nRecord = Get32(pEntry + nKeyLength);
    const std::uint32_t nOther = Tag::EntryRecord(strEntry);
    return nRecord < nOther ? -1 : (nRecord > nOther ? 1 : 0);
}

// Orders a file entry against any byte string as its memory form would compare with it.
int CompareWithTarget(const std::uint8_t* pEntry, std::uint32_t nKeyLength,
                      const std::string& strTarget) {
    const std::size_t nTarget = strTarget.size();
    const auto* pTarget = reinterpret_cast<const std::uint8_t*>(strTarget.data());
    const int n = std::memcmp(pEntry, pTarget, std::min<std::size_t>(nKeyLength, nTarget));
    if (n != 0 || nTarget <= nKeyLength) {
        return n != 0 ? n : (nTarget < nKeyLength + 4u ? 1 : 0);
    }
    const std::uint32_t nRecord = Get32(pEntry + nKeyLength);
    const std::uint8_t record[4] = {
        static_cast<std::uint8_t>(nRecord >> 24), static_cast<std::uint8_t>(nRecord >> 16),
        static_cast<std::uint8_t>(nRecord >> 8), static_cast<std::uint8_t>(nRecord)};
    const std::size_t nRest = std::min<std::size_t>(4, nTarget - nKeyLength);
    const int m = std::memcmp(record, pTarget + nKeyLength, nRest);
    if (m != 0) {
        return m;
    }
    return nTarget < nKeyLength + 4u ? 1 : (nTarget > nKeyLength + 4u ? -1 : 0);
}

// The first eight bytes of a key as a number, so that most comparisons of a sort stay in
// the sort array.
std::uint64_t Prefix(const std::uint8_t* pKey, std::uint32_t nKeyLength) {
    std::uint64_t n = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        n = (n << 8) | (i < nKeyLength ? pKey[i] : 0u);
    }
    return n;
}

bool SameDescriptor(const IndexHeader& header, const TagInfo& info) {
    return header.strTagName == info.strName && header.strExpression == info.strExpression &&
           header.strFilter == info.strFilter && header.bUnique == info.bUnique &&
           header.cOrder == (info.bDescending ? 'D' : 'A');
}

} // namespace

Index::Index(Table& table, std::string strPath) : m_table(table), m_strPath(std::move(strPath)) {}

Index::~Index() = default;

unsigned Index::ReadFlags() const {
    return platform::kModeRead | platform::kShareDenyWrite;
}

std::unique_ptr<Index> Index::Create(Table& table, const std::string& strPath, const TagInfo& info,
                                     int& nStatus) {
    std::unique_ptr<Index> pIndex(new Index(table, strPath));
    nStatus = Tag::Make(*pIndex, table, info, pIndex->m_pTag);
    if (nStatus != kXbSuccess) {
        return nullptr;
    }
    // The lock is taken before the file is emptied: a file in use elsewhere stays whole.
    nStatus = XbOpenFile(
        table.GetContext(), pIndex->m_file, strPath,
        platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive, kXbErrCreate);
    if (nStatus != kXbSuccess) {
        return nullptr;
    }
    pIndex->m_bWritable = true;
    pIndex->StartHeader(info);
    nStatus = table.Run([&]() {
        table.FlushRecord();
        pIndex->DoRebuild();
        return kXbSuccess;
    });
    return nStatus == kXbSuccess ? std::move(pIndex) : nullptr;
}

std::unique_ptr<Index> Index::Open(Table& table, const std::string& strPath,
                                   const TagInfo* pExpected, int& nStatus) {
    std::unique_ptr<Index> pIndex(new Index(table, strPath));
    nStatus = XbOpenFile(table.GetContext(), pIndex->m_file, strPath,
                         table.ReadOnly() ? pIndex->ReadFlags()
                                          : platform::kModeReadWrite | platform::kShareExclusive,
                         kXbErrOpen);
    if (nStatus != kXbSuccess) {
        return nullptr;
    }
    pIndex->m_bWritable = !table.ReadOnly();
    nStatus = table.Run([&]() {
        IndexHeader header;
        bool bSound = false;
        const std::uint64_t nLength = XbFileLength(pIndex->m_file);
        if (nLength >= IndexHeader::kSize) {
            std::uint8_t buffer[IndexHeader::kSize];
            bSound =
                XbReadAt(pIndex->m_file, 0, buffer, IndexHeader::kSize) && header.Decode(buffer);
        }
        TagInfo info;
        if (pExpected != nullptr) {
            info = *pExpected;
        } else if (bSound) {
            info.strName = header.strTagName;
            info.strExpression = header.strExpression;
            info.strFilter = header.strFilter;
            info.bUnique = header.bUnique;
            info.bDescending = header.cOrder != 'A';
        } else {
            // Nothing says what the file should hold.
            return static_cast<int>(kXbErrIndex);
        }
        const int nMade = Tag::Make(*pIndex, table, info, pIndex->m_pTag);
        if (nMade != kXbSuccess) {
            return nMade;
        }
        if (bSound && SameDescriptor(header, info) &&
            header.nKeyLength == pIndex->m_pTag->KeyLength() &&
            pIndex->MatchesTable(header, nLength)) {
            pIndex->m_header = header;
            pIndex->m_bTrusted = true;
            return static_cast<int>(kXbSuccess);
        }
        pIndex->StartHeader(info);
        table.FlushRecord();
        pIndex->DoRebuild();
        return static_cast<int>(kXbSuccess);
    });
    return nStatus == kXbSuccess ? std::move(pIndex) : nullptr;
}

bool Index::MatchesTable(const IndexHeader& header, std::uint64_t nLength) const {
    return header.byState == IndexHeader::kComplete && header.cOrder == 'A' &&
           header.nRowCount == m_table.RowCount() && header.nKeyCount <= header.nRowCount &&
           nLength == header.FileLength();
}

void Index::StartHeader(const TagInfo& info) {
    m_header = IndexHeader();
    m_header.nKeyLength = static_cast<std::uint16_t>(m_pTag->KeyLength());
    m_header.bUnique = info.bUnique;
    m_header.cOrder = 'A';
    m_header.strTagName = info.strName;
    m_header.strExpression = info.strExpression;
    m_header.strFilter = info.strFilter;
}

int Index::Close() {
    const int nStatus = m_table.Run([&]() {
        m_table.FlushRecord();
        CloseFile();
        return kXbSuccess;
    });
    m_file.Abort();
    Table& table = m_table;
    table.ForgetIndex(this); // this is gone now
    return nStatus;
}

int Index::Reindex() {
    return m_table.Run([&]() {
        m_table.FlushRecord();
        DoReindex();
        return kXbSuccess;
    });
}

int Index::Rebuild() {
    return m_table.Run([&]() {
        m_table.FlushRecord();
        DoRebuild();
        return kXbSuccess;
    });
}

void Index::CloseFile() {
    if (m_file.IsOpen() && !m_table.ReadOnly() && NeedsWrite()) {
        DoReindex();
    }
    try {
        m_file.Close();
    } catch (const platform::FileException& e) {
        throw Failure(XbStatusFromFileCause(e.m_cause, kXbErrClose));
    }
}

bool Index::NeedsWrite() const {
    return !m_bTrusted || m_pTag->PendingCount() > 0 || m_header.nRowCount != m_table.RowCount();
}

void Index::DoReindex() {
    if (!m_bTrusted) {
        DoRebuild();
        return;
    }
    if (m_pTag->PendingCount() > 0) {
        try {
            DoMerge(nullptr);
        } catch (const Failure& e) {
            if (e.m_pDamagedIndex != this) {
                throw;
            }
            DoRebuild();
        }
        return;
    }
    if (m_header.nRowCount > m_table.RowCount()) {
        // Rows went: their numbers no longer hold.
        DoRebuild();
    } else if (m_header.nRowCount < m_table.RowCount()) {
        // Rows came that the filter keeps out: the entries stand, the count changes.
        MakeWritable();
        IndexHeader header = m_header;
        header.nRowCount = m_table.RowCount();
        StoreHeader(header);
        m_header = header;
        RestoreSharing();
    }
}

void Index::DoRebuild() {
    MakeWritable();
    m_bTrusted = false;
    DropCache();
    const std::uint32_t nKeyLength = m_pTag->KeyLength();
    struct SItem {
        std::uint64_t nPrefix;
        std::uint32_t nIndex;
    };
    std::vector<std::uint8_t> keys;
    std::vector<std::uint32_t> records;
    std::vector<SItem> items;
    m_table.ScanRows([&](const char* pRow, std::uint32_t nRecord) {
        if (!m_pTag->Accepts(pRow)) {
            return;
        }
        const std::size_t nAt = keys.size();
        keys.resize(nAt + nKeyLength);
        m_pTag->m_expression.Evaluate(pRow, reinterpret_cast<char*>(keys.data() + nAt));
        items.push_back(
            {Prefix(keys.data() + nAt, nKeyLength), static_cast<std::uint32_t>(records.size())});
        records.push_back(nRecord);
    });
    const std::uint8_t* pKeys = keys.data();
    std::sort(items.begin(), items.end(), [&](const SItem& a, const SItem& b) {
        if (a.nPrefix != b.nPrefix) {
            return a.nPrefix < b.nPrefix;
        }
        if (nKeyLength > 8) {
            const int n = std::memcmp(pKeys + static_cast<std::size_t>(a.nIndex) * nKeyLength + 8,
                                      pKeys + static_cast<std::size_t>(b.nIndex) * nKeyLength + 8,
                                      nKeyLength - 8);
            if (n != 0) {
                return n < 0;
            }
        }
        return a.nIndex < b.nIndex; // rows were met in row-number order
    });

    IndexHeader header = m_header;
    header.byState = IndexHeader::kBeingWritten;
    header.nRowCount = m_table.RowCount();
    StoreHeader(header);
    PageWriter writer(m_file, header);
    const std::uint8_t* pPrevious = nullptr;
    for (const SItem& item : items) {
        const std::uint8_t* pKey = pKeys + static_cast<std::size_t>(item.nIndex) * nKeyLength;
        // A unique tag keeps the first row of a key.
        if (header.bUnique && pPrevious != nullptr &&
            std::memcmp(pPrevious, pKey, nKeyLength) == 0) {
            continue;
        }
        writer.Put(pKey, records[item.nIndex]);
        pPrevious = pKey;
    }
    writer.Finish(header);
    FinishWrite(header);
}

void Index::FinishWrite(IndexHeader& header) {
    header.byState = IndexHeader::kComplete;
    XbSetFileLength(m_file, header.FileLength());
    StoreHeader(header);
    // On the disk before the session's close clears the status file: a stale file of the same
    // row count and length would be trusted again.
    XbFlushFile(m_file);
    DropCache();
    m_header = header;
    m_pTag->ClearPending();
    m_bTrusted = true;
    RestoreSharing();
}

void Index::DoMerge(const std::vector<std::uint32_t>* pRenumber) {
    const std::uint32_t nLeaves = m_header.nKeyCount / m_header.EntriesPerPage() + 1;
    if (pRenumber != nullptr || m_pTag->HasDeletedRows() ||
        (m_pTag->PendingCount() > kFewUpdates &&
         m_pTag->PendingCount() * kUpdatesPerLeaf > nLeaves)) {
        DoFullMerge(pRenumber);
    } else {
        DoUpdate();
    }
}

void Index::DoFullMerge(const std::vector<std::uint32_t>* pRenumber) {
    MakeWritable();
    const std::uint32_t nKeyLength = m_header.nKeyLength;
    const std::uint32_t nEntrySize = m_header.EntrySize();
    // The old entries, leaf by leaf: the pages are rewritten from the first one on, and the
    // leaves of a tree that grew in place lie anywhere in the file. The branches give the
    // leaves in order; runs of neighbouring leaves are read in large blocks.
    struct SLeaf {
        std::uint32_t nPage;
        std::uint32_t nCrc;
    };
    std::vector<SLeaf> leaves;
    std::function<void(std::uint32_t, std::uint32_t, std::uint32_t)> collect =
        [&](std::uint32_t nPage, std::uint32_t nLevel, std::uint32_t nCrc) {
            if (nLevel == 0) {
                leaves.push_back({nPage, nCrc});
                return;
            }
            // Copied out: the page may leave the cache while its children are read.
            const std::uint8_t* pPage = Page(nPage, nLevel, nCrc);
            const std::uint32_t nCount = PageWriter::Count(pPage);
            std::vector<SLeaf> children(nCount);
            for (std::uint32_t i = 0; i < nCount; ++i) {
                const std::uint8_t* pBranch =
                    pPage + IndexHeader::kPageHead +
                    static_cast<std::size_t>(i) * m_header.BranchEntrySize();
                children[i] = {Get32(pBranch + nEntrySize), Get32(pBranch + nEntrySize + 4)};
            }
            for (const SLeaf& child : children) {
                collect(child.nPage, nLevel - 1, child.nCrc);
            }
        };
    if (!m_bTrusted) {
        Damaged();
    }
    if (m_header.byHeight > 0) {
        collect(m_header.nRootPage, m_header.byHeight - 1u, m_header.nRootCrc);
    }
    std::vector<std::uint8_t> old;
    old.reserve(static_cast<std::size_t>(m_header.nKeyCount) * nEntrySize);
    std::vector<std::uint8_t> run;
    for (std::size_t i = 0; i < leaves.size();) {
        std::size_t j = i + 1;
        while (j < leaves.size() && j - i < kPagesPerRead &&
               leaves[j].nPage == leaves[j - 1].nPage + 1) {
            ++j;
        }
        run.resize((j - i) * IndexHeader::kPageSize);
        if (leaves[j - 1].nPage >= m_header.nPageCount ||
            !XbReadAt(m_file, m_header.PageOffset(leaves[i].nPage), run.data(),
                      static_cast<std::uint32_t>(run.size()))) {
            Damaged();
        }
        for (std::size_t k = i; k < j; ++k) {
            const std::uint8_t* pLeaf = run.data() + (k - i) * IndexHeader::kPageSize;
            CheckPage(pLeaf, leaves[k].nPage, 0, leaves[k].nCrc);
            old.insert(old.end(), pLeaf + IndexHeader::kPageHead,
                       pLeaf + IndexHeader::kPageHead +
                           static_cast<std::size_t>(PageWriter::Count(pLeaf)) * nEntrySize);
        }
        i = j;
    }
    if (old.size() != static_cast<std::size_t>(m_header.nKeyCount) * nEntrySize) {
        Damaged();
    }
    IndexHeader header = m_header;
    header.byState = IndexHeader::kBeingWritten;
    header.nRowCount = m_table.RowCount();
    DropCache();
    m_bTrusted = false;
    StoreHeader(header);

    PageWriter writer(m_file, header);
    auto emit = [&](const std::uint8_t* pKey, std::uint32_t nRecord) {
        if (pRenumber != nullptr) {
            nRecord = nRecord < pRenumber->size() ? (*pRenumber)[nRecord] : 0;
            if (nRecord == 0) {
                return;
            }
        }
        writer.Put(pKey, nRecord);
    };
    // The old entries are compared where they lie; only the pending ones are strings.
    auto itAdded = m_pTag->m_added.begin();
    auto itRemoved = m_pTag->m_removed.begin();
    std::size_t nHead = 0;
    for (;;) {
        const bool bOld = nHead < old.size();
        if (bOld) {
            const std::uint8_t* pOld = old.data() + nHead;
            if (m_pTag->IsDeletedRow(Get32(pOld + nKeyLength))) {
                nHead += nEntrySize;
                continue;
            }
            int nRemoved = 1;
            while (itRemoved != m_pTag->m_removed.end() &&
                   (nRemoved = CompareEntry(pOld, nKeyLength, *itRemoved)) > 0) {
                ++itRemoved;
            }
            if (itRemoved != m_pTag->m_removed.end() && nRemoved == 0) {
                ++itRemoved;
                nHead += nEntrySize;
                continue;
            }
        }
        const bool bAdded = itAdded != m_pTag->m_added.end();
        if (!bOld && !bAdded) {
            break;
        }
        if (bOld && (!bAdded || CompareEntry(old.data() + nHead, nKeyLength, *itAdded) < 0)) {
            const std::uint8_t* pOld = old.data() + nHead;
            emit(pOld, Get32(pOld + nKeyLength));
            nHead += nEntrySize;
        } else {
            emit(reinterpret_cast<const std::uint8_t*>(itAdded->data()),
                 Tag::EntryRecord(*itAdded));
            ++itAdded;
        }
    }
    std::vector<std::uint8_t>().swap(old);
    writer.Finish(header);
    FinishWrite(header);
}

namespace {

// The pages that an update changes, held until they are written together.
class CDirtyPages {
public:
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_pages;
    std::uint8_t* Find(std::uint32_t nPage) {
        const auto it = m_pages.find(nPage);
        return it == m_pages.end() ? nullptr : it->second.data();
    }
    std::uint8_t* Add(std::uint32_t nPage, const std::uint8_t* pFrom, std::uint32_t nLevel) {
        std::vector<std::uint8_t>& page = m_pages[nPage];
        if (pFrom != nullptr) {
            page.assign(pFrom, pFrom + IndexHeader::kPageSize);
        } else {
            page.assign(IndexHeader::kPageSize, 0);
            page[2] = static_cast<std::uint8_t>(nLevel);
        }
        return page.data();
    }
};

std::uint8_t* EntryAt(std::uint8_t* pPage, std::uint32_t i, std::uint32_t nSize) {
    return pPage + IndexHeader::kPageHead + static_cast<std::size_t>(i) * nSize;
}

// Opens a gap for one entry at i, or closes the one at i.
void InsertGap(std::uint8_t* pPage, std::uint32_t i, std::uint32_t nSize) {
    const std::uint32_t nCount = PageWriter::Count(pPage);
    std::memmove(EntryAt(pPage, i + 1, nSize), EntryAt(pPage, i, nSize),
                 static_cast<std::size_t>(nCount - i) * nSize);
    PageWriter::SetCount(pPage, nCount + 1);
}
void CloseGap(std::uint8_t* pPage, std::uint32_t i, std::uint32_t nSize) {
    const std::uint32_t nCount = PageWriter::Count(pPage);
    std::memmove(EntryAt(pPage, i, nSize), EntryAt(pPage, i + 1, nSize),
                 static_cast<std::size_t>(nCount - i - 1) * nSize);
    std::memset(EntryAt(pPage, nCount - 1, nSize), 0, nSize);
    PageWriter::SetCount(pPage, nCount - 1);
}

} // namespace

void Index::DoUpdate() {
    MakeWritable();
    IndexHeader header = m_header;
    const std::uint32_t nKeyLength = header.nKeyLength;
    const std::uint32_t nLeafSize = header.EntrySize();
    const std::uint32_t nBranchSize = header.BranchEntrySize();
    CDirtyPages dirty;
    struct SStep {
        std::uint32_t nPage;
        std::uint32_t nPos;
    };
    std::vector<SStep> path;

    auto load = [&](std::uint32_t nPage, std::uint32_t nLevel, std::uint32_t nCrc) {
        std::uint8_t* p = dirty.Find(nPage);
        return p != nullptr ? p : dirty.Add(nPage, Page(nPage, nLevel, nCrc), nLevel);
    };
    auto newPage = [&](std::uint32_t nLevel) {
        const std::uint32_t nPage = header.nPageCount++;
        dirty.Add(nPage, nullptr, nLevel);
        return nPage;
    };
    // The path to the leaf where the entry belongs; the leaf's place is the first entry not
    // below it.
    auto descend = [&](const std::string& strEntry) {
        path.clear();
        std::uint32_t nPage = header.nRootPage;
        std::uint32_t nCrc = header.nRootCrc;
        for (std::uint32_t nLevel = header.byHeight - 1u;; --nLevel) {
            std::uint8_t* pPage = load(nPage, nLevel, nCrc);
            const std::uint32_t nCount = PageWriter::Count(pPage);
            const std::uint32_t nSize = nLevel == 0 ? nLeafSize : nBranchSize;
            std::uint32_t nLow = 0;
            std::uint32_t nHigh = nCount;
            while (nLow < nHigh) {
                const std::uint32_t nMiddle = nLow + (nHigh - nLow) / 2;
                if (CompareEntry(EntryAt(pPage, nMiddle, nSize), nKeyLength, strEntry) < 0) {
                    nLow = nMiddle + 1;
                } else {
                    nHigh = nMiddle;
                }
            }
            if (nLevel == 0) {
                path.push_back({nPage, nLow});
                return;
            }
            // The last child whose lowest entry is not above this one.
            std::uint32_t nChild = nLow;
            if (nChild == nCount ||
                CompareEntry(EntryAt(pPage, nChild, nSize), nKeyLength, strEntry) > 0) {
                nChild = nChild == 0 ? 0 : nChild - 1;
            }
            path.push_back({nPage, nChild});
            const std::uint8_t* pBranch = EntryAt(pPage, nChild, nSize);
            nPage = Get32(pBranch + nLeafSize);
            nCrc = Get32(pBranch + nLeafSize + 4);
        }
    };
    // The root of level nLevel has split: a new root above it and its new right half nRight,
    // whose lowest entry is pRightFirst.
    auto growRoot = [&](std::uint32_t nLevel, std::uint32_t nEntrySize,
                        const std::uint8_t* pRightFirst, std::uint32_t nRight) {
        const std::uint32_t nLeft = path[0].nPage;
        const std::uint32_t nRoot = newPage(nLevel + 1);
        std::uint8_t* pRoot = dirty.Find(nRoot);
        std::uint8_t* pLeft = dirty.Find(nLeft);
        std::memcpy(EntryAt(pRoot, 0, nBranchSize), EntryAt(pLeft, 0, nEntrySize), nLeafSize);
        Put32(EntryAt(pRoot, 0, nBranchSize) + nLeafSize, nLeft);
        std::memcpy(EntryAt(pRoot, 1, nBranchSize), pRightFirst, nLeafSize);
        Put32(EntryAt(pRoot, 1, nBranchSize) + nLeafSize, nRight);
        PageWriter::SetCount(pRoot, 2);
        header.nRootPage = nRoot;
        header.byHeight = static_cast<std::uint8_t>(nLevel + 2);
    };
    // Puts the branch (lowest entry, page) at place i of the page at depth d, splitting full
    // pages up the path.
    std::function<void(std::size_t, std::uint32_t, const std::uint8_t*, std::uint32_t)>
        insertBranch = [&](std::size_t nDepth, std::uint32_t nPos, const std::uint8_t* pFirst,
                           std::uint32_t nChild) {
            const std::uint32_t nLevel = header.byHeight - 1u - static_cast<std::uint32_t>(nDepth);
            std::uint8_t* pPage = dirty.Find(path[nDepth].nPage);
            if (PageWriter::Count(pPage) == header.BranchesPerPage()) {
                std::uint32_t nNew = 0;
                std::uint8_t* pRight = nullptr;
                std::vector<std::uint8_t> first;
                const std::uint32_t nHalf = header.BranchesPerPage() / 2;
                nNew = newPage(nLevel);
                pRight = dirty.Find(nNew);
                pPage = dirty.Find(path[nDepth].nPage);
                std::memcpy(EntryAt(pRight, 0, nBranchSize), EntryAt(pPage, nHalf, nBranchSize),
                            static_cast<std::size_t>(header.BranchesPerPage() - nHalf) *
                                nBranchSize);
                PageWriter::SetCount(pRight, header.BranchesPerPage() - nHalf);
                std::memset(EntryAt(pPage, nHalf, nBranchSize), 0,
                            static_cast<std::size_t>(header.BranchesPerPage() - nHalf) *
                                nBranchSize);
                PageWriter::SetCount(pPage, nHalf);
                std::uint8_t* pInto = nPos > nHalf ? pRight : pPage;
                const std::uint32_t nAt = nPos > nHalf ? nPos - nHalf : nPos;
                InsertGap(pInto, nAt, nBranchSize);
                std::uint8_t* pEntry = EntryAt(pInto, nAt, nBranchSize);
                std::memcpy(pEntry, pFirst, nLeafSize);
                Put32(pEntry + nLeafSize, nChild);
                Put32(pEntry + nLeafSize + 4, 0);
                first.assign(EntryAt(pRight, 0, nBranchSize),
                             EntryAt(pRight, 0, nBranchSize) + nLeafSize);
                if (nDepth == 0) {
                    growRoot(nLevel, nBranchSize, first.data(), nNew);
                    return;
                }
                insertBranch(nDepth - 1, path[nDepth - 1].nPos + 1, first.data(), nNew);
                return;
            }
            InsertGap(pPage, nPos, nBranchSize);
            std::uint8_t* pEntry = EntryAt(pPage, nPos, nBranchSize);
            std::memcpy(pEntry, pFirst, nLeafSize);
            Put32(pEntry + nLeafSize, nChild);
            Put32(pEntry + nLeafSize + 4, 0);
        };

    auto insert = [&](const std::string& strEntry) {
        std::uint8_t entry[256 + 4];
        std::memcpy(entry, strEntry.data(), nKeyLength);
        Put32(entry + nKeyLength, Tag::EntryRecord(strEntry));
        if (header.byHeight == 0) {
            header.nRootPage = newPage(0);
            header.byHeight = 1;
        }
        descend(strEntry);
        std::uint8_t* pLeaf = dirty.Find(path.back().nPage);
        std::uint32_t nPos = path.back().nPos;
        const std::uint32_t nCapacity = header.EntriesPerPage();
        if (PageWriter::Count(pLeaf) == nCapacity) {
            const std::uint32_t nHalf = nCapacity / 2;
            const std::uint32_t nNew = newPage(0);
            std::uint8_t* pRight = dirty.Find(nNew);
            pLeaf = dirty.Find(path.back().nPage);
            std::memcpy(EntryAt(pRight, 0, nLeafSize), EntryAt(pLeaf, nHalf, nLeafSize),
                        static_cast<std::size_t>(nCapacity - nHalf) * nLeafSize);
            PageWriter::SetCount(pRight, nCapacity - nHalf);
            std::memset(EntryAt(pLeaf, nHalf, nLeafSize), 0,
                        static_cast<std::size_t>(nCapacity - nHalf) * nLeafSize);
            PageWriter::SetCount(pLeaf, nHalf);
            std::uint8_t* pInto = nPos > nHalf ? pRight : pLeaf;
            const std::uint32_t nAt = nPos > nHalf ? nPos - nHalf : nPos;
            InsertGap(pInto, nAt, nLeafSize);
            std::memcpy(EntryAt(pInto, nAt, nLeafSize), entry, nLeafSize);
            std::vector<std::uint8_t> first(EntryAt(pRight, 0, nLeafSize),
                                            EntryAt(pRight, 0, nLeafSize) + nLeafSize);
            if (path.size() == 1) {
                growRoot(0, nLeafSize, first.data(), nNew);
            } else {
                insertBranch(path.size() - 2, path[path.size() - 2].nPos + 1, first.data(), nNew);
            }
        } else {
            InsertGap(pLeaf, nPos, nLeafSize);
            std::memcpy(EntryAt(pLeaf, nPos, nLeafSize), entry, nLeafSize);
        }
        ++header.nKeyCount;
    };

    auto remove = [&](const std::string& strEntry) {
        if (header.byHeight == 0) {
            Damaged();
        }
        descend(strEntry);
        std::uint8_t* pLeaf = dirty.Find(path.back().nPage);
        const std::uint32_t nPos = path.back().nPos;
        if (nPos >= PageWriter::Count(pLeaf) ||
            CompareEntry(EntryAt(pLeaf, nPos, nLeafSize), nKeyLength, strEntry) != 0) {
            // The file lacks an entry that it held when the change was made.
            Damaged();
        }
        CloseGap(pLeaf, nPos, nLeafSize);
        --header.nKeyCount;
        // An empty page leaves the tree; its place in the file stays until the next rewrite.
        std::size_t nDepth = path.size() - 1;
        while (PageWriter::Count(dirty.Find(path[nDepth].nPage)) == 0) {
            if (nDepth == 0) {
                header.byHeight = 0;
                header.nRootPage = IndexHeader::kNoPage;
                header.nRootCrc = 0;
                return;
            }
            --nDepth;
            CloseGap(dirty.Find(path[nDepth].nPage), path[nDepth].nPos, nBranchSize);
        }
        // A root of one child gives way to it.
        while (header.byHeight > 1) {
            std::uint8_t* pRoot = load(header.nRootPage, header.byHeight - 1u, header.nRootCrc);
            if (PageWriter::Count(pRoot) != 1) {
                break;
            }
            const std::uint8_t* pBranch = EntryAt(pRoot, 0, nBranchSize);
            header.nRootPage = Get32(pBranch + nLeafSize);
            header.nRootCrc = Get32(pBranch + nLeafSize + 4);
            --header.byHeight;
        }
    };

    for (const std::string& strEntry : m_pTag->m_removed) {
        remove(strEntry);
    }
    for (const std::string& strEntry : m_pTag->m_added) {
        insert(strEntry);
    }

    // Sealed from the leaves up: a parent holds the CRC of each child.
    std::vector<std::uint32_t> written;
    std::function<std::uint32_t(std::uint32_t, std::uint32_t)> seal = [&](std::uint32_t nPage,
                                                                          std::uint32_t nLevel) {
        std::uint8_t* pPage = dirty.Find(nPage);
        if (nLevel > 0) {
            const std::uint32_t nCount = PageWriter::Count(pPage);
            for (std::uint32_t i = 0; i < nCount; ++i) {
                std::uint8_t* pBranch = EntryAt(pPage, i, nBranchSize);
                const std::uint32_t nChild = Get32(pBranch + nLeafSize);
                if (dirty.Find(nChild) != nullptr) {
                    Put32(pBranch + nLeafSize + 4, seal(nChild, nLevel - 1));
                }
            }
        }
        written.push_back(nPage);
        return PageWriter::Seal(pPage, nPage);
    };
    if (header.byHeight > 0 && dirty.Find(header.nRootPage) != nullptr) {
        header.nRootCrc = seal(header.nRootPage, header.byHeight - 1u);
    }
    std::sort(written.begin(), written.end());

    IndexHeader writing = m_header;
    writing.byState = IndexHeader::kBeingWritten;
    DropCache();
    m_bTrusted = false;
    StoreHeader(writing);
    for (const std::uint32_t nPage : written) {
        XbWriteAt(m_file, header.PageOffset(nPage), dirty.Find(nPage), IndexHeader::kPageSize);
    }
    header.nRowCount = m_table.RowCount();
    FinishWrite(header);
}

void Index::StoreHeader(const IndexHeader& header) {
    std::uint8_t buffer[IndexHeader::kSize];
    header.Encode(buffer);
    XbWriteAt(m_file, 0, buffer, IndexHeader::kSize);
}

void Index::MakeWritable() {
    if (m_bWritable) {
        return;
    }
    // A reader rebuilding a damaged file needs it alone for that time.
    m_file.Abort();
    const int nStatus =
        XbOpenFile(m_table.GetContext(), m_file, m_strPath,
                   platform::kModeReadWrite | platform::kShareExclusive, kXbErrOpen);
    if (nStatus != kXbSuccess) {
        XbOpenFile(m_table.GetContext(), m_file, m_strPath, ReadFlags(), kXbErrOpen);
        throw Failure(nStatus);
    }
    m_bWritable = true;
}

void Index::RestoreSharing() {
    if (!m_bWritable || !m_table.ReadOnly()) {
        return;
    }
    try {
        m_file.Close();
    } catch (const platform::FileException& e) {
        throw Failure(XbStatusFromFileCause(e.m_cause, kXbErrClose));
    }
    m_bWritable = false;
    const int nStatus =
        XbOpenFile(m_table.GetContext(), m_file, m_strPath, ReadFlags(), kXbErrOpen);
    if (nStatus != kXbSuccess) {
        throw Failure(nStatus);
    }
}

bool Index::FileFirstFrom(const std::string& strTarget,
                          const std::function<bool(const std::string&)>& skip,
                          std::string& strOut) {
    for (bool bOn = SeekPath(strTarget); bOn; bOn = Advance()) {
        CurrentEntry(strOut);
        if (!skip(strOut)) {
            return true;
        }
    }
    return false;
}

bool Index::FileLastBefore(const std::string& strTarget,
                           const std::function<bool(const std::string&)>& skip,
                           std::string& strOut) {
    bool bOn = SeekPath(strTarget) ? Retreat() : SeekLast();
    for (; bOn; bOn = Retreat()) {
        CurrentEntry(strOut);
        if (!skip(strOut)) {
            return true;
        }
    }
    return false;
}

const std::uint8_t* Index::FramePage(std::size_t nDepth) {
    const SFrame& frame = m_path[nDepth];
    return Page(frame.nPage, m_header.byHeight - 1u - static_cast<std::uint32_t>(nDepth),
                frame.nCrc);
}

void Index::Descend(bool bLeftmost) {
    while (m_path.size() < m_header.byHeight) {
        const std::uint8_t* pPage = FramePage(m_path.size() - 1);
        const std::uint8_t* pBranch =
            pPage + IndexHeader::kPageHead +
            static_cast<std::size_t>(m_path.back().nPos) * m_header.BranchEntrySize();
        SFrame frame{Get32(pBranch + m_header.EntrySize()),
                     Get32(pBranch + m_header.EntrySize() + 4), 0};
        m_path.push_back(frame);
        if (!bLeftmost) {
            m_path.back().nPos = PageWriter::Count(FramePage(m_path.size() - 1)) - 1;
        }
    }
}

bool Index::SeekPath(const std::string& strTarget) {
    m_path.clear();
    if (!m_bTrusted) {
        Damaged();
    }
    if (m_header.byHeight == 0) {
        return false;
    }
    const std::uint32_t nKeyLength = m_header.nKeyLength;
    m_path.push_back({m_header.nRootPage, m_header.nRootCrc, 0});
    for (;;) {
        const std::size_t nDepth = m_path.size() - 1;
        const bool bLeaf = nDepth + 1 == m_header.byHeight;
        const std::uint8_t* pPage = FramePage(nDepth);
        const std::uint32_t nCount = PageWriter::Count(pPage);
        const std::uint32_t nSize = bLeaf ? m_header.EntrySize() : m_header.BranchEntrySize();
        std::uint32_t nLow = 0;
        std::uint32_t nHigh = nCount;
        while (nLow < nHigh) {
            const std::uint32_t nMiddle = nLow + (nHigh - nLow) / 2;
            if (CompareWithTarget(pPage + IndexHeader::kPageHead +
                                      static_cast<std::size_t>(nMiddle) * nSize,
                                  nKeyLength, strTarget) < 0) {
                nLow = nMiddle + 1;
            } else {
                nHigh = nMiddle;
            }
        }
        if (bLeaf) {
            m_path.back().nPos = nLow;
            if (nLow < nCount) {
                return true;
            }
            m_path.back().nPos = nCount - 1;
            return Advance();
        }
        // The last child whose lowest entry is below the target: entries equal to it may
        // end the child before.
        m_path.back().nPos = nLow == 0 ? 0 : nLow - 1;
        const std::uint8_t* pBranch =
            pPage + IndexHeader::kPageHead + static_cast<std::size_t>(m_path.back().nPos) * nSize;
        m_path.push_back(
            {Get32(pBranch + m_header.EntrySize()), Get32(pBranch + m_header.EntrySize() + 4), 0});
    }
}

bool Index::SeekLast() {
    m_path.clear();
    if (!m_bTrusted) {
        Damaged();
    }
    if (m_header.byHeight == 0) {
        return false;
    }
    m_path.push_back({m_header.nRootPage, m_header.nRootCrc, 0});
    m_path.back().nPos = PageWriter::Count(FramePage(0)) - 1;
    Descend(false);
    return true;
}

bool Index::Advance() {
    while (!m_path.empty()) {
        SFrame& frame = m_path.back();
        if (frame.nPos + 1 < PageWriter::Count(FramePage(m_path.size() - 1))) {
            ++m_path.back().nPos;
            Descend(true);
            return true;
        }
        m_path.pop_back();
    }
    return false;
}

bool Index::Retreat() {
    while (!m_path.empty()) {
        if (m_path.back().nPos > 0) {
            --m_path.back().nPos;
            Descend(false);
            return true;
        }
        m_path.pop_back();
    }
    return false;
}

void Index::CurrentEntry(std::string& strOut) {
    const std::uint8_t* pLeaf = FramePage(m_path.size() - 1);
    Decode(pLeaf + IndexHeader::kPageHead +
               static_cast<std::size_t>(m_path.back().nPos) * m_header.EntrySize(),
           m_header.nKeyLength, strOut);
}

const std::uint8_t* Index::Page(std::uint32_t nPage, std::uint32_t nLevel, std::uint32_t nCrc) {
    if (!m_bTrusted || nPage >= m_header.nPageCount) {
        Damaged();
    }
    ++m_nUseClock;
    SCachedPage* pVictim = nullptr;
    for (SCachedPage& cached : m_cache) {
        if (cached.nPage == nPage) {
            cached.nLastUse = m_nUseClock;
            return cached.data.data();
        }
        if (pVictim == nullptr || cached.nLastUse < pVictim->nLastUse) {
            pVictim = &cached;
        }
    }
    if (m_cache.size() < kCachePages) {
        m_cache.emplace_back();
        pVictim = &m_cache.back();
        pVictim->data.resize(IndexHeader::kPageSize);
    }
    // Not found until it is sound.
    pVictim->nLastUse = 0;
    pVictim->nPage = static_cast<std::uint32_t>(-1);
    if (!XbReadAt(m_file, m_header.PageOffset(nPage), pVictim->data.data(),
                  IndexHeader::kPageSize)) {
        Damaged();
    }
    CheckPage(pVictim->data.data(), nPage, nLevel, nCrc);
    pVictim->nPage = nPage;
    pVictim->nLastUse = m_nUseClock;
    return pVictim->data.data();
}

void Index::CheckPage(const std::uint8_t* pPage, std::uint32_t nPage, std::uint32_t nLevel,
                      std::uint32_t nCrc) {
    const std::uint32_t nCount = PageWriter::Count(pPage);
    const bool bLeaf = nLevel == 0;
    if (!PageWriter::IsSealed(pPage, nPage, nCrc) || PageWriter::Level(pPage) != nLevel ||
        pPage[3] != 0 || nCount == 0 ||
        nCount > (bLeaf ? m_header.EntriesPerPage() : m_header.BranchesPerPage())) {
        Damaged();
    }
    const std::uint32_t nKeyLength = m_header.nKeyLength;
    const std::uint32_t nSize = bLeaf ? m_header.EntrySize() : m_header.BranchEntrySize();
    const std::uint8_t* pPrevious = nullptr;
    for (std::uint32_t i = 0; i < nCount; ++i) {
        const std::uint8_t* pEntry =
            pPage + IndexHeader::kPageHead + static_cast<std::size_t>(i) * nSize;
        const std::uint32_t nRecord = Get32(pEntry + nKeyLength);
        if (nRecord == 0 || nRecord > m_header.nRowCount ||
            (!bLeaf && Get32(pEntry + nKeyLength + 4) >= m_header.nPageCount)) {
            Damaged();
        }
        if (pPrevious != nullptr) {
            const int n = std::memcmp(pPrevious, pEntry, nKeyLength);
            if (n > 0 || (n == 0 && ((bLeaf && m_header.bUnique) ||
                                     Get32(pPrevious + nKeyLength) >= nRecord))) {
                Damaged();
            }
        }
        pPrevious = pEntry;
    }
}

void Index::Damaged() {
    m_bTrusted = false;
    DropCache();
    m_path.clear();
    throw Failure(kXbErrIndex, this);
}

void Index::DropCache() {
    m_cache.clear();
    m_path.clear();
}

} // namespace zq::xbase
