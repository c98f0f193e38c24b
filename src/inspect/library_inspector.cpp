#include "inspect/library_inspector.h"

#include "library/file_services.h"
#include "library/library_names.h"
#include "library/manifest_writer.h"
#include "library/word_checksum.h"
#include "platform/file.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace {

constexpr std::size_t kIniValueSize = 256;
constexpr std::uint32_t kCatalogRecordSize = 41;
constexpr std::uint32_t kCatalogChecksumOffset = 39;
constexpr std::uint32_t kCatalogNameOffset = 7;
constexpr std::uint32_t kCatalogNameSize = 25;
constexpr std::uint32_t kStatusRecordSize = 9;
constexpr BYTE kMaxSessionKind = 5;
constexpr BYTE kMaxFamilyKind = 2;
constexpr WORD kCurrentStatusVersion = 3;
constexpr std::uint32_t kDbfHeaderSize = 32;
constexpr std::uint32_t kDbfDescriptorSize = 32;
constexpr BYTE kDbfHeaderEnd = 0x0D;
constexpr std::uint32_t kReadChunk = 0x10000;

template <class... Args> std::string Format(const char* pszFormat, Args... args) {
    char sz[512];
    std::snprintf(sz, sizeof sz, pszFormat, args...);
    return sz;
}

WORD Get16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
DWORD Get32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

std::string FamilyName(WORD wFamilyCode) {
    std::string strName;
    GetFamilyDirName(wFamilyCode, strName);
    return strName;
}

std::string Upper(std::string str) {
    for (char& c : str) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return str;
}

bool IsAbsence(int nCause) {
    return nCause == CFileException::fileNotFound || nCause == CFileException::badPath;
}

// Opens for reading without denying anything to others: a session running in another process
// must not fail because the library is being looked at.
bool OpenForReading(CFile& file, const std::string& strPath, int& nCause) {
    CFileException error;
    if (!file.Open(strPath, kModeRead | kShareDenyNone, &error)) {
        nCause = error.m_cause;
        return false;
    }
    nCause = 0;
    return true;
}

std::uint32_t ReadFully(CFile& file, BYTE* pBuffer, std::uint32_t nCount) {
    std::uint32_t nDone = 0;
    while (nDone < nCount) {
        const std::uint32_t n = file.Read(pBuffer + nDone, nCount - nDone);
        if (n == 0) {
            break;
        }
        nDone += n;
    }
    return nDone;
}

// 0 and the whole content, or the cause of the failure.
int ReadWholeFile(const std::string& strPath, std::vector<BYTE>& bytes) {
    bytes.clear();
    CFile file;
    int nCause = 0;
    if (!OpenForReading(file, strPath, nCause)) {
        return nCause;
    }
    try {
        std::vector<BYTE> chunk(kReadChunk);
        for (std::uint32_t n = file.Read(chunk.data(), kReadChunk); n > 0;
             n = file.Read(chunk.data(), kReadChunk)) {
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
        }
        file.Close();
    } catch (const CFileException& e) {
        file.Abort();
        return e.m_cause != 0 ? e.m_cause : CFileException::generic;
    }
    return 0;
}

// The CRC-16 of the manifest and the length, streamed; 0 or the cause of the failure.
int ComputeCrcAndLength(const std::string& strPath, WORD& wCrc, std::uint64_t& nLength) {
    CFile file;
    int nCause = 0;
    if (!OpenForReading(file, strPath, nCause)) {
        return nCause;
    }
    try {
        std::vector<BYTE> chunk(kReadChunk);
        wCrc = 0xFFFF;
        nLength = 0;
        for (std::uint32_t n = file.Read(chunk.data(), kReadChunk); n > 0;
             n = file.Read(chunk.data(), kReadChunk)) {
            wCrc = UpdateCrc16Fast(wCrc, chunk.data(), n);
            nLength += n;
        }
        file.Close();
    } catch (const CFileException& e) {
        file.Abort();
        return e.m_cause != 0 ? e.m_cause : CFileException::generic;
    }
    return 0;
}

bool ParseUnsigned(const std::string& strText, DWORD dwMax, DWORD& dwValue) {
    if (strText.empty() || strText.size() > 10) {
        return false;
    }
    std::uint64_t n = 0;
    for (char c : strText) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > dwMax) {
        return false;
    }
    dwValue = static_cast<DWORD>(n);
    return true;
}

std::string TrimBlanks(const std::string& str) {
    const std::size_t nFirst = str.find_first_not_of(' ');
    if (nFirst == std::string::npos) {
        return std::string();
    }
    return str.substr(nFirst, str.find_last_not_of(' ') - nFirst + 1);
}

// One file line of the manifest: "%s%s, %lu bytes, %s, CRC %5u", read from its right end so
// that a name may hold a comma.
struct ManifestLine {
    std::string strName; // as listed, a backslash between a family directory and its file
    DWORD dwSize = 0;
    WORD wCrc = 0;
};

bool ParseManifestLine(const std::string& strLine, ManifestLine& line) {
    constexpr std::size_t kDateLength = 24;
    const std::size_t nCrc = strLine.rfind(", CRC ");
    if (nCrc == std::string::npos) {
        return false;
    }
    DWORD dwCrc = 0;
    if (!ParseUnsigned(TrimBlanks(strLine.substr(nCrc + 6)), 0xFFFF, dwCrc)) {
        return false;
    }
    const std::string strRest = strLine.substr(0, nCrc);
    if (strRest.size() < kDateLength + 2 ||
        strRest.compare(strRest.size() - kDateLength - 2, 2, ", ") != 0) {
        return false;
    }
    std::string strHead = strRest.substr(0, strRest.size() - kDateLength - 2);
    const std::string strBytes = " bytes";
    if (strHead.size() < strBytes.size() ||
        strHead.compare(strHead.size() - strBytes.size(), strBytes.size(), strBytes) != 0) {
        return false;
    }
    strHead.resize(strHead.size() - strBytes.size());
    const std::size_t nComma = strHead.rfind(", ");
    if (nComma == std::string::npos || nComma == 0) {
        return false;
    }
    DWORD dwSize = 0;
    if (!ParseUnsigned(strHead.substr(nComma + 2), 0xFFFFFFFFu, dwSize)) {
        return false;
    }
    line.strName = strHead.substr(0, nComma);
    line.dwSize = dwSize;
    line.wCrc = static_cast<WORD>(dwCrc);
    return true;
}

const char* SessionKindText(BYTE byKind) {
    switch (byKind) {
    case 1:
        return "installation";
    case 2:
        return "removal of single families";
    case 3:
        return "removal of all families of a kind";
    case 4:
        return "installation and removal of single families";
    default:
        return "installation and removal of families of a kind";
    }
}

bool IsDirectory(std::uint32_t dwAttributes) {
    return dwAttributes != kAttrInvalid && (dwAttributes & kAttrDirectory) != 0;
}

} // namespace

CSZQLibraryInspector::CSZQLibraryInspector() = default;

CSZQLibraryInspector::~CSZQLibraryInspector() {
    if (m_bLocated) {
        g_pstrLibPath = std::move(m_pOldLibPath);
    }
}

WORD CSZQLibraryInspector::Locate() {
    m_strConfigured =
        Platform().GetPrivateProfileString(kIniSection, kIniKey, "", kIniFileName, kIniValueSize);
    m_strDirectory = m_strConfigured;
    if (m_strDirectory.empty()) {
        return 1;
    }
    StripTrailingBackslashes(m_strDirectory);
    if (m_strDirectory.empty() || !IsDirectory(Platform().GetFileAttributes(m_strDirectory))) {
        return 2;
    }
    // The name builders read the process-wide library path; the one held before comes back when
    // the inspector goes.
    if (!m_bLocated) {
        m_pOldLibPath = std::move(g_pstrLibPath);
        m_bLocated = true;
    }
    g_pstrLibPath = std::make_unique<std::string>(m_strDirectory + kPathSeparator);
    return 0;
}

std::string CSZQLibraryInspector::InLibrary(const std::string& strRelative) const {
    return m_strDirectory + kPathSeparator + strRelative;
}

void CSZQLibraryInspector::AddStoreFinding(const std::string& strSubject,
                                           const std::string& strProblem) {
    m_storeFindings.push_back({strSubject, strProblem});
}

void CSZQLibraryInspector::ReadStores() {
    m_storeFindings.clear();
    m_families.clear();
    m_catalogued.clear();
    m_damagedCodes.clear();
    m_functionsByFamily.clear();
    m_dwFunctions = 0;
    m_bCatalogPresent = false;
    m_bTablePresent = false;
    ReadStatus();
    ReadCatalog();
    ReadFunctionsTable();
}

void CSZQLibraryInspector::ReadStatus() {
    m_status = SZQInspectedStatus();
    const std::string strSubject = "STATUS.BIB";
    std::string strPath;
    GetStatusFilePath(strPath);
    std::vector<BYTE> bytes;
    const int nCause = ReadWholeFile(strPath, bytes);
    if (IsAbsence(nCause)) {
        return;
    }
    m_status.bPresent = true;
    if (nCause != 0) {
        m_status.strProblem = "cannot be read: " + CFileException::DescribeCause(nCause);
    } else if (bytes.size() < kStatusRecordSize) {
        m_status.strProblem = Format("holds %lu bytes, fewer than the 9 of its record",
                                     static_cast<unsigned long>(bytes.size()));
    } else if (bytes[2] > kMaxSessionKind) {
        m_status.strProblem = Format("records session kind %u, which does not exist",
                                     static_cast<unsigned>(bytes[2]));
    } else if (ComputeWordChecksum(bytes.data(), 7) != Get16(&bytes[7])) {
        m_status.strProblem = "has a wrong checksum";
    } else {
        m_status.bValid = true;
        m_status.wVersion = Get16(&bytes[0]);
        m_status.bySessionKind = bytes[2];
        m_status.dwSubject = Get32(&bytes[3]);
    }
    if (!m_status.bValid) {
        AddStoreFinding(strSubject, m_status.strProblem +
                                        ": the library can neither be opened nor changed until "
                                        "the file is put in order");
    } else if (m_status.wVersion != kCurrentStatusVersion) {
        AddStoreFinding(strSubject, Format("has version word %u, not 3: the library refuses to "
                                           "open it (code 3)",
                                           static_cast<unsigned>(m_status.wVersion)));
    }
}

void CSZQLibraryInspector::ReadCatalog() {
    const std::string strSubject = "FAMILLZQ.CAT";
    std::string strPath;
    GetCatalogPath(strPath);
    std::vector<BYTE> bytes;
    const int nCause = ReadWholeFile(strPath, bytes);
    if (IsAbsence(nCause)) {
        return;
    }
    m_bCatalogPresent = true;
    if (nCause != 0) {
        AddStoreFinding(strSubject, "cannot be read: " + CFileException::DescribeCause(nCause));
        return;
    }
    const std::size_t nRecords = bytes.size() / kCatalogRecordSize;
    if (bytes.size() % kCatalogRecordSize != 0) {
        AddStoreFinding(
            strSubject,
            Format("is %lu bytes long, not a whole number of 41-byte records: the library refuses "
                   "it",
                   static_cast<unsigned long>(bytes.size())));
    }
    std::map<WORD, DWORD> firstRecord;
    for (std::size_t i = 0; i < nRecords; ++i) {
        const BYTE* pRecord = &bytes[i * kCatalogRecordSize];
        const DWORD dwRecord = static_cast<DWORD>(i + 1);
        const WORD wCode = Get16(pRecord);
        if (ComputeWordChecksum(pRecord, kCatalogChecksumOffset) !=
            Get16(pRecord + kCatalogChecksumOffset)) {
            AddStoreFinding(strSubject,
                            Format("record %lu (family code 0x%04X by its first bytes) has a wrong "
                                   "checksum: the library refuses the catalog (error 21112)",
                                   static_cast<unsigned long>(dwRecord),
                                   static_cast<unsigned>(wCode)));
            m_damagedCodes.insert(wCode);
            continue;
        }
        SZQInspectedFamily family;
        family.dwRecord = dwRecord;
        family.wFamilyCode = wCode;
        family.wVersion = Get16(pRecord + 2);
        family.byKind = pRecord[32];
        const char* pszName = reinterpret_cast<const char*>(pRecord + kCatalogNameOffset);
        std::size_t nName = 0;
        while (nName < kCatalogNameSize && pszName[nName] != '\0') {
            ++nName;
        }
        family.strName.assign(pszName, nName);
        if (family.byKind > kMaxFamilyKind) {
            AddStoreFinding(strSubject, Format("record %lu holds family kind %u, not 0, 1 or 2",
                                               static_cast<unsigned long>(dwRecord),
                                               static_cast<unsigned>(family.byKind)));
        }
        const auto found = firstRecord.find(wCode);
        if (found != firstRecord.end()) {
            AddStoreFinding(strSubject, Format("records %lu and %lu both hold family %s",
                                               static_cast<unsigned long>(found->second),
                                               static_cast<unsigned long>(dwRecord),
                                               FamilyName(wCode).c_str()));
        } else {
            firstRecord.emplace(wCode, dwRecord);
        }
        m_catalogued.insert(wCode);
        m_families.push_back(std::move(family));
    }
}

void CSZQLibraryInspector::ReadFunctionsTable() {
    const std::string strSubject = "BIBLIZQ.DBF";
    std::string strPath;
    GetFunctionsBasePath(strPath);
    strPath += ".DBF";
    CFile file;
    int nCause = 0;
    if (!OpenForReading(file, strPath, nCause)) {
        if (!IsAbsence(nCause)) {
            m_bTablePresent = true;
            AddStoreFinding(strSubject,
                            "cannot be opened: " + CFileException::DescribeCause(nCause));
        }
        return;
    }
    m_bTablePresent = true;
    try {
        const std::uint64_t nLength = file.GetLength();
        BYTE header[kDbfHeaderSize];
        if (ReadFully(file, header, kDbfHeaderSize) < kDbfHeaderSize) {
            AddStoreFinding(strSubject, Format("is %lu bytes long, too short for a dBASE header",
                                               static_cast<unsigned long>(nLength)));
            return;
        }
        if ((header[0] & 0x07) != 0x03) {
            AddStoreFinding(strSubject, Format("is not a dBASE III table (version byte 0x%02X)",
                                               static_cast<unsigned>(header[0])));
            return;
        }
        const DWORD dwRows = Get32(header + 4);
        const std::uint32_t nHeaderLength = Get16(header + 8);
        const std::uint32_t nRowLength = Get16(header + 10);
        if (nHeaderLength < kDbfHeaderSize + kDbfDescriptorSize + 1 || nRowLength < 2) {
            AddStoreFinding(strSubject, Format("has a damaged header (header length %u, row "
                                               "length %u)",
                                               nHeaderLength, nRowLength));
            return;
        }
        std::vector<BYTE> descriptors(nHeaderLength - kDbfHeaderSize);
        if (ReadFully(file, descriptors.data(), static_cast<std::uint32_t>(descriptors.size())) <
            descriptors.size()) {
            AddStoreFinding(strSubject, "ends inside its field descriptors");
            return;
        }
        std::uint32_t nOffset = 1; // after the deletion flag
        std::uint32_t nFamilyOffset = 0;
        std::uint32_t nFamilyWidth = 0;
        std::size_t nAt = 0;
        for (; nAt + kDbfDescriptorSize <= descriptors.size() && descriptors[nAt] != kDbfHeaderEnd;
             nAt += kDbfDescriptorSize) {
            const char* pszField = reinterpret_cast<const char*>(&descriptors[nAt]);
            std::size_t nName = 0;
            while (nName < 11 && pszField[nName] != '\0') {
                ++nName;
            }
            const std::uint32_t nWidth = descriptors[nAt + 16];
            if (Upper(std::string(pszField, nName)) == "ELTFAMILY") {
                nFamilyOffset = nOffset;
                nFamilyWidth = nWidth;
            }
            nOffset += nWidth;
        }
        if (nAt >= descriptors.size() || descriptors[nAt] != kDbfHeaderEnd) {
            AddStoreFinding(strSubject, "has field descriptors without their end mark");
            return;
        }
        if (nOffset != nRowLength) {
            AddStoreFinding(strSubject, Format("has a row length of %u, but its fields take %u",
                                               nRowLength, nOffset));
            return;
        }
        if (nFamilyWidth == 0) {
            AddStoreFinding(strSubject, "has no field EltFamily");
        }
        const std::uint64_t nRoom = nLength > nHeaderLength ? nLength - nHeaderLength : 0;
        std::uint64_t nRows = dwRows;
        if (nRoom / nRowLength < nRows) {
            nRows = nRoom / nRowLength;
            AddStoreFinding(strSubject,
                            Format("counts %lu rows in its header, but the file holds only %lu",
                                   static_cast<unsigned long>(dwRows),
                                   static_cast<unsigned long>(nRows)));
        }
        file.Seek(nHeaderLength, CFile::begin);
        const std::uint32_t nRowsPerChunk = std::max<std::uint32_t>(1, kReadChunk / nRowLength);
        std::vector<BYTE> chunk(static_cast<std::size_t>(nRowsPerChunk) * nRowLength);
        std::uint64_t nRow = 0;
        std::uint64_t nBadFlags = 0;
        std::uint64_t nFirstBadFlag = 0;
        std::uint64_t nBadFamilies = 0;
        std::uint64_t nFirstBadFamily = 0;
        while (nRow < nRows) {
            const std::uint32_t nWant =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(nRowsPerChunk, nRows - nRow));
            const std::uint32_t nGot = ReadFully(file, chunk.data(), nWant * nRowLength);
            if (nGot < nWant * nRowLength) {
                AddStoreFinding(strSubject, "ended while its rows were read");
                break;
            }
            for (std::uint32_t i = 0; i < nWant; ++i, ++nRow) {
                const BYTE* pRow = &chunk[static_cast<std::size_t>(i) * nRowLength];
                if (pRow[0] == '*') {
                    continue;
                }
                if (pRow[0] != ' ') {
                    if (nBadFlags++ == 0) {
                        nFirstBadFlag = nRow + 1;
                    }
                    continue;
                }
                ++m_dwFunctions;
                if (nFamilyWidth == 0) {
                    continue;
                }
                DWORD dwFamily = 0;
                const std::string strFamily = TrimBlanks(
                    std::string(reinterpret_cast<const char*>(pRow + nFamilyOffset), nFamilyWidth));
                if (ParseUnsigned(strFamily, 0xFFFF, dwFamily)) {
                    ++m_functionsByFamily[static_cast<WORD>(dwFamily)];
                } else if (nBadFamilies++ == 0) {
                    nFirstBadFamily = nRow + 1;
                }
            }
        }
        if (nBadFlags != 0) {
            AddStoreFinding(strSubject,
                            Format("has %lu rows whose deletion flag is neither blank nor \"*\" "
                                   "(the first is row %lu)",
                                   static_cast<unsigned long>(nBadFlags),
                                   static_cast<unsigned long>(nFirstBadFlag)));
        }
        if (nBadFamilies != 0) {
            AddStoreFinding(strSubject,
                            Format("has %lu rows whose EltFamily is not a family code (the first "
                                   "is row %lu)",
                                   static_cast<unsigned long>(nBadFamilies),
                                   static_cast<unsigned long>(nFirstBadFamily)));
        }
        file.Close();
    } catch (const CFileException& e) {
        file.Abort();
        AddStoreFinding(strSubject, "cannot be read: " + CFileException::DescribeCause(e.m_cause));
    }
}

std::vector<SZQInspectionFinding> CSZQLibraryInspector::Verify() {
    m_dwFilesChecked = 0;
    ReadStores();
    std::vector<SZQInspectionFinding> findings = m_storeFindings;
    CheckSession(findings);
    CheckFamilies(findings);
    CheckManifest(findings);
    return findings;
}

void CSZQLibraryInspector::CheckSession(std::vector<SZQInspectionFinding>& findings) const {
    std::string strCatalogSave;
    GetCatalogSavePath(strCatalogSave);
    std::string strTableSave;
    GetFunctionsSavePath(strTableSave);
    std::string strConfigSave;
    GetConfigDirSavePath(strConfigSave);
    const bool bCatalogSave = Platform().GetFileAttributes(strCatalogSave) != kAttrInvalid;
    const bool bTableSave = Platform().GetFileAttributes(strTableSave) != kAttrInvalid;
    const bool bConfigSave = Platform().GetFileAttributes(strConfigSave) != kAttrInvalid;
    const bool bSession = m_status.bValid && m_status.bySessionKind != 0;

    if (bSession) {
        const BYTE byKind = m_status.bySessionKind;
        std::string strSubject;
        if (byKind == 3 || byKind == 5) {
            strSubject = Format("family kind %u", static_cast<unsigned>(m_status.dwSubject & 0xFF));
        } else {
            strSubject = "family " + FamilyName(static_cast<WORD>(m_status.dwSubject & 0xFFFF));
        }
        findings.push_back(
            {"STATUS.BIB",
             Format("records an unfinished session of kind %u (%s, first change: %s): the next "
                    "opening of the library repairs it",
                    static_cast<unsigned>(byKind), SessionKindText(byKind), strSubject.c_str())});
        // What the repair restores from; without it the opening answers code 4.
        const bool bNeedsAll = byKind != 1;
        if (bNeedsAll || bCatalogSave != bTableSave) {
            const std::pair<bool, const char*> saves[] = {{bCatalogSave, "ZFAMCATZ.ZZZ"},
                                                          {bTableSave, "ZFCTCATZ.ZZZ"}};
            for (const auto& save : saves) {
                if (!save.first) {
                    findings.push_back({save.second,
                                        "is missing, and the repair of the unfinished session "
                                        "needs it: the library cannot be opened (code 4)"});
                }
            }
        }
        if (bNeedsAll && !bConfigSave) {
            findings.push_back({"ZZCONFADZ.ZZZ",
                                "is missing, and the repair of the unfinished session needs it: "
                                "the library cannot be opened (code 4)"});
        }
    } else {
        const std::pair<bool, const char*> saves[] = {{bCatalogSave, "ZFAMCATZ.ZZZ"},
                                                      {bTableSave, "ZFCTCATZ.ZZZ"},
                                                      {bConfigSave, "ZZCONFADZ.ZZZ"}};
        for (const auto& save : saves) {
            if (save.first) {
                findings.push_back({save.second,
                                    "is a saved copy left over from an earlier session (the next "
                                    "session replaces it; nothing reads it)"});
            }
        }
    }

    std::string strCatalogTemp;
    GetCatalogTempPath(strCatalogTemp);
    std::string strTableTemp;
    GetFunctionsTempPath(strTableTemp);
    std::string strConfigTemp;
    GetConfigDirTempPath(strConfigTemp);
    const std::pair<const std::string*, const char*> temps[] = {{&strCatalogTemp, "FAMILLZQ.TMP"},
                                                                {&strTableTemp, "BIBLIZQ.TMP"},
                                                                {&strConfigTemp, "ZZCONFADZ.TMP"}};
    for (const auto& temp : temps) {
        if (Platform().GetFileAttributes(*temp.first) != kAttrInvalid) {
            findings.push_back(
                {temp.second, "is a temporary copy left over from an interrupted save"});
        }
    }

    if (!m_status.bPresent) {
        std::string strBase;
        GetFunctionsBasePath(strBase);
        std::vector<FindEntry> entries;
        const bool bTableFiles = Platform().FindFiles(strBase + ".*", entries);
        if (m_bCatalogPresent || bTableFiles || bCatalogSave || bTableSave) {
            findings.push_back({"STATUS.BIB",
                                "is missing although the library holds files: every change "
                                "fails with code 4"});
        }
    }
}

void CSZQLibraryInspector::CheckFamilies(std::vector<SZQInspectionFinding>& findings) const {
    const std::set<WORD>& known = m_catalogued;
    const std::set<WORD>& damaged = m_damagedCodes;

    std::set<WORD> reported;
    for (const SZQInspectedFamily& family : m_families) {
        if (!reported.insert(family.wFamilyCode).second) {
            continue;
        }
        const std::string strName = FamilyName(family.wFamilyCode);
        const std::string strWho = "family \"" + family.strName + "\" is catalogued, but ";
        std::string strDir;
        GetFamilyDirPath(family.wFamilyCode, strDir);
        const std::uint32_t dwAttributes = Platform().GetFileAttributes(strDir);
        if (dwAttributes == kAttrInvalid) {
            findings.push_back({strName, strWho + "its directory is missing"});
            continue;
        }
        if (!IsDirectory(dwAttributes)) {
            findings.push_back({strName, strWho + "its directory is a file"});
            continue;
        }
        std::string strComment;
        GetFamilyCommentPath(family.wFamilyCode, strComment);
        if (Platform().GetFileAttributes(strComment) == kAttrInvalid) {
            findings.push_back(
                {strName, strWho + "its comment file " + kCommentFileName + " is missing"});
        }
    }

    for (const auto& count : m_functionsByFamily) {
        if (known.count(count.first) == 0 && damaged.count(count.first) == 0) {
            findings.push_back({FamilyName(count.first),
                                Format("has %lu functions in BIBLIZQ.DBF, but the catalog lacks "
                                       "the family",
                                       static_cast<unsigned long>(count.second))});
        }
    }

    std::string strPattern;
    std::string strDirectory;
    GetFamilyDirPattern(strPattern, strDirectory);
    std::vector<FindEntry> entries;
    if (Platform().FindFiles(strPattern, entries)) {
        for (const FindEntry& entry : entries) {
            if ((entry.dwAttributes & kAttrDirectory) == 0) {
                continue;
            }
            WORD wCode = 0;
            const bool bFamilyName = ParseFamilyDirName(entry.strName, &wCode) &&
                                     Upper(entry.strName) == FamilyName(wCode);
            if (bFamilyName && (known.count(wCode) != 0 || damaged.count(wCode) != 0)) {
                continue;
            }
            findings.push_back({entry.strName, "is a family directory that the catalog does "
                                               "not know"});
        }
    }
}

void CSZQLibraryInspector::CheckManifest(std::vector<SZQInspectionFinding>& findings) {
    std::string strFileName;
    GetConfigFileName(CSZQBibZQConfigManager::kLibraryNumber,
                      CSZQBibZQConfigManager::kLibraryVersion, strFileName);
    const std::string strSubject = std::string("CONFAD") + kPathSeparator + strFileName;
    std::string strConfigDir;
    GetConfigDirPath(strConfigDir);
    std::vector<BYTE> bytes;
    const int nCause = ReadWholeFile(strConfigDir + kPathSeparator + strFileName, bytes);
    if (IsAbsence(nCause)) {
        if (m_bCatalogPresent || m_bTablePresent) {
            findings.push_back({strSubject, "the manifest is missing"});
        }
        return;
    }
    if (nCause != 0) {
        findings.push_back(
            {strSubject, "cannot be read: " + CFileException::DescribeCause(nCause)});
        return;
    }

    std::vector<std::string> lines;
    std::string strLine;
    for (BYTE by : bytes) {
        if (by == '\n') {
            if (!strLine.empty() && strLine.back() == '\r') {
                strLine.pop_back();
            }
            lines.push_back(strLine);
            strLine.clear();
        } else {
            strLine += static_cast<char>(by);
        }
    }
    if (!strLine.empty()) {
        lines.push_back(strLine);
    }
    const std::string strFirstLine =
        Format("#ADL# %7lu %02u %02u  A %02u 00 RQ4_ZQLIB #F#",
               static_cast<unsigned long>(CSZQBibZQConfigManager::kLibraryNumber),
               static_cast<unsigned>(CSZQBibZQConfigManager::kLibraryVersion),
               CSZQBibZQConfigManager::kFormatNumber, CSZQBibZQConfigManager::kFormatRevision);
    if (lines.empty() || lines[0] != strFirstLine) {
        findings.push_back({strSubject, "does not begin with the manifest's first line"});
    }

    std::set<std::string> listed; // upper case, as listed
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            continue;
        }
        ManifestLine line;
        if (!ParseManifestLine(lines[i], line)) {
            findings.push_back(
                {strSubject, Format("line %lu cannot be read", static_cast<unsigned long>(i + 1))});
            continue;
        }
        if (!listed.insert(Upper(line.strName)).second) {
            continue;
        }
        std::string strRelative = line.strName;
        std::replace(strRelative.begin(), strRelative.end(), '\\', kPathSeparator);
        const std::size_t nSeparator = line.strName.find('\\');
        if (nSeparator != std::string::npos) {
            WORD wCode = 0;
            const std::string strDirName = line.strName.substr(0, nSeparator);
            if (ParseFamilyDirName(strDirName, &wCode) && m_catalogued.count(wCode) == 0 &&
                m_damagedCodes.count(wCode) == 0) {
                findings.push_back({strRelative, "is listed in the manifest, but the catalog "
                                                 "lacks family " +
                                                     strDirName});
            }
        }
        WORD wCrc = 0;
        std::uint64_t nLength = 0;
        const int nFileCause = ComputeCrcAndLength(InLibrary(strRelative), wCrc, nLength);
        if (IsAbsence(nFileCause)) {
            findings.push_back({strRelative, "is listed in the manifest, but missing"});
            continue;
        }
        if (nFileCause != 0) {
            findings.push_back(
                {strRelative, "cannot be read: " + CFileException::DescribeCause(nFileCause)});
            continue;
        }
        ++m_dwFilesChecked;
        const DWORD dwSize = static_cast<DWORD>(nLength & 0xFFFFFFFFu);
        if (dwSize != line.dwSize) {
            findings.push_back(
                {strRelative,
                 Format("has changed: %lu bytes and CRC %u, the manifest says %lu bytes and CRC %u",
                        static_cast<unsigned long>(dwSize), static_cast<unsigned>(wCrc),
                        static_cast<unsigned long>(line.dwSize),
                        static_cast<unsigned>(line.wCrc))});
        } else if (wCrc != line.wCrc) {
            findings.push_back(
                {strRelative,
                 Format("has changed: CRC %u, the manifest says %u (same size)",
                        static_cast<unsigned>(wCrc), static_cast<unsigned>(line.wCrc))});
        }
    }

    // What the manifest should list and does not.
    std::vector<std::string> expected;
    if (m_bCatalogPresent) {
        expected.push_back("FAMILLZQ.CAT");
    }
    std::string strBase;
    GetFunctionsBasePath(strBase);
    std::vector<FindEntry> entries;
    if (Platform().FindFiles(strBase + ".*", entries)) {
        for (const FindEntry& entry : entries) {
            // A left-over temporary copy has its own finding.
            if (entry.dwAttributes != kAttrDirectory && Upper(entry.strName) != "BIBLIZQ.TMP") {
                expected.push_back(entry.strName);
            }
        }
    }
    std::set<WORD> seen;
    for (const SZQInspectedFamily& family : m_families) {
        if (!seen.insert(family.wFamilyCode).second) {
            continue;
        }
        std::string strComment;
        GetFamilyCommentPath(family.wFamilyCode, strComment);
        if (Platform().GetFileAttributes(strComment) != kAttrInvalid) {
            expected.push_back(FamilyName(family.wFamilyCode) + "\\" + kCommentFileName);
        }
    }
    for (const std::string& strName : expected) {
        if (listed.count(Upper(strName)) == 0) {
            std::string strRelative = strName;
            std::replace(strRelative.begin(), strRelative.end(), '\\', kPathSeparator);
            findings.push_back({strRelative, "exists, but the manifest does not list it"});
        }
    }
}
