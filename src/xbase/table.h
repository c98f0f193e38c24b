// A dBASE III table (version byte 0x03, no memo) and the index files open on it. One row is
// current at a time; its fields are read and written through Field handles, and a
// changed row is written back before the table moves to another row, and at the latest
// when the table or one of its index files is closed.
//
// Seeks and skips follow the selected tag. A seek for a key shorter than the tag's key
// finds only rows whose key, without its trailing blanks, equals it. A skip made after the
// current row left the tag (deleted under the filter ".NOT. DELETED()") moves to the row
// that followed it in the tag's order.
#pragma once

#include "platform/file.h"
#include "xbase/failure.h"
#include "xbase/field_info.h"
#include "xbase/status.h"
#include "xbase/tag_info.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zq::xbase {

class Context;
class Field;
class Index;
class Tag;

class Table {
public:
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // Writes the current row, closes the index files still open, stores the header and
    // closes the file. The handle is gone afterwards, whatever the result.
    int Close();

    // Creates (or replaces) an index file with one tag, built from the rows; left open.
    // Null on failure, the status in the context.
    Index* CreateIndex(const std::string& strFileName, const TagInfo& info);
    // Opens an index file. With pExpected the file must hold that tag, and a file that is
    // damaged, stale or holds another tag is rebuilt with it; without, the file's own
    // descriptor is used. Null on failure, the status in the context.
    Index* OpenIndex(const std::string& strFileName, const TagInfo* pExpected = nullptr);

    Field* FieldByName(const std::string& strName) const; // letter case ignored; null
    Tag* TagByName(const std::string& strName) const;     // letter case ignored; null
    std::size_t FieldCount() const { return m_fields.size(); }
    Field* FieldAt(std::size_t i) const { return m_fields[i].get(); }

    // The order of the following seeks and skips; null: row-number order.
    int SelectTag(Tag* pTag);
    Tag* SelectedTag() const { return m_pSelected; }

    // 0: found, the first row with this key in tag order is current; kXbAfter: not found,
    // the next greater key is current; kXbEof: not found, no greater key. Negative: failure.
    int Seek(const std::string& strKey);
    // Moves by nCount rows: 0 moved, kXbEof past the last row, kXbBof before the first.
    int Skip(long nCount = 1);
    int Top();
    int Bottom();
    // Makes row nRecord (from 1) current.
    int Go(std::uint32_t nRecord);

    // Starts a new row (nMode is kept for callers that pass one; 0). Answers 0.
    int BeginAppend(int nMode = 0);
    // Blanks every field of the current or new row.
    int Blank();
    // Stores the new row at the end of the table and in every open tag; it becomes current.
    int Append();
    // Ends appending: the header names the rows now stored.
    int EndAppend();
    // Marks the current row deleted.
    int DeleteRecord();
    // Removes the rows marked deleted from the file, in one pass, and rebuilds the tags.
    int Pack();
    // Writes the current row and the header now.
    int Flush();
    // Writes the rows held back (see WriteRow) now; a failure to write them is reported here.
    int WriteHeldRows();

    std::uint32_t RowCount() const { return m_nRowCount; }
    std::uint32_t RecordNumber() const { return m_nState == kOnRow ? m_nRecord : 0; }
    bool Eof() const { return m_nState == kEof; }
    bool Bof() const { return m_nState == kBof; }
    bool Deleted() const { return m_row[0] == '*'; }
    bool ReadOnly() const { return m_bReadOnly; }
    const std::string& FileName() const { return m_strPath; }
    std::size_t IndexCount() const { return m_indexes.size(); }
    Index* IndexAt(std::size_t i) const { return m_indexes[i].get(); }
    Context& GetContext() const { return m_context; }

private:
    friend class Context;
    friend class Field;
    friend class Index;
    friend class Tag;

    enum EState { kNoRow, kOnRow, kAppending, kEof, kBof };

    Table(Context& context, std::string strBasePath);
    static std::unique_ptr<Table> Create(Context& context, const std::string& strBasePath,
                                         const std::vector<FieldInfo>& fields, int& nStatus);
    static std::unique_ptr<Table> Open(Context& context, const std::string& strBasePath,
                                       int& nStatus);

    // Runs an operation: a failure becomes its status (also left in the context); an index
    // file found damaged on the way is rebuilt from the table and the operation run again.
    template <class Operation> int Run(Operation&& operation);
    int Fail(int nStatus);
    void RebuildDamaged(Index* pIndex);

    void ReadStructure();
    void AddFieldHandles(const std::vector<FieldInfo>& fields);
    void CloseFiles(int& nFirst);
    void DropIndexes(int& nFirst);
    void ForgetIndex(Index* pIndex);

    const char* RowBuffer() const { return m_row.data(); }
    int AssignField(unsigned nOffset, unsigned nWidth, const char* pszText);
    void Writable() const;
    void BlankRow();
    void SetPositionless(EState nState);
    // Writes back a changed current row and moves its entries in the tags.
    void FlushRecord();
    // Rows read one after the other are read a block at a time.
    void ReadRow(std::uint32_t nRecord, char* pRow);
    // Within a skip, a row written just after the ones written before it is held back with
    // them, so that a walk marking neighbouring rows deleted writes them in one write; the
    // rows held are written before the file is read whole, its header stored, another row
    // written, or the table moves elsewhere than by a skip.
    void WriteRow(std::uint32_t nRecord, const char* pRow);
    void WriteHeld();
    void DropReadAhead();
    // Makes the row of a tag entry current; the row must give that entry back.
    void GoEntry(const std::string& strEntry);
    void GoRecord(std::uint32_t nRecord);
    void StoreHeader();
    void FinishFile();
    // The rows not marked deleted, nKept of them, into a new table file that replaces this
    // one; chunk is the pack's buffer.
    void WritePacked(std::uint32_t nKept, std::vector<char>& chunk);
    // Calls back every row in row-number order, one pass through the file.
    void ScanRows(const std::function<void(const char*, std::uint32_t)>& callback);
    std::uint64_t RowOffset(std::uint32_t nRecord) const {
        return m_nHeaderLength + static_cast<std::uint64_t>(nRecord - 1) * m_nRowLength;
    }

    Context& m_context;
    std::string m_strBasePath;
    std::string m_strPath;
    platform::File m_file;
    bool m_bReadOnly = false;
    bool m_bModified = false;
    std::uint8_t m_header[32] = {};
    std::uint32_t m_nRowCount = 0;
    std::uint16_t m_nHeaderLength = 0;
    std::uint16_t m_nRowLength = 0;
    std::vector<std::unique_ptr<Field>> m_fields;
    std::vector<std::unique_ptr<Index>> m_indexes;

    std::vector<char> m_row;      // the current row, deletion byte first
    std::vector<char> m_original; // the current row as the file holds it
    std::uint32_t m_nRecord = 0;
    EState m_nState = kNoRow;
    bool m_bChanged = false;
    Tag* m_pSelected = nullptr;
    std::string m_strPosition; // the current row's entry in the selected tag
    bool m_bPositioned = false;
    bool m_bHolding = false;  // within a skip: a row written is held back
    std::vector<char> m_held; // rows from m_nHeldFirst on, not yet written
    std::uint32_t m_nHeldFirst = 0;
    std::vector<char> m_ahead; // rows from m_nAheadFirst on, as the file holds them
    std::uint32_t m_nAheadFirst = 0;
    std::uint32_t m_nLastRead = 0;
};

template <class Operation> int Table::Run(Operation&& operation) {
    try {
        try {
            return operation();
        } catch (const Failure& e) {
            if (e.m_pDamagedIndex == nullptr) {
                throw;
            }
            Index* pIndex = e.m_pDamagedIndex;
            RebuildDamaged(pIndex);
            return operation();
        }
    } catch (const Failure& e) {
        return Fail(e.m_nStatus);
    } catch (const platform::FileException& e) {
        return Fail(XbStatusFromFileCause(e.m_cause, kXbErrRead));
    } catch (const std::bad_alloc&) {
        return Fail(kXbErrMemory);
    }
}

} // namespace zq::xbase
