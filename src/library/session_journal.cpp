#include "library/session_journal.h"

#include "errors/throw_install_error.h"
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
    return p[0] == SessionJournal::kRecordInstall || p[0] == SessionJournal::kRecordRemove;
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
    platform::ActivePlatform().FlushDirectory(DirectoryOf(m_strPath));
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
    // The place of the next record from the whole records in the file: a record that a failed
    // append left torn is written over.
    const std::uint64_t nLength = ZQ_FILE_OP(fn::kJournalWrite, nullptr, file.GetLength());
    const auto wPlace = static_cast<WORD>(nLength / kRecordSize);
    std::vector<BYTE> bytes;
    PackChanges(changes, wPlace, bytes);
    ZQ_FILE_OP(fn::kJournalWrite, nullptr,
               file.Seek(static_cast<std::int64_t>(wPlace) * kRecordSize, platform::File::begin));
    ZQ_FILE_OP(fn::kJournalWrite, nullptr,
               file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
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
    const std::uint64_t nLength = ZQ_FILE_OP(fn::kJournalRead, nullptr, file.GetLength());
    // The place numbers are 16 bits wide: a longer file is no journal of ours.
    if (nLength > static_cast<std::uint64_t>(0xFFFF) * kRecordSize) {
        file.Abort();
        ZQ_THROW(fn::kJournalRead, err::kJournalDamaged, m_strPath.c_str());
    }
    std::vector<BYTE> bytes(static_cast<std::size_t>(nLength));
    const std::uint32_t nRead =
        ZQ_FILE_OP(fn::kJournalRead, nullptr,
                   file.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    ZQ_FILE_OP(fn::kJournalRead, nullptr, file.Close());
    const std::size_t nRecords = nRead / kRecordSize;
    if (nRecords == 0 || !IsWhole(bytes.data(), 0)) {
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
    for (std::size_t n = 1; n < nRecords; ++n) {
        const BYTE* p = bytes.data() + n * kRecordSize;
        if (!IsWhole(p, static_cast<WORD>(n))) {
            // Only the last record can have been cut short by an interruption.
            if (n + 1 == nRecords && nRead % kRecordSize == 0) {
                break;
            }
            ZQ_THROW(fn::kJournalRead, err::kJournalDamaged, m_strPath.c_str());
        }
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
