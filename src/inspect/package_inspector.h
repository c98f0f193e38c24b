// What installing family packages would do, told without changing anything: for each package its
// family and what would move into the library, or every reason the installation would refuse it.
// Runs the installation's own checks under a platform that refuses every change, against the
// library directory it is given (LibraryInspector::GetLibrary). Not part of the exported
// interface.
#pragma once

#include "library/element_record.h"
#include "library/library_directory.h"
#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zq {
class DescriptionFile;
}

namespace zq::inspect {

struct PackageReport {
    std::string strPackage;
    bool bDescriptionRead = false; // the header and element lines could be read
    WORD wFamilyCode = 0;
    std::string strName;
    BYTE byMajor = 0;
    BYTE byMinor = 0;
    BYTE byKind = 0;
    WORD wElementCount = 0;
    DWORD dwFiles = 0;          // plain files that would move, the description file aside
    std::uint64_t qwBytes = 0;  // their size
    std::uint64_t qwNeeded = 0; // bytes needed on the library's drive
    // Why the description file cannot be read, with the line and field: empty when it can.
    std::string strDescriptionProblem;
    // Each reason the installation would refuse the package, one sentence each.
    std::vector<std::string> problems;
    // Element names that installed functions carry already, compared without case. The library
    // installs them all the same; a host may want to know.
    std::vector<std::string> namesTaken;

    bool WouldInstall() const { return problems.empty(); }
};

class PackageInspector {
public:
    explicit PackageInspector(LibraryDirectory library);

    // The family and the element names of a package's description file, parsed by the library's
    // own reader from strBytes, the file's content as the caller read it once by its handle: the
    // reader reaches nothing on the disk. False when its header cannot be read; the names are
    // those read before a refusal.
    static bool ParseDescription(const std::string& strBytes, PackageReport& report,
                                 std::vector<std::string>& elementNames);

    // installedCodes: the families of the catalog. Packages are told in order; a code that an
    // earlier package of the list takes is refused as already installed.
    std::vector<PackageReport> Inspect(const std::vector<std::string>& packages,
                                       const std::set<WORD>& installedCodes);

private:
    PackageReport InspectOne(const std::string& strPackage, std::set<WORD>& codes,
                             std::vector<std::string>& elementNames);
    // The header into the report, afterHeader, then the elements; a refusal becomes one of
    // the report's problems. Answers whether the header was read.
    static bool ReadDescriptionInto(const std::function<std::unique_ptr<DescriptionFile>()>& open,
                                    PackageReport& report, ElementRecordList& elements,
                                    const std::function<void()>& afterHeader);
    // One pass over the functions table: which of these names its live rows carry.
    std::set<std::string> NamesInTable(const std::set<std::string>& names) const;

    LibraryDirectory m_library;
    const std::set<WORD>* m_pInstalled = nullptr;
};

} // namespace zq::inspect
