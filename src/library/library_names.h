// Where the library directory is, and the name of every file in it.
#pragma once

#include "platform/types.h"

#include <memory>
#include <string>

// The library path, ending with one separator, once LocateLibrary has answered 0.

namespace zq {

extern std::unique_ptr<std::string> g_pstrLibPath;

// 0 located; 1 no directory configured; 2 it does not exist; 3 the status file's version is
// not current. Sets the session kind and, when a status file exists, the subject it records;
// *pbStatusDamaged TRUE: the status file is damaged and these come from the session's journal.
WORD LocateLibrary(BYTE* pbySessionKind, DWORD* pdwSubject, BOOL* pbStatusDamaged = nullptr);
void ReleaseLibraryLocation();
// Removes every trailing separator when the path ends with one.
void StripTrailingBackslashes(std::string& strPath);

void GetStatusFilePath(std::string& strOut);
void GetStatusFilePathIn(const std::string& strDirectory, std::string& strOut);
// The session journal: what the session under way has begun to change.
void GetJournalPath(std::string& strOut);
void GetCatalogPath(std::string& strOut);
void GetCatalogTempPath(std::string& strOut);
void GetCatalogSavePath(std::string& strOut);
void GetFunctionsBasePath(std::string& strOut);
void GetFunctionsTempPath(std::string& strOut);
void GetFunctionsSavePath(std::string& strOut);
void GetFamilyDirName(WORD wFamilyCode, std::string& strOut);
void GetFamilyDirPath(WORD wFamilyCode, std::string& strOut);
void GetFamilyDirPattern(std::string& strPattern, std::string& strDirectory);
void GetFamilyCommentPath(WORD wFamilyCode, std::string& strOut);
void GetDescriptionFileName(std::string& strOut);
void GetConfigDirPath(std::string& strOut);
void GetConfigDirTempPath(std::string& strOut);
void GetConfigDirSavePath(std::string& strOut);
void GetConfigFileName(DWORD dwNumber, BYTE byNumber, std::string& strOut);
// The name under which the manifest is written before it replaces the old one: "%lu.TMP".
void GetConfigTempFileName(DWORD dwNumber, std::string& strOut);
void GetLibraryPath(std::string& strOut);
// Reads "FAM_%04X": up to four hexadecimal digits after "FAM_", in either case.
BOOL ParseFamilyDirName(const std::string& strName, WORD* pwFamilyCode);

// File names of the library directory and of a family package.
constexpr char kCommentFileName[] = "CMTGALZQ.FML";
constexpr char kDescriptionFileName[] = "FAMDESCR.FML";

} // namespace zq
