/*
 * Sets aside copies of the catalog, the functions table and the configuration directory, and puts
 * them back over the working state when a session was interrupted. A save copies to a temporary
 * name, clears the old saved name and renames, so a saved name stands for a finished copy. A
 * restore checks that the copies it needs exist before it deletes working files, then copies them
 * back instead of moving them. The functions share no variables: what one call leaves for the next
 * is the set of names that exist on the disk.
 */
#include "library/library_saves.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "platform/file.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace zq {

namespace {

// GetLibraryPath carries its trailing separator, since DeleteCatalogAndFunctions appends file
// names to it directly. One separator is taken off here to name the directory itself; an empty
// path stays empty.
std::string LibraryDirectory() {
    std::string strLibrary = GetLibraryPath();
    if (!strLibrary.empty() && strLibrary.back() == platform::kPathSeparator) {
        strLibrary.pop_back();
    }
    return strLibrary;
}

// Makes renames and new files in the library directory durable: the status file records the
// session only once the saved copies are there for the repair.
void FlushLibraryDirectory() {
    FlushDirectoryEntries(LibraryDirectory());
}

// Working file -> flushed temporary copy -> saved copy, the old saved copy deleted first.
void SaveOneFile(const std::string& strWorking, const std::string& strTemporary,
                 const std::string& strSaved) {
    // With no working file nothing is touched, so an older saved copy stays where it is. That is
    // why RestoreSavedState goes by its flags and not by which copies exist.
    if (!platform::ActivePlatform().PathExists(strWorking)) {
        return;
    }
    // The contents are flushed before the rename, otherwise the saved name could reach the disk
    // ahead of its data.
    CopyOneFile(strWorking, strTemporary, Durability::kFlushed, CopyWay::kInSystem);
    // Between this removal and the rename there is no saved copy. The temporary copy is already
    // complete, and the working file is unchanged because saves run before the session's first
    // change.
    if (platform::ActivePlatform().PathExists(strSaved)) {
        ZQ_FILE_OP(fn::kSaveCatalogAndFunctions, nullptr, platform::File::Remove(strSaved));
    }
    ZQ_FILE_OP(fn::kSaveCatalogAndFunctions, nullptr,
               platform::File::Rename(strTemporary, strSaved));
    FlushLibraryDirectory();
}

// A copy that is already gone is no error, so a drop that was cut short can be run again.
void DropOneFile(const std::string& strSaved) {
    if (platform::ActivePlatform().PathExists(strSaved)) {
        ZQ_FILE_OP(fn::kDropCatalogAndFunctionsSaves, nullptr, platform::File::Remove(strSaved));
    }
}

} // namespace

// The two files are saved one after the other, not as a unit: an interruption between them can
// leave a new catalog copy beside an old or absent table copy. The status file may record the
// session only after this returns.
void SaveCatalogAndFunctions() {
    std::string strCatalog;
    std::string strCatalogTemp;
    std::string strCatalogSave;
    strCatalog = GetCatalogPath();
    strCatalogTemp = GetCatalogTempPath();
    strCatalogSave = GetCatalogSavePath();
    SaveOneFile(strCatalog, strCatalogTemp, strCatalogSave);

    std::string strFunctionsBase;
    std::string strFunctionsTemp;
    std::string strFunctionsSave;
    strFunctionsBase = GetFunctionsBasePath();
    strFunctionsTemp = GetFunctionsTempPath();
    strFunctionsSave = GetFunctionsSavePath();
    // The base path has no extension. Only the table is saved; its index files are rebuilt at the
    // next opening.
    SaveOneFile(strFunctionsBase + ".DBF", strFunctionsTemp, strFunctionsSave);
}

void SaveConfigDirectory() {
    std::string strConfig;
    std::string strConfigTemp;
    std::string strConfigSave;
    strConfig = GetConfigDirPath();
    strConfigTemp = GetConfigDirTempPath();
    strConfigSave = GetConfigDirSavePath();
    if (!platform::ActivePlatform().PathExists(strConfig)) {
        return;
    }
    // A link left where the temporary goes is removed as an entry, never written through.
    const std::uint32_t dwTemp = platform::AttributesOf(strConfigTemp);
    // kAttrInvalid is ruled out first, so that the answer for a path without attributes is not
    // read as attribute bits.
    if (dwTemp != platform::kAttrInvalid && (dwTemp & platform::kAttrReparsePoint) != 0) {
        DeleteDirectoryTree(strConfigTemp);
    }
    // Creates the temporary directory, or empties one that an interrupted save left behind.
    CopyDirectoryFiles(strConfig, strConfigTemp, Transfer::kCopy, Durability::kFlushed);
    // The rename below uses kKeepTarget, so the old saved directory has to be out of the way
    // first. It goes only now, when its successor is complete under the temporary name.
    if (platform::ActivePlatform().PathExists(strConfigSave)) {
        DeleteDirectoryTree(strConfigSave);
    }
    const int nErrno = platform::ActivePlatform()
                           .Rename(strConfigTemp, strConfigSave, platform::RenameMode::kKeepTarget)
                           .Errno();
    if (nErrno != 0) {
        const std::string strErrno = std::to_string(nErrno);
        ZQ_THROW(fn::kSaveConfigDirectory, err::kRenameFailed, strErrno.c_str());
    }
    FlushLibraryDirectory();
}

// An interruption between the two drops leaves the table's copy alone, a state that
// RestoreCatalogAndFunctions refuses. The status file must therefore be cleared before this is
// called.
void DropCatalogAndFunctionsSaves() {
    std::string strCatalogSave;
    std::string strFunctionsSave;
    strCatalogSave = GetCatalogSavePath();
    strFunctionsSave = GetFunctionsSavePath();
    DropOneFile(strCatalogSave);
    DropOneFile(strFunctionsSave);
}

void DropConfigDirectorySave() {
    std::string strConfigSave = GetConfigDirSavePath();
    if (platform::ActivePlatform().PathExists(strConfigSave)) {
        DeleteDirectoryTree(strConfigSave);
    }
}

namespace {

// Deletes the catalog and every file of the functions database's stem: the table, its index
// files (rebuilt at the next opening), a left-over temporary copy.
void DeleteCatalogAndFunctions() {
    std::string strCatalog;
    std::string strFunctionsBase;
    strCatalog = GetCatalogPath();
    strFunctionsBase = GetFunctionsBasePath();
    if (platform::ActivePlatform().PathExists(strCatalog)) {
        ZQ_FILE_OP(fn::kRestoreCatalogAndFunctions, nullptr, platform::File::Remove(strCatalog));
    }
    std::string strLibrary = GetLibraryPath();
    std::vector<platform::FindEntry> entries;
    // The pattern takes every extension of the stem. A saved copy must not share that stem, or it
    // would be deleted here just before it is needed.
    if (platform::ActivePlatform().FindFiles(strFunctionsBase + ".*", entries).Ok()) {
        for (const platform::FindEntry& entry : entries) {
            // By the Windows matching rules "NAME.*" also finds a plain "NAME"; an entry without a
            // dot is not one of the database's files and stays.
            if (entry.strName.find('.') != std::string::npos) {
                // The entry as listed: the pattern matches without regard to case.
                ZQ_FILE_OP(fn::kRestoreCatalogAndFunctions, nullptr,
                           platform::File::Remove(strLibrary + entry.strName));
            }
        }
    }
}

} // namespace

// The flags decide both what is required and what comes back, while the working state is deleted
// whatever they say. With true, false, false the catalog's copy must exist; catalog, functions
// files and configuration directory are deleted, and only the catalog returns.
void RestoreSavedState(bool bCatalogSaved, bool bTableSaved, bool bConfigSaved) {
    std::string strCatalog;
    std::string strCatalogSave;
    std::string strFunctionsBase;
    std::string strFunctionsSave;
    std::string strConfig;
    std::string strConfigSave;
    strCatalog = GetCatalogPath();
    strCatalogSave = GetCatalogSavePath();
    strFunctionsBase = GetFunctionsBasePath();
    strFunctionsSave = GetFunctionsSavePath();
    strConfig = GetConfigDirPath();
    strConfigSave = GetConfigDirSavePath();
    // Every required copy is checked before the first deletion, so a refusal leaves the working
    // files as they were. A copy whose flag is false is not looked at.
    if ((bCatalogSaved && !platform::ActivePlatform().PathExists(strCatalogSave)) ||
        (bTableSaved && !platform::ActivePlatform().PathExists(strFunctionsSave))) {
        ZQ_THROW(fn::kRestoreCatalogAndFunctions, err::kInconsistentLibrary, nullptr);
    }
    if (bConfigSaved && !platform::ActivePlatform().PathExists(strConfigSave)) {
        ZQ_THROW(fn::kRestoreConfigDirectory, err::kInconsistentLibrary, nullptr);
    }
    DeleteCatalogAndFunctions();
    // The repair clears the status file next: the restored files must be on the disk.
    if (bCatalogSaved) {
        CopyOneFile(strCatalogSave, strCatalog, Durability::kFlushed, CopyWay::kInSystem);
    }
    if (bTableSaved) {
        CopyOneFile(strFunctionsSave, strFunctionsBase + ".DBF", Durability::kFlushed,
                    CopyWay::kInSystem);
    }
    // Deleted even when no copy follows: the session began without a configuration directory, so
    // the one found here was made during it.
    if (platform::ActivePlatform().PathExists(strConfig)) {
        DeleteDirectoryTree(strConfig);
    }
    if (bConfigSaved) {
        CopyDirectoryFiles(strConfigSave, strConfig, Transfer::kCopy, Durability::kFlushed);
    }
    // One flush at the end covers the deletions and the new entries in the library directory
    // together.
    FlushLibraryDirectory();
}

void DropSaveTemporaries() {
    std::string strCatalogTemp;
    std::string strFunctionsTemp;
    std::string strConfigTemp;
    std::string strStatus;
    strCatalogTemp = GetCatalogTempPath();
    strFunctionsTemp = GetFunctionsTempPath();
    strConfigTemp = GetConfigDirTempPath();
    strStatus = GetStatusFilePath();
    // The last three characters are exchanged for "TMP", as "NAME.EXT" becomes "NAME.TMP". This
    // relies on a status file path with a three-character extension.
    const std::string strStatusTemp = strStatus.substr(0, strStatus.size() - 3) + "TMP";
    for (const std::string& strTemp : {strCatalogTemp, strFunctionsTemp, strStatusTemp}) {
        if (platform::ActivePlatform().PathExists(strTemp)) {
            ZQ_FILE_OP(fn::kDropCatalogAndFunctionsSaves, nullptr, platform::File::Remove(strTemp));
        }
    }
    if (platform::ActivePlatform().PathExists(strConfigTemp)) {
        DeleteDirectoryTree(strConfigTemp);
    }
}

// Goes by which copies exist, where RestoreSavedState is told by its flags. The working files are
// deleted only once the pair has been accepted.
void RestoreCatalogAndFunctions(int bAllowNoSave) {
    std::string strCatalog;
    std::string strCatalogSave;
    std::string strFunctionsBase;
    std::string strFunctionsSave;
    strCatalog = GetCatalogPath();
    strCatalogSave = GetCatalogSavePath();
    strFunctionsBase = GetFunctionsBasePath();
    strFunctionsSave = GetFunctionsSavePath();

    const bool bCatalogSaved = platform::ActivePlatform().PathExists(strCatalogSave);
    const bool bFunctionsSaved = platform::ActivePlatform().PathExists(strFunctionsSave);
    const bool bBothSaved = bCatalogSaved && bFunctionsSaved;
    // With 1 the copies must both exist or both be missing: a catalog copy alone gives true !=
    // false and throws, while neither gives false != false and the library ends up without these
    // files. Any other value, not just 0, requires both.
    if (bAllowNoSave == 1 ? bCatalogSaved != bFunctionsSaved : !bBothSaved) {
        ZQ_THROW(fn::kRestoreCatalogAndFunctions, err::kInconsistentLibrary, nullptr);
    }

    DeleteCatalogAndFunctions();

    if (bBothSaved) {
        // The recovery clears the status file next: the restored files must be on the disk.
        CopyOneFile(strCatalogSave, strCatalog, Durability::kFlushed, CopyWay::kInSystem);
        CopyOneFile(strFunctionsSave, strFunctionsBase + ".DBF", Durability::kFlushed,
                    CopyWay::kInSystem);
    }
    FlushLibraryDirectory();
}

void RestoreConfigDirectory(int bAllowNoSave) {
    std::string strConfig;
    std::string strConfigSave;
    strConfig = GetConfigDirPath();
    strConfigSave = GetConfigDirSavePath();
    const bool bSaved = platform::ActivePlatform().PathExists(strConfigSave);
    // Here any non-zero value permits a missing copy, unlike the test for exactly 1 in
    // RestoreCatalogAndFunctions.
    if (bAllowNoSave == 0 && !bSaved) {
        ZQ_THROW(fn::kRestoreConfigDirectory, err::kInconsistentLibrary, nullptr);
    }
    // The old directory goes in either case, so files added during the session do not survive
    // among the restored ones.
    if (platform::ActivePlatform().PathExists(strConfig)) {
        DeleteDirectoryTree(strConfig);
    }
    if (bSaved) {
        CopyDirectoryFiles(strConfigSave, strConfig, Transfer::kCopy, Durability::kFlushed);
    }
    FlushLibraryDirectory();
}

} // namespace zq
