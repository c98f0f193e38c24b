// What the host reads of a package's description file "FAMDESCR.FML" before the library
// consumes it: the family's code, version and name for the progress line, and the function
// names for the homonym test.
#pragma once

#include "package_entries.h"

#include <cstdint>
#include <string>
#include <vector>

struct PackageDescription {
    std::uint16_t wFamilyCode = 0;
    unsigned nMajor = 0;
    unsigned nMinor = 0;
    unsigned nKind = 0;
    std::string strName;
    // The first word of each element line, as far as the file has them.
    std::vector<std::string> elementNames;
};

// The description file's bytes, to put it back when the library has deleted it in refusing the
// package (a family of that code is already installed).
bool ReadDescriptionBytes(const std::string& strPackageDir, std::string& strBytes);
// Writes the bytes back unless a description file is there again; false when that fails.
bool PutDescriptionBack(const std::string& strPackageDir, const std::string& strBytes);

// Opens the package directory once and reads its description file by that handle, judged by
// the handle opened (a regular file of at most kMaxDescriptionBytes; a link is never followed,
// a FIFO or device never opened for reading), then parses those bytes and nothing else. state:
// kAbsent when the package or its description file is not there, kRefused with a sentence in
// strProblem for a file of another type or size. False unless the header could be read; the
// library gives the real reason when it is asked to install the package.
bool ReadPackageDescription(const std::string& strPackageDir, PackageDescription& description,
                            DescriptionState& state, std::string& strProblem);
