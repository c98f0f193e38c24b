#include "library/session_journal.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"
#include "library/word_checksum.h"
#include "platform/file.h"
#include "platform/platform.h"

#include <cstring>

namespace zq {

namespace {

constexpr std::uint32_t kRecordSize = SessionJournal::kRecordSize;
constexpr WORD kChecked = 10; // bytes under the checksum

void PackRecord(BYTE byType, BYTE byKind, DWORD dwValue, BYTE byFlags, WORD wPlace, BYTE* p) {
    std::memset(p, 0, kRecordSize);
    p[0] = byType;
    p[1] = byKind;
    for (int i = 0; i < 4; ++i) {
        p[2 + i] = static_cast<BYTE>((dwValue >> (8 * i)) & 0xFF);
    }
    p[6] = byFlags;
    p[8] = static_cast<BYTE>(wPlace & 0xFF);
    p[9] = static_cast<BYTE>(wPlace >> 8);
    const WORD wChecksum = ComputeWordChecksum(p, kChecked);
    p[10] = static_cast<BYTE>(wChecksum & 0xFF);
    p[11] = static_cast<BYTE>(wChecksum >> 8);
}

void PackChanges(const std::vector<SessionJournal::Change>& changes, WORD wFirstPlace,
                 std::vector<BYTE>& bytes) {
    WORD wPlace = wFirstPlace;
    for (const SessionJournal::Change& change : changes) {
        const std::size_t nAt = bytes.size();
        bytes.resize(nAt + kRecordSize);
        PackRecord(change.byType, 0, change.wFamilyCode, 0, wPlace++, bytes.data() + nAt);
    }
}

WORD Word(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// A record is whole when its checksum holds, it stands at its own place and its type is one
// that may stand there.
bool IsWhole(const BYTE* p, WORD wPlace) {
    if (ComputeWordChecksum(p, kChecked) != Word(p + 10) || Word(p + 8) != wPlace) {
        return false;
    }
    if (wPlace == 0) {
        return p[0] == SessionJournal::kRecordBegin;
    }
    return p[0] == SessionJournal::kRecordInstall || p[0] == SessionJournal::kRecordRemove ||
           p[0] == SessionJournal::kRecordReplace;
}

bool IsZeros(const BYTE* p) {
    for (std::uint32_t i = 0; i < kRecordSize; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// The records from nFirst on, the first of them not whole, are what an append cut short by a
// power cut leaves: its blocks reach the disk in any order, so a record may be zeros (the file
// grew, its data never came), whole, or, the last one, torn. Their changes never began, since
// a change begins only once its append is flushed. Anything else is damage.
bool IsTornAppend(const BYTE* pBytes, std::size_t nFirst, std::size_t nRecords) {
    for (std::size_t n = nFirst; n + 1 < nRecords; ++n) {
        const BYTE* p = pBytes + n * kRecordSize;
        if (!IsZeros(p) && !IsWhole(p, static_cast<WORD>(n))) {
            return false;
        }
    }
    return true;
}

// The number of leading records that are whole. bDamaged: what follows them is not the tail
// that an append cut short leaves (a journal without its opening record is no damage: it
// belongs to no recorded session).
std::size_t CountWholeRecords(const std::vector<BYTE>& bytes, bool& bDamaged) {
    const std::size_t nRecords = bytes.size() / kRecordSize;
    bDamaged = false;
    for (std::size_t n = 0; n < nRecords; ++n) {
        if (!IsWhole(bytes.data() + n * kRecordSize, static_cast<WORD>(n))) {
            bDamaged = n > 0 && !IsTornAppend(bytes.data(), n, nRecords);
            return n;
        }
    }
    return nRecords;
}

// The whole file; the place numbers are 16 bits wide, so a longer file is no journal of ours.
void ReadAllRecords(platform::File& file, int nFunction, const std::string& strPath,
                    std::vector<BYTE>& bytes) {
    const std::uint64_t nLength = ZQ_FILE_OP(nFunction, nullptr, file.GetLength());
    if (nLength > static_cast<std::uint64_t>(0xFFFF) * kRecordSize) {
        file.Abort();
        ZQ_THROW(nFunction, err::kJournalDamaged, strPath.c_str());
    }
    bytes.resize(static_cast<std::size_t>(nLength));
    const std::uint32_t nRead = ZQ_FILE_OP(
        nFunction, nullptr, file.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    bytes.resize(nRead);
}

std::string DirectoryOf(const std::string& strPath) {
    const std::size_t nName = strPath.find_last_of(platform::kPathSeparator);
    return nName == std::string::npos ? std::string(".") : strPath.substr(0, nName);
}

} // namespace

SessionJournal::SessionJournal() {
    m_strPath = GetJournalPath();
}

void SessionJournal::Begin(BYTE bySessionKind, DWORD dwSubject, BYTE bySaves,
                           const std::vector<Change>& changes) {
    std::vector<BYTE> bytes(kRecordSize);
    PackRecord(kRecordBegin, bySessionKind, dwSubject, bySaves, 0, bytes.data());
    PackChanges(changes, 1, bytes);
    // An older journal (a close cut short after it cleared the status file) is deleted, never
    // written through: the new one is created afresh.
    if (platform::ActivePlatform().PathExists(m_strPath)) {
        ZQ_FILE_OP(fn::kJournalWrite, m_strPath.c_str(), platform::File::Remove(m_strPath));
    }
    platform::File file;
    platform::FileException error;
    if (!OpenRetryingSharing(
            file, m_strPath,
            platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive, &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kJournalWrite, error.m_cause, m_strPath.c_str());
    }
    ZQ_FILE_OP(fn::kJournalWrite, nullptr,
               file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    // The status file records the session next: the journal must be on the disk before it.
    ZQ_FILE_OP(fn::kJournalWrite, nullptr, file.Flush());
    ZQ_FILE_OP(fn::kJournalWrite, nullptr, file.Close());
    FlushDirectoryEntries(DirectoryOf(m_strPath));
}

void SessionJournal::Append(const std::vector<Change>& changes) {
    if (changes.empty()) {
        return;
    }
    platform::File file;
    platform::FileException error;
    if (!OpenRetryingSharing(file, m_strPath, platform::kModeReadWrite | platform::kShareExclusive,
                             &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kJournalWrite, error.m_cause, m_strPath.c_str());
    }
    // The next record goes after the whole ones: what a failed or torn append left behind them
    // is written over and cut off.
    std::vector<BYTE> existing;
    ReadAllRecords(file, fn::kJournalWrite, m_strPath, existing);
    bool bDamaged = false;
    const std::size_t nWhole = CountWholeRecords(existing, bDamaged);
    if (bDamaged || nWhole == 0) {
        file.Abort();
        ZQ_THROW(fn::kJournalWrite, err::kJournalDamaged, m_strPath.c_str());
    }
    const auto wPlace = static_cast<WORD>(nWhole);
    std::vector<BYTE> bytes;
    PackChanges(changes, wPlace, bytes);
    ZQ_FILE_OP(fn::kJournalWrite, nullptr,
               file.Seek(static_cast<std::int64_t>(wPlace) * kRecordSize, platform::File::begin));
    ZQ_FILE_OP(fn::kJournalWrite, nullptr,
               file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    const std::uint64_t nEnd = static_cast<std::uint64_t>(wPlace) * kRecordSize + bytes.size();
    if (existing.size() > nEnd) {
        ZQ_FILE_OP(fn::kJournalWrite, nullptr, file.SetLength(nEnd));
    }
    // The change begins once this returns: what it announces must be on the disk first.
    ZQ_FILE_OP(fn::kJournalWrite, nullptr, file.Flush());
    ZQ_FILE_OP(fn::kJournalWrite, nullptr, file.Close());
}

BOOL SessionJournal::Read(Contents& contents) {
    platform::File file;
    platform::FileException error;
    if (!OpenRetryingSharing(file, m_strPath, platform::kModeRead | platform::kShareDenyWrite,
                             &error)) {
        if (error.m_cause == platform::FileException::fileNotFound ||
            error.m_cause == platform::FileException::badPath) {
            return FALSE;
        }
        ZQ_THROW_FILE_CAUSE(fn::kJournalRead, error.m_cause, m_strPath.c_str());
    }
    std::vector<BYTE> bytes;
    ReadAllRecords(file, fn::kJournalRead, m_strPath, bytes);
    ZQ_FILE_OP(fn::kJournalRead, nullptr, file.Close());
    bool bDamaged = false;
    const std::size_t nWhole = CountWholeRecords(bytes, bDamaged);
    if (bDamaged) {
        ZQ_THROW(fn::kJournalRead, err::kJournalDamaged, m_strPath.c_str());
    }
    if (nWhole == 0) {
        // The opening record is written before the status file records anything: without it
        // the journal belongs to no recorded session.
        return FALSE;
    }
    contents = Contents();
    const BYTE* pBegin = bytes.data();
    contents.bySessionKind = pBegin[1];
    for (int i = 0; i < 4; ++i) {
        contents.dwSubject |= static_cast<DWORD>(pBegin[2 + i]) << (8 * i);
    }
    contents.bySaves = pBegin[6];
    for (std::size_t n = 1; n < nWhole; ++n) {
        const BYTE* p = bytes.data() + n * kRecordSize;
        Change change;
        change.byType = p[0];
        change.wFamilyCode = Word(p + 2);
        contents.changes.push_back(change);
    }
    return TRUE;
}

void SessionJournal::Remove() {
    if (platform::ActivePlatform().PathExists(m_strPath)) {
        ZQ_FILE_OP(fn::kJournalWrite, m_strPath.c_str(), platform::File::Remove(m_strPath));
    }
}

} // namespace zq
