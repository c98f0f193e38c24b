#include "inspect/package_inspector.h"

#include "errors/install_exception.h"
#include "library/description_file.h"
#include "library/family_record.h"
#include "library/library_names.h"
#include "library/package_check.h"
#include "platform/file.h"
#include "platform/file_exception.h"
#include "platform/platform.h"
#include "platform/read_only_platform.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace zq::inspect {

namespace {

// The functions table: a dBASE III header, the element name in the first 16 bytes of a row.
constexpr std::uint32_t kTableHeader = 32;
constexpr std::uint32_t kNameWidth = 16;

std::string Upper(std::string str) {
    std::transform(str.begin(), str.end(), str.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return str;
}

// The catalogue's sentence for a raise, what the reader was doing and where in the file.
std::string RaiseSentence(const InstallException& e, const std::string& strPlace) {
    const std::string strAbout = e.m_strComment.empty() ? "" : e.m_strComment + ": ";
    const std::string strWhere = strPlace.empty() ? "" : " (FAMDESCR.FML " + strPlace + ")";
    return strAbout + DescribeErrorType(e.m_nType).strSentence + strWhere + ", while " +
           DescribeFunction(e.m_nFunction);
}

// Every change refused while it lives, the error log included.
class ReadOnlyScope {
public:
    ReadOnlyScope()
        : m_guard(platform::ActivePlatform()), m_pOld(platform::SetPlatform(&m_guard)) {}
    ~ReadOnlyScope() { platform::SetPlatform(m_pOld); }
    ReadOnlyScope(const ReadOnlyScope&) = delete;
    ReadOnlyScope& operator=(const ReadOnlyScope&) = delete;

private:
    platform::ReadOnlyPlatform m_guard;
    platform::Platform* m_pOld;
};

} // namespace

std::vector<PackageReport> PackageInspector::Inspect(const std::vector<std::string>& packages,
                                                     const std::set<WORD>& installedCodes) {
    ReadOnlyScope readOnly;
    m_pInstalled = &installedCodes;
    std::set<WORD> codes = installedCodes;
    std::vector<PackageReport> reports;
    std::vector<std::vector<std::string>> names;
    std::set<std::string> allNames;
    for (const std::string& strPackage : packages) {
        std::vector<std::string> elementNames;
        reports.push_back(InspectOne(strPackage, codes, elementNames));
        allNames.insert(elementNames.begin(), elementNames.end());
        names.push_back(std::move(elementNames));
    }
    const std::set<std::string> taken = NamesInTable(allNames);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        for (const std::string& strName : names[i]) {
            if (taken.count(strName) != 0) {
                reports[i].namesTaken.push_back(strName);
            }
        }
    }
    return reports;
}

PackageReport PackageInspector::InspectOne(const std::string& strPackage, std::set<WORD>& codes,
                                           std::vector<std::string>& elementNames) {
    PackageReport report;
    report.strPackage = strPackage;
    PackageCheck check(strPackage, PackageCheck::kListAll);
    check.CheckLocation();
    if (!check.GetProblems().empty()) {
        // A package in the library is not read at all.
        report.problems.push_back(check.GetProblems().front().strText);
        return report;
    }
    check.CheckDescriptionEntry();
    ElementRecordList elements;
    if (check.GetProblems().empty()) {
        std::unique_ptr<DescriptionFile> pReader;
        try {
            pReader = std::make_unique<DescriptionFile>(strPackage.c_str());
            DescriptionFile& reader = *pReader;
            FamilyRecord record;
            report.wElementCount = reader.ReadHeader(record);
            report.wFamilyCode = record.m_wFamilyCode;
            report.strName = record.m_strName;
            report.byMajor = static_cast<BYTE>(record.m_wVersion >> 8);
            report.byMinor = static_cast<BYTE>(record.m_wVersion & 0xFF);
            report.byKind = record.m_byKind;
            if (!codes.insert(record.m_wFamilyCode).second) {
                std::string strDir = GetFamilyDirName(record.m_wFamilyCode);
                report.problems.push_back(
                    "family code " + strDir +
                    (m_pInstalled->count(record.m_wFamilyCode) != 0
                         ? " is installed already"
                         : " is the code of an earlier package of this list too"));
            }
            reader.ReadElements(elements);
            report.bDescriptionRead = true;
        } catch (const InstallException& e) {
            report.strDescriptionProblem =
                RaiseSentence(e, pReader ? pReader->GetProblemPlace() : std::string());
            report.problems.push_back(report.strDescriptionProblem);
        }
    }
    check.CheckCatalog();
    check.CheckFunctionsFiles();
    check.CheckElements(elements);
    check.CheckEntries();
    check.CheckFreeSpace(elements, true);
    if (report.bDescriptionRead) {
        check.CheckFamilyDirectory(report.wFamilyCode);
    }
    check.CheckConfigDirectory();
    for (const PackageProblem& problem : check.GetProblems()) {
        report.problems.push_back(problem.strSubject.empty()
                                      ? problem.strText
                                      : problem.strSubject + ": " + problem.strText);
    }
    for (const auto& pElement : elements) {
        elementNames.push_back(Upper(pElement->szName));
    }
    report.dwFiles = check.GetFileCount();
    report.qwBytes = check.GetByteCount();
    report.qwNeeded = check.GetBytesNeeded();
    return report;
}

std::set<std::string> PackageInspector::NamesInTable(const std::set<std::string>& names) {
    std::set<std::string> taken;
    std::string strTable = GetFunctionsBasePath();
    strTable += ".DBF";
    platform::File table;
    if (names.empty() || !table.Open(strTable, platform::kModeRead | platform::kShareDenyNone)) {
        return taken;
    }
    try {
        unsigned char header[kTableHeader];
        if (table.Read(header, kTableHeader) != kTableHeader) {
            return taken;
        }
        const std::uint32_t nRows = header[4] | (header[5] << 8) | (header[6] << 16) |
                                    (static_cast<std::uint32_t>(header[7]) << 24);
        const std::uint32_t nHeader = header[8] | (header[9] << 8);
        const std::uint32_t nRow = header[10] | (header[11] << 8);
        if (nRow < 1 + kNameWidth) {
            return taken;
        }
        table.Seek(nHeader, platform::File::begin);
        // Rows are read a block at a time: one pass, whatever the table's size.
        const std::uint32_t nPerBlock = std::max<std::uint32_t>(1, 65536 / nRow);
        std::vector<char> block(static_cast<std::size_t>(nPerBlock) * nRow);
        for (std::uint32_t nDone = 0; nDone < nRows;) {
            const std::uint32_t nWant = std::min(nPerBlock, nRows - nDone);
            const std::uint32_t nRead = table.Read(block.data(), nWant * nRow) / nRow;
            for (std::uint32_t i = 0; i < nRead; ++i) {
                const char* pRow = block.data() + std::size_t{i} * nRow;
                if (pRow[0] == '*') {
                    continue;
                }
                std::string strName(pRow + 1, kNameWidth);
                strName.erase(strName.find_last_not_of(' ') + 1);
                strName = Upper(strName);
                if (names.count(strName) != 0) {
                    taken.insert(strName);
                }
            }
            if (nRead < nWant) {
                break;
            }
            nDone += nRead;
        }
    } catch (const platform::FileException&) {
        // A table that cannot be read tells no names; verify reports its damage.
    }
    table.Abort();
    return taken;
}

} // namespace zq::inspect
