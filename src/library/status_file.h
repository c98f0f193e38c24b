// "STATUS.BIB": whether a modification session changed the library and was never closed.
#pragma once

#include "platform/file.h"
#include "platform/types.h"

#include <string>
#include <vector>

namespace zq {

class StatusFile {
public:
    // The status file of the located library.
    StatusFile();
    // The status file at this path, before the library path is complete.
    explicit StatusFile(std::string strPath);

    BOOL IsVersionCurrent();
    void ReadSession(BYTE* pbySessionKind, DWORD* pdwSubject);
    void RecordFamilySession(BYTE bySessionKind, WORD wFamilyCode);
    void RecordKindSession(BYTE bySessionKind, BYTE byFamilyKind);
    void ClearSession();
    // After a repair that followed the journal of a session whose status file was damaged:
    // a record of no session in its place, keeping the version word and any bytes after it.
    void ClearDamagedSession();
    // ReadSession; when the status file is damaged (21103, 21116) but the journal opens with
    // a whole record, the session that record names, with *pbDamaged TRUE.
    void ReadSessionOrJournal(BYTE* pbySessionKind, DWORD* pdwSubject, BOOL* pbDamaged);

    BOOL Open(BOOL bForWrite);
    void Close();
    void WriteSession(const BYTE abySession[5]);
    void CreateForEmptyLibrary();

    static constexpr WORD kCurrentVersion = 3;
    static constexpr std::uint32_t kRecordSize = 9;
    static constexpr BYTE kMaxSessionKind = 5;

    // What a record says of itself, nRead of its bytes read from the file (the rest zero): the
    // library opens a sound one only. Also for readers that look at the bytes without opening.
    enum class RecordCheck { kSound, kShort, kUnknownSessionKind, kBadChecksum };
    static RecordCheck CheckRecord(const BYTE abyRecord[kRecordSize], std::uint32_t nRead);
    // The members from a record as the file holds it.
    void Unpack(const BYTE abyRecord[kRecordSize]);

    // The record as last read or written, unpacked from the 9 bytes in file order.
    WORD m_wStatusVersion = 0;
    BYTE m_bySessionKind = 0;
    DWORD m_dwSubject = 0;
    WORD m_wChecksum = 0;

private:
    void Pack(BYTE abyRecord[kRecordSize]) const;
    // The file's bytes replaced whole; failures raised with nFunction. When the directory
    // cannot be flushed after the rename, previous (unless empty) is put back first.
    void ReplaceWhole(const std::vector<BYTE>& bytes, const std::vector<BYTE>& previous,
                      int nFunction);

    platform::File m_file;
    std::string m_strPath;
};

} // namespace zq
