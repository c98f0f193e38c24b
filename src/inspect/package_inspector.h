// What installing family packages would do, told without changing anything: for each package its
// family and what would move into the library, or every reason the installation would refuse it.
// Runs the installation's own checks under a platform that refuses every change. Needs the
// library located (LibraryInspector::Locate). Not part of the exported interface.
#pragma once

#include "platform/types.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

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
    // installedCodes: the families of the catalog. Packages are told in order; a code that an
    // earlier package of the list takes is refused as already installed.
    std::vector<PackageReport> Inspect(const std::vector<std::string>& packages,
                                       const std::set<WORD>& installedCodes);

private:
    PackageReport InspectOne(const std::string& strPackage, std::set<WORD>& codes,
                             std::vector<std::string>& elementNames);
    // One pass over the functions table: which of these names its live rows carry.
    static std::set<std::string> NamesInTable(const std::set<std::string>& names);

    const std::set<WORD>* m_pInstalled = nullptr;
};

} // namespace zq::inspect
