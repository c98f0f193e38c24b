// What show, which and export read: one family's record, rows, comments and files.
#include "inspect/library_inspector.h"

#include "inspect/inspected_file.h"
#include "library/family_digest_list.h"
#include "library/library_names.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace zq::inspect {

// Answers questions about one family: its catalog entry, its rows in the functions table, its
// comments and its files. FindFamily looks only in m_families, and its pointer leads into that
// list, so it must not be kept across a change of it; nullptr means no such code. The other
// queries read the disk on every call. ReadComments and ListFamilyFiles both take their directory
// from FamilyFilesDirName, so during a session with saved state they look at the same copy of the
// family. ReadFunctions works through callbacks: the layout settles where the columns lie, then
// each row is converted and filtered.
const InspectedFamily* LibraryInspector::FindFamily(WORD wFamilyCode) const {
    for (const InspectedFamily& family : m_families) {
        if (family.wFamilyCode == wFamilyCode) {
            return &family;
        }
    }
    return nullptr;
}

namespace {

// The columns of the functions table that show, which and export read, with the largest
// number each may hold (0: the text itself).
struct Column {
    const char* pszName;
    DWORD dwMax;
    // Offset and width stay 0 until the layout callback of ReadFunctions fills them in.
    unsigned nOffset;
    unsigned nWidth;
};

// One live row as a function; false after telling the problem when a column that keeps a
// number does not hold one of its range.
bool ReadFunctionRow(const Column (&columns)[7], std::uint32_t nRow, const char* pRow,
                     InspectedFunction& row,
                     const std::function<void(const std::string&)>& problem) {
    DWORD values[7] = {};
    // Starts at 1 because column 0 is the name, which is text; values[0] stays unused.
    for (std::size_t i = 1; i < 7; ++i) {
        const std::string strText = InspectFieldText(pRow, columns[i].nOffset, columns[i].nWidth);
        // The range test comes before the narrowing casts below: 300 in EltClass is refused here,
        // where a cast to BYTE would turn it into 44.
        if (!InspectParseUnsigned(strText, columns[i].dwMax, values[i])) {
            problem(InspectFormat("row %lu holds \"%s\" in %s, not a number of its range",
                                  static_cast<unsigned long>(nRow), strText.c_str(),
                                  columns[i].pszName));
            return false;
        }
    }
    // Filled only once all six numbers have passed, so a refused row leaves the caller's record
    // untouched.
    row.dwRow = nRow;
    row.strName = InspectFieldText(pRow, columns[0].nOffset, columns[0].nWidth);
    row.wFamilyCode = static_cast<WORD>(values[1]);
    row.byClass = static_cast<BYTE>(values[2]);
    row.byNumber = static_cast<BYTE>(values[3]);
    row.wQlvComp = static_cast<WORD>(values[4]);
    row.wRQ4Comp = static_cast<WORD>(values[5]);
    row.byCharact = static_cast<BYTE>(values[6]);
    return true;
}

} // namespace

// An empty keep takes every live row that converts. A false answer does not mean empty rows: those
// that converted are still in the list beside the problem.
bool LibraryInspector::ReadFunctions(const std::function<bool(const InspectedFunction&)>& keep,
                                     std::vector<InspectedFunction>& rows,
                                     std::string& strProblem) const {
    rows.clear();
    strProblem.clear();
    // The order is fixed: ReadFunctionRow takes values by index, so values[4] must be EltQlvComp.
    // Each maximum matches the width of the member the value goes into.
    Column columns[] = {{"EltName", 0, 0, 0},         {"EltFamily", 0xFFFF, 0, 0},
                        {"EltClass", 0xFF, 0, 0},     {"EltNumber", 0xFF, 0, 0},
                        {"EltQlvComp", 0xFFFF, 0, 0}, {"EltRQ4Comp", 0xFFFF, 0, 0},
                        {"EltCharact", 0xFF, 0, 0}};
    auto problem = [&](const std::string& strText) {
        // Only the first problem is kept; with two fields missing, the sentence names the one that
        // comes first in columns.
        if (strProblem.empty()) {
            strProblem = "BIBLIZQ.DBF " + strText;
        }
    };
    bool bFields = false;
    TableVisit visit;
    visit.onProblem = problem;
    visit.onLayout = [&](const xbase::TableLayout& layout) {
        bFields = true;
        for (Column& column : columns) {
            if (!layout.FindField(column.pszName, column.nOffset, column.nWidth)) {
                problem(std::string("has no field ") + column.pszName);
                bFields = false;
            }
        }
    };
    visit.onRow = [&](std::uint32_t nRow, const char* pRow) {
        InspectedFunction row;
        // The order of these tests matters: without all fields the offsets mean nothing, '*' marks
        // a deleted dBASE row, and keep needs a filled record. A row that fails to convert is left
        // out and the ones after it are still handled.
        if (bFields && pRow[0] != '*' && ReadFunctionRow(columns, nRow, pRow, row, problem) &&
            (!keep || keep(row))) {
            rows.push_back(std::move(row));
        }
    };
    ReadTableForInspection(TablePath(), visit);
    return strProblem.empty();
}

std::string LibraryInspector::FamilyFilesDirName(WORD wFamilyCode) const {
    char szAside[16];
    // Code 0x12 gives ZZF_0012.ZZZ: 12 characters and the terminator, within the 16 bytes.
    std::snprintf(szAside, sizeof szAside, "ZZF_%04X.ZZZ", static_cast<unsigned>(wFamilyCode));
    if (m_bSavedState) {
        // Set aside in one rename, untouched until the session's close: the family as it was.
        const std::uint32_t dw =
            platform::AttributesOf(m_library.Path() + platform::kPathSeparator + szAside);
        // A reparse point of that name is not followed; the family's ordinary name is answered
        // instead.
        if (IsDirectoryAttributes(dw) && (dw & platform::kAttrReparsePoint) == 0) {
            return szAside;
        }
    }
    return InspectFamilyName(wFamilyCode);
}

bool LibraryInspector::ReadComments(WORD wFamilyCode, std::vector<InspectedComment>& entries,
                                    std::string& strProblem) const {
    const CommentFileReader reader;
    const std::string strPath = m_library.Path() + platform::kPathSeparator +
                                FamilyFilesDirName(wFamilyCode) + platform::kPathSeparator +
                                kCommentFileName;
    if (!reader.Read(strPath, entries, strProblem)) {
        // Names the family's ordinary directory, even when the file was looked for in the one set
        // aside.
        strProblem = InspectFamilyName(wFamilyCode) + platform::kPathSeparator + kCommentFileName +
                     " " + strProblem;
        return false;
    }
    return true;
}

// Joins two sources: the plain files on disk, and the names in the digest list that the disk no
// longer has. Without saved state no list is read, so no file is told as missing.
bool LibraryInspector::ListFamilyFiles(WORD wFamilyCode, std::vector<InspectedFile>& files,
                                       std::string& strProblem, bool* pbBeingRemoved) const {
    files.clear();
    if (pbBeingRemoved != nullptr) {
        *pbBeingRemoved = false;
    }
    const std::string strDir =
        m_library.Path() + platform::kPathSeparator + FamilyFilesDirName(wFamilyCode);
    const std::uint32_t dwAttributes = platform::AttributesOf(strDir);
    const bool bDirectory =
        IsDirectoryAttributes(dwAttributes) && (dwAttributes & platform::kAttrReparsePoint) == 0;
    // The files as they were before the session under way: its first change saved the
    // configuration directory, digest lists included; before that save, the live one is it.
    std::vector<FamilyDigestList::Entry> listed;
    if (m_bSavedState) {
        const std::string strList = LibraryDirectory::FamilyDirName(wFamilyCode) + ".SHA";
        std::string strListProblem;
        // The saved list comes first; the live one is read only when that fails. A failure of both
        // is not passed on to the caller.
        if (!FamilyDigestList::ReadAt(m_library.ConfigDirSavePath() + platform::kPathSeparator +
                                          strList,
                                      listed, strListProblem)) {
            FamilyDigestList::ReadAt(m_library.ConfigDirPath() + platform::kPathSeparator + strList,
                                     listed, strListProblem);
        }
    }
    // An absent directory is accepted only with saved state, and then every listed file counts as
    // missing. Something else in its place, such as a plain file or a reparse point, fails in both
    // cases.
    if (!bDirectory && !(m_bSavedState && dwAttributes == platform::kAttrInvalid)) {
        strProblem =
            "the family directory " + InspectFamilyName(wFamilyCode) +
            (dwAttributes == platform::kAttrInvalid ? " is missing" : " is not a directory");
        return false;
    }
    std::vector<platform::FindEntry> entries;
    if (bDirectory) {
        platform::ActivePlatform().FindFiles(strDir + platform::kPathSeparator + "*.*", entries);
    }
    std::set<std::string> present;
    for (const platform::FindEntry& entry : entries) {
        // Skipped entries do not get into present either, so a listed name that is now a directory
        // is told as missing.
        if ((entry.dwAttributes & (platform::kAttrDirectory | platform::kAttrReparsePoint)) != 0) {
            continue;
        }
        present.insert(entry.strName);
        files.push_back({entry.strName, entry.qwSize, false, std::string()});
    }
    bool bRemoving = !bDirectory;
    for (const FamilyDigestList::Entry& entry : listed) {
        if (present.count(entry.strName) == 0) {
            // The size of a missing file is not known, so it is 0 and the digest is given instead.
            // With A and B listed and only A on disk, A carries its size and B carries 0, true and
            // its digest.
            files.push_back({entry.strName, 0, true, entry.strDigest});
            bRemoving = true;
        }
    }
    if (pbBeingRemoved != nullptr) {
        *pbBeingRemoved = bRemoving;
    }
    // Needed because the missing files were appended after those found on disk.
    std::sort(files.begin(), files.end(),
              [](const InspectedFile& a, const InspectedFile& b) { return a.strName < b.strName; });
    return true;
}

} // namespace zq::inspect
