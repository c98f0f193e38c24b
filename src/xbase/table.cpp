/*
 * Reads and writes a table file of fixed-length rows and keeps its open indexes in step with it.
 * One row at a time is current: m_row is the copy that callers change, m_original the row as last
 * read or written, and m_nState tells a row from an append under way or a place past either end.
 * Changes reach the file late: FlushRecord, run before a move, checks unique keys, passes the row
 * to WriteRow and then updates the tags. WriteRow may hold neighbouring rows back until WriteHeld,
 * and the header's row count follows with StoreHeader.
 */
#include "xbase/table.h"
#include "xbase/bytes.h"

#include "platform/platform.h"
#include "xbase/context.h"
#include "xbase/field.h"
#include "xbase/file_io.h"
#include "xbase/index.h"
#include "xbase/row_renumbering.h"
#include "xbase/table_layout.h"
#include "xbase/tag.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

namespace zq::xbase {

namespace {

constexpr char kFileEnd = TableLayout::kFileEnd;
constexpr std::size_t kChunkBytes = 1024 * 1024;
// Rows read ahead of a walk through neighbouring rows, and rows held back before one write.
constexpr std::size_t kReadAheadBytes = 32 * 1024;
constexpr std::size_t kHeldBytes = 64 * 1024;
// The packed table while it is written, beside the table file.
constexpr char kPackExtension[] = ".PCK";

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::toupper is undefined for negative values other than EOF, and a plain char above 127
        // may be one, hence the casts.
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool IsValidFieldName(const std::string& str) {
    // A name has at most 10 characters and starts with a letter: "A_1" passes, "_A1" and "1A" do
    // not.
    if (str.empty() || str.size() > 10 || std::isalpha(static_cast<unsigned char>(str[0])) == 0) {
        return false;
    }
    for (char c : str) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') {
            return false;
        }
    }
    return true;
}

int CheckFieldInfo(const FieldInfo& field) {
    if (!IsValidFieldName(field.strName)) {
        return kXbErrFieldName;
    }
    if (field.bNulls) {
        return kXbErrFieldInfo;
    }
    switch (field.cType) {
    case 'C':
        return field.nWidth >= 1 && field.nWidth <= 254 && field.nDecimals == 0 ? kXbSuccess
                                                                                : kXbErrFieldInfo;
    case 'N':
        // Decimals take two places more, for the point and a digit before it: a width of 5 holds
        // up to 3 decimals. Without decimals a width of 1 is enough.
        return field.nWidth >= 1 && field.nWidth <= 20 &&
                       (field.nDecimals == 0 || field.nDecimals + 2 <= field.nWidth)
                   ? kXbSuccess
                   : kXbErrFieldInfo;
    case 'D':
        return field.nWidth == 8 && field.nDecimals == 0 ? kXbSuccess : kXbErrFieldInfo;
    case 'L':
        return field.nWidth == 1 && field.nDecimals == 0 ? kXbSuccess : kXbErrFieldInfo;
    default:
        return kXbErrFieldInfo;
    }
}

// The date of last update: years since 1900, month, day.
void PutToday(std::uint8_t* pDate) {
    // When the local time cannot be had, the three bytes stay as they are. The year 2024 is stored
    // as 124, and the clamp keeps years after 2155 at 255.
    std::tm tm{};
    if (platform::ActivePlatform().LocalTime(platform::ActivePlatform().Now(), tm).Ok()) {
        pDate[0] = static_cast<std::uint8_t>(std::clamp(tm.tm_year, 0, 255));
        pDate[1] = static_cast<std::uint8_t>(tm.tm_mon + 1);
        pDate[2] = static_cast<std::uint8_t>(tm.tm_mday);
    }
}

} // namespace

Table::Table(Context& context, std::string strBasePath)
    : m_context(context), m_strBasePath(std::move(strBasePath)),
      m_strPath(m_strBasePath + Context::kTableExtension) {}

Table::~Table() = default;

int Table::Fail(int nStatus) {
    m_context.SetErrorCode(nStatus);
    return nStatus;
}

void Table::RebuildDamaged(Index* pIndex) {
    pIndex->DoRebuild();
}

std::unique_ptr<Table> Table::Create(Context& context, const std::string& strBasePath,
                                     const std::vector<FieldInfo>& fields, int& nStatus) {
    nStatus = fields.empty() || fields.size() > 255 ? kXbErrFieldInfo : kXbSuccess;
    // Starts at 1 for the deletion byte in front of the fields.
    std::uint32_t nRowLength = 1;
    for (std::size_t i = 0; i < fields.size() && nStatus == kXbSuccess; ++i) {
        nStatus = CheckFieldInfo(fields[i]);
        // A name is compared with those before it, so "Name" after "NAME" is refused. Both loops
        // stop at the first failure, and its status is the one answered.
        for (std::size_t j = 0; j < i && nStatus == kXbSuccess; ++j) {
            if (SameNameIgnoringCase(fields[i].strName, fields[j].strName)) {
                nStatus = kXbErrFieldName;
            }
        }
        nRowLength += fields[i].nWidth;
    }
    if (nStatus == kXbSuccess && nRowLength > 0xFFFFu) {
        nStatus = kXbErrRecordLen;
    }
    if (nStatus != kXbSuccess) {
        return nullptr;
    }
    std::unique_ptr<Table> pTable(new Table(context, strBasePath));
    // A table that exists is never replaced: the file is opened without emptying it.
    nStatus = XbOpenFile(context, pTable->m_file, pTable->m_strPath,
                         platform::kModeCreate | platform::kModeNoTruncate |
                             platform::kModeReadWrite | platform::kShareExclusive,
                         kXbErrCreate);
    if (nStatus != kXbSuccess) {
        return nullptr;
    }
    nStatus = pTable->Run([&]() {
        // The open did not empty the file, so a length other than 0 means that it was there
        // before; it is refused with its contents untouched.
        if (XbFileLength(pTable->m_file) != 0) {
            throw Failure(kXbErrCreate);
        }
        std::vector<std::uint8_t> bytes = TableLayout::NewHeader(fields);
        // The last byte of the result lies beyond the header proper, so it is written with it but
        // not counted in its length.
        const std::uint32_t nHeaderLength = static_cast<std::uint32_t>(bytes.size()) - 1;
        PutToday(&bytes[1]);
        XbWriteAt(pTable->m_file, 0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // A table that stays without rows is never written again: its header must reach the
        // disk now, or a power cut leaves a file that no opening accepts.
        XbFlushFile(pTable->m_file);
        std::memcpy(pTable->m_header, bytes.data(), 32);
        pTable->m_nHeaderLength = static_cast<std::uint16_t>(nHeaderLength);
        pTable->m_nRowLength = static_cast<std::uint16_t>(nRowLength);
        pTable->AddFieldHandles(fields);
        return kXbSuccess;
    });
    return nStatus == kXbSuccess ? std::move(pTable) : nullptr;
}

std::unique_ptr<Table> Table::Open(Context& context, const std::string& strBasePath, int& nStatus) {
    std::unique_ptr<Table> pTable(new Table(context, strBasePath));
    // Set before the open, which takes its mode from it: a read-only table lets others read the
    // file meanwhile and denies them writing, while a writable one is opened exclusively.
    pTable->m_bReadOnly = context.ReadOnly();
    nStatus = XbOpenFile(context, pTable->m_file, pTable->m_strPath,
                         pTable->m_bReadOnly ? platform::kModeRead | platform::kShareDenyWrite
                                             : platform::kModeReadWrite | platform::kShareExclusive,
                         kXbErrOpen);
    if (nStatus != kXbSuccess) {
        return nullptr;
    }
    nStatus = pTable->Run([&]() {
        pTable->ReadStructure();
        return kXbSuccess;
    });
    return nStatus == kXbSuccess ? std::move(pTable) : nullptr;
}

void Table::ReadStructure() {
    TableLayout layout;
    // A table shorter than its header says has lost rows: it is not opened either.
    if (layout.Read(m_file) != TableLayout::Problem::kNone) {
        throw Failure(kXbErrData);
    }
    std::memcpy(m_header, layout.HeaderBytes(), sizeof m_header);
    m_nRowCount = layout.RowCount();
    m_nHeaderLength = static_cast<std::uint16_t>(layout.HeaderLength());
    m_nRowLength = static_cast<std::uint16_t>(layout.RowLength());
    AddFieldHandles(layout.Fields());
}

void Table::AddFieldHandles(const std::vector<FieldInfo>& fields) {
    // Offset 0 is the deletion byte. Fields of widths 10 and 8 get offsets 1 and 11.
    unsigned nOffset = 1;
    for (const FieldInfo& field : fields) {
        m_fields.push_back(std::make_unique<Field>(*this, field, nOffset));
        nOffset += field.nWidth;
    }
    // m_nRowLength has to be set before this call, as BlankRow sizes m_row by it; Create and
    // ReadStructure both do so.
    BlankRow();
    m_original = m_row;
}

int Table::Close() {
    int nFirst = kXbSuccess;
    CloseFiles(nFirst);
    // The reference is taken beforehand so that no member is needed once the table is forgotten;
    // the result sits in a local for the same reason.
    Context& context = m_context;
    context.ForgetTable(this); // this is gone now
    return nFirst;
}

void Table::CloseFiles(int& nFirst) {
    // Closing goes on after a failure, and nFirst keeps the first one: a failed write followed by
    // a failed close answers the write's status. Positive values are results of moves and do not
    // count.
    auto keep = [&](int nStatus) {
        if (nStatus < 0 && nFirst == kXbSuccess) {
            nFirst = nStatus;
        }
    };
    // The order matters. The changed row is flushed while the indexes are still open, since that
    // updates their tags; the indexes are closed next, and the table file is finished and closed
    // last.
    keep(Run([&]() {
        if (m_nState == kAppending) {
            SetPositionless(kNoRow);
        }
        FlushRecord();
        return kXbSuccess;
    }));
    DropIndexes(nFirst);
    // A table that was not changed is closed without touching its date or length. Rows still held
    // back are written here too, by way of StoreHeader: WriteRow sets m_bModified even when it
    // merely holds a row.
    if (!m_bReadOnly && m_bModified && m_file.IsOpen()) {
        keep(Run([&]() {
            FinishFile();
            return kXbSuccess;
        }));
    }
    try {
        m_file.Close();
    } catch (const platform::FileException& e) {
        keep(Fail(XbStatusFromFileCause(e.m_cause, kXbErrClose)));
    }
    m_file.Abort();
}

void Table::DropIndexes(int& nFirst) {
    // The selected tag belongs to one of the indexes about to go, so the pointer and the place in
    // the tag are given up first.
    m_pSelected = nullptr;
    m_bPositioned = false;
    while (!m_indexes.empty()) {
        Index* pIndex = m_indexes.front().get();
        const int nStatus = Run([&]() {
            pIndex->CloseFile();
            return kXbSuccess;
        });
        if (nStatus < 0 && nFirst == kXbSuccess) {
            nFirst = nStatus;
        }
        // Erased even when closing it failed, or the loop would meet the same index for ever.
        m_indexes.erase(m_indexes.begin());
    }
}

void Table::ForgetIndex(Index* pIndex) {
    if (m_pSelected != nullptr && &m_pSelected->OwnerIndex() == pIndex) {
        m_pSelected = nullptr;
        m_bPositioned = false;
    }
    for (auto it = m_indexes.begin(); it != m_indexes.end(); ++it) {
        if (it->get() == pIndex) {
            // Erasing destroys the index, so pIndex and its tag may not be used from here on. It
            // also ends the validity of the iterator, hence the return.
            m_indexes.erase(it);
            return;
        }
    }
}

Index* Table::CreateIndex(const std::string& strFileName, const TagInfo& info) {
    int nStatus = kXbSuccess;
    std::unique_ptr<Index> pIndex = Index::Create(*this, strFileName, info, nStatus);
    if (pIndex == nullptr) {
        Fail(nStatus);
        return nullptr;
    }
    // The table owns the index from here on. The pointer answered is a loan that lasts until
    // ForgetIndex or DropIndexes erases it.
    m_indexes.push_back(std::move(pIndex));
    return m_indexes.back().get();
}

Index* Table::OpenIndex(const std::string& strFileName, const TagInfo* pExpected) {
    int nStatus = kXbSuccess;
    std::unique_ptr<Index> pIndex = Index::Open(*this, strFileName, pExpected, nStatus);
    if (pIndex == nullptr) {
        Fail(nStatus);
        return nullptr;
    }
    m_indexes.push_back(std::move(pIndex));
    return m_indexes.back().get();
}

Field* Table::FieldByName(const std::string& strName) const {
    for (const auto& pField : m_fields) {
        if (SameNameIgnoringCase(pField->Name(), strName)) {
            return pField.get();
        }
    }
    return nullptr;
}

Tag* Table::TagByName(const std::string& strName) const {
    // Indexes are searched in the order they were added, so the first of two tags with the same
    // name is the one found.
    for (const auto& pIndex : m_indexes) {
        if (SameNameIgnoringCase(pIndex->GetTag()->Name(), strName)) {
            return pIndex->GetTag();
        }
    }
    return nullptr;
}

int Table::SelectTag(Tag* pTag) {
    return Run([&]() {
        // Null is allowed and goes back to row order. A tag is compared by address with those of
        // the table's own indexes, so one from another table is refused before anything changes.
        if (pTag != nullptr && std::none_of(m_indexes.begin(), m_indexes.end(),
                                            [&](const auto& p) { return p->GetTag() == pTag; })) {
            throw Failure(kXbErrParam);
        }
        FlushRecord();
        m_pSelected = pTag;
        // A current row gets its place in the new tag from its own key, so that a later Skip goes
        // on from it there. MakeEntry serves here and not EntryFor, because a row that the tag
        // leaves out needs a place as well.
        m_bPositioned = m_pSelected != nullptr && m_nState == kOnRow;
        if (m_bPositioned) {
            m_pSelected->MakeEntry(m_row.data(), m_nRecord, m_strPosition);
        }
        return kXbSuccess;
    });
}

int Table::Seek(const std::string& strKey) {
    return Run([&]() {
        FlushRecord();
        // Moving elsewhere ends a walk: what it held back is written.
        WriteHeld();
        if (m_pSelected == nullptr) {
            throw Failure(kXbErrTagName);
        }
        const std::size_t nKeyLength = m_pSelected->KeyLength();
        // A shorter key stands for itself filled with blanks: family 12 is not family 123.
        std::string strSought = strKey;
        // Surplus characters matter unless they are blanks. With a key length of 3, "12   " is cut
        // to "12 " and can match, while "1234" is cut to "123" and cannot.
        bool bCanMatch = true;
        if (strSought.size() < nKeyLength) {
            strSought.append(nKeyLength - strSought.size(), ' ');
        } else if (strSought.size() > nKeyLength) {
            bCanMatch = strSought.find_first_not_of(' ', nKeyLength) == std::string::npos;
            strSought.resize(nKeyLength);
        }
        std::string strTarget = strSought;
        // Row numbers start at 1, so 0 sorts before the real entries of a key and the search finds
        // its first row. 0xFFFFFFFF sorts after them, so that a key too long to match lands on the
        // next greater key.
        Tag::AppendRecord(strTarget, bCanMatch ? 0u : 0xFFFFFFFFu);
        std::string strFound;
        if (!m_pSelected->LowerBound(strTarget, strFound)) {
            SetPositionless(kEof);
            return static_cast<int>(kXbEof);
        }
        GoEntry(strFound);
        return bCanMatch && strFound.compare(0, nKeyLength, strSought) == 0
                   ? static_cast<int>(kXbSuccess)
                   : static_cast<int>(kXbAfter);
    });
}

int Table::Skip(long nCount) {
    long nDone = 0; // kept if the operation is run again after a rebuild
    return Run([&]() {
        // A row changed on the way of a walk is held back with its neighbours.
        m_bHolding = true;
        // Holding lasts for this one flush. It is switched off on failure too, or the next flush
        // from another call would hold its row back instead of writing it.
        try {
            FlushRecord();
        } catch (...) {
            m_bHolding = false;
            throw;
        }
        m_bHolding = false;
        // nDone moves towards nCount one step at a time: for -2 it goes 0, -1, -2. A count of 0
        // flushes the row and stays where it is.
        while (nDone != nCount) {
            const bool bForward = nCount > 0;
            if (m_pSelected == nullptr) {
                std::uint32_t nNext = 0;
                if (m_nState == kOnRow) {
                    // Going back from row 1 gives 0 and going forward from the last row gives
                    // m_nRowCount + 1; the range check below turns both into a place past that
                    // end.
                    nNext = bForward ? m_nRecord + 1 : m_nRecord - 1;
                } else if (m_nState == kEof) {
                    nNext = bForward ? 0 : m_nRowCount;
                } else if (m_nState == kBof) {
                    nNext = bForward ? 1 : 0;
                } else {
                    // Without a position a forward skip begins at the first row and a backward one
                    // at the last, and that counts as one step.
                    nNext = bForward ? 1 : m_nRowCount;
                }
                if (nNext == 0 || nNext > m_nRowCount) {
                    SetPositionless(bForward ? kEof : kBof);
                    return static_cast<int>(bForward ? kXbEof : kXbBof);
                }
                GoRecord(nNext);
            } else {
                std::string strEntry;
                bool bFound = false;
                // Both searches go by the saved entry and do not need it to be in the tag still,
                // so a row that has left the tag can be skipped from.
                if (m_nState == kOnRow && m_bPositioned) {
                    bFound = bForward ? m_pSelected->UpperBound(m_strPosition, strEntry)
                                      : m_pSelected->Before(m_strPosition, strEntry);
                } else if (m_nState == kEof) {
                    bFound = !bForward && m_pSelected->Last(strEntry);
                } else if (m_nState == kBof) {
                    bFound = bForward && m_pSelected->First(strEntry);
                } else {
                    bFound = bForward ? m_pSelected->First(strEntry) : m_pSelected->Last(strEntry);
                }
                if (!bFound) {
                    SetPositionless(bForward ? kEof : kBof);
                    return static_cast<int>(bForward ? kXbEof : kXbBof);
                }
                GoEntry(strEntry);
            }
            nDone += bForward ? 1 : -1;
        }
        return static_cast<int>(kXbSuccess);
    });
}

int Table::Top() {
    return Run([&]() {
        FlushRecord();
        // Moving elsewhere ends a walk: what it held back is written.
        WriteHeld();
        std::string strEntry;
        // True when there is nowhere to go: no first entry in the selected tag, or no rows at all
        // when no tag is selected.
        if (m_pSelected != nullptr ? !m_pSelected->First(strEntry) : m_nRowCount == 0) {
            SetPositionless(kEof);
            return static_cast<int>(kXbEof);
        }
        if (m_pSelected != nullptr) {
            GoEntry(strEntry);
        } else {
            GoRecord(1);
        }
        return static_cast<int>(kXbSuccess);
    });
}

int Table::Bottom() {
    return Run([&]() {
        FlushRecord();
        // Moving elsewhere ends a walk: what it held back is written.
        WriteHeld();
        std::string strEntry;
        // An empty table or tag answers kXbEof here as in Top, not kXbBof.
        if (m_pSelected != nullptr ? !m_pSelected->Last(strEntry) : m_nRowCount == 0) {
            SetPositionless(kEof);
            return static_cast<int>(kXbEof);
        }
        if (m_pSelected != nullptr) {
            GoEntry(strEntry);
        } else {
            GoRecord(m_nRowCount);
        }
        return static_cast<int>(kXbSuccess);
    });
}

int Table::Go(std::uint32_t nRecord) {
    return Run([&]() {
        FlushRecord();
        // Moving elsewhere ends a walk: what it held back is written.
        WriteHeld();
        // Checked after the flush, so a refused number still leaves the current row's change
        // written and that row current. An append under way is dropped by then.
        if (nRecord == 0 || nRecord > m_nRowCount) {
            throw Failure(kXbErrRecord);
        }
        GoRecord(nRecord);
        return static_cast<int>(kXbSuccess);
    });
}

int Table::BeginAppend(int /*nMode*/) {
    return Run([&]() {
        Writable();
        FlushRecord();
        // Leaves a row of blanks in m_row for AssignField to fill. The file and m_nRowCount stay
        // as they are until Append.
        SetPositionless(kAppending);
        return kXbSuccess;
    });
}

int Table::Blank() {
    return Run([&]() {
        if (m_nState != kOnRow && m_nState != kAppending) {
            throw Failure(kXbErrRecord);
        }
        Writable();
        // Starts at byte 1, so a deletion mark stays.
        std::fill(m_row.begin() + 1, m_row.end(), ' ');
        // A row under append is not marked as changed: FlushRecord writes rows that exist, and a
        // new one reaches the file through Append alone.
        m_bChanged = m_nState == kOnRow;
        return kXbSuccess;
    });
}

int Table::AssignField(unsigned nOffset, unsigned nWidth, const char* pszText) {
    return Run([&]() {
        if (m_nState != kOnRow && m_nState != kAppending) {
            throw Failure(kXbErrRecord);
        }
        Writable();
        std::size_t nLength = 0;
        // Text that is too long is cut without an error, and short text is filled with blanks: in
        // a width of 3, "ABCDE" gives "ABC" and "A" gives "A" and two blanks. Offset and width
        // have to be those of a field of this table, as they are not compared with the row's
        // length.
        while (nLength < nWidth && pszText[nLength] != '\0') {
            ++nLength;
        }
        std::memcpy(&m_row[nOffset], pszText, nLength);
        std::fill(m_row.begin() + nOffset + static_cast<std::ptrdiff_t>(nLength),
                  m_row.begin() + nOffset + nWidth, ' ');
        m_bChanged = m_nState == kOnRow;
        return kXbSuccess;
    });
}

int Table::Append() {
    return Run([&]() {
        if (m_nState != kAppending) {
            throw Failure(kXbErrAppend);
        }
        Writable();
        const std::uint32_t nRecord = m_nRowCount + 1;
        std::string strEntry;
        // The unique tags are all asked before anything is written. A refusal thus leaves the
        // file, the count and the tags alone and the row still under append, so that the caller
        // can change its key and call again.
        for (const auto& pIndex : m_indexes) {
            Tag* pTag = pIndex->GetTag();
            if (pTag->Info().bUnique && pTag->EntryFor(m_row.data(), nRecord, strEntry) &&
                pTag->KeyExists(strEntry.substr(0, pTag->KeyLength()))) {
                throw Failure(kXbErrUnique);
            }
        }
        // The row and the end-of-file mark after it, in one write.
        std::vector<char> bytes(m_row);
        bytes.push_back(kFileEnd);
        // Set before the write: should that fail part-way, the close still runs FinishFile, which
        // cuts the file off after the last row counted.
        m_bModified = true;
        XbWriteAt(m_file, RowOffset(nRecord), bytes.data(),
                  static_cast<std::uint32_t>(bytes.size()));
        // Raised once the row has been written. The count in the file's header stays behind until
        // StoreHeader.
        m_nRowCount = nRecord;
        m_original = m_row;
        m_nRecord = nRecord;
        m_nState = kOnRow;
        m_bChanged = false;
        m_bPositioned = false;
        if (m_pSelected != nullptr) {
            m_pSelected->MakeEntry(m_row.data(), nRecord, m_strPosition);
            m_bPositioned = true;
        }
        // The tags come after the row and the count, since GoEntry takes an entry for a row beyond
        // m_nRowCount as a sign of a damaged index.
        for (const auto& pIndex : m_indexes) {
            if (pIndex->GetTag()->EntryFor(m_row.data(), nRecord, strEntry)) {
                pIndex->GetTag()->Add(strEntry);
            }
        }
        return kXbSuccess;
    });
}

int Table::EndAppend() {
    return Run([&]() {
        if (m_nState == kAppending) {
            SetPositionless(kNoRow);
        }
        // Append leaves the count in the file's header as it was; here it catches up, once for all
        // the rows of a batch.
        if (!m_bReadOnly && m_bModified) {
            StoreHeader();
        }
        return kXbSuccess;
    });
}

int Table::DeleteRecord() {
    return Run([&]() {
        if (m_nState != kOnRow && m_nState != kAppending) {
            throw Failure(kXbErrRecord);
        }
        Writable();
        // Only marks the row: its bytes stay in the file until Pack. The mark on an existing row
        // is written at the next flush, and on a row under append it goes out with Append.
        m_row[0] = '*';
        m_bChanged = m_nState == kOnRow;
        return kXbSuccess;
    });
}

int Table::Flush() {
    return Run([&]() {
        FlushRecord();
        if (!m_bReadOnly && m_bModified) {
            // StoreHeader writes the held rows and then the header, and XbFlushFile comes after
            // both. m_bModified stays set, since the end mark and the file's length are left to
            // FinishFile at the close.
            StoreHeader();
            XbFlushFile(m_file);
        }
        return kXbSuccess;
    });
}

int Table::Pack() {
    return Run([&]() {
        Writable();
        if (m_nState == kAppending) {
            SetPositionless(kNoRow);
        }
        FlushRecord();
        WriteHeld();
        const std::uint32_t nPerChunk =
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kChunkBytes / m_nRowLength));
        // A chunk holds whole rows: with rows of 100 bytes it has 10485 of them, 1048500 bytes.
        // WritePacked uses the same buffer and works out the rows it holds from its size.
        std::vector<char> chunk(static_cast<std::size_t>(nPerChunk) * m_nRowLength);
        RowRenumbering renumber(m_nRowCount);
        for (std::uint32_t nFirst = 1; nFirst <= m_nRowCount; nFirst += nPerChunk) {
            const std::uint32_t nRows = std::min(nPerChunk, m_nRowCount - nFirst + 1);
            if (!XbReadAt(m_file, RowOffset(nFirst), chunk.data(), nRows * m_nRowLength)) {
                throw Failure(kXbErrData);
            }
            for (std::uint32_t i = 0; i < nRows; ++i) {
                if (chunk[static_cast<std::size_t>(i) * m_nRowLength] == '*') {
                    renumber.MarkDeleted(nFirst + i);
                }
            }
        }
        // The pass above only read, so without deleted rows the file, the tags and the current
        // row's position stay as they are.
        if (!renumber.AnyDeleted()) {
            return kXbSuccess;
        }
        // WritePacked reads the rows again and leaves out those with the same '*' mark. The count
        // given has to agree with what it keeps, so nothing may write a row between the two
        // passes.
        WritePacked(renumber.KeptCount(), chunk);
        // Once rows move, no tag describes the file until it is renumbered: a renumbering
        // that stops half-way leaves tags that the next close or use rebuilds.
        std::vector<bool> trusted;
        for (const auto& pIndex : m_indexes) {
            trusted.push_back(pIndex->m_bTrusted);
            pIndex->m_bTrusted = false;
        }
        // The old row number and the old place in the tag mean nothing after the rows have moved,
        // so callers have to position again after a pack.
        SetPositionless(kNoRow);
        for (std::size_t i = 0; i < m_indexes.size(); ++i) {
            Index* pIndex = m_indexes[i].get();
            try {
                // An index whose m_bTrusted was set is renumbered from its own entries. One that
                // was already in doubt has nothing worth renumbering and is rebuilt.
                if (trusted[i]) {
                    // Its pages still hold the old numbers, which the renumbering reads.
                    pIndex->m_bTrusted = true;
                    pIndex->DoMerge(&renumber);
                } else {
                    pIndex->DoRebuild();
                }
            } catch (const Failure& e) {
                // Just damage found in this very index is answered with a rebuild. Another failure
                // ends the pack, and the indexes not yet reached keep m_bTrusted false.
                if (e.m_pDamagedIndex != pIndex) {
                    throw;
                }
                pIndex->DoRebuild();
            }
        }
        return kXbSuccess;
    });
}

void Table::WritePacked(std::uint32_t nKept, std::vector<char>& chunk) {
    // The packed table is written whole beside the old one, flushed, and put in its place in
    // one step: a failed, short or torn write, a full disk or a kill leaves the old table with
    // every row once, never one where rows moved over others while the header still counts
    // them all.
    const std::size_t nDot = m_strPath.find_last_of('.');
    // A path of "T.DBF" gives "T.PCK" in the same directory, which lets a rename put it in place.
    const std::string strTemp =
        (nDot == std::string::npos ? m_strPath : m_strPath.substr(0, nDot)) + kPackExtension;
    // The whole header is carried over, field descriptors included; the date and the row count are
    // all that changes in it.
    std::vector<std::uint8_t> header(m_nHeaderLength);
    if (!XbReadAt(m_file, 0, header.data(), m_nHeaderLength)) {
        throw Failure(kXbErrData);
    }
    PutToday(&header[1]);
    Put32(&header[4], nKept);
    platform::File temp;
    int nStatus = XbOpenFile(
        m_context, temp, strTemp,
        platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive, kXbErrCreate);
    if (nStatus != kXbSuccess) {
        throw Failure(nStatus);
    }
    // Serves both ways of failing, an exception while copying and a refused replacement. The old
    // table is still in place in either case, so the copy is of no more use.
    auto drop = [&] {
        temp.Abort();
        platform::ActivePlatform().RemoveFile(strTemp);
    };
    try {
        std::uint64_t nAt = 0;
        XbWriteAt(temp, nAt, header.data(), m_nHeaderLength);
        nAt += m_nHeaderLength;
        const std::uint32_t nPerChunk = static_cast<std::uint32_t>(chunk.size() / m_nRowLength);
        for (std::uint32_t nFirst = 1; nFirst <= m_nRowCount; nFirst += nPerChunk) {
            const std::uint32_t nRows = std::min(nPerChunk, m_nRowCount - nFirst + 1);
            if (!XbReadAt(m_file, RowOffset(nFirst), chunk.data(), nRows * m_nRowLength)) {
                throw Failure(kXbErrData);
            }
            std::size_t nKeptBytes = 0;
            for (std::uint32_t i = 0; i < nRows; ++i) {
                const char* pRow = chunk.data() + static_cast<std::size_t>(i) * m_nRowLength;
                if (pRow[0] != '*') {
                    // Kept rows slide down over deleted ones, and until the first gap a row is in
                    // its place already. When row 2 of three is deleted, row 1 stays and row 3
                    // lands in the second slot.
                    if (nKeptBytes != static_cast<std::size_t>(i) * m_nRowLength) {
                        std::memmove(chunk.data() + nKeptBytes, pRow, m_nRowLength);
                    }
                    nKeptBytes += m_nRowLength;
                }
            }
            if (nKeptBytes > 0) {
                XbWriteAt(temp, nAt, chunk.data(), static_cast<std::uint32_t>(nKeptBytes));
                nAt += nKeptBytes;
            }
        }
        const char end = kFileEnd;
        XbWriteAt(temp, nAt, &end, 1);
        // Flushed before the rename: otherwise a power cut could leave the table's name on a file
        // whose rows never reached the disk.
        XbFlushFile(temp);
        try {
            temp.Close();
            // Let go of the old file first: it cannot be replaced while it is open on Windows.
            m_file.Close();
        } catch (const platform::FileException& e) {
            throw Failure(XbStatusFromFileCause(e.m_cause, kXbErrClose));
        }
    } catch (...) {
        drop();
        throw;
    }
    // A replacer set in the context takes the place of the platform's rename. Both answer 0 for
    // success and a file cause otherwise.
    const Context::FileReplacer pReplacer = m_context.GetFileReplacer();
    const int nCause = pReplacer != nullptr
                           ? pReplacer(strTemp, m_strPath)
                           : platform::ActivePlatform()
                                 .Rename(strTemp, m_strPath, platform::RenameMode::kReplaceTarget)
                                 .Cause();
    if (nCause != 0) {
        drop();
        // The old table stays as it was: it is opened again for the caller.
        XbOpenFile(m_context, m_file, m_strPath,
                   platform::kModeReadWrite | platform::kShareExclusive, kXbErrOpen);
        throw Failure(XbStatusFromFileCause(nCause, kXbErrWrite));
    }
    // The packed table is in place: what is known of the table is its now, whatever follows.
    // Its new entry reaches the disk with the directory's flush at the session's close.
    std::memcpy(m_header, header.data(), sizeof m_header);
    m_nRowCount = nKept;
    // Rows read ahead and the last number read belong to the old numbering; if they were kept,
    // ReadRow would answer old rows for new numbers.
    DropReadAhead();
    m_nLastRead = 0;
    // The packed file already has its date, count and end mark, so the close has nothing to finish
    // unless the table changes again.
    m_bModified = false;
    nStatus = XbOpenFile(m_context, m_file, m_strPath,
                         platform::kModeReadWrite | platform::kShareExclusive, kXbErrOpen);
    if (nStatus != kXbSuccess) {
        throw Failure(nStatus);
    }
}

void Table::Writable() const {
    if (m_bReadOnly) {
        throw Failure(kXbErrPermission);
    }
}

void Table::BlankRow() {
    m_row.assign(m_nRowLength, ' ');
}

// Drops a change to the current row without writing it, so a caller that wants to keep it runs
// FlushRecord first.
void Table::SetPositionless(EState nState) {
    m_nState = nState;
    // Rows count from 1, so 0 stands for no row.
    m_nRecord = 0;
    BlankRow();
    m_original = m_row;
    m_bChanged = false;
    m_bPositioned = false;
}

void Table::FlushRecord() {
    if (m_nState == kAppending) {
        // Moving away drops a row that was never appended.
        SetPositionless(kNoRow);
        return;
    }
    if (m_nState != kOnRow || !m_bChanged) {
        return;
    }
    // Setting a field to the value it already had is no change: nothing is written and m_bModified
    // is not set.
    if (m_row == m_original) {
        m_bChanged = false;
        return;
    }
    Writable();
    struct Move {
        Tag* pTag;
        bool bOld;
        std::string strOld;
        bool bNew;
        std::string strNew;
    };
    // Old and new entries are worked out for all the tags before the first write, so a refusal by
    // the last unique tag cannot leave the earlier ones changed.
    std::vector<Move> moves;
    for (const auto& pIndex : m_indexes) {
        Move move{pIndex->GetTag(), false, std::string(), false, std::string()};
        move.bOld = move.pTag->EntryFor(m_original.data(), m_nRecord, move.strOld);
        move.bNew = move.pTag->EntryFor(m_row.data(), m_nRecord, move.strNew);
        const std::size_t nKeyLength = move.pTag->KeyLength();
        // The key is looked up only if it is new for this row. With the key unchanged, the one
        // found in the tag would be the row's own, and any edit of another field would be refused.
        if (move.bNew && move.pTag->Info().bUnique &&
            (!move.bOld || move.strOld.compare(0, nKeyLength, move.strNew, 0, nKeyLength) != 0) &&
            move.pTag->KeyExists(move.strNew.substr(0, nKeyLength))) {
            // The change is refused whole; the row stays as the file holds it.
            m_row = m_original;
            m_bChanged = false;
            throw Failure(kXbErrUnique);
        }
        moves.push_back(std::move(move));
    }
    // The row is written ahead of the tags, as GoEntry checks entries against the row and calls
    // the index damaged when they differ.
    WriteRow(m_nRecord, m_row.data());
    m_original = m_row;
    m_bChanged = false;
    for (const Move& move : moves) {
        // Nothing to do for a tag whose entry is the same before and after, as when a field
        // outside its key was changed.
        if (move.bOld == move.bNew && move.strOld == move.strNew) {
            continue;
        }
        // The place in the selected tag follows the new key, so the next Skip goes on from there
        // and not from where the old key stood.
        if (move.pTag == m_pSelected && move.bNew) {
            m_strPosition = move.strNew;
            m_bPositioned = true;
        }
        // A row that left the selected tag keeps its place there, so that a skip goes on
        // from it to the row that followed it.
        if (move.bOld && !move.bNew && m_row[0] == '*') {
            move.pTag->RemoveDeletedRow(move.strOld, m_nRecord);
        } else if (move.bOld) {
            move.pTag->Remove(move.strOld);
        }
        if (move.bNew) {
            move.pTag->Add(move.strNew);
        }
    }
}

void Table::ReadRow(std::uint32_t nRecord, char* pRow) {
    // Held rows are looked at first, since the file does not have them yet; then the rows read
    // ahead, and last the file itself.
    const std::size_t nHeld = m_held.size() / m_nRowLength;
    const std::size_t nAhead = m_ahead.size() / m_nRowLength;
    // The first test keeps the unsigned subtraction from wrapping round. With m_nHeldFirst 100 and
    // nHeld 3, rows 100 to 102 are found here and row 99 is not.
    if (nRecord >= m_nHeldFirst && nRecord - m_nHeldFirst < nHeld) {
        std::memcpy(pRow, &m_held[(nRecord - m_nHeldFirst) * std::size_t{m_nRowLength}],
                    m_nRowLength);
    } else if (nRecord >= m_nAheadFirst && nRecord - m_nAheadFirst < nAhead) {
        std::memcpy(pRow, &m_ahead[(nRecord - m_nAheadFirst) * std::size_t{m_nRowLength}],
                    m_nRowLength);
    } else if (m_nLastRead != 0 && nRecord == m_nLastRead + 1 && nRecord <= m_nRowCount) {
        // The second row in a row: the rows after it are read with it.
        const std::uint32_t nRows = std::min<std::uint32_t>(
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kReadAheadBytes / m_nRowLength)),
            m_nRowCount - nRecord + 1);
        DropReadAhead();
        // For rows of 100 bytes nRows is 327, or fewer when the table ends sooner.
        std::vector<char> ahead(static_cast<std::size_t>(nRows) * m_nRowLength);
        if (!XbReadAt(m_file, RowOffset(nRecord), ahead.data(),
                      static_cast<std::uint32_t>(ahead.size()))) {
            throw Failure(kXbErrData);
        }
        // Swapped in once the read has succeeded, so a failed one leaves the read-ahead empty and
        // not half filled.
        m_ahead.swap(ahead);
        m_nAheadFirst = nRecord;
        std::memcpy(pRow, m_ahead.data(), m_nRowLength);
    } else if (!XbReadAt(m_file, RowOffset(nRecord), pRow, m_nRowLength)) {
        throw Failure(kXbErrData);
    }
    // Noted whatever the row came from, so a walk that runs off the end of the rows read ahead
    // gets the next batch at once.
    m_nLastRead = nRecord;
}

void Table::WriteRow(std::uint32_t nRecord, const char* pRow) {
    m_bModified = true;
    const std::size_t nAhead = m_ahead.size() / m_nRowLength;
    // The copy read ahead is changed along with the row, as ReadRow would otherwise answer it as
    // it was.
    if (nRecord >= m_nAheadFirst && nRecord - m_nAheadFirst < nAhead) {
        std::memcpy(&m_ahead[(nRecord - m_nAheadFirst) * std::size_t{m_nRowLength}], pRow,
                    m_nRowLength);
    }
    const std::size_t nHeld = m_held.size() / m_nRowLength;
    // A row still held is changed where it lies, whether or not this call may hold rows; otherwise
    // its older version would be written over it later.
    if (nRecord >= m_nHeldFirst && nRecord - m_nHeldFirst < nHeld) {
        std::memcpy(&m_held[(nRecord - m_nHeldFirst) * std::size_t{m_nRowLength}], pRow,
                    m_nRowLength);
        return;
    }
    // Outside a walk the rows held so far go out first and this one right after them, so that
    // nothing new is kept back.
    if (!m_bHolding) {
        WriteHeld();
        XbWriteAt(m_file, RowOffset(nRecord), pRow, m_nRowLength);
        return;
    }
    // Held rows have to form one unbroken run, because WriteHeld writes them in one piece from
    // m_nHeldFirst on. With rows 5 to 7 held, row 8 joins them, while row 10 or row 4 has the run
    // written out and starts a new one. So does a row that would take the run past 64 KB.
    if (nHeld == 0 || nRecord != m_nHeldFirst + nHeld ||
        m_held.size() + m_nRowLength > kHeldBytes) {
        WriteHeld();
        m_nHeldFirst = nRecord;
    }
    m_held.insert(m_held.end(), pRow, pRow + m_nRowLength);
}

void Table::WriteHeld() {
    if (m_held.empty()) {
        return;
    }
    // Kept until written: a failed write is tried again at the next occasion.
    XbWriteAt(m_file, RowOffset(m_nHeldFirst), m_held.data(),
              static_cast<std::uint32_t>(m_held.size()));
    m_held.clear();
}

void Table::DropReadAhead() {
    m_ahead.clear();
    m_nAheadFirst = 0;
}

int Table::WriteHeldRows() {
    return Run([&]() {
        WriteHeld();
        return kXbSuccess;
    });
}

void Table::GoEntry(const std::string& strEntry) {
    // Read aside: a row that turns out not to match leaves the current row and the place in
    // the tag as they were, so that the move can be made again once the index is rebuilt.
    Index& index = m_pSelected->OwnerIndex();
    const std::uint32_t nRecord = Tag::EntryRecord(strEntry);
    // Rows run from 1 to m_nRowCount, so an entry for another number cannot belong to this table.
    // Damaged() has to throw, since the lines below would otherwise read that row.
    if (nRecord == 0 || nRecord > m_nRowCount) {
        index.Damaged();
    }
    std::vector<char> row(m_nRowLength);
    ReadRow(nRecord, row.data());
    std::string strCheck;
    if (!m_pSelected->EntryFor(row.data(), nRecord, strCheck) || strCheck != strEntry) {
        // The index does not describe this row: it is stale.
        index.Damaged();
    }
    m_row.swap(row);
    m_original = m_row;
    m_nRecord = nRecord;
    m_nState = kOnRow;
    m_bChanged = false;
    m_strPosition = strEntry;
    m_bPositioned = true;
}

void Table::GoRecord(std::uint32_t nRecord) {
    std::vector<char> row(m_nRowLength);
    ReadRow(nRecord, row.data());
    m_row.swap(row);
    m_original = m_row;
    m_nRecord = nRecord;
    m_nState = kOnRow;
    m_bChanged = false;
    // The row was reached by its number and not through the tag, so its place there is made from
    // its own key.
    m_bPositioned = m_pSelected != nullptr;
    if (m_bPositioned) {
        m_pSelected->MakeEntry(m_row.data(), nRecord, m_strPosition);
    }
}

void Table::StoreHeader() {
    WriteHeld();
    PutToday(&m_header[1]);
    Put32(&m_header[4], m_nRowCount);
    // The date at bytes 1 to 3 and the count at 4 to 7 are all that changes; the header after them
    // is left alone.
    XbWriteAt(m_file, 0, m_header, 8);
}

void Table::FinishFile() {
    StoreHeader();
    const char end = kFileEnd;
    const std::uint64_t nEnd = RowOffset(m_nRowCount + 1);
    XbWriteAt(m_file, nEnd, &end, 1);
    // One byte past the start of what would be the next row: the end mark is kept and anything
    // behind it is cut off.
    XbSetFileLength(m_file, nEnd + 1);
    if (!m_context.FlushDeferred()) {
        XbFlushFile(m_file);
    }
}

void Table::ScanRows(const std::function<void(const char*, std::uint32_t)>& callback) {
    // The scan reads the file itself and not through ReadRow, so held rows have to be there first.
    // A change to the current row that has not been flushed is not seen.
    WriteHeld();
    bool bWhole = false;
    try {
        bWhole =
            TableLayout::ScanRows(m_file, m_nHeaderLength, m_nRowLength, 1, m_nRowCount, callback);
    } catch (const platform::FileException& e) {
        throw Failure(XbStatusFromFileCause(e.m_cause, kXbErrRead));
    }
    if (!bWhole) {
        throw Failure(kXbErrData);
    }
}

} // namespace zq::xbase
