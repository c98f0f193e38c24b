/*
 * Keeps a tag's entries, each a key and a row number, sorted in a file of one header and equal
 * pages, and reads them back through a small cache. Create and Open make the tag, then trust the
 * file or build it from the table's rows. Later changes wait in the tag until DoReindex merges
 * them or rebuilds. Both ways of writing mark the header as being written first and complete last,
 * so an interrupted file is refused at the next open. Reading relies on m_bTrusted and m_header
 * agreeing with the file.
 */
#include "xbase/xb_index.h"
#include "xbase/xb_bytes.h"

#include "xbase/xb_failure.h"
#include "xbase/xb_file_io.h"
#include "xbase/xb_page_writer.h"
#include "xbase/xb_status.h"
#include "xbase/xb_table.h"
#include "xbase/xb_tag.h"

#include <algorithm>
#include <cstring>

namespace {

// Enough for the path of a binary search through a million keys and a few pages around it.
constexpr std::size_t kCachePages = 24;

// The entry at p (key, row number little-endian) in memory form (see CXbTag).
void Decode(const std::uint8_t* p, std::uint32_t nKeyLength, std::string& strOut) {
    strOut.assign(reinterpret_cast<const char*>(p), nKeyLength);
    CXbTag::AppendRecord(strOut, Get32(p + nKeyLength));
}

// Orders a file entry (key, row number little-endian) against one in memory form, as the
// memory forms of the two would compare, without building the first.
int CompareEntry(const std::uint8_t* pEntry, std::uint32_t nKeyLength,
                 const std::string& strEntry) {
    const int n = std::memcmp(pEntry, strEntry.data(), nKeyLength);
    if (n != 0) {
        return n;
    }
    // Row numbers are compared as numbers because their stored bytes do not sort: 256 is 00 01 00
    // 00 and would come before 1, which is 01 00 00 00.
    const std::uint32_t nRecord = Get32(pEntry + nKeyLength);
    const std::uint32_t nOther = CXbTag::EntryRecord(strEntry);
    return nRecord < nOther ? -1 : (nRecord > nOther ? 1 : 0);
}

// The first eight bytes of a key as a number, so that most comparisons of a sort stay in
// the sort array.
std::uint64_t Prefix(const std::uint8_t* pKey, std::uint32_t nKeyLength) {
    std::uint64_t n = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        // The first byte lands highest, so the numbers order as memcmp orders the bytes. A short
        // key is filled up with zeros: the two bytes "AB" give 0x4142000000000000.
        n = (n << 8) | (i < nKeyLength ? pKey[i] : 0u);
    }
    return n;
}

// A difference in any of these means the file was built for another definition of the tag, and
// Open then rebuilds it.
bool SameDescriptor(const SXbIndexHeader& header, const SXbTagInfo& info) {
    return header.strTagName == info.strName && header.strExpression == info.strExpression &&
           header.strFilter == info.strFilter && header.bUnique == info.bUnique &&
           header.cOrder == (info.bDescending ? 'D' : 'A');
}

} // namespace

CXbIndex::CXbIndex(CXbTable& table, std::string strPath)
    : m_table(table), m_strPath(std::move(strPath)) {}

CXbIndex::~CXbIndex() = default;

// Others may read the file at the same time, but none may write it while its pages are cached
// here.
unsigned CXbIndex::ReadFlags() const {
    return kModeRead | kShareDenyWrite;
}

std::unique_ptr<CXbIndex> CXbIndex::Create(CXbTable& table, const std::string& strPath,
                                           const SXbTagInfo& info, int& nStatus) {
    std::unique_ptr<CXbIndex> pIndex(new CXbIndex(table, strPath));
    // The tag is made before the file is touched, so a description it refuses leaves an existing
    // file as it was. StartHeader also needs the tag for the key length.
    nStatus = CXbTag::Make(*pIndex, table, info, pIndex->m_pTag);
    if (nStatus != kXbSuccess) {
        return nullptr;
    }
    // The lock is taken before the file is emptied: a file in use elsewhere stays whole.
    nStatus = XbOpenFile(pIndex->m_file, strPath, kModeCreate | kModeReadWrite | kShareExclusive,
                         kXbErrCreate);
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

// The description comes from pExpected when given, otherwise from the file's own header; with
// neither the index cannot be opened. A file that fits the description and the table is used as it
// stands, any other is rebuilt before the index is handed out.
std::unique_ptr<CXbIndex> CXbIndex::Open(CXbTable& table, const std::string& strPath,
                                         const SXbTagInfo* pExpected, int& nStatus) {
    std::unique_ptr<CXbIndex> pIndex(new CXbIndex(table, strPath));
    nStatus = XbOpenFile(pIndex->m_file, strPath,
                         table.ReadOnly() ? pIndex->ReadFlags() : kModeReadWrite | kShareExclusive,
                         kXbErrOpen);
    if (nStatus != kXbSuccess) {
        return nullptr;
    }
    pIndex->m_bWritable = !table.ReadOnly();
    nStatus = table.Run([&]() {
        SXbIndexHeader header;
        bool bSound = false;
        const std::uint64_t nLength = XbFileLength(pIndex->m_file);
        if (nLength >= SXbIndexHeader::kSize) {
            std::uint8_t buffer[SXbIndexHeader::kSize];
            bSound =
                XbReadAt(pIndex->m_file, 0, buffer, SXbIndexHeader::kSize) && header.Decode(buffer);
        }
        SXbTagInfo info;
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
        const int nMade = CXbTag::Make(*pIndex, table, info, pIndex->m_pTag);
        if (nMade != kXbSuccess) {
            return nMade;
        }
        // The page contents are not read here; each page is checked when it is first loaded.
        if (bSound && SameDescriptor(header, info) &&
            header.nKeyLength == pIndex->m_pTag->KeyLength() &&
            pIndex->MatchesTable(header, nLength)) {
            pIndex->m_header = header;
            pIndex->m_bTrusted = true;
            return static_cast<int>(kXbSuccess);
        }
        pIndex->StartHeader(info);
        // StartHeader has reset the generation, so it is carried over from the file. DoRebuild
        // adds one: a file at 7 is rewritten as 8, an unreadable one starts at 1.
        pIndex->m_header.nGeneration = bSound ? header.nGeneration : 0;
        table.FlushRecord();
        pIndex->DoRebuild();
        return static_cast<int>(kXbSuccess);
    });
    return nStatus == kXbSuccess ? std::move(pIndex) : nullptr;
}

// Tells from the header and the length alone whether the file can belong to the table as it is
// now. A rebuild or merge that was cut short left another state than kComplete and fails here.
bool CXbIndex::MatchesTable(const SXbIndexHeader& header, std::uint64_t nLength) const {
    return header.byState == SXbIndexHeader::kComplete && header.cOrder == 'A' &&
           header.nRowCount == m_table.RowCount() && header.nKeyCount <= header.nRowCount &&
           nLength == header.FileLength();
}

void CXbIndex::StartHeader(const SXbTagInfo& info) {
    m_header = SXbIndexHeader();
    m_header.nKeyLength = static_cast<std::uint16_t>(m_pTag->KeyLength());
    m_header.bUnique = info.bUnique;
    m_header.cOrder = 'A';
    m_header.strTagName = info.strName;
    m_header.strExpression = info.strExpression;
    m_header.strFilter = info.strFilter;
}

// Writes what is outstanding, closes the file and removes the index from its table, whatever the
// status. The index must not be used afterwards, even when a failure is answered.
int CXbIndex::Close() {
    const int nStatus = m_table.Run([&]() {
        m_table.FlushRecord();
        CloseFile();
        return kXbSuccess;
    });
    // Lets go of the file without throwing if CloseFile failed before closing it.
    m_file.Abort();
    // The reference is taken out of the member first, because ForgetIndex destroys this object;
    // after that only locals are used.
    CXbTable& table = m_table;
    table.ForgetIndex(this); // this is gone now
    return nStatus;
}

int CXbIndex::Reindex() {
    return m_table.Run([&]() {
        m_table.FlushRecord();
        DoReindex();
        return kXbSuccess;
    });
}

int CXbIndex::Rebuild() {
    return m_table.Run([&]() {
        m_table.FlushRecord();
        DoRebuild();
        return kXbSuccess;
    });
}

void CXbIndex::CloseFile() {
    // An index of a read-only table is closed without writing, even if it is not up to date.
    if (m_file.IsOpen() && !m_table.ReadOnly() && NeedsWrite()) {
        DoReindex();
    }
    try {
        m_file.Close();
    } catch (const CFileException& e) {
        throw CXbFailure(XbStatusFromFileCause(e.m_cause, kXbErrClose));
    }
}

// Having nothing pending is not enough: rows that the filter keeps out leave no entries but change
// the row count, which MatchesTable compares at the next open.
bool CXbIndex::NeedsWrite() const {
    return !m_bTrusted || m_pTag->PendingCount() > 0 || m_header.nRowCount != m_table.RowCount();
}

// Brings the file up to the table by the least work: a rebuild if the file is not trusted, a merge
// if changes are pending, and otherwise at most a new row count in the header. Callers flush the
// table's current record first.
void CXbIndex::DoReindex() {
    if (!m_bTrusted) {
        DoRebuild();
        return;
    }
    if (m_pTag->PendingCount() > 0) {
        try {
            DoMerge(nullptr);
        } catch (const CXbFailure& e) {
            // Damage found in this index can be repaired, since a rebuild reads the table's rows
            // and not the old pages, some of which the merge may have overwritten already. Other
            // failures go up to the caller.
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
        SXbIndexHeader header = m_header;
        header.nRowCount = m_table.RowCount();
        // Stored before m_header follows, so that after a failed write NeedsWrite still sees the
        // old count.
        StoreHeader(header);
        m_header = header;
        RestoreSharing();
    }
}

// Collects the keys of all accepted rows in memory, sorts them and writes the file anew from its
// first page. Pending changes are dropped at the end, as the scanned rows already contain them.
void CXbIndex::DoRebuild() {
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
        // Keys lie end to end, key i at i * nKeyLength. Items hold an index and not a pointer
        // because the buffer moves as it grows.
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
        // The prefixes are equal, so only the bytes from the ninth on can still differ. Keys of
        // eight bytes or fewer are already known to be equal.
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

    SXbIndexHeader header = m_header;
    header.nGeneration = m_header.nGeneration + 1;
    header.byState = SXbIndexHeader::kBeingWritten;
    header.nRowCount = m_table.RowCount();
    header.nKeyCount = 0;
    // The unfinished state must reach the file before any page does. If writing stops midway, the
    // next Open finds it and rebuilds.
    StoreHeader(header);
    CXbPageWriter writer(m_file, header);
    const std::uint8_t* pPrevious = nullptr;
    for (const SItem& item : items) {
        const std::uint8_t* pKey = pKeys + static_cast<std::size_t>(item.nIndex) * nKeyLength;
        // A unique tag keeps the first row of a key.
        if (header.bUnique && pPrevious != nullptr &&
            std::memcmp(pPrevious, pKey, nKeyLength) == 0) {
            // Equal keys are neighbours after the sort, with the lowest row number first, so
            // comparing with the last key written is enough.
            continue;
        }
        writer.Put(pKey, records[item.nIndex]);
        pPrevious = pKey;
    }
    header.nKeyCount = writer.Finish();
    header.byState = SXbIndexHeader::kComplete;
    // Cuts off pages of a longer old file; MatchesTable wants the exact length.
    XbSetFileLength(m_file, header.FileLength());
    StoreHeader(header);
    // On the disk before the session's close clears the status file: a stale file of the same
    // row count and length would be trusted again.
    XbFlushFile(m_file);
    // Memory follows only when the file is complete. A failure before this leaves the index
    // untrusted and the pending changes in place.
    m_header = header;
    m_pTag->ClearPending();
    m_bTrusted = true;
    RestoreSharing();
}

// Merges the old pages with the tag's added and removed entries, all in the same order, into the
// same file. With old entries 10, 20, 30, removed 20 and added 25, it writes 10, 25, 30. pDeleted,
// if given, lists deleted row numbers in ascending order; their entries are left out and the later
// rows move up.
void CXbIndex::DoMerge(const std::vector<std::uint32_t>* pDeleted) {
    MakeWritable();
    // Both headers are needed to the end: old pages are located and checked by the old counts and
    // generation, new ones are written under the new.
    const SXbIndexHeader old = m_header;
    SXbIndexHeader header = old;
    header.nGeneration = old.nGeneration + 1;
    header.byState = SXbIndexHeader::kBeingWritten;
    header.nRowCount = m_table.RowCount();
    DropCache();
    m_bTrusted = false;
    StoreHeader(header);

    const std::uint32_t nKeyLength = old.nKeyLength;
    const std::uint32_t nEntrySize = old.EntrySize();
    const std::uint32_t nPerPage = old.EntriesPerPage();
    const std::uint32_t nOldPages = old.PageCount();
    // Old entries read but not yet merged. The file is rewritten in place from its start,
    // so every old page is read before the new page of its number is written.
    std::vector<std::uint8_t> ahead;
    std::size_t nHead = 0;
    std::vector<std::uint8_t> page(SXbIndexHeader::kPageSize);
    std::uint32_t nNextOld = 0;
    auto readOld = [&](std::uint32_t nUpTo) {
        // Serves the merge, which asks for the next page when it runs dry, and the writer, which
        // asks before it overwrites a page. Pages already read are skipped.
        while (nNextOld < nOldPages && nNextOld <= nUpTo) {
            if (!XbReadAt(m_file,
                          SXbIndexHeader::kSize +
                              static_cast<std::uint64_t>(nNextOld) * SXbIndexHeader::kPageSize,
                          page.data(), SXbIndexHeader::kPageSize)) {
                Damaged();
            }
            CheckPage(page.data(), nNextOld, old);
            const std::uint32_t nInPage = std::min(nPerPage, old.nKeyCount - nNextOld * nPerPage);
            // Used entries are removed only once they fill half the buffer, so the cost of moving
            // the rest stays small. This also moves the data, so pointers into it do not outlive a
            // call.
            if (nHead > 0 && nHead * 2 >= ahead.size()) {
                ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(nHead));
                nHead = 0;
            }
            ahead.insert(ahead.end(), page.begin(),
                         page.begin() + static_cast<std::ptrdiff_t>(nInPage * nEntrySize));
            ++nNextOld;
        }
    };
    CXbPageWriter writer(m_file, header, readOld);
    // The key is copied before the writer may call back and move the entries read ahead.
    auto emit = [&](const std::uint8_t* pKey, std::uint32_t nRecord) {
        if (pDeleted != nullptr) {
            const auto it = std::lower_bound(pDeleted->begin(), pDeleted->end(), nRecord);
            if (it != pDeleted->end() && *it == nRecord) {
                return;
            }
            // The iterator's distance is the number of deleted rows below this one. With rows 3
            // and 5 deleted, row 4 becomes 3 and row 7 becomes 5, while row 5 itself was dropped
            // above.
            nRecord -= static_cast<std::uint32_t>(it - pDeleted->begin());
        }
        writer.Put(pKey, nRecord);
    };

    // The old entries are compared where they lie; only the pending ones are strings.
    auto itAdded = m_pTag->m_added.begin();
    auto itRemoved = m_pTag->m_removed.begin();
    for (;;) {
        if (nHead == ahead.size()) {
            ahead.clear();
            nHead = 0;
            readOld(nNextOld);
        }
        const bool bOld = nHead < ahead.size();
        if (bOld) {
            const std::uint8_t* pOld = ahead.data() + nHead;
            int nRemoved = 1;
            // Removed entries that sort before the current old one match nothing in the file and
            // are passed over.
            while (itRemoved != m_pTag->m_removed.end() &&
                   (nRemoved = CompareEntry(pOld, nKeyLength, *itRemoved)) > 0) {
                ++itRemoved;
            }
            if (itRemoved != m_pTag->m_removed.end() && nRemoved == 0) {
                ++itRemoved;
                // An entry that was both removed and added is dropped here and comes back from the
                // added ones at its place.
                nHead += nEntrySize;
                continue;
            }
        }
        const bool bAdded = itAdded != m_pTag->m_added.end();
        if (!bOld && !bAdded) {
            break;
        }
        // An old entry goes out if no added one is left or if it sorts before the next added one.
        if (bOld && (!bAdded || CompareEntry(ahead.data() + nHead, nKeyLength, *itAdded) < 0)) {
            const std::uint8_t* pOld = ahead.data() + nHead;
            emit(pOld, Get32(pOld + nKeyLength));
            nHead += nEntrySize;
        } else {
            emit(reinterpret_cast<const std::uint8_t*>(itAdded->data()),
                 CXbTag::EntryRecord(*itAdded));
            ++itAdded;
        }
    }
    header.nKeyCount = writer.Finish();
    header.byState = SXbIndexHeader::kComplete;
    // The new pages may be fewer than the old, and the length must agree with the new key count.
    XbSetFileLength(m_file, header.FileLength());
    StoreHeader(header);
    // On the disk before the session's close clears the status file: a stale file of the same
    // row count and length would be trusted again.
    XbFlushFile(m_file);
    m_header = header;
    m_pTag->ClearPending();
    m_bTrusted = true;
    RestoreSharing();
}

void CXbIndex::StoreHeader(const SXbIndexHeader& header) {
    std::uint8_t buffer[SXbIndexHeader::kSize];
    header.Encode(buffer);
    XbWriteAt(m_file, 0, buffer, SXbIndexHeader::kSize);
}

// Does nothing for an index that already has the file to itself. Otherwise the shared handle must
// be closed first, because its own sharing mode would keep out the exclusive one.
void CXbIndex::MakeWritable() {
    if (m_bWritable) {
        return;
    }
    // A reader rebuilding a damaged file needs it alone for that time.
    m_file.Abort();
    const int nStatus = XbOpenFile(m_file, m_strPath, kModeReadWrite | kShareExclusive, kXbErrOpen);
    if (nStatus != kXbSuccess) {
        // Goes back to shared reading before the failure is thrown; the status told is that of the
        // exclusive open.
        XbOpenFile(m_file, m_strPath, ReadFlags(), kXbErrOpen);
        throw CXbFailure(nStatus);
    }
    m_bWritable = true;
}

// Undoes MakeWritable for a read-only table, so that other readers can open the file again. An
// index of a writable table keeps its exclusive handle.
void CXbIndex::RestoreSharing() {
    if (!m_bWritable || !m_table.ReadOnly()) {
        return;
    }
    try {
        m_file.Close();
    } catch (const CFileException& e) {
        throw CXbFailure(XbStatusFromFileCause(e.m_cause, kXbErrClose));
    }
    m_bWritable = false;
    const int nStatus = XbOpenFile(m_file, m_strPath, ReadFlags(), kXbErrOpen);
    if (nStatus != kXbSuccess) {
        throw CXbFailure(nStatus);
    }
}

// Entries count from 0 through the whole file: at 100 a page, entry 250 is place 50 of page 2. The
// entry is copied out, so the cache may reuse the page afterwards.
void CXbIndex::FileEntry(std::uint32_t i, std::string& strOut) {
    const std::uint32_t nPerPage = m_header.EntriesPerPage();
    const std::uint8_t* pPage = Page(i / nPerPage);
    Decode(pPage + static_cast<std::size_t>(i % nPerPage) * m_header.EntrySize(),
           m_header.nKeyLength, strOut);
}

// Answers the number of the first entry not below the target, or the key count if all are below.
// With 250 entries at 100 a page and the target at entry 130, the first search stops at page 2,
// whose entry 200 is not below, and the second finds 130 between 101 and 200.
std::uint32_t CXbIndex::FileLowerBound(const std::string& strTarget) {
    const std::uint32_t nCount = m_header.nKeyCount;
    if (nCount == 0) {
        return 0;
    }
    const std::uint32_t nPerPage = m_header.EntriesPerPage();
    std::string strProbe;
    // The first page whose first entry is not below the target...
    std::uint32_t nLow = 0;
    std::uint32_t nHigh = m_header.PageCount();
    while (nLow < nHigh) {
        const std::uint32_t nMiddle = nLow + (nHigh - nLow) / 2;
        FileEntry(nMiddle * nPerPage, strProbe);
        if (strProbe < strTarget) {
            nLow = nMiddle + 1;
        } else {
            nHigh = nMiddle;
        }
    }
    // Even the very first entry is not below the target.
    if (nLow == 0) {
        return 0;
    }
    // ...and the answer lies in the page before it.
    const std::uint32_t nFirst = (nLow - 1) * nPerPage;
    // The page's first entry is known to be below the target, so the search starts after it. If
    // the whole page is below, the answer is the first entry of the next page, or nCount on the
    // last.
    std::uint32_t nLowEntry = nFirst + 1;
    std::uint32_t nHighEntry = std::min(nCount, nFirst + nPerPage);
    while (nLowEntry < nHighEntry) {
        const std::uint32_t nMiddle = nLowEntry + (nHighEntry - nLowEntry) / 2;
        FileEntry(nMiddle, strProbe);
        if (strProbe < strTarget) {
            nLowEntry = nMiddle + 1;
        } else {
            nHighEntry = nMiddle;
        }
    }
    return nLowEntry;
}

// Answers a checked page from the cache, or loads it in place of the one unused for longest. The
// pointer is good only until a later call reuses the slot or the cache is dropped, so callers take
// what they need at once.
const std::uint8_t* CXbIndex::Page(std::uint32_t nPage) {
    if (!m_bTrusted || nPage >= m_header.PageCount()) {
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
        pVictim->data.resize(SXbIndexHeader::kPageSize);
    }
    // Not found until it is sound.
    pVictim->nLastUse = 0;
    // No page in range has this number. If the read throws, the slot stays in the cache but cannot
    // be mistaken for a page, and its last use of 0 makes it the first to be reused.
    pVictim->nPage = static_cast<std::uint32_t>(-1);
    if (!XbReadAt(m_file,
                  SXbIndexHeader::kSize +
                      static_cast<std::uint64_t>(nPage) * SXbIndexHeader::kPageSize,
                  pVictim->data.data(), SXbIndexHeader::kPageSize)) {
        Damaged();
    }
    CheckPage(pVictim->data.data(), nPage, m_header);
    pVictim->nPage = nPage;
    pVictim->nLastUse = m_nUseClock;
    return pVictim->data.data();
}

// Checks the seal, then each entry: row numbers run from 1 to the row count, and entries rise
// strictly by key and then row number. The header must be the one the page was written under, and
// nPage must be below its page count.
void CXbIndex::CheckPage(const std::uint8_t* pPage, std::uint32_t nPage,
                         const SXbIndexHeader& header) {
    if (!CXbPageWriter::IsSealed(pPage, nPage, header.nGeneration)) {
        Damaged();
    }
    const std::uint32_t nPerPage = header.EntriesPerPage();
    const std::uint32_t nKeyLength = header.nKeyLength;
    const std::uint32_t nEntrySize = header.EntrySize();
    // The last page may be partly filled: 250 keys at 100 a page leave 50 on page 2.
    const std::uint32_t nInPage = std::min(nPerPage, header.nKeyCount - nPage * nPerPage);
    const std::uint8_t* pPrevious = nullptr;
    for (std::uint32_t i = 0; i < nInPage; ++i) {
        const std::uint8_t* pEntry = pPage + static_cast<std::size_t>(i) * nEntrySize;
        const std::uint32_t nRecord = Get32(pEntry + nKeyLength);
        if (nRecord == 0 || nRecord > header.nRowCount) {
            Damaged();
        }
        if (pPrevious != nullptr) {
            const int n = std::memcmp(pPrevious, pEntry, nKeyLength);
            // Equal keys are allowed in a tag that is not unique, but their row numbers must still
            // rise.
            if (n > 0 || (n == 0 && (header.bUnique || Get32(pPrevious + nKeyLength) >= nRecord))) {
                Damaged();
            }
        }
        pPrevious = pEntry;
    }
}

// Never returns. Trust is withdrawn first, so that Page refuses further reads and the next
// DoReindex rebuilds; the index passed along lets DoReindex tell its own damage from another's.
void CXbIndex::Damaged() {
    m_bTrusted = false;
    DropCache();
    throw CXbFailure(kXbErrIndex, this);
}

// Has to happen before the pages are rewritten, as cached ones would otherwise be served in place
// of the new.
void CXbIndex::DropCache() {
    m_cache.clear();
}
