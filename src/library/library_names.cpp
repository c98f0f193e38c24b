/*
 * Builds the names and paths of the library's files from the library path held in the process-wide
 * session state. Most getters make a fresh LibraryDirectory from that path and ask it for one
 * path, while the coded session names are put together here. Nothing is cached, so a result
 * follows the location current at the call, and the library has to be located first. No function
 * here touches the disk.
 */
#include "library/library_names.h"

#include "library/library_directory.h"
#include "library/session_state.h"
#include "platform/platform.h"

#include <cstdio>

namespace zq {

namespace {

// Before a library is located the pointer is null and the static empty string stands in, so the
// returned reference is valid either way. Otherwise it refers to the session's own string and must
// not be kept past a change of location.
const std::string& Lib() {
    static const std::string s_empty;
    const std::unique_ptr<std::string>& pLibPath = SessionState::Process().pLibPath;
    return pLibPath != nullptr ? *pLibPath : s_empty;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

LibraryDirectory LocatedLibraryDirectory() {
    return LibraryDirectory(Lib());
}

std::string GetStatusFilePath() {
    return LocatedLibraryDirectory().StatusFilePath();
}
// The separator is added here because the directory comes without one, unlike the located path.
std::string GetStatusFilePathIn(const std::string& strDirectory) {
    return LibraryDirectory(strDirectory + platform::kPathSeparator).StatusFilePath();
}
std::string GetJournalPath() {
    return LocatedLibraryDirectory().JournalPath();
}
std::string GetCatalogPath() {
    return LocatedLibraryDirectory().CatalogPath();
}
std::string GetCatalogTempPath() {
    return LocatedLibraryDirectory().CatalogTempPath();
}
std::string GetCatalogSavePath() {
    return LocatedLibraryDirectory().CatalogSavePath();
}
std::string GetFunctionsBasePath() {
    return LocatedLibraryDirectory().FunctionsBasePath();
}
std::string GetFunctionsTempPath() {
    return LocatedLibraryDirectory().FunctionsTempPath();
}
std::string GetFunctionsSavePath() {
    return LocatedLibraryDirectory().FunctionsSavePath();
}

std::string GetFamilyDirName(WORD wFamilyCode) {
    return LibraryDirectory::FamilyDirName(wFamilyCode);
}

std::string GetFamilyDirPath(WORD wFamilyCode) {
    return LocatedLibraryDirectory().FamilyDirPath(wFamilyCode);
}

void GetFamilyDirPattern(std::string& strPattern, std::string& strDirectory) {
    strPattern = LocatedLibraryDirectory().FamilyDirPattern();
    strDirectory = Lib();
}

std::string GetFamilyCommentPath(WORD wFamilyCode) {
    return LocatedLibraryDirectory().FamilyCommentPath(wFamilyCode);
}

namespace {

// The name is appended directly, so the located path must already end with a separator. Prefix
// "ZD" and code 0x1A give "ZD001A.ZZZ"; the two-letter prefixes used below need 11 of the 16
// bytes.
std::string CodedName(const char* pszPrefix, WORD wFamilyCode) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%s%04X.ZZZ", pszPrefix, static_cast<unsigned>(wFamilyCode));
    return Lib() + sz;
}

} // namespace

std::string GetPackageRecordPath(WORD wFamilyCode) {
    return CodedName("ZD", wFamilyCode);
}
std::string GetStrayFilesDirPath(WORD wFamilyCode) {
    return CodedName("ZA", wFamilyCode);
}
std::string GetKeptFilesDirPath(WORD wFamilyCode) {
    return CodedName("ZK", wFamilyCode);
}

std::string GetDescriptionFileName() {
    return kDescriptionFileName;
}
std::string GetConfigDirPath() {
    return LocatedLibraryDirectory().ConfigDirPath();
}
std::string GetConfigDirTempPath() {
    return LocatedLibraryDirectory().ConfigDirTempPath();
}
std::string GetConfigDirSavePath() {
    return LocatedLibraryDirectory().ConfigDirSavePath();
}

std::string GetConfigTempFileName(DWORD dwNumber) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%lu.TMP", static_cast<unsigned long>(dwNumber));
    return sz;
}

// Numbers 12 and 5 give "12.05L"; a second number of 100 or more takes three digits.
std::string GetConfigFileName(DWORD dwNumber, BYTE byNumber) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%lu.%02uL", static_cast<unsigned long>(dwNumber),
                  static_cast<unsigned>(byNumber));
    return sz;
}

std::string GetLibraryPath() {
    return Lib();
}

// The prefix must be in upper case. On FALSE the output is left untouched.
BOOL ParseFamilyDirName(const std::string& strName, WORD* pwFamilyCode) {
    if (strName.compare(0, 4, "FAM_") != 0) {
        return FALSE;
    }
    unsigned nCode = 0;
    std::size_t nDigits = 0;
    // Stopping after four digits keeps the code within a WORD. What follows the digits is ignored:
    // "FAM_1Ax" gives 0x1A.
    for (std::size_t i = 4; i < strName.size() && nDigits < 4; ++i, ++nDigits) {
        const int n = HexDigit(strName[i]);
        if (n < 0) {
            break;
        }
        nCode = nCode * 16 + static_cast<unsigned>(n);
    }
    if (nDigits == 0) {
        return FALSE;
    }
    *pwFamilyCode = static_cast<WORD>(nCode);
    return TRUE;
}

} // namespace zq
