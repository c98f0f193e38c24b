// Where the library directory is, and the name of every file in it.
#pragma once

#include "library/library_directory.h"
#include "platform/types.h"

#include <cstddef>
#include <memory>
#include <string>

namespace zq {

// Where the library directory is configured: the INI file, its section and key.
constexpr char kIniFileName[] = "RQ4SYS.INI";
constexpr char kIniSection[] = "LIBRARIES";
constexpr char kIniKey[] = "ZQLibPath";
// The configured value as the INI file gives it, or empty.
std::string ReadConfiguredLibraryPath();

// The longest library path that the INI value may give: one that fills the buffer of its
// reading was cut, and is refused rather than taken for a shorter path.
constexpr std::size_t kMaxLibraryPathLength = 255;
constexpr char kLibraryPathTooLong[] =
    "the library path in RQ4SYS.INI is longer than 255 characters";

// 0 located; 1 no directory configured; 2 it does not exist; 3 the status file's version is
// not current. Sets the session kind and, when a status file exists, the subject it records;
// *pbStatusDamaged TRUE: the status file is damaged and these come from the session's journal.
WORD LocateLibrary(BYTE* pbySessionKind, DWORD* pdwSubject, BOOL* pbStatusDamaged = nullptr);
void ReleaseLibraryLocation();
// Removes every trailing separator when the path ends with one.
void StripTrailingBackslashes(std::string& strPath);

std::string GetStatusFilePath();
std::string GetStatusFilePathIn(const std::string& strDirectory);
// The session journal: what the session under way has begun to change.
std::string GetJournalPath();
std::string GetCatalogPath();
std::string GetCatalogTempPath();
std::string GetCatalogSavePath();
std::string GetFunctionsBasePath();
std::string GetFunctionsTempPath();
std::string GetFunctionsSavePath();
std::string GetFamilyDirName(WORD wFamilyCode);
std::string GetFamilyDirPath(WORD wFamilyCode);
void GetFamilyDirPattern(std::string& strPattern, std::string& strDirectory);
std::string GetFamilyCommentPath(WORD wFamilyCode);
// What a session's installation keeps until the session keeps it or the repair undoes it:
// where its package was and its description file ("ZD%04X.ZZZ"), and the files that stood in an
// uncatalogued family directory before it ("ZA%04X.ZZZ"). A repair that cannot give the files
// back to their package leaves them in "ZK%04X.ZZZ".
std::string GetPackageRecordPath(WORD wFamilyCode);
std::string GetStrayFilesDirPath(WORD wFamilyCode);
std::string GetKeptFilesDirPath(WORD wFamilyCode);
std::string GetDescriptionFileName();
std::string GetConfigDirPath();
std::string GetConfigDirTempPath();
std::string GetConfigDirSavePath();
std::string GetConfigFileName(DWORD dwNumber, BYTE byNumber);
// The digest list of a family's files, in the configuration directory: "FAM_%04X.SHA".
std::string GetFamilyDigestListPath(WORD wFamilyCode);
// Where a replacement keeps the family's old directory until the session is closed:
// "ZZF_%04X.ZZZ", a name that the family directory pattern does not match.
std::string GetFamilySetAsidePath(WORD wFamilyCode);
// The pattern of those names, in the library directory.
std::string GetFamilySetAsidePattern();
// Reads "ZZF_%04X.ZZZ" with four upper-case hexadecimal digits.
BOOL ParseFamilySetAsideName(const std::string& strName, WORD* pwFamilyCode);
// The name under which the manifest is written before it replaces the old one: "%lu.TMP".
std::string GetConfigTempFileName(DWORD dwNumber);
std::string GetLibraryPath();
// The located library's directory, for what takes one.
LibraryDirectory LocatedLibraryDirectory();
// Reads "FAM_%04X": up to four hexadecimal digits after "FAM_", in either case.
BOOL ParseFamilyDirName(const std::string& strName, WORD* pwFamilyCode);

// File names of the library directory and of a family package.
constexpr char kCommentFileName[] = "CMTGALZQ.FML";
constexpr char kDescriptionFileName[] = "FAMDESCR.FML";

} // namespace zq
