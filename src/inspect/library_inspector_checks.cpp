// The checks of verify: the session's traces, the families against their directories and rows,
// and the manifest against the files.
#include "inspect/library_inspector.h"

#include "inspect/family_digest_check.h"

#include "inspect/inspected_file.h"
#include "library/manifest_line.h"
#include "library/manifest_writer.h"
#include "platform/platform.h"

#include <algorithm>
#include <set>

namespace zq::inspect {

namespace {

// Begins with the verb because a finding's subject, here the file name of the saved copy, is put
// before it.
constexpr char kNeededForRepair[] =
    "is missing, and the repair of the unfinished session needs it: the library cannot be "
    "opened";

// A name as the manifest lists it ("FAM_0105\CMTGALZQ.FML") as a path relative to the library.
std::string RelativePath(std::string strListed) {
    // Only the separators change; the letter case of the listed name is kept for the file access.
    // Where the platform's separator is the backslash, the name comes back as it was.
    std::replace(strListed.begin(), strListed.end(), '\\', platform::kPathSeparator);
    return strListed;
}

// The lines of a text file: a CR before LF dropped, a last line without its line feed kept.
std::vector<std::string> SplitLines(const std::vector<BYTE>& bytes) {
    std::vector<std::string> lines;
    std::string strLine;
    for (BYTE by : bytes) {
        if (by == '\n') {
            // One CR at most is dropped, and only in front of a line feed: "A\r\nB" gives "A" and
            // "B", while a CR at the very end of the file stays in its line.
            if (!strLine.empty() && strLine.back() == '\r') {
                strLine.pop_back();
            }
            // Empty lines are kept, so that an index in the result still matches the line's
            // position in the file.
            lines.push_back(strLine);
            strLine.clear();
        } else {
            strLine += static_cast<char>(by);
        }
    }
    // After a closing line feed nothing is pending, so "A\n" gives one line and not a second,
    // empty one.
    if (!strLine.empty()) {
        lines.push_back(strLine);
    }
    return lines;
}

} // namespace

std::vector<InspectionFinding> LibraryInspector::Verify() {
    // Reset here because the manifest check only adds to it and may return early; the counters of
    // the family files are reset in CheckFamilyFiles.
    m_dwFilesChecked = 0;
    // Must run before the checks, which read the status, the families, the counts and the presence
    // flags it fills.
    ReadStores();
    // A copy, so that GetStoreFindings keeps the findings of the stores alone while the checks
    // append theirs here.
    std::vector<InspectionFinding> findings = m_storeFindings;
    CheckSession(findings);
    CheckFamilies(findings);
    CheckFamilyFiles(findings);
    CheckManifest(findings);
    return findings;
}

// Reads both files afresh and uses nothing that ReadStores kept, so it can be called before and
// after a reading to compare the two results.
std::vector<BYTE> LibraryInspector::ReadGeneration() const {
    std::vector<BYTE> generation;
    std::vector<BYTE> manifest;
    ReadWholeFileForInspection(m_library.StatusFilePath(), generation);
    ReadWholeFileForInspection(
        m_library.ConfigDirPath() + platform::kPathSeparator +
            GetConfigFileName(ManifestWriter::kLibraryNumber, ManifestWriter::kLibraryVersion),
        manifest);
    // The length first, so that no two pairs of contents read alike.
    const std::uint64_t nStatus = generation.size();
    // Each byte goes to the front, lowest first, so the length ends up with its highest byte
    // first: 9 becomes seven zero bytes and then 9. Without it, status "AB" with manifest "C"
    // would equal status "A" with manifest "BC". The length is taken before the loop, since the
    // insertions make the vector grow.
    for (int i = 0; i < 8; ++i) {
        generation.insert(generation.begin(), static_cast<BYTE>(nStatus >> (8 * i)));
    }
    generation.insert(generation.end(), manifest.begin(), manifest.end());
    return generation;
}

void LibraryInspector::CheckSession(std::vector<InspectionFinding>& findings) const {
    // Looked up once and handed on, so that both branches and the test for a missing status file
    // judge the same state.
    const bool bCatalogSave = Exists(m_library.CatalogSavePath());
    const bool bTableSave = Exists(m_library.FunctionsSavePath());
    const bool bConfigSave = Exists(m_library.ConfigDirSavePath());
    // The same saved copies mean opposite things in the two branches: during an unfinished session
    // their absence is the problem, without one their presence is.
    if (m_status.bValid && m_status.bySessionKind != 0) {
        CheckUnfinishedSession(bCatalogSave, bTableSave, bConfigSave, findings);
    } else {
        CheckLeftOverCopies(bCatalogSave, bTableSave, bConfigSave, findings);
    }

    const std::pair<std::string, const char*> temps[] = {
        {m_library.CatalogTempPath(), "FAMILLZQ.TMP"},
        {m_library.FunctionsTempPath(), "BIBLIZQ.TMP"},
        {m_library.ConfigDirTempPath(), "ZZCONFADZ.TMP"}};
    // Temporary copies are reported whatever the session state, as neither branch above looks at
    // them.
    for (const auto& temp : temps) {
        if (Exists(temp.first)) {
            findings.push_back(
                {temp.second, "is a temporary copy left over from an interrupted save"});
        }
    }

    // Asks for absence only; a status file that exists but is damaged already has its finding from
    // ReadStatus.
    if (!m_status.bPresent) {
        std::vector<platform::FindEntry> entries;
        // Any extension counts, so a file that belongs to the functions table is noticed even when
        // the .DBF itself is gone.
        const bool bTableFiles = platform::ActivePlatform()
                                     .FindFiles(m_library.FunctionsBasePath() + ".*", entries)
                                     .Ok();
        // A directory with none of these files is taken as a library not yet filled, and a missing
        // status file is then no finding.
        if (m_bCatalogPresent || bTableFiles || bCatalogSave || bTableSave) {
            findings.push_back({"STATUS.BIB",
                                "is missing although the library holds files: every change "
                                "fails with code 4"});
        }
    }
}

void LibraryInspector::CheckUnfinishedSession(bool bCatalogSave, bool bTableSave, bool bConfigSave,
                                              std::vector<InspectionFinding>& findings) const {
    const BYTE byKind = m_status.bySessionKind;
    findings.push_back(
        {"STATUS.BIB",
         InspectFormat("records an unfinished session of kind %u (%s, first change: %s): the "
                       "next opening of the library repairs it",
                       static_cast<unsigned>(byKind), SessionKindText(byKind),
                       SessionSubjectText(byKind, m_status.dwSubject).c_str())});
    // What the repair restores from; without it the opening answers code 4.
    const bool bNeedsAll = byKind != 1;
    // For an installation, kind 1, both saved copies may be absent together, but one without the
    // other is incomplete: a saved catalog without a saved table reports ZFCTCATZ.ZZZ. Every other
    // kind needs both, so under kind 4 with neither present both are reported.
    if (bNeedsAll || bCatalogSave != bTableSave) {
        if (!bCatalogSave) {
            findings.push_back({"ZFAMCATZ.ZZZ", kNeededForRepair});
        }
        if (!bTableSave) {
            findings.push_back({"ZFCTCATZ.ZZZ", kNeededForRepair});
        }
    }
    // The saved configuration directory is demanded only for kinds other than 1; an installation
    // without it gives no finding.
    if (bNeedsAll && !bConfigSave) {
        findings.push_back({"ZZCONFADZ.ZZZ", kNeededForRepair});
    }
}

void LibraryInspector::CheckLeftOverCopies(bool bCatalogSave, bool bTableSave, bool bConfigSave,
                                           std::vector<InspectionFinding>& findings) const {
    const std::pair<bool, const char*> saves[] = {{bCatalogSave, "ZFAMCATZ.ZZZ"},
                                                  {bTableSave, "ZFCTCATZ.ZZZ"},
                                                  {bConfigSave, "ZZCONFADZ.ZZZ"}};
    // Each copy stands for itself here, with no rule about pairs, so up to three findings can
    // result.
    for (const auto& save : saves) {
        if (save.first) {
            findings.push_back({save.second, "is a saved copy left over from an earlier session "
                                             "(the next session replaces it; nothing reads it)"});
        }
    }
}

void LibraryInspector::CheckFamilies(std::vector<InspectionFinding>& findings) const {
    CheckCataloguedFamilies(findings);
    // Goes from the rows to the catalog: one finding per unknown family with its number of rows,
    // not one per row.
    for (const auto& count : m_functionsByFamily) {
        if (!IsKnownCode(count.first)) {
            findings.push_back(
                {InspectFamilyName(count.first),
                 InspectFormat("has %lu functions in BIBLIZQ.DBF, but the catalog lacks "
                               "the family",
                               static_cast<unsigned long>(count.second))});
        }
    }
    CheckUncataloguedDirectories(findings);
}

void LibraryInspector::CheckCataloguedFamilies(std::vector<InspectionFinding>& findings) const {
    std::set<WORD> reported;
    for (const InspectedFamily& family : m_families) {
        // A code catalogued twice is examined once, under the name of its first record; the
        // duplicate itself is reported by ReadCatalogRecord.
        if (!reported.insert(family.wFamilyCode).second) {
            continue;
        }
        const std::string strName = InspectFamilyName(family.wFamilyCode);
        const std::string strWho = "family \"" + family.strName + "\" is catalogued, but ";
        const std::uint32_t dwAttributes =
            platform::AttributesOf(m_library.FamilyDirPath(family.wFamilyCode));
        // Tested from the outside in, so a family gives one finding at most: with the directory
        // missing, its comment file is not reported missing as well.
        if (dwAttributes == platform::kAttrInvalid) {
            findings.push_back({strName, strWho + "its directory is missing"});
        } else if (!IsDirectoryAttributes(dwAttributes)) {
            findings.push_back({strName, strWho + "its directory is a file"});
        } else if (!Exists(m_library.FamilyCommentPath(family.wFamilyCode))) {
            findings.push_back(
                {strName, strWho + "its comment file " + kCommentFileName + " is missing"});
        }
    }
}

void LibraryInspector::CheckUncataloguedDirectories(
    std::vector<InspectionFinding>& findings) const {
    std::vector<platform::FindEntry> entries;
    // A failed search, which includes one without a match, leaves nothing to compare and is not
    // reported.
    if (platform::ActivePlatform().FindFiles(m_library.FamilyDirPattern(), entries).Failed()) {
        return;
    }
    for (const platform::FindEntry& entry : entries) {
        // A plain file can match the pattern too, but only directories are of interest here.
        if ((entry.dwAttributes & platform::kAttrDirectory) == 0) {
            continue;
        }
        WORD wCode = 0;
        // The name is rebuilt from the parsed code and compared, so that a spelling which parses
        // but is not the library's own form counts as unknown. Letter case does not matter:
        // "fam_0105" passes as "FAM_0105".
        const bool bFamilyName = ParseFamilyDirName(entry.strName, &wCode) &&
                                 InspectUpper(entry.strName) == InspectFamilyName(wCode);
        // The code is looked up only when the name is a proper one, since otherwise wCode says
        // nothing about this directory.
        if (!bFamilyName || !IsKnownCode(wCode)) {
            findings.push_back(
                {entry.strName, "is a family directory that the catalog does not know"});
        }
    }
}

void LibraryInspector::CheckManifest(std::vector<InspectionFinding>& findings) {
    const std::string strFileName =
        GetConfigFileName(ManifestWriter::kLibraryNumber, ManifestWriter::kLibraryVersion);
    const std::string strSubject = std::string("CONFAD") + platform::kPathSeparator + strFileName;
    std::vector<BYTE> bytes;
    const int nCause = ReadWholeFileForInspection(
        m_library.ConfigDirPath() + platform::kPathSeparator + strFileName, bytes);
    // A missing manifest matters only when there is a catalog or a table to describe. The return
    // also skips CheckUnlistedFiles, which would otherwise report every expected file on top of
    // this one cause.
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
    const std::vector<std::string> lines = SplitLines(bytes);
    // The test for an empty file must come first, as lines[0] does not exist then. A wrong first
    // line does not end the check: the lines after it are still compared.
    if (lines.empty() || lines[0] != ManifestLine::FirstLine()) {
        findings.push_back({strSubject, "does not begin with the manifest's first line"});
    }
    std::set<std::string> listed; // upper case, as listed
    for (std::size_t i = 1; i < lines.size(); ++i) {
        CheckManifestLine(strSubject, i + 1, lines[i], listed, findings);
    }
    // Has to wait until the loop has entered every readable line in the set, or files listed
    // further down would be reported as unlisted.
    CheckUnlistedFiles(listed, findings);
}

void LibraryInspector::CheckManifestLine(const std::string& strSubject, std::size_t nLine,
                                         const std::string& strText, std::set<std::string>& listed,
                                         std::vector<InspectionFinding>& findings) {
    if (strText.empty()) {
        return;
    }
    ManifestLine line;
    // An unreadable line never enters the set, so the file it was meant for can also turn up as
    // not listed.
    if (!ManifestLine::Parse(strText, line)) {
        findings.push_back({strSubject, InspectFormat("line %lu cannot be read",
                                                      static_cast<unsigned long>(nLine))});
        return;
    }
    // Only the first line for a name is compared, so no file is checked or counted twice. The name
    // is entered before the file is looked for, so a file that is listed but missing gives just
    // that one finding.
    if (!listed.insert(InspectUpper(line.strName)).second) {
        return;
    }
    // The backslash is the manifest's own separator on every platform, so it is not replaced by
    // the platform's here. For "FAM_0105\CMTGALZQ.FML" it is found at 8, and the directory name is
    // "FAM_0105".
    const std::size_t nSeparator = line.strName.find('\\');
    if (nSeparator != std::string::npos) {
        WORD wCode = 0;
        const std::string strDirName = line.strName.substr(0, nSeparator);
        // Directories whose names do not parse as a family's are passed over; they have no catalog
        // record to match.
        if (ParseFamilyDirName(strDirName, &wCode) && !IsKnownCode(wCode)) {
            findings.push_back(
                {RelativePath(line.strName),
                 "is listed in the manifest, but the catalog lacks family " + strDirName});
        }
    }
    // Runs for a file of an unknown family as well, so one line can give two findings: the family
    // is not in the catalog, and the file has changed or is missing.
    CheckListedFile(line.strName, line.dwSize, line.wCrc, findings);
}

void LibraryInspector::CheckListedFile(const std::string& strName, DWORD dwListedSize,
                                       WORD wListedCrc, std::vector<InspectionFinding>& findings) {
    const std::string strRelative = RelativePath(strName);
    WORD wCrc = 0;
    std::uint64_t nLength = 0;
    const int nCause = ComputeCrcAndLengthForInspection(InLibrary(strRelative), wCrc, nLength);
    if (IsAbsenceCause(nCause)) {
        findings.push_back({strRelative, "is listed in the manifest, but missing"});
        return;
    }
    if (nCause != 0) {
        findings.push_back(
            {strRelative, "cannot be read: " + platform::FileException::DescribeCause(nCause)});
        return;
    }
    // Counts the files that were read and compared, whether or not they matched; missing and
    // unreadable ones have returned before.
    ++m_dwFilesChecked;
    // The manifest's size is a 32-bit number, so the low 32 bits of the real length are compared
    // with it: a file of 4294967301 bytes counts as 5.
    const DWORD dwSize = static_cast<DWORD>(nLength & 0xFFFFFFFFu);
    // A different size is reported together with both CRCs in one finding; the CRC decides alone
    // only when the sizes agree.
    if (dwSize != dwListedSize) {
        findings.push_back(
            {strRelative,
             InspectFormat("has changed: %lu bytes and CRC %u, the manifest says %lu bytes and "
                           "CRC %u",
                           static_cast<unsigned long>(dwSize), static_cast<unsigned>(wCrc),
                           static_cast<unsigned long>(dwListedSize),
                           static_cast<unsigned>(wListedCrc))});
    } else if (wCrc != wListedCrc) {
        findings.push_back(
            {strRelative,
             InspectFormat("has changed: CRC %u, the manifest says %u (same size)",
                           static_cast<unsigned>(wCrc), static_cast<unsigned>(wListedCrc))});
    }
}

// What the manifest should list and does not.
void LibraryInspector::CheckUnlistedFiles(const std::set<std::string>& listed,
                                          std::vector<InspectionFinding>& findings) const {
    std::vector<std::string> expected;
    // The presence flag is also set for a damaged or unreadable catalog, which the manifest should
    // list all the same.
    if (m_bCatalogPresent) {
        expected.push_back("FAMILLZQ.CAT");
    }
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(m_library.FunctionsBasePath() + ".*", entries).Ok()) {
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
        // A comment file that is missing is not expected here, because CheckCataloguedFamilies
        // reports it already.
        if (seen.insert(family.wFamilyCode).second &&
            Exists(m_library.FamilyCommentPath(family.wFamilyCode))) {
            // Joined with a backslash to match the names in the set, which are kept as the
            // manifest spells them; RelativePath turns it into the platform's separator only for
            // the finding.
            expected.push_back(InspectFamilyName(family.wFamilyCode) + "\\" + kCommentFileName);
        }
    }
    for (const std::string& strName : expected) {
        // Both sides are in upper case, so a difference in letter case between disk and manifest
        // is no finding.
        if (listed.count(InspectUpper(strName)) == 0) {
            findings.push_back(
                {RelativePath(strName), "exists, but the manifest does not list it"});
        }
    }
}

void LibraryInspector::CheckFamilyFiles(std::vector<InspectionFinding>& findings) {
    // Both results are emptied here, so that a repeated Verify does not add to the figures of the
    // one before.
    m_dwFamilyFilesMatched = 0;
    m_familiesWithoutDigestList.clear();
    std::set<WORD> checked;
    for (const InspectedFamily& family : m_families) {
        // A missing directory is found by CheckFamilies already.
        if (!checked.insert(family.wFamilyCode).second ||
            !IsDirectoryAttributes(
                platform::AttributesOf(m_library.FamilyDirPath(family.wFamilyCode)))) {
            continue;
        }
        // False means that the family has no digest list. That is kept as information for the
        // caller and not as a finding, so such a family does not by itself make the library count
        // as out of order.
        if (!FamilyDigestCheck::Check(m_library, family.wFamilyCode, family.strName, findings,
                                      m_dwFamilyFilesMatched)) {
            m_familiesWithoutDigestList.push_back(family.wFamilyCode);
        }
    }
    // Gets the codes of damaged records besides the catalogued ones, the same two sets that
    // IsKnownCode takes as known.
    FamilyDigestCheck::CheckOrphanLists(m_library, m_catalogued, m_damagedCodes, findings);
}

} // namespace zq::inspect
