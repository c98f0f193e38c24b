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

void GetStatusFilePath(std::string& strOut) {
    strOut = Lib() + "STATUS.BIB";
}
void GetStatusFilePathIn(const std::string& strDirectory, std::string& strOut) {
    strOut = strDirectory + platform::kPathSeparator + "STATUS.BIB";
}
void GetJournalPath(std::string& strOut) {
    strOut = Lib() + "SESSION.JNL";
}
void GetCatalogPath(std::string& strOut) {
    strOut = Lib() + "FAMILLZQ.CAT";
}
void GetCatalogTempPath(std::string& strOut) {
    strOut = Lib() + "FAMILLZQ.TMP";
}
void GetCatalogSavePath(std::string& strOut) {
    strOut = Lib() + "ZFAMCATZ.ZZZ";
}
void GetFunctionsBasePath(std::string& strOut) {
    strOut = Lib() + "BIBLIZQ";
}
void GetFunctionsTempPath(std::string& strOut) {
    strOut = Lib() + "BIBLIZQ.TMP";
}
void GetFunctionsSavePath(std::string& strOut) {
    strOut = Lib() + "ZFCTCATZ.ZZZ";
}

void GetFamilyDirName(WORD wFamilyCode, std::string& strOut) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "FAM_%04X", static_cast<unsigned>(wFamilyCode));
    strOut = sz;
}

void GetFamilyDirPath(WORD wFamilyCode, std::string& strOut) {
    std::string strName;
    GetFamilyDirName(wFamilyCode, strName);
    strOut = Lib() + strName;
}

void GetFamilyDirPattern(std::string& strPattern, std::string& strDirectory) {
    strPattern = Lib() + "FAM_*";
    strDirectory = Lib();
}

void GetFamilyCommentPath(WORD wFamilyCode, std::string& strOut) {
    GetFamilyDirPath(wFamilyCode, strOut);
    strOut += platform::kPathSeparator;
    strOut += kCommentFileName;
}

namespace {

std::string CodedName(const char* pszPrefix, WORD wFamilyCode) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%s%04X.ZZZ", pszPrefix, static_cast<unsigned>(wFamilyCode));
    return Lib() + sz;
}

} // namespace

void GetPackageRecordPath(WORD wFamilyCode, std::string& strOut) {
    strOut = CodedName("ZD", wFamilyCode);
}
void GetStrayFilesDirPath(WORD wFamilyCode, std::string& strOut) {
    strOut = CodedName("ZA", wFamilyCode);
}
void GetKeptFilesDirPath(WORD wFamilyCode, std::string& strOut) {
    strOut = CodedName("ZK", wFamilyCode);
}

void GetDescriptionFileName(std::string& strOut) {
    strOut = kDescriptionFileName;
}
void GetConfigDirPath(std::string& strOut) {
    strOut = Lib() + "CONFAD";
}
void GetConfigDirTempPath(std::string& strOut) {
    strOut = Lib() + "ZZCONFADZ.TMP";
}
void GetConfigDirSavePath(std::string& strOut) {
    strOut = Lib() + "ZZCONFADZ.ZZZ";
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
