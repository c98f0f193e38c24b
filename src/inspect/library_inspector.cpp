/*
 * Finds the configured library directory and loads its status record, catalog and functions table
 * into memory, turning whatever is damaged into findings instead of stopping. Locate must succeed
 * first, since the readers take their paths from the m_library it sets. ReadStores then empties
 * the shared members and fills them in a fixed order: status, catalog, table. The checks of Verify
 * work from those members, above all the catalogued codes, the codes of damaged records and the
 * count of functions per family. An absent file is no finding here; only the presence flags tell
 * of it.
 */
#include "inspect/library_inspector.h"

#include "inspect/inspected_file.h"
#include "library/family_catalog.h"
#include "library/family_record.h"
#include "library/status_file.h"
#include "platform/file.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>

namespace zq::inspect {

namespace {

// Highest family kind a catalog record may hold; kinds 0, 1 and 2 pass, and 3 or more gives a
// finding in ReadCatalogRecord.
constexpr BYTE kMaxFamilyKind = 2;

// Why the status record cannot be opened, or empty when it is sound.
std::string StatusRecordProblem(const std::vector<BYTE>& bytes) {
    // Zero-filled, so that the check has a full record to look at even when the file is shorter;
    // nRead tells it how many bytes are real. A file of 5 bytes gives nRead 5 and four zero bytes
    // behind them.
    BYTE abyRecord[StatusFile::kRecordSize] = {};
    // Bytes beyond the record are left out of the check, so a longer file is judged by its
    // beginning alone.
    const auto nRead =
        static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), StatusFile::kRecordSize));
    std::copy(bytes.begin(), bytes.begin() + nRead, abyRecord);
    switch (StatusFile::CheckRecord(abyRecord, nRead)) {
    case StatusFile::RecordCheck::kShort:
        return InspectFormat("holds %lu bytes, fewer than the 9 of its record",
                             static_cast<unsigned long>(bytes.size()));
    case StatusFile::RecordCheck::kUnknownSessionKind:
        // Byte 2 of the record is the session kind; it is taken from the raw bytes because nothing
        // is unpacked before the record has passed.
        return InspectFormat("records session kind %u, which does not exist",
                             static_cast<unsigned>(abyRecord[2]));
    case StatusFile::RecordCheck::kBadChecksum:
        return "has a wrong checksum";
    case StatusFile::RecordCheck::kSound:
        break;
    }
    // An empty text is the sign of a sound record, and ReadStatus relies on it before it unpacks
    // the bytes.
    return std::string();
}

} // namespace

// The texts are literals, so the pointer stays valid and the caller frees nothing. Kind 0, which
// stands for no session, also gives "unknown"; CheckSession asks only for a kind other than 0.
const char* SessionKindText(unsigned nKind) {
    switch (nKind) {
    case 1:
        return "installation";
    case 2:
        return "removal of single families";
    case 3:
        return "removal of all families of a kind";
    case 4:
        return "installation and removal of single families";
    case 5:
        return "installation and removal of families of a kind";
    default:
        return "unknown";
    }
}

std::string SessionSubjectText(unsigned nKind, DWORD dwSubject) {
    // The subject means different things by kind. Kinds 3 and 5 work on a whole family kind, held
    // in the low byte; the other kinds name one family by the low 16 bits. So 0x0105 reads as
    // family kind 5 under kind 3, but as family code 0x0105 under kind 1.
    if (nKind == 3 || nKind == 5) {
        return "family kind " + std::to_string(dwSubject & 0xFF);
    }
    return "family " + InspectFamilyName(static_cast<WORD>(dwSubject & 0xFFFF));
}

// m_library is set only on the way to returning 0; after 1 or 2 it still holds what it held
// before, so callers must look at the result before they read.
WORD LibraryInspector::Locate() {
    m_strConfigured = ReadConfiguredLibraryPath();
    m_strDirectory = m_strConfigured;
    if (m_strDirectory.empty()) {
        return 1;
    }
    // Measured on the value as configured, before the trailing backslashes go, so a value that is
    // too long only because of them is refused too.
    if (m_strConfigured.size() > kMaxLibraryPathLength) {
        return 2; // the library refuses it
    }
    StripTrailingBackslashes(m_strDirectory);
    // Asked again because a value made of backslashes alone has nothing left after stripping.
    if (m_strDirectory.empty() || !IsDirectoryAttributes(platform::AttributesOf(m_strDirectory))) {
        return 2;
    }
    // The separator that was stripped is put back exactly once; InLibrary appends relative names
    // directly and depends on it.
    m_library = LibraryDirectory(m_strDirectory + platform::kPathSeparator);
    return 0;
}

std::string LibraryInspector::InLibrary(const std::string& strRelative) const {
    return m_library.Path() + strRelative;
}

// True for a directory as well as for a file; callers that need one of the two must look at the
// attributes themselves.
bool LibraryInspector::Exists(const std::string& strPath) const {
    return platform::AttributesOf(strPath) != platform::kAttrInvalid;
}

// A code read from a damaged record counts as known, so that the family's rows and directory are
// not reported as uncatalogued on top of the damaged record itself.
bool LibraryInspector::IsKnownCode(WORD wFamilyCode) const {
    return m_catalogued.count(wFamilyCode) != 0 || m_damagedCodes.count(wFamilyCode) != 0;
}

void LibraryInspector::AddStoreFinding(const std::string& strSubject,
                                       const std::string& strProblem) {
    m_storeFindings.push_back({strSubject, strProblem});
}

void LibraryInspector::ReadStores() {
    // Everything is emptied first, because Verify runs this again on an inspector that may have
    // read before; otherwise families, counts and findings would double. m_status is missing here
    // because ReadStatus resets it.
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
    // Reset before the read, so that an absent file leaves bPresent and bValid false and the kind
    // 0.
    m_status = InspectedStatus();
    const std::string strPath = m_library.StatusFilePath();
    std::vector<BYTE> bytes;
    const int nCause = ReadWholeFileForInspection(strPath, bytes);
    if (IsAbsenceCause(nCause)) {
        return;
    }
    m_status.bPresent = true;
    m_status.strProblem = nCause != 0
                              ? "cannot be read: " + platform::FileException::DescribeCause(nCause)
                              : StatusRecordProblem(bytes);
    // A damaged record ends the reading with bValid false; its fields stay at their defaults and
    // no later check acts on them.
    if (!m_status.strProblem.empty()) {
        AddStoreFinding("STATUS.BIB", m_status.strProblem +
                                          ": the library can neither be opened nor changed "
                                          "until the file is put in order");
        return;
    }
    StatusFile record(strPath);
    // Unpacks the same bytes that were just checked; the empty problem text guarantees that a
    // whole record is there.
    record.Unpack(bytes.data());
    m_status.bValid = true;
    m_status.wVersion = record.m_wStatusVersion;
    m_status.bySessionKind = record.m_bySessionKind;
    m_status.dwSubject = record.m_dwSubject;
    // A foreign version is a finding, yet bValid stays true: the record itself is sound, and
    // CheckSession still evaluates its session kind.
    if (m_status.wVersion != StatusFile::kCurrentVersion) {
        AddStoreFinding("STATUS.BIB",
                        InspectFormat("has version word %u, not 3: the library refuses to "
                                      "open it",
                                      static_cast<unsigned>(m_status.wVersion)));
    }
}

void LibraryInspector::ReadCatalog() {
    std::vector<BYTE> bytes;
    const int nCause = ReadWholeFileForInspection(m_library.CatalogPath(), bytes);
    if (IsAbsenceCause(nCause)) {
        return;
    }
    // Set before the cause is looked at: a catalog that exists but cannot be read still counts as
    // present for the later checks.
    m_bCatalogPresent = true;
    if (nCause != 0) {
        AddStoreFinding("FAMILLZQ.CAT",
                        "cannot be read: " + platform::FileException::DescribeCause(nCause));
        return;
    }
    constexpr std::size_t kRecordSize = FamilyCatalog::kRecordSize;
    // The whole records are read all the same and only the remainder is ignored: 100 bytes give
    // records 1 and 2, with 18 bytes left over.
    if (bytes.size() % kRecordSize != 0) {
        AddStoreFinding(
            "FAMILLZQ.CAT",
            InspectFormat(
                "is %lu bytes long, not a whole number of 41-byte records: the library refuses "
                "it",
                static_cast<unsigned long>(bytes.size())));
    }
    std::map<WORD, DWORD> firstRecord;
    for (std::size_t i = 0; i < bytes.size() / kRecordSize; ++i) {
        // Records are numbered from 1 in findings, so index 0 is record 1.
        ReadCatalogRecord(&bytes[i * kRecordSize], static_cast<DWORD>(i + 1), firstRecord);
    }
}

void LibraryInspector::ReadCatalogRecord(const BYTE* pRecord, DWORD dwRecord,
                                         std::map<WORD, DWORD>& firstRecord) {
    const WORD wCode = FamilyCatalog::RecordCode(pRecord);
    if (!FamilyCatalog::RecordChecksumHolds(pRecord)) {
        AddStoreFinding(
            "FAMILLZQ.CAT",
            InspectFormat("record %lu (family code 0x%04X by its first bytes) has a wrong "
                          "checksum: the library refuses the catalog",
                          static_cast<unsigned long>(dwRecord), static_cast<unsigned>(wCode)));
        // The code comes from bytes that failed their checksum, so it goes only into the damaged
        // set and the record never reaches m_families.
        m_damagedCodes.insert(wCode);
        return;
    }
    FamilyRecord record;
    FamilyCatalog::UnpackRecord(pRecord, record);
    if (record.m_byKind > kMaxFamilyKind) {
        AddStoreFinding("FAMILLZQ.CAT",
                        InspectFormat("record %lu holds family kind %u, not 0, 1 or 2",
                                      static_cast<unsigned long>(dwRecord),
                                      static_cast<unsigned>(record.m_byKind)));
    }
    // A duplicate is reported against the first record of its code: with records 2, 5 and 9 alike,
    // the findings name 2 and 5, then 2 and 9. The duplicate is still added to m_families, which
    // is why the checks skip codes they have already seen.
    const auto found = firstRecord.find(wCode);
    if (found != firstRecord.end()) {
        AddStoreFinding("FAMILLZQ.CAT", InspectFormat("records %lu and %lu both hold family %s",
                                                      static_cast<unsigned long>(found->second),
                                                      static_cast<unsigned long>(dwRecord),
                                                      InspectFamilyName(wCode).c_str()));
    } else {
        firstRecord.emplace(wCode, dwRecord);
    }
    InspectedFamily family;
    family.dwRecord = dwRecord;
    family.wFamilyCode = record.m_wFamilyCode;
    family.wVersion = record.m_wVersion;
    family.byKind = record.m_byKind;
    family.strName = record.m_strName;
    family.wParam = record.m_wParam;
    family.byFirstCount = record.m_byFirstCount;
    family.bySecondCount = record.m_bySecondCount;
    family.dwNumber = record.m_dwNumber;
    family.bySubNumber = record.m_bySubNumber;
    m_catalogued.insert(wCode);
    m_families.push_back(std::move(family));
}

namespace {

// A count of rows that break one rule, and the first of them.
struct BadRows {
    // Rows 7 and 12 added in that order give nCount 2 and nFirst 7. One finding then stands for
    // all bad rows, so a badly damaged table does not flood the list.
    std::uint64_t nCount = 0;
    std::uint64_t nFirst = 0;
    void Add(std::uint64_t nRow) {
        if (nCount++ == 0) {
            nFirst = nRow;
        }
    }
};

} // namespace

void LibraryInspector::ReadFunctionsTable() {
    const std::string strSubject = "BIBLIZQ.DBF";
    unsigned nFamilyOffset = 0;
    unsigned nFamilyWidth = 0;
    BadRows badFlags;
    BadRows badFamilies;
    TableVisit visit;
    visit.onProblem = [&](const std::string& strProblem) {
        AddStoreFinding(strSubject, strProblem);
    };
    visit.onLayout = [&](const xbase::TableLayout& layout) {
        // A width of 0 marks the missing field for the row callback, which then counts rows
        // without looking for a family.
        if (!layout.FindField("EltFamily", nFamilyOffset, nFamilyWidth)) {
            nFamilyWidth = 0;
            AddStoreFinding(strSubject, "has no field EltFamily");
        }
    };
    visit.onRow = [&](std::uint32_t nRow, const char* pRow) {
        // The first byte of a DBF row is its deletion flag: "*" for deleted, blank for live.
        // Deleted rows count nowhere.
        if (pRow[0] == '*') {
            return;
        }
        if (pRow[0] != ' ') {
            badFlags.Add(nRow);
            return;
        }
        // Counted before the family is parsed, so the total can exceed the sum of
        // m_functionsByFamily when the field is missing or unreadable.
        ++m_dwFunctions;
        DWORD dwFamily = 0;
        if (nFamilyWidth == 0) {
            return;
        }
        // The limit 0xFFFF keeps the later cast to WORD from cutting off digits.
        if (InspectParseUnsigned(InspectFieldText(pRow, nFamilyOffset, nFamilyWidth), 0xFFFF,
                                 dwFamily)) {
            ++m_functionsByFamily[static_cast<WORD>(dwFamily)];
        } else {
            badFamilies.Add(nRow);
        }
    };
    // The callbacks hold references to the locals above, and the two row tallies are complete only
    // once this call returns; their findings must come after it.
    m_bTablePresent = ReadTableForInspection(m_library.FunctionsBasePath() + ".DBF", visit);
    if (badFlags.nCount != 0) {
        AddStoreFinding(strSubject,
                        InspectFormat("has %lu rows whose deletion flag is neither blank nor "
                                      "\"*\" (the first is row %lu)",
                                      static_cast<unsigned long>(badFlags.nCount),
                                      static_cast<unsigned long>(badFlags.nFirst)));
    }
    if (badFamilies.nCount != 0) {
        AddStoreFinding(strSubject,
                        InspectFormat("has %lu rows whose EltFamily is not a family code (the "
                                      "first is row %lu)",
                                      static_cast<unsigned long>(badFamilies.nCount),
                                      static_cast<unsigned long>(badFamilies.nFirst)));
    }
}

} // namespace zq::inspect
