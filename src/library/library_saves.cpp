#include "library/library_saves.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "platform/file.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace {

enum : int {
    kFnSaveCatalogAndFunctions = 157,
    kFnDropCatalogAndFunctionsSaves = 158,
    kFnRestoreCatalogAndFunctions = 159,
    kFnSaveConfigDirectory = 162,
    kFnRestoreConfigDirectory = 163
};
constexpr int kErrRenameFailed = 21118;

std::string LibraryDirectory() {
    std::string strLibrary;
    GetLibraryPath(strLibrary);
    if (!strLibrary.empty() && strLibrary.back() == kPathSeparator) {
        strLibrary.pop_back();
    }
    return strLibrary;
}

// Makes renames and new files in the library directory durable. A system that cannot sync a
// directory answers an error here; the rename is done all the same, so it is not reported.
void FlushLibraryDirectory() {
    Platform().FlushDirectory(LibraryDirectory());
}

// Working file -> flushed temporary copy -> saved copy, the old saved copy deleted first.
void SaveOneFile(const std::string& strWorking, const std::string& strTemporary,
                 const std::string& strSaved) {
    if (!Platform().PathExists(strWorking)) {
        return;
    }
    CopyOneFile(strWorking, strTemporary, true);
    if (Platform().PathExists(strSaved)) {
        ZQ_FILE_OP(kFnSaveCatalogAndFunctions, nullptr, CFile::Remove(strSaved));
    }
    ZQ_FILE_OP(kFnSaveCatalogAndFunctions, nullptr, CFile::Rename(strTemporary, strSaved));
    FlushLibraryDirectory();
}

void DropOneFile(const std::string& strSaved) {
    if (Platform().PathExists(strSaved)) {
        ZQ_FILE_OP(kFnDropCatalogAndFunctionsSaves, nullptr, CFile::Remove(strSaved));
    }
}

} // namespace

void SaveCatalogAndFunctions() {
    std::string strCatalog;
    std::string strCatalogTemp;
    std::string strCatalogSave;
    GetCatalogPath(strCatalog);
    GetCatalogTempPath(strCatalogTemp);
    GetCatalogSavePath(strCatalogSave);
    SaveOneFile(strCatalog, strCatalogTemp, strCatalogSave);

    std::string strFunctionsBase;
    std::string strFunctionsTemp;
    std::string strFunctionsSave;
    GetFunctionsBasePath(strFunctionsBase);
    GetFunctionsTempPath(strFunctionsTemp);
    GetFunctionsSavePath(strFunctionsSave);
    SaveOneFile(strFunctionsBase + ".DBF", strFunctionsTemp, strFunctionsSave);
}

void SaveConfigDirectory() {
    std::string strConfig;
    std::string strConfigTemp;
    std::string strConfigSave;
    GetConfigDirPath(strConfig);
    GetConfigDirTempPath(strConfigTemp);
    GetConfigDirSavePath(strConfigSave);
    if (!Platform().PathExists(strConfig)) {
        return;
    }
    // A link left where the temporary goes is removed as an entry, never written through.
    const std::uint32_t dwTemp = Platform().GetFileAttributes(strConfigTemp);
    if (dwTemp != kAttrInvalid && (dwTemp & kAttrReparsePoint) != 0) {
        DeleteDirectoryTree(strConfigTemp);
    }
    // Creates the temporary directory, or empties one that an interrupted save left behind.
    CopyDirectoryFiles(strConfig, strConfigTemp, 0, true);
    if (Platform().PathExists(strConfigSave)) {
        DeleteDirectoryTree(strConfigSave);
    }
    const int nErrno = Platform().Rename(strConfigTemp, strConfigSave);
    if (nErrno != 0) {
        const std::string strErrno = std::to_string(nErrno);
        ZQ_THROW(kFnSaveConfigDirectory, kErrRenameFailed, strErrno.c_str());
    }
    FlushLibraryDirectory();
}

void DropCatalogAndFunctionsSaves() {
    std::string strCatalogSave;
    std::string strFunctionsSave;
    GetCatalogSavePath(strCatalogSave);
    GetFunctionsSavePath(strFunctionsSave);
    DropOneFile(strCatalogSave);
    DropOneFile(strFunctionsSave);
}

void DropConfigDirectorySave() {
    std::string strConfigSave;
    GetConfigDirSavePath(strConfigSave);
    if (Platform().PathExists(strConfigSave)) {
        DeleteDirectoryTree(strConfigSave);
    }
}

namespace {

// Deletes the catalog and every file of the functions database's stem: the table, its index
// files (rebuilt at the next opening), a left-over temporary copy.
void DeleteCatalogAndFunctions() {
    std::string strCatalog;
    std::string strFunctionsBase;
    GetCatalogPath(strCatalog);
    GetFunctionsBasePath(strFunctionsBase);
    if (Platform().PathExists(strCatalog)) {
        ZQ_FILE_OP(kFnRestoreCatalogAndFunctions, nullptr, CFile::Remove(strCatalog));
    }
    std::string strLibrary;
    GetLibraryPath(strLibrary);
    std::vector<FindEntry> entries;
    if (Platform().FindFiles(strFunctionsBase + ".*", entries)) {
        for (const FindEntry& entry : entries) {
            if (entry.strName.find('.') != std::string::npos) {
                // The entry as listed: the pattern matches without regard to case.
                ZQ_FILE_OP(kFnRestoreCatalogAndFunctions, nullptr,
                           CFile::Remove(strLibrary + entry.strName));
            }
        }
    }
}

} // namespace

void RestoreSavedState(bool bCatalogSaved, bool bTableSaved, bool bConfigSaved) {
    std::string strCatalog;
    std::string strCatalogSave;
    std::string strFunctionsBase;
    std::string strFunctionsSave;
    std::string strConfig;
    std::string strConfigSave;
    GetCatalogPath(strCatalog);
    GetCatalogSavePath(strCatalogSave);
    GetFunctionsBasePath(strFunctionsBase);
    GetFunctionsSavePath(strFunctionsSave);
    GetConfigDirPath(strConfig);
    GetConfigDirSavePath(strConfigSave);
    if ((bCatalogSaved && !Platform().PathExists(strCatalogSave)) ||
        (bTableSaved && !Platform().PathExists(strFunctionsSave))) {
        ZQ_THROW(kFnRestoreCatalogAndFunctions, kErrInconsistentLibrary, nullptr);
    }
    if (bConfigSaved && !Platform().PathExists(strConfigSave)) {
        ZQ_THROW(kFnRestoreConfigDirectory, kErrInconsistentLibrary, nullptr);
    }
    DeleteCatalogAndFunctions();
    // The repair clears the status file next: the restored files must be on the disk.
    if (bCatalogSaved) {
        CopyOneFile(strCatalogSave, strCatalog, true);
    }
    if (bTableSaved) {
        CopyOneFile(strFunctionsSave, strFunctionsBase + ".DBF", true);
    }
    if (Platform().PathExists(strConfig)) {
        DeleteDirectoryTree(strConfig);
    }
    if (bConfigSaved) {
        CopyDirectoryFiles(strConfigSave, strConfig, 0, true);
    }
    FlushLibraryDirectory();
}

void DropSaveTemporaries() {
    std::string strCatalogTemp;
    std::string strFunctionsTemp;
    std::string strConfigTemp;
    std::string strStatus;
    GetCatalogTempPath(strCatalogTemp);
    GetFunctionsTempPath(strFunctionsTemp);
    GetConfigDirTempPath(strConfigTemp);
    GetStatusFilePath(strStatus);
    const std::string strStatusTemp = strStatus.substr(0, strStatus.size() - 3) + "TMP";
    for (const std::string& strTemp : {strCatalogTemp, strFunctionsTemp, strStatusTemp}) {
        if (Platform().PathExists(strTemp)) {
            ZQ_FILE_OP(kFnDropCatalogAndFunctionsSaves, nullptr, CFile::Remove(strTemp));
        }
    }
    if (Platform().PathExists(strConfigTemp)) {
        DeleteDirectoryTree(strConfigTemp);
    }
}

void RestoreCatalogAndFunctions(int bAllowNoSave) {
    std::string strCatalog;
    std::string strCatalogSave;
    std::string strFunctionsBase;
    std::string strFunctionsSave;
    GetCatalogPath(strCatalog);
    GetCatalogSavePath(strCatalogSave);
    GetFunctionsBasePath(strFunctionsBase);
    GetFunctionsSavePath(strFunctionsSave);

    const bool bCatalogSaved = Platform().PathExists(strCatalogSave);
    const bool bFunctionsSaved = Platform().PathExists(strFunctionsSave);
    const bool bBothSaved = bCatalogSaved && bFunctionsSaved;
    if (bAllowNoSave == 1 ? bCatalogSaved != bFunctionsSaved : !bBothSaved) {
        ZQ_THROW(kFnRestoreCatalogAndFunctions, kErrInconsistentLibrary, nullptr);
    }

    DeleteCatalogAndFunctions();

    if (bBothSaved) {
        // The recovery clears the status file next: the restored files must be on the disk.
        CopyOneFile(strCatalogSave, strCatalog, true);
        CopyOneFile(strFunctionsSave, strFunctionsBase + ".DBF", true);
    }
    FlushLibraryDirectory();
}

void RestoreConfigDirectory(int bAllowNoSave) {
    std::string strConfig;
    std::string strConfigSave;
    GetConfigDirPath(strConfig);
    GetConfigDirSavePath(strConfigSave);
    const bool bSaved = Platform().PathExists(strConfigSave);
    if (bAllowNoSave == 0 && !bSaved) {
        ZQ_THROW(kFnRestoreConfigDirectory, kErrInconsistentLibrary, nullptr);
    }
    if (Platform().PathExists(strConfig)) {
        DeleteDirectoryTree(strConfig);
    }
    if (bSaved) {
        CopyDirectoryFiles(strConfigSave, strConfig, 0, true);
    }
    FlushLibraryDirectory();
}
