#include "library/family_catalog.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"
#include "library/word_checksum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace zq {

namespace {

constexpr std::uint32_t kRecordSize = FamilyCatalog::kRecordSize;
constexpr std::uint32_t kChecked = 39; // bytes under the checksum
constexpr std::uint32_t kNameOffset = 7;
constexpr std::uint32_t kNameField = 25;
constexpr std::uint32_t kMaxName = kNameField - 1;
// Records moved by one read or write.
constexpr std::uint32_t kChunkRecords = 1024;
constexpr std::uint32_t kChunkSize = kChunkRecords * kRecordSize;

WORD Word(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

void PutWord(BYTE* p, WORD w) {
    p[0] = static_cast<BYTE>(w & 0xFF);
    p[1] = static_cast<BYTE>(w >> 8);
}

void Pack(const FamilyRecord& rec, BYTE* p) {
    std::memset(p, 0, kRecordSize);
    PutWord(p, rec.m_wFamilyCode);
    PutWord(p + 2, rec.m_wVersion);
    PutWord(p + 4, rec.m_wParam);
    p[6] = rec.m_bySecondCount;
    // The field always keeps a zero byte after the name.
    const std::size_t nName = std::min<std::size_t>(std::strlen(rec.m_strName.c_str()), kMaxName);
    std::memcpy(p + kNameOffset, rec.m_strName.data(), nName);
    p[32] = rec.m_byKind;
    p[33] = rec.m_byFirstCount;
    for (int i = 0; i < 4; ++i) {
        p[34 + i] = static_cast<BYTE>((rec.m_dwNumber >> (8 * i)) & 0xFF);
    }
    p[38] = rec.m_bySubNumber;
    PutWord(p + kChecked, ComputeWordChecksum(p, kChecked));
}

// Reads exactly nCount bytes; a file that ends sooner is a failed read.
void ReadExactly(platform::File& file, BYTE* p, std::uint32_t nCount) {
    if (file.Read(p, nCount) != nCount) {
        throw platform::FileException(platform::FileException::endOfFile, file.GetFilePath());
    }
}

} // namespace

WORD FamilyCatalog::RecordCode(const BYTE* pRecord) {
    return Word(pRecord);
}

bool FamilyCatalog::RecordChecksumHolds(const BYTE* pRecord) {
    return ComputeWordChecksum(pRecord, kChecked) == Word(pRecord + kChecked);
}

void FamilyCatalog::UnpackRecord(const BYTE* p, FamilyRecord& rec) {
    rec.m_wFamilyCode = Word(p);
    rec.m_wVersion = Word(p + 2);
    rec.m_wParam = Word(p + 4);
    rec.m_bySecondCount = p[6];
    // Never beyond the field, even when it holds no zero byte.
    const BYTE* pName = p + kNameOffset;
    const BYTE* pEnd = std::find(pName, pName + kNameField, BYTE{0});
    rec.m_strName.assign(reinterpret_cast<const char*>(pName),
                         static_cast<std::size_t>(pEnd - pName));
    rec.m_byKind = p[32];
    rec.m_byFirstCount = p[33];
    rec.m_dwNumber = 0;
    for (int i = 0; i < 4; ++i) {
        rec.m_dwNumber |= static_cast<DWORD>(p[34 + i]) << (8 * i);
    }
    rec.m_bySubNumber = p[38];
}

FamilyCatalog::FamilyCatalog(BOOL bWriteMode) {
    Open(bWriteMode);
    VerifyChecksums();
}

FamilyCatalog::~FamilyCatalog() {
    m_file.Abort();
}

void FamilyCatalog::Open(BOOL bWriteMode) {
    std::string strPath = GetCatalogPath();
    const unsigned nFlags = bWriteMode ? (platform::kModeReadWrite | platform::kShareExclusive)
                                       : (platform::kModeRead | platform::kShareDenyWrite);
    platform::FileException error;
    if (!OpenRetryingSharing(m_file, strPath, nFlags, &error)) {
        if (error.m_cause != platform::FileException::fileNotFound) {
            ZQ_THROW_FILE_CAUSE(fn::kCatalogOpen, error.m_cause, nullptr);
        }
        if (!bWriteMode) {
            // No catalog yet: an empty one, and nothing is created.
            m_dwLength = 0;
            m_bOpen = FALSE;
            return;
        }
        // Another process may create it meanwhile: never truncate what it wrote.
        if (!OpenRetryingSharing(m_file, strPath,
                                 nFlags | platform::kModeCreate | platform::kModeNoTruncate,
                                 &error)) {
            ZQ_THROW_FILE_CAUSE(fn::kCatalogOpen, error.m_cause, nullptr);
        }
    }
    m_bOpen = TRUE;
    const std::uint64_t nLength = ZQ_FILE_OP(fn::kCatalogOpen, nullptr, m_file.GetLength());
    if (nLength % kRecordSize != 0 || nLength > 0xFFFFFFFFu) {
        ZQ_THROW(fn::kCatalogOpen, err::kBadForm, nullptr);
    }
    m_dwLength = static_cast<DWORD>(nLength);
}

void FamilyCatalog::VerifyChecksums() {
    if (!m_bOpen) {
        return;
    }
    std::vector<BYTE> chunk(std::min<std::uint32_t>(m_dwLength, kChunkSize));
    DWORD dwRecord = 0;
    for (DWORD dwDone = 0; dwDone < m_dwLength;) {
        const std::uint32_t nCount = std::min<std::uint32_t>(m_dwLength - dwDone, kChunkSize);
        ZQ_FILE_OP(fn::kCatalogVerify, nullptr, ReadExactly(m_file, chunk.data(), nCount));
        for (std::uint32_t n = 0; n < nCount; n += kRecordSize) {
            ++dwRecord;
            const BYTE* p = chunk.data() + n;
            if (!RecordChecksumHolds(p)) {
                char szRecord[16];
                std::snprintf(szRecord, sizeof szRecord, "%lu",
                              static_cast<unsigned long>(dwRecord));
                ZQ_THROW(fn::kCatalogVerify, err::kCatalogChecksum, szRecord);
            }
        }
        dwDone += nCount;
    }
    ZQ_FILE_OP(fn::kCatalogVerify, nullptr, m_file.SeekToBegin());
    m_dwReadPos = 0;
}

int FamilyCatalog::ReadNext(FamilyRecord& rec) {
    if (m_dwLength == 0 || m_dwReadPos >= m_dwLength) {
        return 1;
    }
    if (m_nReadAheadPos >= m_readAhead.size()) {
        const std::uint32_t nCount = std::min<std::uint32_t>(m_dwLength - m_dwReadPos, kChunkSize);
        m_readAhead.resize(nCount);
        m_nReadAheadPos = 0;
        ZQ_FILE_OP(fn::kCatalogReadNext, nullptr, m_file.Seek(m_dwReadPos, platform::File::begin));
        ZQ_FILE_OP(fn::kCatalogReadNext, nullptr, ReadExactly(m_file, m_readAhead.data(), nCount));
    }
    UnpackRecord(m_readAhead.data() + m_nReadAheadPos, rec);
    m_nReadAheadPos += kRecordSize;
    m_dwReadPos += kRecordSize;
    return 0;
}

void FamilyCatalog::Append(const FamilyRecord& rec) {
    BYTE abyRecord[kRecordSize];
    Pack(rec, abyRecord);
    m_readAhead.clear();
    m_nReadAheadPos = 0;
    ZQ_FILE_OP(fn::kCatalogAppend, nullptr, m_file.Seek(m_dwLength, platform::File::begin));
    try {
        m_file.Write(abyRecord, kRecordSize);
        // A session close clears the status file right after its changes: they must be on the
        // disk, now or, deferred, at the close.
        if (!m_bFlushDeferred) {
            m_file.Flush();
        }
    } catch (const platform::FileException& e) {
        // Whatever part of the record reached the file goes again, so that the catalog holds
        // the families it held; should that fail too, the caller's undo removes the record by
        // its code from what the file holds.
        try {
            m_file.SetLength(m_dwLength);
            m_file.Flush();
        } catch (const platform::FileException&) {
        }
        ZQ_THROW_FILE_CAUSE(fn::kCatalogAppend, e.m_cause, nullptr);
    }
    m_dwLength += kRecordSize;
    m_dwReadPos = m_dwLength;
}

void FamilyCatalog::Remove(WORD wFamilyCode) {
    Remove(std::set<WORD>{wFamilyCode});
}

void FamilyCatalog::Remove(const std::set<WORD>& familyCodes) {
    m_readAhead.clear();
    m_nReadAheadPos = 0;
    // The first record of each code goes: where they are, in file order.
    std::set<WORD> pending = familyCodes;
    std::vector<DWORD> gone;
    std::vector<BYTE> chunk(std::min<std::uint32_t>(m_dwLength, kChunkSize));
    for (DWORD dwSource = 0; dwSource < m_dwLength && !pending.empty();) {
        const std::uint32_t nCount = std::min<std::uint32_t>(m_dwLength - dwSource, kChunkSize);
        ZQ_FILE_OP(fn::kCatalogRemove, nullptr, m_file.Seek(dwSource, platform::File::begin));
        ZQ_FILE_OP(fn::kCatalogRemove, nullptr, ReadExactly(m_file, chunk.data(), nCount));
        for (std::uint32_t n = 0; n < nCount; n += kRecordSize) {
            if (pending.erase(Word(chunk.data() + n)) != 0) {
                gone.push_back(dwSource + n);
            }
        }
        dwSource += nCount;
    }
    if (gone.empty()) {
        return;
    }
    const DWORD dwKept = m_dwLength - kRecordSize * static_cast<DWORD>(gone.size());
    if (gone.size() == 1 && gone.front() == dwKept) {
        // The last record goes by cutting the file, which moves nothing, needs no room on a
        // full disk (the undo of an installation) and either happens or does not.
        ZQ_FILE_OP(fn::kCatalogRemove, nullptr, m_file.SetLength(dwKept));
        if (!m_bFlushDeferred) {
            ZQ_FILE_OP(fn::kCatalogRemove, nullptr, m_file.Flush());
        }
        m_dwLength = dwKept;
        m_dwReadPos = m_dwLength;
        return;
    }
    ReplaceWhole(fn::kCatalogRemove, [&](platform::File& temp) {
        auto itGone = gone.begin();
        for (DWORD dwSource = 0; dwSource < m_dwLength;) {
            if (itGone != gone.end() && *itGone == dwSource) {
                ++itGone;
                dwSource += kRecordSize;
                continue;
            }
            const DWORD dwEnd = itGone != gone.end() ? *itGone : m_dwLength;
            const std::uint32_t nCount = std::min<std::uint32_t>(dwEnd - dwSource, kChunkSize);
            m_file.Seek(dwSource, platform::File::begin);
            ReadExactly(m_file, chunk.data(), nCount);
            temp.Write(chunk.data(), nCount);
            dwSource += nCount;
        }
    });
    m_dwLength = dwKept;
    m_dwReadPos = m_dwLength;
}

void FamilyCatalog::Insert(const FamilyRecord& rec, DWORD dwIndex) {
    if (static_cast<std::uint64_t>(dwIndex) * kRecordSize >= m_dwLength) {
        Append(rec);
        return;
    }
    m_readAhead.clear();
    m_nReadAheadPos = 0;
    BYTE abyRecord[kRecordSize];
    Pack(rec, abyRecord);
    const DWORD dwAt = dwIndex * kRecordSize;
    std::vector<BYTE> chunk(std::min<std::uint32_t>(m_dwLength, kChunkSize));
    ReplaceWhole(fn::kCatalogAppend, [&](platform::File& temp) {
        for (DWORD dwSource = 0; dwSource < m_dwLength;) {
            if (dwSource == dwAt) {
                temp.Write(abyRecord, kRecordSize);
            }
            const DWORD dwEnd = dwSource < dwAt ? dwAt : m_dwLength;
            const std::uint32_t nCount = std::min<std::uint32_t>(dwEnd - dwSource, kChunkSize);
            m_file.Seek(dwSource, platform::File::begin);
            ReadExactly(m_file, chunk.data(), nCount);
            temp.Write(chunk.data(), nCount);
            dwSource += nCount;
        }
    });
    m_dwLength += kRecordSize;
    m_dwReadPos = m_dwLength;
}

void FamilyCatalog::ReplaceWhole(int nFunction, const std::function<void(platform::File&)>& write) {
    // The new catalog is written whole under the temporary name and renamed over the old one:
    // a failed or short write, a full disk or a failed truncate leaves the old catalog as it
    // was, never one that holds a record twice or lacks one.
    const std::string strCatalog = GetCatalogPath();
    const std::string strTemp = GetCatalogTempPath();
    platform::File temp;
    platform::FileException error;
    if (!temp.Open(strTemp,
                   platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive,
                   &error)) {
        ZQ_THROW_FILE_CAUSE(nFunction, error.m_cause, nullptr);
    }
    int nCause = 0;
    try {
        write(temp);
        temp.Flush();
        temp.Close();
        // Let go of the old file first: it cannot be replaced while it is open on Windows. It
        // was only read, so nothing of its closing matters.
        m_file.Abort();
    } catch (const platform::FileException& e) {
        nCause = e.m_cause;
    }
    if (nCause == 0) {
        // A reader of the old catalog holds it for a moment.
        nCause = RetrySharing([&] {
            return platform::ActivePlatform()
                .Rename(strTemp, strCatalog, platform::RenameMode::kReplaceTarget)
                .Cause();
        });
    }
    if (nCause != 0) {
        temp.Abort();
        platform::ActivePlatform().RemoveFile(strTemp);
    }
    // The catalog, old or new, is held again for the rest of the operation.
    platform::FileException reopenError;
    const unsigned nFlags = platform::kModeReadWrite | platform::kShareExclusive;
    if (!m_file.IsOpen() && !OpenRetryingSharing(m_file, strCatalog, nFlags, &reopenError)) {
        m_bOpen = FALSE;
        ZQ_THROW_FILE_CAUSE(nFunction, nCause != 0 ? nCause : reopenError.m_cause, nullptr);
    }
    if (nCause != 0) {
        ZQ_THROW_FILE_CAUSE(nFunction, nCause, nullptr);
    }
    // The new entry reaches the disk with the library directory's flush at the close, before
    // the status file is cleared; until then the saves cover it.
}

void FamilyCatalog::Close() {
    if (m_bOpen) {
        m_bOpen = FALSE;
        ZQ_FILE_OP(fn::kCatalogClose, nullptr, m_file.Close());
    }
}

} // namespace zq
