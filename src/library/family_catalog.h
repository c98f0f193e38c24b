// "FAMILLZQ.CAT": one 41-byte record per installed family, each with its own checksum, opened
// for one operation of the family table.
#pragma once

#include "library/family_record.h"
#include "platform/file.h"
#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace zq {

class FamilyCatalog {
public:
    // Read mode shares the file with readers only; write mode holds it alone and creates it when
    // absent. Every record is verified before the constructor returns; failures are raised.
    explicit FamilyCatalog(BOOL bWriteMode);
    // Closes a file still open without reporting anything.
    ~FamilyCatalog();
    FamilyCatalog(const FamilyCatalog&) = delete;
    FamilyCatalog& operator=(const FamilyCatalog&) = delete;

    // 0 when a record was read into rec, 1 at the end.
    int ReadNext(FamilyRecord& rec);
    void Append(const FamilyRecord& rec);
    // Deletes the first record with the code: the catalog is replaced whole by one without it
    // (a last record is cut off in place). No such record changes nothing.
    void Remove(WORD wFamilyCode);
    // The same for each of the codes, in one rewrite of the file.
    void Remove(const std::set<WORD>& familyCodes);
    // The record as the dwIndex-th of the file, those from there on after it: the catalog is
    // replaced whole as by Remove; at or past the end it is appended.
    void Insert(const FamilyRecord& rec, DWORD dwIndex);
    // Closes the file and raises a failure to do so.
    void Close();
    // The changes are not flushed; the caller flushes the file before it relies on them.
    void SetFlushDeferred(bool bDeferred) { m_bFlushDeferred = bDeferred; }

    static constexpr std::uint32_t kRecordSize = 41;

    // The record layout, for readers that look at the bytes without opening the catalog: a
    // record's family code, whether its checksum holds, and its fields.
    static WORD RecordCode(const BYTE* pRecord);
    static bool RecordChecksumHolds(const BYTE* pRecord);
    static void UnpackRecord(const BYTE* pRecord, FamilyRecord& rec);

private:
    void Open(BOOL bWriteMode);
    // The file replaced by the one that write fills under the temporary name; failures are
    // raised with nFunction, the old file kept.
    void ReplaceWhole(int nFunction, const std::function<void(platform::File&)>& write);
    void VerifyChecksums();

    platform::File m_file;
    DWORD m_dwLength = 0;
    BOOL m_bOpen = FALSE;
    bool m_bFlushDeferred = false;
    // Records read ahead by ReadNext, and the file offset of the next one it hands out.
    std::vector<BYTE> m_readAhead;
    std::size_t m_nReadAheadPos = 0;
    DWORD m_dwReadPos = 0;
};

} // namespace zq
