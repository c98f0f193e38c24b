#include "package_description.h"

#include "host_files.h"
#include "inspect/package_inspector.h"
#include "library/library_names.h"
#include "package_entries.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

using zq::kDescriptionFileName;

bool ReadDescriptionBytes(const std::string& strPackageDir, std::string& strBytes) {
    // Judged by the opened entry, not by the name checked before: a FIFO swapped in since would
    // block, a device would never end.
    return ReadRegularFile(std::filesystem::path(strPackageDir) / kDescriptionFileName,
                           kMaxDescriptionBytes, strBytes, false);
}

bool PutDescriptionBack(const std::string& strPackageDir, const std::string& strBytes) {
    const std::filesystem::path path = std::filesystem::path(strPackageDir) / kDescriptionFileName;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return true;
    }
    // Created afresh: never written through a link that someone put in its place.
    std::string strError;
    return WriteNewFile(path, strBytes, strError);
}

bool ReadPackageDescription(const std::string& strPackageDir, PackageDescription& description) {
    // Never opened unless it is a regular file of a sane size: a FIFO would block, a device
    // would never end.
    std::string strProblem;
    if (CheckDescriptionFile(strPackageDir, strProblem) != DescriptionState::kRegular) {
        return false;
    }
    zq::inspect::PackageReport header;
    PackageDescription read;
    if (!zq::inspect::PackageInspector::ReadDescription(strPackageDir, header, read.elementNames)) {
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
