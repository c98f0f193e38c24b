#include "command_support.h"

#include "private_ini.h"

#include "family_code.h"
#include "printable_text.h"

#include "library/library_names.h"

#include <algorithm>
#include <cctype>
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

std::string VersionText(unsigned nMajor, unsigned nMinor) {
    return std::to_string(nMajor) + "." + std::to_string(nMinor);
}

std::string Count(std::size_t n, const std::string& strOne, const std::string& strMany) {
    return std::to_string(n) + " " + (n == 1 ? strOne : strMany);
}

std::string Counter(std::size_t i, std::size_t n) {
    return "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] ";
}

std::string Pad(std::string str, std::size_t nWidth) {
    str.resize(std::max(str.size(), nWidth), ' ');
    return str;
}

JsonValue FamilyJson(std::uint16_t wCode, const std::string& strName, unsigned nMajor,
                     unsigned nMinor, unsigned nKind) {
    JsonValue json = JsonValue::Object();
    json.Set("code", FamilyDirName(wCode));
    json.Set("code_number", unsigned{wCode});
    json.Set("name", strName);
    json.Set("version", VersionText(nMajor, nMinor));
    json.Set("major", nMajor);
    json.Set("minor", nMinor);
    json.Set("kind", nKind);
    return json;
}

bool ParseCodeArgument(const std::string& strText, std::uint16_t& wCode, HostOutput& out) {
    if (ParseFamilyCode(strText, wCode)) {
        return true;
    }
    out.Fail(HostFailure("not a family code: " + PrintableText(strText), FamilyCodeUsage()));
    return false;
}

Failure LocateFailure(WORD wCode, const zq::inspect::LibraryInspector& inspector) {
    if (wCode == 1) {
        return HostFailure("no library directory is configured",
                           "set ZQLibPath in section [LIBRARIES] of " + DescribeIniLocation() +
                               LibraryOptionAdvice());
    }
    if (inspector.GetConfiguredValue().size() > zq::kMaxLibraryPathLength) {
        return HostFailure(zq::kLibraryPathTooLong,
                           "correct ZQLibPath in " + DescribeIniLocation() + LibraryOptionAdvice());
    }
    return HostFailure("the library directory " + inspector.GetConfiguredValue() +
                           " that RQ4SYS.INI names does not exist or is not a directory",
                       "create it, or correct ZQLibPath in " + DescribeIniLocation() +
                           LibraryOptionAdvice());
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

bool InspectLibrary(zq::inspect::LibraryInspector& inspector, HostOutput& out) {
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        out.Fail(LocateFailure(wLocated, inspector));
        return false;
    }
    inspector.ReadStores();
    return true;
}
