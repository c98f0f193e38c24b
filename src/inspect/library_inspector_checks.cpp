// The checks of verify: the session's traces, the families against their directories and rows,
// and the manifest against the files.
#include "inspect/library_inspector.h"

#include "inspect/inspected_file.h"
#include "library/library_names.h"
#include "library/manifest_writer.h"
#include "platform/platform.h"

#include <algorithm>
#include <set>

namespace zq::inspect {

namespace {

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
    if (!InspectParseUnsigned(InspectTrimBlanks(strLine.substr(nCrc + 6)), 0xFFFF, dwCrc)) {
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
    if (!InspectParseUnsigned(strHead.substr(nComma + 2), 0xFFFFFFFFu, dwSize)) {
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

} // namespace

std::vector<InspectionFinding> LibraryInspector::Verify() {
    m_dwFilesChecked = 0;
    ReadStores();
    std::vector<InspectionFinding> findings = m_storeFindings;
    CheckSession(findings);
    CheckFamilies(findings);
    CheckManifest(findings);
    return findings;
}

void LibraryInspector::CheckSession(std::vector<InspectionFinding>& findings) const {
    std::string strCatalogSave = GetCatalogSavePath();
    std::string strTableSave = GetFunctionsSavePath();
    std::string strConfigSave = GetConfigDirSavePath();
    const bool bCatalogSave = platform::AttributesOf(strCatalogSave) != platform::kAttrInvalid;
    const bool bTableSave = platform::AttributesOf(strTableSave) != platform::kAttrInvalid;
    const bool bConfigSave = platform::AttributesOf(strConfigSave) != platform::kAttrInvalid;
    const bool bSession = m_status.bValid && m_status.bySessionKind != 0;

    if (bSession) {
        const BYTE byKind = m_status.bySessionKind;
        std::string strSubject;
        if (byKind == 3 || byKind == 5) {
            strSubject =
                InspectFormat("family kind %u", static_cast<unsigned>(m_status.dwSubject & 0xFF));
        } else {
            strSubject =
                "family " + InspectFamilyName(static_cast<WORD>(m_status.dwSubject & 0xFFFF));
        }
        findings.push_back(
            {"STATUS.BIB",
             InspectFormat(
                 "records an unfinished session of kind %u (%s, first change: %s): the next "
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
                                        "needs it: the library cannot be opened"});
                }
            }
        }
        if (bNeedsAll && !bConfigSave) {
            findings.push_back({"ZZCONFADZ.ZZZ",
                                "is missing, and the repair of the unfinished session needs it: "
                                "the library cannot be opened"});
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

    std::string strCatalogTemp = GetCatalogTempPath();
    std::string strTableTemp = GetFunctionsTempPath();
    std::string strConfigTemp = GetConfigDirTempPath();
    const std::pair<const std::string*, const char*> temps[] = {{&strCatalogTemp, "FAMILLZQ.TMP"},
                                                                {&strTableTemp, "BIBLIZQ.TMP"},
                                                                {&strConfigTemp, "ZZCONFADZ.TMP"}};
    for (const auto& temp : temps) {
        if (platform::AttributesOf(*temp.first) != platform::kAttrInvalid) {
            findings.push_back(
                {temp.second, "is a temporary copy left over from an interrupted save"});
        }
    }

    if (!m_status.bPresent) {
        std::string strBase = GetFunctionsBasePath();
        std::vector<platform::FindEntry> entries;
        const bool bTableFiles = platform::ActivePlatform().FindFiles(strBase + ".*", entries).Ok();
        if (m_bCatalogPresent || bTableFiles || bCatalogSave || bTableSave) {
            findings.push_back({"STATUS.BIB",
                                "is missing although the library holds files: every change "
                                "fails with code 4"});
        }
    }
}

void LibraryInspector::CheckFamilies(std::vector<InspectionFinding>& findings) const {
    const std::set<WORD>& known = m_catalogued;
    const std::set<WORD>& damaged = m_damagedCodes;

    std::set<WORD> reported;
    for (const InspectedFamily& family : m_families) {
        if (!reported.insert(family.wFamilyCode).second) {
            continue;
        }
        const std::string strName = InspectFamilyName(family.wFamilyCode);
        const std::string strWho = "family \"" + family.strName + "\" is catalogued, but ";
        std::string strDir = GetFamilyDirPath(family.wFamilyCode);
        const std::uint32_t dwAttributes = platform::AttributesOf(strDir);
        if (dwAttributes == platform::kAttrInvalid) {
            findings.push_back({strName, strWho + "its directory is missing"});
            continue;
        }
        if (!IsDirectoryAttributes(dwAttributes)) {
            findings.push_back({strName, strWho + "its directory is a file"});
            continue;
        }
        std::string strComment = GetFamilyCommentPath(family.wFamilyCode);
        if (platform::AttributesOf(strComment) == platform::kAttrInvalid) {
            findings.push_back(
                {strName, strWho + "its comment file " + kCommentFileName + " is missing"});
        }
    }

    for (const auto& count : m_functionsByFamily) {
        if (known.count(count.first) == 0 && damaged.count(count.first) == 0) {
            findings.push_back(
                {InspectFamilyName(count.first),
                 InspectFormat("has %lu functions in BIBLIZQ.DBF, but the catalog lacks "
                               "the family",
                               static_cast<unsigned long>(count.second))});
        }
    }

    std::string strPattern;
    std::string strDirectory;
    GetFamilyDirPattern(strPattern, strDirectory);
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strPattern, entries).Ok()) {
        for (const platform::FindEntry& entry : entries) {
            if ((entry.dwAttributes & platform::kAttrDirectory) == 0) {
                continue;
            }
            WORD wCode = 0;
            const bool bFamilyName = ParseFamilyDirName(entry.strName, &wCode) &&
                                     InspectUpper(entry.strName) == InspectFamilyName(wCode);
            if (bFamilyName && (known.count(wCode) != 0 || damaged.count(wCode) != 0)) {
                continue;
            }
            findings.push_back({entry.strName, "is a family directory that the catalog does "
                                               "not know"});
        }
    }
}

void LibraryInspector::CheckManifest(std::vector<InspectionFinding>& findings) {
    std::string strFileName =
        GetConfigFileName(ManifestWriter::kLibraryNumber, ManifestWriter::kLibraryVersion);
    const std::string strSubject = std::string("CONFAD") + platform::kPathSeparator + strFileName;
    std::string strConfigDir = GetConfigDirPath();
    std::vector<BYTE> bytes;
    const int nCause =
        ReadWholeFileForInspection(strConfigDir + platform::kPathSeparator + strFileName, bytes);
    if (IsAbsenceCause(nCause)) {
        if (m_bCatalogPresent || m_bTablePresent) {
            findings.push_back({strSubject, "the manifest is missing"});
        }
        return;
    }
    if (nCause != 0) {
        findings.push_back(
            {strSubject, "cannot be read: " + platform::FileException::DescribeCause(nCause)});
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
        InspectFormat("#ADL# %7lu %02u %02u  A %02u 00 RQ4_ZQLIB #F#",
                      static_cast<unsigned long>(ManifestWriter::kLibraryNumber),
                      static_cast<unsigned>(ManifestWriter::kLibraryVersion),
                      ManifestWriter::kFormatNumber, ManifestWriter::kFormatRevision);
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
            findings.push_back({strSubject, InspectFormat("line %lu cannot be read",
                                                          static_cast<unsigned long>(i + 1))});
            continue;
        }
        if (!listed.insert(InspectUpper(line.strName)).second) {
            continue;
        }
        std::string strRelative = line.strName;
        std::replace(strRelative.begin(), strRelative.end(), '\\', platform::kPathSeparator);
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
        const int nFileCause =
            ComputeCrcAndLengthForInspection(InLibrary(strRelative), wCrc, nLength);
        if (IsAbsenceCause(nFileCause)) {
            findings.push_back({strRelative, "is listed in the manifest, but missing"});
            continue;
        }
        if (nFileCause != 0) {
            findings.push_back(
                {strRelative,
                 "cannot be read: " + platform::FileException::DescribeCause(nFileCause)});
            continue;
        }
        ++m_dwFilesChecked;
        const DWORD dwSize = static_cast<DWORD>(nLength & 0xFFFFFFFFu);
        if (dwSize != line.dwSize) {
            findings.push_back(
                {strRelative,
                 InspectFormat(
                     "has changed: %lu bytes and CRC %u, the manifest says %lu bytes and CRC %u",
                     static_cast<unsigned long>(dwSize), static_cast<unsigned>(wCrc),
                     static_cast<unsigned long>(line.dwSize), static_cast<unsigned>(line.wCrc))});
        } else if (wCrc != line.wCrc) {
            findings.push_back(
                {strRelative,
                 InspectFormat("has changed: CRC %u, the manifest says %u (same size)",
                               static_cast<unsigned>(wCrc), static_cast<unsigned>(line.wCrc))});
        }
    }

    // What the manifest should list and does not.
    std::vector<std::string> expected;
    if (m_bCatalogPresent) {
        expected.push_back("FAMILLZQ.CAT");
    }
    std::string strBase = GetFunctionsBasePath();
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strBase + ".*", entries).Ok()) {
        for (const platform::FindEntry& entry : entries) {
            // A left-over temporary copy has its own finding.
            if (entry.dwAttributes != platform::kAttrDirectory &&
                InspectUpper(entry.strName) != "BIBLIZQ.TMP") {
                expected.push_back(entry.strName);
            }
        }
    }
    std::set<WORD> seen;
    for (const InspectedFamily& family : m_families) {
        if (!seen.insert(family.wFamilyCode).second) {
            continue;
        }
        std::string strComment = GetFamilyCommentPath(family.wFamilyCode);
        if (platform::AttributesOf(strComment) != platform::kAttrInvalid) {
            expected.push_back(InspectFamilyName(family.wFamilyCode) + "\\" + kCommentFileName);
        }
    }
    for (const std::string& strName : expected) {
        if (listed.count(InspectUpper(strName)) == 0) {
            std::string strRelative = strName;
            std::replace(strRelative.begin(), strRelative.end(), '\\', platform::kPathSeparator);
            findings.push_back({strRelative, "exists, but the manifest does not list it"});
        }
    }
}

} // namespace zq::inspect
