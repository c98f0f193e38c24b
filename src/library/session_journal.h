// "SESSION.JNL": what the modification session under way has begun to change, so that the
// repair of an interrupted session acts on exactly that. Fixed records of 12 bytes, each with
// its own checksum and its place in the file; every append reaches the disk before the change
// it announces begins. The first record opens the journal: the session kind and subject that
// the status file records, and which saved copies the first change made.
#pragma once

#include "platform/types.h"

#include <string>
#include <vector>

namespace zq {

class SessionJournal {
public:
    enum : BYTE { kRecordBegin = 'B', kRecordInstall = 'I', kRecordRemove = 'R' };
    enum : BYTE { kSavedCatalog = 0x01, kSavedTable = 0x02, kSavedConfig = 0x04 };
    static constexpr std::uint32_t kRecordSize = 12;

    // One change announced: the installation or the removal of a family.
    struct Change {
        BYTE byType = kRecordInstall;
        WORD wFamilyCode = 0;
    };

    // What a journal holds once read back.
    struct Contents {
        BYTE bySessionKind = 0;
        DWORD dwSubject = 0;
        BYTE bySaves = 0;
        std::vector<Change> changes;
    };

    SessionJournal();

    // A fresh journal in place of any older one: the opening record and the first change's
    // records, flushed with the directory entry, before the status file records the session.
    void Begin(BYTE bySessionKind, DWORD dwSubject, BYTE bySaves,
               const std::vector<Change>& changes);
    // The records of a further change, flushed. The journal must exist.
    void Append(const std::vector<Change>& changes);
    // FALSE when there is no journal or no whole opening record. A torn last record is left
    // out; a damaged record before it raises err::kJournalDamaged.
    BOOL Read(Contents& contents);
    // After the status file has been cleared; no journal is no error.
    void Remove();

    const std::string& GetPath() const { return m_strPath; }

private:
    std::string m_strPath;
};

} // namespace zq
