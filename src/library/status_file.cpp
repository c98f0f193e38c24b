/*
 * Reads, checks and replaces the nine-byte record at the head of the status file: version word,
 * session kind, four subject bytes, and a checksum over those first seven. The recording methods
 * go through WriteSession, which opens the file, creating it for an empty library, closes it again
 * and hands the complete new contents to ReplaceWhole, so that an existing record is not changed
 * in place. The methods share m_file, so each must close or abort it before another opens it. When
 * Open refuses a damaged record, ReadSessionOrJournal turns to the journal, and
 * ClearDamagedSession builds a sound record without Open's checks.
 */
#include "library/status_file.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/session_journal.h"
#include "library/sharing_retry.h"
#include "library/word_checksum.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zq {

namespace {

// "STATUS.BIB" gives "STATUS.TMP", in the same directory.
std::string TemporaryPathOf(const std::string& strPath) {
    const std::size_t nName = strPath.find_last_of(platform::kPathSeparator);
    const std::size_t nStart = nName == std::string::npos ? 0 : nName + 1;
    const std::size_t nDot = strPath.find_last_of('.');
    // The dot counts only inside the file name: for "lib.d/STATUS" the last dot is at 3 and the
    // name starts at 6, so ".TMP" is appended instead of cutting the directory name.
    std::string strTemp =
        (nDot != std::string::npos && nDot >= nStart ? strPath.substr(0, nDot) : strPath) + ".TMP";
    // A path that already ends in ".TMP" gets a second one, as the temporary file must never be
    // the target itself.
    return strTemp == strPath ? strPath + ".TMP" : strTemp;
}

std::string DirectoryOf(const std::string& strPath) {
    const std::size_t nName = strPath.find_last_of(platform::kPathSeparator);
    if (nName == std::string::npos) {
        return ".";
    }
    // A file directly under the root keeps the separator as its directory; cutting it would leave
    // an empty path.
    return nName == 0 ? std::string(1, platform::kPathSeparator) : strPath.substr(0, nName);
}
} // namespace

StatusFile::StatusFile() {
    m_strPath = GetStatusFilePath();
}

StatusFile::StatusFile(std::string strPath) : m_strPath(std::move(strPath)) {}

// Stores m_wChecksum as it stands without computing it, so a caller that changed another member
// must refresh the checksum first.
void StatusFile::Pack(BYTE abyRecord[kRecordSize]) const {
    abyRecord[0] = static_cast<BYTE>(m_wStatusVersion & 0xFF);
    abyRecord[1] = static_cast<BYTE>(m_wStatusVersion >> 8);
    abyRecord[2] = m_bySessionKind;
    // Low byte first, whatever the machine's byte order: subject 0x00000102 becomes 02 01 00 00 in
    // bytes 3 to 6. Unpack reads it back the same way.
    for (int i = 0; i < 4; ++i) {
        abyRecord[3 + i] = static_cast<BYTE>((m_dwSubject >> (8 * i)) & 0xFF);
    }
    abyRecord[7] = static_cast<BYTE>(m_wChecksum & 0xFF);
    abyRecord[8] = static_cast<BYTE>(m_wChecksum >> 8);
}

void StatusFile::Unpack(const BYTE abyRecord[kRecordSize]) {
    m_wStatusVersion = static_cast<WORD>(abyRecord[0] | (abyRecord[1] << 8));
    m_bySessionKind = abyRecord[2];
    m_dwSubject = 0;
    for (int i = 0; i < 4; ++i) {
        m_dwSubject |= static_cast<DWORD>(abyRecord[3 + i]) << (8 * i);
    }
    m_wChecksum = static_cast<WORD>(abyRecord[7] | (abyRecord[8] << 8));
}

StatusFile::RecordCheck StatusFile::CheckRecord(const BYTE abyRecord[kRecordSize],
                                                std::uint32_t nRead) {
    if (nRead < kRecordSize) {
        return RecordCheck::kShort;
    }
    // Tested before the checksum, so a record of kind 6 is reported as an unknown kind even when
    // its checksum matches.
    if (abyRecord[2] > kMaxSessionKind) {
        return RecordCheck::kUnknownSessionKind;
    }
    const WORD wChecksum = static_cast<WORD>(abyRecord[7] | (abyRecord[8] << 8));
    return ComputeWordChecksum(abyRecord, 7) == wChecksum ? RecordCheck::kSound
                                                          : RecordCheck::kBadChecksum;
}

// Opening for writing returns with m_file still open, positioned after the record, and the caller
// must close it; opening for reading closes it before returning. FALSE comes back only when
// reading finds no file, and every other failure raises an exception.
BOOL StatusFile::Open(BOOL bForWrite) {
    if (bForWrite && !platform::ActivePlatform().PathExists(m_strPath)) {
        CreateForEmptyLibrary();
    }
    const unsigned nFlags = bForWrite ? (platform::kModeReadWrite | platform::kShareExclusive)
                                      : (platform::kModeRead | platform::kShareDenyWrite);
    platform::FileException error;
    if (!OpenRetryingSharing(m_file, m_strPath, nFlags, &error)) {
        if (!bForWrite && (error.m_cause == platform::FileException::fileNotFound ||
                           error.m_cause == platform::FileException::badPath)) {
            return FALSE;
        }
        ZQ_THROW_FILE_CAUSE(fn::kStatusOpen, error.m_cause, m_strPath.c_str());
    }
    BYTE abyRecord[kRecordSize] = {};
    const std::uint32_t nRead =
        ZQ_FILE_OP(fn::kStatusOpen, nullptr, m_file.Read(abyRecord, kRecordSize));
    // The members take the bytes before the check, so after a refusal they hold the damaged
    // record's values. Bytes that a short read did not deliver are zero.
    Unpack(abyRecord);
    const RecordCheck check = CheckRecord(abyRecord, nRead);
    // These two results share one error code and a bad checksum has its own; ReadSessionOrJournal
    // recognises damage by exactly these codes together with fn::kStatusOpen.
    if (check == RecordCheck::kShort || check == RecordCheck::kUnknownSessionKind) {
        m_file.Abort();
        ZQ_THROW(fn::kStatusOpen, err::kOutOfRange, m_strPath.c_str());
    }
    if (check == RecordCheck::kBadChecksum) {
        m_file.Abort();
        ZQ_THROW(fn::kStatusOpen, err::kStatusChecksum, m_strPath.c_str());
    }
    if (!bForWrite) {
        Close();
    }
    return TRUE;
}

void StatusFile::Close() {
    ZQ_FILE_OP(fn::kStatusClose, nullptr, m_file.Close());
}

namespace {

// Every byte of the open file from its position on.
std::vector<BYTE> ReadRest(platform::File& file) {
    std::vector<BYTE> bytes;
    BYTE aby[512];
    for (;;) {
        // A read may deliver less than the buffer holds, so only a count of 0 is taken as the end.
        const std::uint32_t nRead = file.Read(aby, sizeof aby);
        if (nRead == 0) {
            return bytes;
        }
        bytes.insert(bytes.end(), aby, aby + nRead);
    }
}

} // namespace

void StatusFile::ReplaceWhole(const std::vector<BYTE>& bytes, const std::vector<BYTE>& previous,
                              int nFunction) {
    // Written under the temporary name, flushed, renamed over the file in one step and the
    // directory flushed: a full disk, a short write, a kill or a power cut leaves the old
    // record or the new one, never a torn file that would refuse the library from then on.
    const std::string strTemp = TemporaryPathOf(m_strPath);
    platform::File temp;
    platform::FileException error;
    if (!temp.Open(strTemp,
                   platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive,
                   &error)) {
        ZQ_THROW_FILE_CAUSE(nFunction, error.m_cause, m_strPath.c_str());
    }
    int nCause = 0;
    try {
        temp.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        temp.Flush();
        temp.Close();
    } catch (const platform::FileException& e) {
        // The cause is kept rather than raised here, so that a failed write and a failed rename
        // share the cleanup below.
        nCause = e.m_cause;
    }
    if (nCause == 0) {
        // Another process may have the old file open for a moment, which can make the rename fail
        // with a sharing violation although the new contents are already complete.
        nCause = RetrySharing([&] {
            return platform::ActivePlatform()
                .Rename(strTemp, m_strPath, platform::RenameMode::kReplaceTarget)
                .Cause();
        });
    }
    // The target has not been replaced at this point, so dropping the temporary file leaves the
    // library with its old record.
    if (nCause != 0) {
        temp.Abort();
        platform::ActivePlatform().RemoveFile(strTemp);
        ZQ_THROW_FILE_CAUSE(nFunction, nCause, nullptr);
    }
    const std::string strDirectory = DirectoryOf(m_strPath);
    const int nFlushCause = FlushDirectoryCause(strDirectory);
    if (nFlushCause != platform::FileException::none) {
        // The new record is in place but may not outlive a power cut: the old one goes back,
        // so that the failure reported is what the library holds.
        if (!previous.empty()) {
            try {
                // The empty second argument ends the recursion: if the flush fails again in the
                // nested call, nothing more is put back. An exception from that call is swallowed
                // so that the caller learns the first flush's cause.
                ReplaceWhole(previous, {}, nFunction);
            } catch (const InstallException&) {
            }
        }
        ZQ_THROW_FILE_CAUSE(fn::kFlushDirectory, nFlushCause, strDirectory.c_str());
    }
}

void StatusFile::WriteSession(const BYTE abySession[5]) {
    Open(TRUE);
    // Bytes after the ninth are never read, and stay.
    std::vector<BYTE> bytes(kRecordSize);
    // Open has just unpacked the members from the file, so packing them again yields the nine
    // bytes as they were, and together with the tail they form the previous contents.
    Pack(bytes.data());
    try {
        const std::vector<BYTE> tail = ReadRest(m_file);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
    } catch (const platform::FileException& e) {
        m_file.Abort();
        ZQ_THROW_FILE_CAUSE(fn::kStatusWrite, e.m_cause, nullptr);
    }
    // The exclusive handle must be gone before ReplaceWhole renames another file over this path.
    Close();
    const std::vector<BYTE> previous = bytes;
    // Replaces the kind and the subject, bytes 2 to 6, and leaves the version word alone. The
    // checksum covers these bytes, so it has to be computed after the copy.
    std::memcpy(bytes.data() + 2, abySession, 5);
    const WORD wChecksum = ComputeWordChecksum(bytes.data(), 7);
    bytes[7] = static_cast<BYTE>(wChecksum & 0xFF);
    bytes[8] = static_cast<BYTE>(wChecksum >> 8);
    ReplaceWhole(bytes, previous, fn::kStatusWrite);
    // Reached only when the replacement succeeded, so after a failed one the members still show
    // the previous record.
    Unpack(bytes.data());
}

// Reads the raw bytes instead of calling Open(TRUE), which would raise an error on the very damage
// to be cleared. A missing file is accepted and gets a new record with the current version.
void StatusFile::ClearDamagedSession() {
    std::vector<BYTE> bytes;
    platform::FileException error;
    if (OpenRetryingSharing(m_file, m_strPath, platform::kModeRead | platform::kShareDenyWrite,
                            &error)) {
        try {
            bytes = ReadRest(m_file);
        } catch (const platform::FileException& e) {
            m_file.Abort();
            ZQ_THROW_FILE_CAUSE(fn::kStatusWrite, e.m_cause, nullptr);
        }
        Close();
    } else if (error.m_cause != platform::FileException::fileNotFound) {
        ZQ_THROW_FILE_CAUSE(fn::kStatusWrite, error.m_cause, m_strPath.c_str());
    }
    // The version word where the file still has one; the bytes after the record stay.
    if (bytes.size() < 2) {
        bytes = {static_cast<BYTE>(kCurrentVersion & 0xFF),
                 static_cast<BYTE>(kCurrentVersion >> 8)};
    }
    // Grows a short file but never cuts a longer one: 5 bytes become 9, the added ones zero, while
    // 20 bytes stay 20.
    bytes.resize(std::max<std::size_t>(bytes.size(), kRecordSize));
    std::memset(bytes.data() + 2, 0, 5);
    const WORD wChecksum = ComputeWordChecksum(bytes.data(), 7);
    bytes[7] = static_cast<BYTE>(wChecksum & 0xFF);
    bytes[8] = static_cast<BYTE>(wChecksum >> 8);
    // No previous contents are passed, so a failed directory flush does not bring the damaged
    // record back.
    ReplaceWhole(bytes, {}, fn::kStatusWrite);
    Unpack(bytes.data());
}

void StatusFile::ReadSessionOrJournal(BYTE* pbySessionKind, DWORD* pdwSubject, BOOL* pbDamaged) {
    *pbDamaged = FALSE;
    try {
        ReadSession(pbySessionKind, pdwSubject);
        return;
    } catch (const InstallException& e) {
        // Only damage found by Open leads to the journal; other failures, such as a file that
        // cannot be opened, pass on unchanged.
        if (e.m_nFunction != fn::kStatusOpen ||
            (e.m_nType != err::kOutOfRange && e.m_nType != err::kStatusChecksum)) {
            throw;
        }
        // A journal is written before the status file records a session: one that opens with
        // a whole record tells the session that the damaged status file was recording or
        // clearing, and the repair follows it. Without one nothing says what to undo.
        SessionJournal::Contents contents;
        // Kind 0 means no session, so such a journal helps no more than a missing one, and the
        // status file's own error is raised again. A journal damaged before its last record raises
        // its own error from Read instead.
        if (SessionJournal().Read(contents) != TRUE || contents.bySessionKind == 0) {
            throw;
        }
        *pbySessionKind = contents.bySessionKind;
        *pdwSubject = contents.dwSubject;
        *pbDamaged = TRUE;
    }
}

// The code fills the low half of the subject: family 0x1234 is stored as 34 12 00 00 and read back
// as m_dwSubject 0x00001234.
void StatusFile::RecordFamilySession(BYTE bySessionKind, WORD wFamilyCode) {
    const BYTE aby[5] = {bySessionKind, static_cast<BYTE>(wFamilyCode & 0xFF),
                         static_cast<BYTE>(wFamilyCode >> 8), 0, 0};
    WriteSession(aby);
}

// Here the subject is the family kind alone, in its lowest byte. The session kind has to tell a
// reader which of the two meanings applies.
void StatusFile::RecordKindSession(BYTE bySessionKind, BYTE byFamilyKind) {
    const BYTE aby[5] = {bySessionKind, byFamilyKind, 0, 0, 0};
    WriteSession(aby);
}

void StatusFile::ClearSession() {
    const BYTE aby[5] = {0, 0, 0, 0, 0};
    WriteSession(aby);
}

// Without a status file the kind is 0 and *pdwSubject keeps the caller's value, so the subject
// means something only when the kind is not 0.
void StatusFile::ReadSession(BYTE* pbySessionKind, DWORD* pdwSubject) {
    if (Open(FALSE)) {
        *pbySessionKind = m_bySessionKind;
        *pdwSubject = m_dwSubject;
    } else {
        *pbySessionKind = 0;
    }
}

// A missing file counts as current because the first opening for writing creates it with
// kCurrentVersion. A damaged one raises Open's exception instead of giving an answer.
BOOL StatusFile::IsVersionCurrent() {
    if (!Open(FALSE)) {
        return TRUE;
    }
    return m_wStatusVersion == kCurrentVersion ? TRUE : FALSE;
}

void StatusFile::CreateForEmptyLibrary() {
    std::string strCatalog;
    std::string strCatalogSave;
    std::string strFunctionsBase;
    std::string strFunctionsSave;
    strCatalog = GetCatalogPath();
    strCatalogSave = GetCatalogSavePath();
    strFunctionsBase = GetFunctionsBasePath();
    strFunctionsSave = GetFunctionsSavePath();
    std::vector<platform::FindEntry> entries;
    const bool bDatabaseFiles =
        platform::ActivePlatform().FindFiles(strFunctionsBase + ".*", entries).Ok();
    // A catalog, a saved copy or a database file without a status file means that the library is
    // not empty. A fresh record would then claim that no session was interrupted, so creation is
    // refused.
    if (platform::ActivePlatform().PathExists(strCatalog) ||
        platform::ActivePlatform().PathExists(strCatalogSave) ||
        platform::ActivePlatform().PathExists(strFunctionsSave) || bDatabaseFiles) {
        ZQ_THROW(fn::kStatusCreate, err::kInconsistentLibrary, nullptr);
    }
    // The fresh record is written under a temporary name and then renamed into place: a full
    // disk, a kill or a power cut while it is written must never leave a short status file,
    // which would refuse the library from then on.
    const std::string strTemp = TemporaryPathOf(m_strPath);
    platform::FileException error;
    if (!m_file.Open(strTemp,
                     platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive,
                     &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kStatusCreate, error.m_cause, m_strPath.c_str());
    }
    m_wStatusVersion = kCurrentVersion;
    m_bySessionKind = 0;
    m_dwSubject = 0;
    BYTE abyRecord[kRecordSize];
    // Packed twice: the first pass lays out the seven bytes that the checksum covers, the second
    // stores the checksum computed from them.
    Pack(abyRecord);
    m_wChecksum = ComputeWordChecksum(abyRecord, 7);
    Pack(abyRecord);
    int nFunction = fn::kStatusCreate;
    try {
        m_file.Write(abyRecord, kRecordSize);
        m_file.Flush();
        // From here on a failure belongs to closing the file and is reported under that function.
        nFunction = fn::kStatusClose;
        m_file.Close();
    } catch (const platform::FileException& e) {
        m_file.Abort();
        platform::ActivePlatform().RemoveFile(strTemp);
        ZQ_THROW(nFunction, err::kFileErrorBase + e.m_cause, nullptr);
    }
    // Unlike ReplaceWhole, this keeps an existing target: another process may have created the
    // file since Open looked, and may already have recorded a session in it.
    const int nCause = platform::ActivePlatform()
                           .Rename(strTemp, m_strPath, platform::RenameMode::kKeepTarget)
                           .Cause();
    if (nCause != platform::FileException::none) {
        platform::ActivePlatform().RemoveFile(strTemp);
        if (platform::ActivePlatform().PathExists(m_strPath)) {
            return; // another process created it meanwhile; its record stands
        }
        ZQ_THROW_FILE_CAUSE(fn::kStatusCreate, nCause, m_strPath.c_str());
    }
    // The rename itself has to reach the disk, or the new name could be missing after a power cut.
    FlushDirectoryEntries(DirectoryOf(m_strPath));
}

} // namespace zq
