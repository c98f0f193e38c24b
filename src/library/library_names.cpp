#include "library/library_names.h"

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

std::string GetStatusFilePath() {
    return Lib() + "STATUS.BIB";
}
std::string GetStatusFilePathIn(const std::string& strDirectory) {
    return strDirectory + platform::kPathSeparator + "STATUS.BIB";
}
std::string GetJournalPath() {
    return Lib() + "SESSION.JNL";
}
std::string GetCatalogPath() {
    return Lib() + "FAMILLZQ.CAT";
}
std::string GetCatalogTempPath() {
    return Lib() + "FAMILLZQ.TMP";
}
std::string GetCatalogSavePath() {
    return Lib() + "ZFAMCATZ.ZZZ";
}
std::string GetFunctionsBasePath() {
    return Lib() + "BIBLIZQ";
}
std::string GetFunctionsTempPath() {
    return Lib() + "BIBLIZQ.TMP";
}
std::string GetFunctionsSavePath() {
    return Lib() + "ZFCTCATZ.ZZZ";
}

std::string GetFamilyDirName(WORD wFamilyCode) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "FAM_%04X", static_cast<unsigned>(wFamilyCode));
    return sz;
}

std::string GetFamilyDirPath(WORD wFamilyCode) {
    return Lib() + GetFamilyDirName(wFamilyCode);
}

void GetFamilyDirPattern(std::string& strPattern, std::string& strDirectory) {
    strPattern = Lib() + "FAM_*";
    strDirectory = Lib();
}

std::string GetFamilyCommentPath(WORD wFamilyCode) {
    return GetFamilyDirPath(wFamilyCode) + platform::kPathSeparator + kCommentFileName;
}

namespace {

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
    return Lib() + "CONFAD";
}
std::string GetConfigDirTempPath() {
    return Lib() + "ZZCONFADZ.TMP";
}
std::string GetConfigDirSavePath() {
    return Lib() + "ZZCONFADZ.ZZZ";
}

std::string GetConfigTempFileName(DWORD dwNumber) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%lu.TMP", static_cast<unsigned long>(dwNumber));
    return sz;
}

std::string GetConfigFileName(DWORD dwNumber, BYTE byNumber) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%lu.%02uL", static_cast<unsigned long>(dwNumber),
                  static_cast<unsigned>(byNumber));
    return sz;
}

std::string GetLibraryPath() {
    return Lib();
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
