#include "command_support.h"

#include "private_ini.h"

#include "library/library_names.h"

#include <cctype>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Windows paths (backslash separators) compare without case.
std::string Comparable(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) {
        resolved = fs::absolute(path, ec);
    }
    std::string str = resolved.lexically_normal().string();
    while (str.size() > 1 && (str.back() == '/' || str.back() == '\\')) {
        str.pop_back();
    }
    if (fs::path::preferred_separator == '\\') {
        for (char& c : str) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return str;
}

} // namespace

void Error(const std::string& strText) {
    std::cerr << "zqinstal: " << strText << "\n";
}

std::string VersionText(unsigned nMajor, unsigned nMinor) {
    return std::to_string(nMajor) + "." + std::to_string(nMinor);
}

std::string LocateText(WORD wCode, const zq::inspect::LibraryInspector& inspector) {
    if (wCode == 1) {
        return "no library directory is configured: set ZQLibPath in section [LIBRARIES] of " +
               DescribeIniLocation() + ", or give --library DIR";
    }
    if (inspector.GetConfiguredValue().size() > zq::kMaxLibraryPathLength) {
        return zq::kLibraryPathTooLong;
    }
    return "the library directory " + inspector.GetConfiguredValue() +
           " that RQ4SYS.INI names does not exist or is not a directory";
}

bool SamePath(const fs::path& a, const fs::path& b) {
    return Comparable(a) == Comparable(b);
}

bool PathWithin(const fs::path& inner, const fs::path& outer) {
    const std::string strInner = Comparable(inner);
    const std::string strOuter = Comparable(outer);
    if (strInner == strOuter) {
        return true;
    }
    if (strInner.size() <= strOuter.size() || strInner.compare(0, strOuter.size(), strOuter) != 0) {
        return false;
    }
    const char c = strInner[strOuter.size()];
    const char cLast = strOuter.back();
    return c == '/' || c == '\\' || cLast == '/' || cLast == '\\';
}

bool InspectLibrary(zq::inspect::LibraryInspector& inspector) {
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        Error(LocateText(wLocated, inspector));
        return false;
    }
    inspector.ReadStores();
    return true;
}
