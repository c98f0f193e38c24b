// "FAMILLZQ.CAT": one 41-byte record per installed family, each with its own checksum, opened
// for one operation of the family table.
#pragma once

#include "library/family_record.h"
#include "platform/file.h"
#include "platform/object.h"
#include "platform/types.h"

#include <cstdint>
#include <vector>

class CSZQFamiliesCat : public CObject {
public:
    // Read mode shares the file with readers only; write mode holds it alone and creates it when
    // absent. Every record is verified before the constructor returns; failures are raised.
    explicit CSZQFamiliesCat(BOOL bWriteMode);
    // Closes a file still open without reporting anything.
    ~CSZQFamiliesCat() override;
    CSZQFamiliesCat(const CSZQFamiliesCat&) = delete;
    CSZQFamiliesCat& operator=(const CSZQFamiliesCat&) = delete;
    ZQ_DECLARE_RUNTIME_CLASS(CSZQFamiliesCat)

    // 0 when a record was read into rec, 1 at the end.
    int ReadNext(CSZQFamiliesCatRec& rec);
    void Append(const CSZQFamiliesCatRec& rec);
    // Deletes the first record with the code, in place; no such record changes nothing.
    void Remove(WORD wFamilyCode);
    // Closes the file and raises a failure to do so.
    void Close();

    static constexpr std::uint32_t kRecordSize = 41;

private:
    void Open(BOOL bWriteMode);
    void VerifyChecksums();

    CFile m_file;
    DWORD m_dwLength = 0;
    BOOL m_bOpen = FALSE;
    // Records read ahead by ReadNext, and the file offset of the next one it hands out.
    std::vector<BYTE> m_readAhead;
    std::size_t m_nReadAheadPos = 0;
    DWORD m_dwReadPos = 0;
};
