#include "package_description.h"

#include "inspect/package_inspector.h"
#include "library/library_names.h"
#include "package_entries.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

using zq::kDescriptionFileName;

bool ReadDescriptionBytes(const std::string& strPackageDir, std::string& strBytes) {
    // Never opened unless it is a regular file of a sane size: a FIFO would block, a device
    // would never end.
    std::string strProblem;
    if (CheckDescriptionFile(strPackageDir, strProblem) != DescriptionState::kRegular) {
        return false;
    }
    std::ifstream in(std::filesystem::path(strPackageDir) / kDescriptionFileName, std::ios::binary);
    if (!in) {
        return false;
    }
    strBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool PutDescriptionBack(const std::string& strPackageDir, const std::string& strBytes) {
    const std::filesystem::path path = std::filesystem::path(strPackageDir) / kDescriptionFileName;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
    return static_cast<bool>(out.flush());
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
