// What the commands share: how they report, how they name families, and where the library is.
#pragma once

#include "inspect/library_inspector.h"

#include <filesystem>
#include <string>

// "zqinstal: ..." on standard error.
void Error(const std::string& strText);
std::string VersionText(unsigned nMajor, unsigned nMinor);
// Why the inspector could not find the library (its Locate answered wCode).
std::string LocateText(WORD wCode, const zq::inspect::LibraryInspector& inspector);
// The same directory, compared after resolving links, and without case where the file system
// of the platform ignores it.
bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b);
// inner lies inside outer, or is it.
bool PathWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Locates the library and reads its stores; false after saying why.
bool InspectLibrary(zq::inspect::LibraryInspector& inspector);
