#include "inspect/library_inspector.h"

#include "errors/codes.h"
#include "inspect/inspected_file.h"
#include "inspect/table_file_reader.h"
#include "library/library_names.h"
#include "library/word_checksum.h"
#include "platform/file.h"
#include "platform/platform.h"

#include <algorithm>

namespace zq::inspect {

namespace {

constexpr std::uint32_t kCatalogRecordSize = 41;
constexpr std::uint32_t kCatalogChecksumOffset = 39;
constexpr std::uint32_t kCatalogNameOffset = 7;
constexpr std::uint32_t kCatalogNameSize = 25;
constexpr std::uint32_t kStatusRecordSize = 9;
constexpr BYTE kMaxSessionKind = 5;
constexpr BYTE kMaxFamilyKind = 2;
constexpr WORD kCurrentStatusVersion = 3;

} // namespace

LibraryInspector::LibraryInspector() = default;

LibraryInspector::~LibraryInspector() {
    if (m_bLocated) {
        g_pstrLibPath = std::move(m_pOldLibPath);
    }
}

WORD LibraryInspector::Locate() {
    m_strConfigured = platform::ActivePlatform().GetPrivateProfileString(
        kIniSection, kIniKey, "", kIniFileName, kMaxLibraryPathLength + 2);
    m_strDirectory = m_strConfigured;
    if (m_strDirectory.empty()) {
        return 1;
    }
    if (m_strConfigured.size() > kMaxLibraryPathLength) {
        return 2; // the library refuses it
    }
    StripTrailingBackslashes(m_strDirectory);
    if (m_strDirectory.empty() || !IsDirectoryAttributes(platform::AttributesOf(m_strDirectory))) {
        return 2;
    }
    // The name builders read the process-wide library path; the one held before comes back when
    // the inspector goes.
    if (!m_bLocated) {
        m_pOldLibPath = std::move(g_pstrLibPath);
        m_bLocated = true;
    }
    g_pstrLibPath = std::make_unique<std::string>(m_strDirectory + platform::kPathSeparator);
    return 0;
}

std::string LibraryInspector::InLibrary(const std::string& strRelative) const {
    return m_strDirectory + platform::kPathSeparator + strRelative;
}

void LibraryInspector::AddStoreFinding(const std::string& strSubject,
                                       const std::string& strProblem) {
    m_storeFindings.push_back({strSubject, strProblem});
}

void LibraryInspector::ReadStores() {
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

void LibraryInspector::ReadStatus() {
    m_status = InspectedStatus();
    const std::string strSubject = "STATUS.BIB";
    std::string strPath = GetStatusFilePath();
    std::vector<BYTE> bytes;
    const int nCause = ReadWholeFileForInspection(strPath, bytes);
    if (IsAbsenceCause(nCause)) {
        return;
    }
    m_status.bPresent = true;
    if (nCause != 0) {
        m_status.strProblem = "cannot be read: " + platform::FileException::DescribeCause(nCause);
    } else if (bytes.size() < kStatusRecordSize) {
        m_status.strProblem = InspectFormat("holds %lu bytes, fewer than the 9 of its record",
                                            static_cast<unsigned long>(bytes.size()));
    } else if (bytes[2] > kMaxSessionKind) {
        m_status.strProblem = InspectFormat("records session kind %u, which does not exist",
                                            static_cast<unsigned>(bytes[2]));
    } else if (ComputeWordChecksum(bytes.data(), 7) != InspectGet16(&bytes[7])) {
        m_status.strProblem = "has a wrong checksum";
    } else {
        m_status.bValid = true;
        m_status.wVersion = InspectGet16(&bytes[0]);
        m_status.bySessionKind = bytes[2];
        m_status.dwSubject = InspectGet32(&bytes[3]);
    }
    if (!m_status.bValid) {
        AddStoreFinding(strSubject, m_status.strProblem +
                                        ": the library can neither be opened nor changed until "
                                        "the file is put in order");
    } else if (m_status.wVersion != kCurrentStatusVersion) {
        AddStoreFinding(strSubject,
                        InspectFormat("has version word %u, not 3: the library refuses to "
                                      "open it",
                                      static_cast<unsigned>(m_status.wVersion)));
    }
}

void LibraryInspector::ReadCatalog() {
    const std::string strSubject = "FAMILLZQ.CAT";
    std::string strPath = GetCatalogPath();
    std::vector<BYTE> bytes;
    const int nCause = ReadWholeFileForInspection(strPath, bytes);
    if (IsAbsenceCause(nCause)) {
        return;
    }
    m_bCatalogPresent = true;
    if (nCause != 0) {
        AddStoreFinding(strSubject,
                        "cannot be read: " + platform::FileException::DescribeCause(nCause));
        return;
    }
    const std::size_t nRecords = bytes.size() / kCatalogRecordSize;
    if (bytes.size() % kCatalogRecordSize != 0) {
        AddStoreFinding(
            strSubject,
            InspectFormat(
                "is %lu bytes long, not a whole number of 41-byte records: the library refuses "
                "it",
                static_cast<unsigned long>(bytes.size())));
    }
    std::map<WORD, DWORD> firstRecord;
    for (std::size_t i = 0; i < nRecords; ++i) {
        const BYTE* pRecord = &bytes[i * kCatalogRecordSize];
        const DWORD dwRecord = static_cast<DWORD>(i + 1);
        const WORD wCode = InspectGet16(pRecord);
        if (ComputeWordChecksum(pRecord, kCatalogChecksumOffset) !=
            InspectGet16(pRecord + kCatalogChecksumOffset)) {
            AddStoreFinding(
                strSubject,
                InspectFormat("record %lu (family code 0x%04X by its first bytes) has a wrong "
                              "checksum: the library refuses the catalog",
                              static_cast<unsigned long>(dwRecord), static_cast<unsigned>(wCode)));
            m_damagedCodes.insert(wCode);
            continue;
        }
        InspectedFamily family;
        family.dwRecord = dwRecord;
        family.wFamilyCode = wCode;
        family.wVersion = InspectGet16(pRecord + 2);
        family.wParam = InspectGet16(pRecord + 4);
        family.bySecondCount = pRecord[6];
        family.byKind = pRecord[32];
        family.byFirstCount = pRecord[33];
        family.dwNumber = InspectGet32(pRecord + 34);
        family.bySubNumber = pRecord[38];
        const char* pszName = reinterpret_cast<const char*>(pRecord + kCatalogNameOffset);
        std::size_t nName = 0;
        while (nName < kCatalogNameSize && pszName[nName] != '\0') {
            ++nName;
        }
        family.strName.assign(pszName, nName);
        if (family.byKind > kMaxFamilyKind) {
            AddStoreFinding(strSubject,
                            InspectFormat("record %lu holds family kind %u, not 0, 1 or 2",
                                          static_cast<unsigned long>(dwRecord),
                                          static_cast<unsigned>(family.byKind)));
        }
        const auto found = firstRecord.find(wCode);
        if (found != firstRecord.end()) {
            AddStoreFinding(strSubject, InspectFormat("records %lu and %lu both hold family %s",
                                                      static_cast<unsigned long>(found->second),
                                                      static_cast<unsigned long>(dwRecord),
                                                      InspectFamilyName(wCode).c_str()));
        } else {
            firstRecord.emplace(wCode, dwRecord);
        }
        m_catalogued.insert(wCode);
        m_families.push_back(std::move(family));
    }
}

void LibraryInspector::ReadFunctionsTable() {
    const std::string strSubject = "BIBLIZQ.DBF";
    std::string strPath = GetFunctionsBasePath();
    strPath += ".DBF";
    TableFileReader reader;
    std::uint32_t nFamilyOffset = 0;
    std::uint32_t nFamilyWidth = 0;
    std::uint64_t nBadFlags = 0;
    std::uint64_t nFirstBadFlag = 0;
    std::uint64_t nBadFamilies = 0;
    std::uint64_t nFirstBadFamily = 0;
    TableFileReader::Handlers handlers;
    handlers.onProblem = [&](const std::string& strProblem) {
        AddStoreFinding(strSubject, strProblem);
    };
    handlers.onHeader = [&]() {
        if (!reader.FindField("EltFamily", nFamilyOffset, nFamilyWidth) || nFamilyWidth == 0) {
            nFamilyWidth = 0;
            AddStoreFinding(strSubject, "has no field EltFamily");
        }
    };
    handlers.onRow = [&](std::uint64_t nRow, const BYTE* pRow) {
        if (pRow[0] == '*') {
            return;
        }
        if (pRow[0] != ' ') {
            if (nBadFlags++ == 0) {
                nFirstBadFlag = nRow;
            }
            return;
        }
        ++m_dwFunctions;
        if (nFamilyWidth == 0) {
            return;
        }
        DWORD dwFamily = 0;
        if (InspectParseUnsigned(TableFileReader::FieldText(pRow, nFamilyOffset, nFamilyWidth),
                                 0xFFFF, dwFamily)) {
            ++m_functionsByFamily[static_cast<WORD>(dwFamily)];
        } else if (nBadFamilies++ == 0) {
            nFirstBadFamily = nRow;
        }
    };
    m_bTablePresent = reader.Read(strPath, handlers);
    if (nBadFlags != 0) {
        AddStoreFinding(strSubject,
                        InspectFormat("has %lu rows whose deletion flag is neither blank nor "
                                      "\"*\" (the first is row %lu)",
                                      static_cast<unsigned long>(nBadFlags),
                                      static_cast<unsigned long>(nFirstBadFlag)));
    }
    if (nBadFamilies != 0) {
        AddStoreFinding(strSubject,
                        InspectFormat("has %lu rows whose EltFamily is not a family code (the "
                                      "first is row %lu)",
                                      static_cast<unsigned long>(nBadFamilies),
                                      static_cast<unsigned long>(nFirstBadFamily)));
    }
}

} // namespace zq::inspect
