/*
 * Keeps a tree of pages, sorted by key and row number, in step with its table. Changes wait in the
 * tag until a reindex or close puts them into the file by changing single pages, merging all
 * leaves or rebuilding from the rows. Those paths mark the header as being written, write pages,
 * and end in FinishWrite. Searches keep a path of frames from root to leaf and fetch pages through
 * a small checked cache. m_bTrusted says whether the file may be read; damage clears it and throws
 * a Failure naming this index.
 */
#include "xbase/index.h"
#include "xbase/bytes.h"
#include "xbase/context.h"

#include "xbase/entry_sorter.h"
#include "xbase/failure.h"
#include "xbase/file_io.h"
#include "xbase/leaf_stream.h"
#include "xbase/page_writer.h"
#include "xbase/row_renumbering.h"
#include "xbase/scratch_file.h"
#include "xbase/status.h"
#include "xbase/table.h"
#include "xbase/tag.h"
#include "xbase/tree_update.h"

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

// The entry at p (key, row number little-endian) in memory form (see Tag).
void Decode(const std::uint8_t* p, std::uint32_t nKeyLength, std::string& strOut) {
    strOut.assign(reinterpret_cast<const char*>(p), nKeyLength);
    Tag::AppendRecord(strOut, Get32(p + nKeyLength));
}

// Orders a file entry against any byte string as its memory form would compare with it.
int CompareWithTarget(const std::uint8_t* pEntry, std::uint32_t nKeyLength,
                      const std::string& strTarget) {
    // The target need not be a whole entry: it may stop inside the key or the row number, or run
    // past both.
    const std::size_t nTarget = strTarget.size();
    const auto* pTarget = reinterpret_cast<const std::uint8_t*>(strTarget.data());
    const int n = std::memcmp(pEntry, pTarget, std::min<std::size_t>(nKeyLength, nTarget));
    if (n != 0 || nTarget <= nKeyLength) {
        // A matching target no longer than the key is a beginning of the entry, which then counts
        // as above it. With 3-byte keys, ABC of row 7 against AB gives 1, so a seek for AB stops
        // at the first key that starts with it.
        return n != 0 ? n : (nTarget < nKeyLength + 4u ? 1 : 0);
    }
    const std::uint32_t nRecord = Get32(pEntry + nKeyLength);
    // Most significant byte first, so that memcmp follows the numbers: row 255 is 00 00 00 FF,
    // below row 256 with 00 00 01 00. The file's little-endian bytes would compare the other way
    // round.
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
    // Made before the file is opened for creation, so a definition that is refused leaves an
    // existing file as it was.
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
    ScratchFile::RemoveLeftovers(strPath);
    pIndex->StartHeader(info);
    nStatus = table.Run([&]() {
        table.FlushRecord();
        pIndex->DoRebuild();
        return kXbSuccess;
    });
    return nStatus == kXbSuccess ? std::move(pIndex) : nullptr;
}

// With pExpected given, a file that is too short, unsound or made for another definition is
// rebuilt from the rows. Without it the definition has to come from the header, and an unsound
// header is an error. A read-only table opens the index for shared reading, and a rebuild then
// takes the file alone for a while.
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
    if (pIndex->m_bWritable) {
        // What a rewrite killed half-way left beside the file.
        ScratchFile::RemoveLeftovers(strPath);
    }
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
        // Header and file length are compared here, not the pages; those are checked when they are
        // read.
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

// A write that was cut short leaves a state other than kComplete. A different row count means the
// table changed without this file. There may be fewer keys than rows, since a filter or a unique
// tag leaves rows out, but not more.
bool Index::MatchesTable(const IndexHeader& header, std::uint64_t nLength) const {
    return header.byState == IndexHeader::kComplete && header.cOrder == 'A' &&
           header.nRowCount == m_table.RowCount() && header.nKeyCount <= header.nRowCount &&
           nLength == header.FileLength();
}

// The tag must exist already, because the key length comes from it. The other fields start from
// their defaults, so nothing of an earlier tree is carried over.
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
    // The index goes away whatever nStatus says, so a file still open after a failed write or
    // close is let go here.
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

// Reads the rows even when the file is trusted, unlike Reindex, which then uses the pending
// entries.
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

// A differing row count is enough, even with nothing pending: MatchesTable would refuse the file
// at the next opening and cause a whole rebuild.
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
            // Damage in this file can be cured from the table's rows. Another failure, such as a
            // failed write, goes up to the caller.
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
        // Changed in a copy: if StoreHeader throws, m_header keeps the old count and NeedsWrite
        // still sees the difference.
        IndexHeader header = m_header;
        header.nRowCount = m_table.RowCount();
        StoreHeader(header);
        m_header = header;
        RestoreSharing();
    }
}

void Index::DoRebuild() {
    MakeWritable();
    // Stays false until FinishWrite, so a failure on the way makes the next DoReindex start again
    // from the rows.
    m_bTrusted = false;
    DropCache();
    const std::uint32_t nKeyLength = m_pTag->KeyLength();
    EntrySorter sorter(m_table.GetContext(), m_strPath, nKeyLength,
                       m_table.GetContext().WorkMemory(), m_table.RowCount());
    m_table.ScanRows([&](const char* pRow, std::uint32_t nRecord) {
        if (m_pTag->Accepts(pRow)) {
            // The key is evaluated straight into the sorter's memory, which holds good until the
            // next Add.
            m_pTag->m_expression.Evaluate(pRow, reinterpret_cast<char*>(sorter.Add(nRecord)));
        }
    });

    IndexHeader header = m_header;
    // Stored before the first page is written, so that a rewrite broken off half-way leaves a
    // header that MatchesTable refuses. The rows have been scanned by then, and a failure in the
    // scan has not touched the file.
    header.byState = IndexHeader::kBeingWritten;
    header.nRowCount = m_table.RowCount();
    StoreHeader(header);
    PageWriter writer(m_file, header);
    // A copy, since pKey is good only during the callback. Equal keys come one after the other by
    // row number: if rows 3 and 7 share a key, row 3 is written and row 7 passed over.
    std::vector<std::uint8_t> previous;
    sorter.Drain([&](const std::uint8_t* pKey, std::uint32_t nRecord) {
        // A unique tag keeps the first row of a key.
        if (header.bUnique && !previous.empty() &&
            std::memcmp(previous.data(), pKey, nKeyLength) == 0) {
            return;
        }
        writer.Put(pKey, nRecord);
        if (header.bUnique) {
            previous.assign(pKey, pKey + nKeyLength);
        }
    });
    writer.Finish(header);
    FinishWrite(header);
}

// The last step of a rebuild, merge or update. The length is set before the header is stored as
// complete, because a tree that shrank leaves old pages behind the new end and MatchesTable wants
// the exact length. m_header and the pending entries change after the writes have succeeded.
void Index::FinishWrite(IndexHeader& header) {
    header.byState = IndexHeader::kComplete;
    XbSetFileLength(m_file, header.FileLength());
    StoreHeader(header);
    // On the disk before the session's close clears the status file: a stale file of the same
    // row count and length would be trusted again. A session flushes it at its close.
    if (!m_table.GetContext().FlushDeferred()) {
        XbFlushFile(m_file);
    }
    // Cached pages and the search path belong to the tree that was just replaced.
    DropCache();
    m_header = header;
    m_pTag->ClearPending();
    m_bTrusted = true;
    RestoreSharing();
}

// Chooses the cheaper way. With 10000 keys at 100 to a page, nLeaves is 101: 25 pending entries
// (25 * 4 = 100) go in page by page, 26 (104) cause a full merge. Up to kFewUpdates never do by
// their number alone. Renumbered or deleted rows take the full merge, since DoUpdate handles just
// the added and removed entries.
void Index::DoMerge(const RowRenumbering* pRenumber) {
    const std::uint32_t nLeaves = m_header.nKeyCount / m_header.EntriesPerPage() + 1;
    if (pRenumber != nullptr || m_pTag->HasDeletedRows() ||
        (m_pTag->PendingCount() > kFewUpdates &&
         m_pTag->PendingCount() * kUpdatesPerLeaf > nLeaves)) {
        DoFullMerge(pRenumber);
    } else {
        DoUpdate();
    }
}

void Index::DoFullMerge(const RowRenumbering* pRenumber) {
    MakeWritable();
    if (!m_bTrusted) {
        Damaged();
    }
    // The pages are rewritten from the first one on, and the leaves of a tree that grew in
    // place lie anywhere in the file: the branches give the leaves in order, read before the
    // first page is written.
    std::vector<LeafStream::Leaf> leaves;
    // Height 0 is an empty tree without a root page. Levels count up from the leaves at 0, so the
    // root is at byHeight - 1.
    if (m_header.byHeight > 0) {
        CollectLeaves(m_header.nRootPage, m_header.byHeight - 1u, m_header.nRootCrc, leaves);
    }
    const IndexHeader old = m_header;
    LeafStream stream(
        m_table.GetContext(), m_file, old, std::move(leaves),
        [this](const std::uint8_t* pPage, const LeafStream::Leaf& leaf) {
            // A null page counts as damage, like one that fails its check. CheckPage measures old
            // leaves by m_header, which therefore has to keep the old counts until FinishWrite.
            if (pPage == nullptr) {
                Damaged();
            }
            CheckPage(pPage, leaf.nPage, 0, leaf.nCrc);
        },
        m_strPath, m_table.GetContext().WorkMemory());
    IndexHeader header = m_header;
    header.byState = IndexHeader::kBeingWritten;
    header.nRowCount = m_table.RowCount();
    DropCache();
    m_bTrusted = false;
    StoreHeader(header);

    PageWriter writer(m_file, header);
    // Old leaves are still being read while new pages overwrite the file from its front. The
    // stream is told how far the writer will go before it writes, so that leaves not yet merged
    // are not lost.
    writer.SetBeforeWrite([&stream](std::uint32_t nEndPage) { stream.Protect(nEndPage); });
    MergeEntries(stream, writer, pRenumber);
    // The branches could have led to fewer or more entries than the header counts. The result is
    // then not accepted, and DoReindex builds the file anew from the rows.
    if (stream.EntriesRead() != old.nKeyCount) {
        Damaged();
    }
    writer.Finish(header);
    FinishWrite(header);
}

// Walks the branches depth first, left to right, which gives the leaves in key order. The leaves
// themselves are not read: page number and checksum both stand in the parent.
void Index::CollectLeaves(std::uint32_t nPage, std::uint32_t nLevel, std::uint32_t nCrc,
                          std::vector<LeafStream::Leaf>& leaves) {
    if (nLevel == 0) {
        leaves.push_back({nPage, nCrc});
        return;
    }
    // Copied out: the page may leave the cache while its children are read.
    const std::uint32_t nEntrySize = m_header.EntrySize();
    const std::uint8_t* pPage = Page(nPage, nLevel, nCrc);
    const std::uint32_t nCount = PageWriter::Count(pPage);
    std::vector<LeafStream::Leaf> children(nCount);
    for (std::uint32_t i = 0; i < nCount; ++i) {
        const std::uint8_t* pBranch = pPage + IndexHeader::kPageHead +
                                      static_cast<std::size_t>(i) * m_header.BranchEntrySize();
        // A branch entry is an ordinary entry followed by the child's page and checksum. With a
        // 10-byte key the row number is at 10, the page at 14 and the checksum at 18.
        children[i] = {Get32(pBranch + nEntrySize), Get32(pBranch + nEntrySize + 4)};
    }
    for (const LeafStream::Leaf& child : children) {
        CollectLeaves(child.nPage, nLevel - 1, child.nCrc, leaves);
    }
}

// Walks three sorted sequences side by side: the old leaves, the added entries and the removed
// ones. An old entry is dropped if its row is deleted or it is listed as removed; otherwise the
// smaller of it and the next added entry is written.
void Index::MergeEntries(LeafStream& old, PageWriter& writer, const RowRenumbering* pRenumber) {
    const std::uint32_t nKeyLength = m_header.nKeyLength;
    auto emit = [&](const std::uint8_t* pKey, std::uint32_t nRecord) {
        if (pRenumber != nullptr) {
            nRecord = pRenumber->NewNumber(nRecord);
            // A new number of 0 means that the row is gone, so its entry is left out.
            if (nRecord == 0) {
                return;
            }
        }
        writer.Put(pKey, nRecord);
    };
    // The old entries are compared where they lie; only the pending ones are strings.
    auto itAdded = m_pTag->m_added.begin();
    auto itRemoved = m_pTag->m_removed.begin();
    const std::uint8_t* pOld = old.Next();
    for (;;) {
        if (pOld != nullptr) {
            // Tested before the removed list; a removed entry for such a row is then stepped over
            // by the loop below.
            if (m_pTag->IsDeletedRow(Get32(pOld + nKeyLength))) {
                pOld = old.Next();
                continue;
            }
            int nRemoved = 1;
            // Steps over removed entries below the old one. With the old entry at 5 and removed
            // entries 3 and 5, 3 is passed, 5 matches, and both sides move on.
            while (itRemoved != m_pTag->m_removed.end() &&
                   (nRemoved = CompareEntry(pOld, nKeyLength, *itRemoved)) > 0) {
                ++itRemoved;
            }
            if (itRemoved != m_pTag->m_removed.end() && nRemoved == 0) {
                ++itRemoved;
                pOld = old.Next();
                continue;
            }
        }
        const bool bAdded = itAdded != m_pTag->m_added.end();
        if (pOld == nullptr && !bAdded) {
            break;
        }
        if (pOld != nullptr && (!bAdded || CompareEntry(pOld, nKeyLength, *itAdded) < 0)) {
            emit(pOld, Get32(pOld + nKeyLength));
            pOld = old.Next();
        } else {
            // pOld stays where it is and is tested again in the next round, with the same outcome,
            // as the removed list already stands at or beyond it.
            emit(reinterpret_cast<const std::uint8_t*>(itAdded->data()),
                 Tag::EntryRecord(*itAdded));
            ++itAdded;
        }
    }
}

// Works out the changed pages first and writes them afterwards, so damage met while reading the
// tree is found before the file is touched.
void Index::DoUpdate() {
    MakeWritable();
    IndexHeader header = m_header;
    // The update works on its own header, while Page goes on checking against m_header, which
    // still describes the file.
    TreeUpdate update(header, [this](std::uint32_t nPage, std::uint32_t nLevel,
                                     std::uint32_t nCrc) { return Page(nPage, nLevel, nCrc); });
    for (const std::string& strEntry : m_pTag->m_removed) {
        if (!update.Remove(strEntry)) {
            // The file lacks an entry that it held when the change was made.
            Damaged();
        }
    }
    for (const std::string& strEntry : m_pTag->m_added) {
        update.Insert(strEntry);
    }
    const std::vector<std::uint32_t> written = update.Seal();

    // Made from the old header: until FinishWrite stores the new one, the state is what has to
    // change in the file.
    IndexHeader writing = m_header;
    writing.byState = IndexHeader::kBeingWritten;
    DropCache();
    // Page refuses to answer from here on, so the reads that the update needs must be over once
    // Seal returns.
    m_bTrusted = false;
    StoreHeader(writing);
    for (const std::uint32_t nPage : written) {
        XbWriteAt(m_file, header.PageOffset(nPage), update.PageData(nPage), IndexHeader::kPageSize);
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
        // Tries to take up shared reading again, so that the file can still be used; the status
        // reported is that of the first attempt.
        XbOpenFile(m_table.GetContext(), m_file, m_strPath, ReadFlags(), kXbErrOpen);
        throw Failure(nStatus);
    }
    m_bWritable = true;
}

// Undoes MakeWritable for a read-only table, so that other readers can open the file again. A
// table open for update keeps its index files to itself.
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

// Finds the first entry in the file that is not below the target and that skip lets through.
// Pending changes are not looked at here. strOut may hold a skipped entry when the answer is
// false.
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
    // SeekPath stops at the first entry not below the target, so one step back is the last one
    // below it. With entries 10, 20 and 30, target 25 stops at 30 and goes back to 20; target 35
    // finds nothing and starts from the last entry, 30.
    bool bOn = SeekPath(strTarget) ? Retreat() : SeekLast();
    for (; bOn; bOn = Retreat()) {
        CurrentEntry(strOut);
        if (!skip(strOut)) {
            return true;
        }
    }
    return false;
}

// Depth counts down from the root, levels up from the leaves: at height 3, depths 0, 1 and 2 are
// levels 2, 1 and 0. The page is asked for again on each call, because the cache may have dropped
// it in between.
const std::uint8_t* Index::FramePage(std::size_t nDepth) {
    const Frame& frame = m_path[nDepth];
    return Page(frame.nPage, m_header.byHeight - 1u - static_cast<std::uint32_t>(nDepth),
                frame.nCrc);
}

// Completes the path from its last frame down to a leaf, along the first or the last children. The
// path must not be empty.
void Index::Descend(bool bLeftmost) {
    while (m_path.size() < m_header.byHeight) {
        const std::uint8_t* pPage = FramePage(m_path.size() - 1);
        const std::uint8_t* pBranch =
            pPage + IndexHeader::kPageHead +
            static_cast<std::size_t>(m_path.back().nPos) * m_header.BranchEntrySize();
        Frame frame{Get32(pBranch + m_header.EntrySize()),
                    Get32(pBranch + m_header.EntrySize() + 4), 0};
        m_path.push_back(frame);
        if (!bLeftmost) {
            // Cannot wrap round: CheckPage refuses a page without entries.
            m_path.back().nPos = PageWriter::Count(FramePage(m_path.size() - 1)) - 1;
        }
    }
}

// Leaves the path on the first entry not below the target. If there is none, it answers false with
// an empty path.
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
        // Afterwards nLow is the number of entries below the target. In a branch whose children
        // start at 10, 20 and 30, target 25 gives 2 and leads to the second child. Target 20 gives
        // 1 and leads to the first child; if nothing there reaches 20, Advance moves on to the
        // second.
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
            // The whole leaf is below the target, so the answer, if there is one, is the first
            // entry of the next leaf.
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

// Drops frames that stand on their last entry until one can move on, then goes down to the
// leftmost leaf below it. Running off the end empties the path, and a new seek is needed.
bool Index::Advance() {
    while (!m_path.empty()) {
        Frame& frame = m_path.back();
        if (frame.nPos + 1 < PageWriter::Count(FramePage(m_path.size() - 1))) {
            ++m_path.back().nPos;
            Descend(true);
            return true;
        }
        m_path.pop_back();
    }
    return false;
}

// The mirror of Advance. Position 0 marks the start of a page, so no page has to be read to see
// whether a step back is possible.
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

// Copies the entry out, so it outlasts the cached page. The path must reach down to a leaf.
void Index::CurrentEntry(std::string& strOut) {
    const std::uint8_t* pLeaf = FramePage(m_path.size() - 1);
    Decode(pLeaf + IndexHeader::kPageHead +
               static_cast<std::size_t>(m_path.back().nPos) * m_header.EntrySize(),
           m_header.nKeyLength, strOut);
}

// The pointer is good until the next call, which may load another page into the same memory.
const std::uint8_t* Index::Page(std::uint32_t nPage, std::uint32_t nLevel, std::uint32_t nCrc) {
    if (!m_bTrusted || nPage >= m_header.nPageCount) {
        Damaged();
    }
    ++m_nUseClock;
    CachedPage* pVictim = nullptr;
    for (CachedPage& cached : m_cache) {
        // A page found here passed its check when it was loaded and is not checked again.
        if (cached.nPage == nPage) {
            cached.nLastUse = m_nUseClock;
            return cached.data.data();
        }
        // Remembers the page unused for longest, which gives way once the cache is full.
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
    // No page asked for can have this number, since it would have to be below nPageCount. If the
    // read or the check throws, the slot matches nothing and is the first to be reused.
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
    // The checksum comes from the parent, or from the header for the root, and so ties the page to
    // the tree. The count is limited here, before the loop relies on it to stay within the page.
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
        // Row numbers run from 1 to the row count; a branch must also point to a page inside the
        // file.
        if (nRecord == 0 || nRecord > m_header.nRowCount ||
            (!bLeaf && Get32(pEntry + nKeyLength + 4) >= m_header.nPageCount)) {
            Damaged();
        }
        if (pPrevious != nullptr) {
            const int n = std::memcmp(pPrevious, pEntry, nKeyLength);
            // Equal keys need rising row numbers: after row 5 of a key, row 9 is in order, rows 4
            // and 5 are not. In a leaf of a unique tag a repeated key is damage in itself.
            if (n > 0 || (n == 0 && ((bLeaf && m_header.bUnique) ||
                                     Get32(pPrevious + nKeyLength) >= nRecord))) {
                Damaged();
            }
        }
        pPrevious = pEntry;
    }
}

// Does not return, so callers go on as if their test had passed. With the trust gone, the next
// DoReindex rebuilds from the rows.
void Index::Damaged() {
    m_bTrusted = false;
    DropCache();
    m_path.clear();
    throw Failure(kXbErrIndex, this);
}

void Index::DropCache() {
    m_cache.clear();
    // Frames hold page numbers and checksums of the tree being dropped, so the path must not
    // outlive the cache.
    m_path.clear();
}

} // namespace zq::xbase
