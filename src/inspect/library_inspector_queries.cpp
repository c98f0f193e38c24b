// What show, which and export read: one family's record, rows, comments and files.
#include "inspect/library_inspector.h"

#include "inspect/inspected_file.h"
#include "inspect/table_file_reader.h"
#include "library/library_names.h"
#include "platform/platform.h"

#include <algorithm>

const SZQInspectedFamily* CSZQLibraryInspector::FindFamily(WORD wFamilyCode) const {
    for (const SZQInspectedFamily& family : m_families) {
        if (family.wFamilyCode == wFamilyCode) {
            return &family;
        }
    }
    return nullptr;
}

bool CSZQLibraryInspector::ReadFunctions(
    const std::function<bool(const SZQInspectedFunction&)>& keep,
    std::vector<SZQInspectedFunction>& rows, std::string& strProblem) const {
    rows.clear();
    strProblem.clear();
    std::string strPath;
    GetFunctionsBasePath(strPath);
    strPath += ".DBF";
    struct Column {
        const char* pszName;
        DWORD dwMax;
        std::uint32_t nOffset;
        std::uint32_t nWidth;
    };
    Column columns[] = {{"EltName", 0, 0, 0},         {"EltFamily", 0xFFFF, 0, 0},
                        {"EltClass", 0xFF, 0, 0},     {"EltNumber", 0xFF, 0, 0},
                        {"EltQlvComp", 0xFFFF, 0, 0}, {"EltRQ4Comp", 0xFFFF, 0, 0},
                        {"EltCharact", 0xFF, 0, 0}};
    CSZQTableFileReader reader;
    CSZQTableFileReader::Handlers handlers;
    auto problem = [&](const std::string& strText) {
        if (strProblem.empty()) {
            strProblem = "BIBLIZQ.DBF " + strText;
        }
    };
    bool bFields = false;
    handlers.onProblem = problem;
    handlers.onHeader = [&]() {
        bFields = true;
        for (Column& column : columns) {
            if (!reader.FindField(column.pszName, column.nOffset, column.nWidth)) {
                problem(std::string("has no field ") + column.pszName);
                bFields = false;
            }
        }
    };
    handlers.onRow = [&](std::uint64_t nRow, const BYTE* pRow) {
        if (!bFields || pRow[0] == '*') {
            return;
        }
        DWORD values[7] = {};
        for (std::size_t i = 1; i < 7; ++i) {
            const std::string strText =
                CSZQTableFileReader::FieldText(pRow, columns[i].nOffset, columns[i].nWidth);
            if (!InspectParseUnsigned(strText, columns[i].dwMax, values[i])) {
                problem(InspectFormat("row %lu holds \"%s\" in %s, not a number of its range",
                                      static_cast<unsigned long>(nRow), strText.c_str(),
                                      columns[i].pszName));
                return;
            }
        }
        SZQInspectedFunction row;
        row.dwRow = static_cast<DWORD>(nRow);
        row.strName = CSZQTableFileReader::FieldText(pRow, columns[0].nOffset, columns[0].nWidth);
        row.wFamilyCode = static_cast<WORD>(values[1]);
        row.byClass = static_cast<BYTE>(values[2]);
        row.byNumber = static_cast<BYTE>(values[3]);
        row.wQlvComp = static_cast<WORD>(values[4]);
        row.wRQ4Comp = static_cast<WORD>(values[5]);
        row.byCharact = static_cast<BYTE>(values[6]);
        if (!keep || keep(row)) {
            rows.push_back(std::move(row));
        }
    };
    reader.Read(strPath, handlers);
    return strProblem.empty();
}

bool CSZQLibraryInspector::ReadComments(WORD wFamilyCode, std::vector<SZQInspectedComment>& entries,
                                        std::string& strProblem) const {
    std::string strPath;
    GetFamilyCommentPath(wFamilyCode, strPath);
    const CSZQCommentFileReader reader;
    if (!reader.Read(strPath, entries, strProblem)) {
        strProblem =
            InspectFamilyName(wFamilyCode) + kPathSeparator + kCommentFileName + " " + strProblem;
        return false;
    }
    return true;
}

bool CSZQLibraryInspector::ListFamilyFiles(WORD wFamilyCode, std::vector<SZQInspectedFile>& files,
                                           std::string& strProblem) const {
    files.clear();
    std::string strDir;
    GetFamilyDirPath(wFamilyCode, strDir);
    const std::uint32_t dwAttributes = Platform().GetFileAttributes(strDir);
    if (!IsDirectoryAttributes(dwAttributes) || (dwAttributes & kAttrReparsePoint) != 0) {
        strProblem = "the family directory " + InspectFamilyName(wFamilyCode) +
                     (dwAttributes == kAttrInvalid ? " is missing" : " is not a directory");
        return false;
    }
    std::vector<FindEntry> entries;
    Platform().FindFiles(strDir + kPathSeparator + "*.*", entries);
    for (const FindEntry& entry : entries) {
        if ((entry.dwAttributes & (kAttrDirectory | kAttrReparsePoint)) != 0) {
            continue;
        }
        files.push_back({entry.strName, entry.qwSize});
    }
    std::sort(files.begin(), files.end(), [](const SZQInspectedFile& a, const SZQInspectedFile& b) {
        return a.strName < b.strName;
    });
    return true;
}
