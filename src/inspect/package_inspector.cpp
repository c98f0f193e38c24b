/*
 * Rehearses the installation of packages and gathers what it would say into one PackageReport
 * each. Inspect puts a platform that refuses changes in place, runs InspectOne on the packages in
 * list order with a shared set of family codes, then compares all element names with the functions
 * table in a single pass. ParseDescription is a separate way in for a description already in
 * memory; both ways meet in ReadDescriptionInto, which turns a raise into a problem of the report.
 * The platform scopes nest, each putting back the platform it found, so they must end in reverse
 * order.
 */
#include "inspect/package_inspector.h"

#include "errors/install_exception.h"
#include "errors/throw_install_error.h"
#include "inspect/bytes_platform.h"
#include "inspect/inspected_file.h"
#include "library/description_file.h"
#include "library/family_record.h"
#include "library/library_names.h"
#include "library/package_check.h"
#include "platform/file_exception.h"
#include "platform/platform.h"
#include "platform/read_only_platform.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace zq::inspect {

namespace {

std::string Upper(std::string str) {
    // Only a to z change, whatever the locale; other bytes, accented letters among them, stay as
    // they are.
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

// The platform given is the active one while the scope lives.
class PlatformScope {
public:
    explicit PlatformScope(platform::Platform* pPlatform)
        : m_pOld(platform::SetPlatform(pPlatform)) {}
    ~PlatformScope() { platform::SetPlatform(m_pOld); }
    // A copy would put the old platform back a second time.
    PlatformScope(const PlatformScope&) = delete;
    PlatformScope& operator=(const PlatformScope&) = delete;

private:
    platform::Platform* m_pOld;
};

// Every change refused while it lives, the error log included.
class ReadOnlyScope {
public:
    ReadOnlyScope() : m_guard(platform::ActivePlatform()), m_scope(&m_guard) {}

private:
    // Must stay declared before m_scope: members are built in this order and destroyed in reverse,
    // so the guard exists before it becomes active and the old platform is back before the guard
    // goes.
    platform::ReadOnlyPlatform m_guard;
    PlatformScope m_scope;
};

} // namespace

std::vector<PackageReport> PackageInspector::Inspect(const std::vector<std::string>& packages,
                                                     const std::set<WORD>& installedCodes) {
    ReadOnlyScope readOnly;
    // Points at the caller's set, so it is good only during this call; InspectOne reads it to word
    // a clash of codes.
    m_pInstalled = &installedCodes;
    // A working copy that grows with each package, while installedCodes stays as given. The
    // difference between the two tells an installed code from one taken earlier in the list.
    std::set<WORD> codes = installedCodes;
    std::vector<PackageReport> reports;
    std::vector<std::vector<std::string>> names;
    std::set<std::string> allNames;
    for (const std::string& strPackage : packages) {
        std::vector<std::string> elementNames;
        reports.push_back(InspectOne(strPackage, codes, elementNames));
        allNames.insert(elementNames.begin(), elementNames.end());
        // Pushed in step with reports, so names[i] belongs to reports[i] in the loop below.
        names.push_back(std::move(elementNames));
    }
    // Asked once for all packages together, so the table is read once however many there are.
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

PackageInspector::PackageInspector(LibraryDirectory library) : m_library(std::move(library)) {}

bool PackageInspector::ParseDescription(const std::string& strBytes, PackageReport& report,
                                        std::vector<std::string>& elementNames) {
    platform::PlatformDirectory held("FAMDESCR.FML");
    BytesPlatform bytes(platform::ActivePlatform(), held, kDescriptionFileName, strBytes);
    // Declared after bytes, so the former platform is active again before bytes is destroyed.
    const PlatformScope scope(&bytes);
    ElementRecordList elements;
    const bool bHeader = ReadDescriptionInto(
        [&] { return std::make_unique<DescriptionFile>(held); }, report, elements, [] {});
    for (const auto& pElement : elements) {
        elementNames.emplace_back(pElement->szName);
    }
    // True says only that the header was read; whether the elements were read as well is in
    // report.bDescriptionRead.
    return bHeader;
}

bool PackageInspector::ReadDescriptionInto(
    const std::function<std::unique_ptr<DescriptionFile>()>& open, PackageReport& report,
    ElementRecordList& elements, const std::function<void()>& afterHeader) {
    bool bHeader = false;
    // Lives outside the try so that the handler can ask it for the line and field. It is still
    // null when open itself raised, and the place is then left out.
    std::unique_ptr<DescriptionFile> pReader;
    try {
        pReader = open();
        DescriptionFile& reader = *pReader;
        FamilyRecord record;
        report.wElementCount = reader.ReadHeader(record);
        report.wFamilyCode = record.m_wFamilyCode;
        report.strName = record.m_strName;
        // High byte major, low byte minor: 0x0203 is version 2.3.
        report.byMajor = static_cast<BYTE>(record.m_wVersion >> 8);
        report.byMinor = static_cast<BYTE>(record.m_wVersion & 0xFF);
        report.byKind = record.m_byKind;
        bHeader = true;
        // Runs before the elements are read, so what it finds is reported even when an element
        // line is refused.
        afterHeader();
        reader.ReadElements(elements);
        report.bDescriptionRead = true;
    } catch (const InstallException& e) {
        report.strDescriptionProblem =
            RaiseSentence(e, pReader ? pReader->GetProblemPlace() : std::string());
        report.problems.push_back(report.strDescriptionProblem);
    }
    return bHeader;
}

PackageReport PackageInspector::InspectOne(const std::string& strPackage, std::set<WORD>& codes,
                                           std::vector<std::string>& elementNames) {
    PackageReport report;
    report.strPackage = strPackage;
    // Held from here on, as the installation holds it: what is told is what it would consume,
    // whatever the package's path names meanwhile.
    platform::Result opened;
    // A failed opening is not reported here: the cause waits in opened until the open lambda below
    // raises it.
    const std::unique_ptr<platform::PlatformDirectory> pPackage =
        PackageCheck::OpenPackageDirectory(strPackage, opened);
    PackageCheck check(strPackage, PackageCheck::kListAll, m_library);
    if (pPackage != nullptr) {
        check.HoldPackage(*pPackage);
    }
    check.CheckLocation();
    if (!check.GetProblems().empty()) {
        // A package in the library is not read at all.
        report.problems.push_back(check.GetProblems().front().strText);
        return report;
    }
    check.CheckDescriptionEntry();
    ElementRecordList elements;
    if (check.GetProblems().empty()) {
        auto open = [&] {
            // Raised inside ReadDescriptionInto, whose handler makes it the description problem of
            // this report, so the other checks still run.
            if (pPackage == nullptr) {
                // As the installation's opening of the package fails.
                ZQ_THROW_FILE_CAUSE(fn::kDescriptionOpenOrLine, opened.Cause(), nullptr);
            }
            return std::make_unique<DescriptionFile>(*pPackage);
        };
        ReadDescriptionInto(open, report, elements, [&] {
            // insert answers false when the code is there already. With 0x10 installed and two
            // packages of code 0x20, the first adds 0x20 and the second is told that an earlier
            // package has it. A package with other problems still takes its code.
            if (!codes.insert(report.wFamilyCode).second) {
                report.problems.push_back(
                    "family code " + InspectFamilyName(report.wFamilyCode) +
                    (m_pInstalled->count(report.wFamilyCode) != 0
                         ? " is installed already"
                         : " is the code of an earlier package of this list too"));
            }
        });
    }
    // These run even after an earlier problem, so that every reason is told at once. Where the
    // description was not read, elements is empty or holds only what came before the refusal.
    check.CheckCatalog();
    check.CheckFunctionsFiles();
    check.CheckElements(elements);
    check.CheckEntries();
    check.CheckFreeSpace(elements, true);
    // Without a complete description the family code may still be 0, which would point the check
    // at the wrong directory.
    if (report.bDescriptionRead) {
        check.CheckFamilyDirectory(report.wFamilyCode);
    }
    check.CheckConfigDirectory();
    // The check gathers its problems over all the calls above, so one from CheckDescriptionEntry
    // is copied only here, after those of the reader.
    for (const PackageProblem& problem : check.GetProblems()) {
        report.problems.push_back(problem.strSubject.empty()
                                      ? problem.strText
                                      : problem.strSubject + ": " + problem.strText);
    }
    for (const auto& pElement : elements) {
        // Upper case, as NamesInTable compares names in that form.
        elementNames.push_back(Upper(pElement->szName));
    }
    report.dwFiles = check.GetFileCount();
    report.qwBytes = check.GetByteCount();
    report.qwNeeded = check.GetBytesNeeded();
    return report;
}

std::set<std::string> PackageInspector::NamesInTable(const std::set<std::string>& names) const {
    std::set<std::string> taken;
    if (names.empty()) {
        return taken;
    }
    unsigned nNameOffset = 0;
    unsigned nNameWidth = 0;
    TableVisit visit;
    // A table that cannot be read tells no names; verify reports its damage.
    visit.onLayout = [&](const xbase::TableLayout& layout) {
        if (!layout.FindField("EltName", nNameOffset, nNameWidth)) {
            // Width 0 stands for a table without the field; onRow then passes over every row.
            nNameWidth = 0;
        }
    };
    visit.onRow = [&](std::uint32_t, const char* pRow) {
        if (pRow[0] == '*' || nNameWidth == 0) {
            return;
        }
        const std::string strName = Upper(InspectFieldText(pRow, nNameOffset, nNameWidth));
        if (names.count(strName) != 0) {
            taken.insert(strName);
        }
    };
    ReadTableForInspection(m_library.FunctionsBasePath() + ".DBF", visit);
    return taken;
}

} // namespace zq::inspect
