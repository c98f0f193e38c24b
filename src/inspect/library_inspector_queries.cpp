// What show, which and export read: one family's record, rows, comments and files.
#include "inspect/library_inspector.h"

#include "inspect/inspected_file.h"
#include "inspect/table_file_reader.h"
#include "library/library_names.h"
#include "platform/platform.h"

#include <algorithm>

namespace zq::inspect {

const InspectedFamily* LibraryInspector::FindFamily(WORD wFamilyCode) const {
    for (const InspectedFamily& family : m_families) {
        if (family.wFamilyCode == wFamilyCode) {
            return &family;
        }
    }
    return nullptr;
}

bool LibraryInspector::ReadFunctions(const std::function<bool(const InspectedFunction&)>& keep,
                                     std::vector<InspectedFunction>& rows,
                                     std::string& strProblem) const {
    rows.clear();
    strProblem.clear();
    std::string strPath = GetFunctionsBasePath();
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
    TableFileReader reader;
    TableFileReader::Handlers handlers;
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
                TableFileReader::FieldText(pRow, columns[i].nOffset, columns[i].nWidth);
            if (!InspectParseUnsigned(strText, columns[i].dwMax, values[i])) {
                problem(InspectFormat("row %lu holds \"%s\" in %s, not a number of its range",
                                      static_cast<unsigned long>(nRow), strText.c_str(),
                                      columns[i].pszName));
                return;
            }
        }
        InspectedFunction row;
        row.dwRow = static_cast<DWORD>(nRow);
        row.strName = TableFileReader::FieldText(pRow, columns[0].nOffset, columns[0].nWidth);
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

bool LibraryInspector::ReadComments(WORD wFamilyCode, std::vector<InspectedComment>& entries,
                                    std::string& strProblem) const {
    std::string strPath = GetFamilyCommentPath(wFamilyCode);
    const CommentFileReader reader;
    if (!reader.Read(strPath, entries, strProblem)) {
        strProblem = InspectFamilyName(wFamilyCode) + platform::kPathSeparator + kCommentFileName +
                     " " + strProblem;
        return false;
    }
    return true;
}

bool LibraryInspector::ListFamilyFiles(WORD wFamilyCode, std::vector<InspectedFile>& files,
                                       std::string& strProblem) const {
    files.clear();
    std::string strDir = GetFamilyDirPath(wFamilyCode);
    const std::uint32_t dwAttributes = platform::AttributesOf(strDir);
    if (!IsDirectoryAttributes(dwAttributes) || (dwAttributes & platform::kAttrReparsePoint) != 0) {
        strProblem =
            "the family directory " + InspectFamilyName(wFamilyCode) +
            (dwAttributes == platform::kAttrInvalid ? " is missing" : " is not a directory");
        return false;
    }
    std::vector<platform::FindEntry> entries;
    platform::ActivePlatform().FindFiles(strDir + platform::kPathSeparator + "*.*", entries);
    for (const platform::FindEntry& entry : entries) {
        if ((entry.dwAttributes & (platform::kAttrDirectory | platform::kAttrReparsePoint)) != 0) {
            continue;
        }
        files.push_back({entry.strName, entry.qwSize});
    }
    std::sort(files.begin(), files.end(),
              [](const InspectedFile& a, const InspectedFile& b) { return a.strName < b.strName; });
    return true;
}

} // namespace zq::inspect
