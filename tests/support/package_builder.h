// Builds family packages on disk: a directory with "FAMDESCR.FML" and a few plain files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zq {

struct ElementSpec {
    std::string strName;
    unsigned nClass = 1;
    unsigned nNumber = 1;
    std::string strComment;
    unsigned nCharact = 8;
};

struct PackageSpec {
    unsigned nCode = 0;
    unsigned nMajor = 1;
    unsigned nMinor = 0;
    unsigned nKind = 0;
    std::string strName;
    std::vector<ElementSpec> elements;
    // Plain files of the package besides its description file.
    std::map<std::string, std::string> files;
};

// The description file's text for a package.
std::string DescriptionText(const PackageSpec& spec);
// Writes the package into a new directory and answers its path.
std::string BuildPackage(const std::filesystem::path& directory, const PackageSpec& spec);
// CRC-16/CCITT-FALSE, bit by bit: an independent reference for the library's tables.
std::uint16_t ReferenceCrc16(const std::string& strBytes);

} // namespace zq
