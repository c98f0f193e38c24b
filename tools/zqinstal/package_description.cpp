#include "package_description.h"

#include "inspect/package_inspector.h"
#include "library/library_names.h"
#include "platform/host_directory.h"

using zq::kDescriptionFileName;

bool ReadDescriptionBytes(const std::string& strPackageDir, std::string& strBytes) {
    std::string strProblem;
    return ReadDescriptionFile(strPackageDir, strBytes, strProblem) == DescriptionState::kRegular;
}

bool PutDescriptionBack(const std::string& strPackageDir, const std::string& strBytes) {
    // The package opened again from the root: a package directory swapped for a link since the
    // installation never gets the file.
    zq::platform::HostDirectory package;
    std::string strError;
    if (!package.Open(strPackageDir, strError)) {
        return false;
    }
    if (package.Examine(kDescriptionFileName).type != zq::platform::HostEntryType::kAbsent) {
        return true;
    }
    // Created afresh: never written through a link that someone put in its place.
    return package.WriteNewFile(kDescriptionFileName, strBytes, strError);
}

bool ReadPackageDescription(const std::string& strPackageDir, PackageDescription& description,
                            DescriptionState& state, std::string& strProblem) {
    strProblem.clear();
    std::string strBytes;
    state = ReadDescriptionFile(strPackageDir, strBytes, strProblem);
    if (state != DescriptionState::kRegular) {
        return false;
    }
    zq::inspect::PackageReport header;
    PackageDescription read;
    if (!zq::inspect::PackageInspector::ParseDescription(strBytes, header, read.elementNames)) {
        return false;
    }
    read.wFamilyCode = header.wFamilyCode;
    read.nMajor = header.byMajor;
    read.nMinor = header.byMinor;
    read.nKind = header.byKind;
    read.strName = header.strName;
    description = std::move(read);
    return true;
}
