#include "library/library_names.h"

#include "library/library_directory.h"
#include "platform/platform.h"

#include <cstdio>

namespace zq {

namespace {

const std::string& Lib() {
    static const std::string s_empty;
    return g_pstrLibPath != nullptr ? *g_pstrLibPath : s_empty;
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

void GetStatusFilePath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().StatusFilePath();
}
void GetStatusFilePathIn(const std::string& strDirectory, std::string& strOut) {
    strOut = LibraryDirectory(strDirectory + platform::kPathSeparator).StatusFilePath();
}
void GetJournalPath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().JournalPath();
}
void GetCatalogPath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().CatalogPath();
}
void GetCatalogTempPath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().CatalogTempPath();
}
void GetCatalogSavePath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().CatalogSavePath();
}
void GetFunctionsBasePath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().FunctionsBasePath();
}
void GetFunctionsTempPath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().FunctionsTempPath();
}
void GetFunctionsSavePath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().FunctionsSavePath();
}

void GetFamilyDirName(WORD wFamilyCode, std::string& strOut) {
    strOut = LibraryDirectory::FamilyDirName(wFamilyCode);
}

void GetFamilyDirPath(WORD wFamilyCode, std::string& strOut) {
    strOut = LocatedLibraryDirectory().FamilyDirPath(wFamilyCode);
}

void GetFamilyDirPattern(std::string& strPattern, std::string& strDirectory) {
    strPattern = LocatedLibraryDirectory().FamilyDirPattern();
    strDirectory = Lib();
}

void GetFamilyCommentPath(WORD wFamilyCode, std::string& strOut) {
    strOut = LocatedLibraryDirectory().FamilyCommentPath(wFamilyCode);
}

void GetDescriptionFileName(std::string& strOut) {
    strOut = kDescriptionFileName;
}
void GetConfigDirPath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().ConfigDirPath();
}
void GetConfigDirTempPath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().ConfigDirTempPath();
}
void GetConfigDirSavePath(std::string& strOut) {
    strOut = LocatedLibraryDirectory().ConfigDirSavePath();
}

void GetConfigTempFileName(DWORD dwNumber, std::string& strOut) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%lu.TMP", static_cast<unsigned long>(dwNumber));
    strOut = sz;
}

void GetConfigFileName(DWORD dwNumber, BYTE byNumber, std::string& strOut) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%lu.%02uL", static_cast<unsigned long>(dwNumber),
                  static_cast<unsigned>(byNumber));
    strOut = sz;
}

void GetLibraryPath(std::string& strOut) {
    strOut = Lib();
}

BOOL ParseFamilyDirName(const std::string& strName, WORD* pwFamilyCode) {
    if (strName.compare(0, 4, "FAM_") != 0) {
        return FALSE;
    }
    unsigned nCode = 0;
    std::size_t nDigits = 0;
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
