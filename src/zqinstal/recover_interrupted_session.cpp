#include "zqinstal/recover_interrupted_session.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_manager.h"
#include "library/library_names.h"
#include "library/library_saves.h"
#include "library/package_record.h"
#include "library/session_journal.h"
#include "library/status_file.h"
#include "library/stray_files.h"
#include "platform/platform.h"

#include <set>
#include <string>
#include <vector>

namespace zq {

namespace {

void DeleteFamilyDirectory(WORD wFamilyCode) {
    std::string strFamilyDir = GetFamilyDirPath(wFamilyCode);
    if (platform::ActivePlatform().PathExists(strFamilyDir)) {
        DeleteDirectoryTree(strFamilyDir);
        FlushParentDirectory(strFamilyDir);
    }
}

// The family directory that a replacement set aside is the one the restored catalog knows: it
// comes back, and the package whose files this session moved into the new directory gets them
// back. The new directory is first renamed to ZZF_xxxx.NEW, and only its files go back to the
// package: a repair cut short and run again never takes a file of the old directory. A family
// that this session had installed before replacing it is not in the restored catalog: the
// package gets its files back from the family directory, and neither directory stays.
void PutBackReplacedFamily(WORD wFamilyCode, BOOL bCatalogued) {
    const std::string strAside = GetFamilySetAsidePath(wFamilyCode);
    const std::string strNew = strAside.substr(0, strAside.size() - 3) + "NEW";
    const std::string strFamilyDir = GetFamilyDirPath(wFamilyCode);
    platform::Platform& os = platform::ActivePlatform();
    if (bCatalogued != TRUE) {
        PackageRecord::GiveFilesBack(wFamilyCode);
        DeleteFamilyDirectory(wFamilyCode);
        for (const std::string& strLeft : {strAside, strNew}) {
            DeleteDirectoryTree(strLeft);
            FlushParentDirectory(strLeft);
        }
        return;
    }
    if (!os.PathExists(strAside) && !os.PathExists(strNew)) {
        // The replacement never reached its first step, or the repair has put the old
        // directory back and given the new files back: the directory in place is the old one.
        return;
    }
    if (os.PathExists(strAside)) {
        // What stands in its place moves out of the way in one step: no moment without a
        // directory of the family, and nothing deleted under its name.
        if (!os.PathExists(strNew) && os.PathExists(strFamilyDir)) {
            if (os.Rename(strFamilyDir, strNew, platform::RenameMode::kKeepTarget).Failed()) {
                ZQ_THROW(fn::kReplacement, err::kSetAside, strFamilyDir.c_str());
            }
            FlushParentDirectory(strNew);
        }
        // Only a directory that a later replacement made can stand here once the new one is
        // out of the way; the old one is the one to keep.
        DeleteFamilyDirectory(wFamilyCode);
        if (!os.PathExists(strNew)) {
            // Cut off before its files moved: the package has them, and gets its description
            // file back, before the old directory's return ends what the repair looks at.
            PackageRecord::GiveFilesBack(wFamilyCode, strNew);
        }
        if (os.Rename(strAside, strFamilyDir, platform::RenameMode::kKeepTarget).Failed()) {
            ZQ_THROW(fn::kReplacement, err::kSetAside, strAside.c_str());
        }
        FlushParentDirectory(strFamilyDir);
    }
    if (os.PathExists(strNew)) {
        PackageRecord::GiveFilesBack(wFamilyCode, strNew);
        DeleteDirectoryTree(strNew);
        FlushParentDirectory(strNew);
    }
}

// Index files come back from the restored table before the manifest lists them, so that their
// lines match the files that stay; a library that holds nothing gets no manifest.
void EndWithTrueManifest(LibraryManager& manager) {
    manager.RebuildIndexes();
    std::string strCatalog;
    std::string strTable;
    std::string strConfig;
    strCatalog = GetCatalogPath();
    strTable = GetFunctionsBasePath();
    strConfig = GetConfigDirPath();
    if (platform::ActivePlatform().PathExists(strCatalog) ||
        platform::ActivePlatform().PathExists(strTable + ".DBF") ||
        platform::ActivePlatform().PathExists(strConfig)) {
        manager.RefreshManifest();
    }
}

// The journal names every family the session began to install or remove, and which copies its
// first change saved. Installations are undone, removals completed, no other family touched.
void RepairFromJournal(const SessionJournal::Contents& journal) {
    RestoreSavedState((journal.bySaves & SessionJournal::kSavedCatalog) != 0,
                      (journal.bySaves & SessionJournal::kSavedTable) != 0,
                      (journal.bySaves & SessionJournal::kSavedConfig) != 0);
    LibraryManager manager;
    // A replaced family gets its old directory back, before any removal of it is completed: its
    // record, rows and digest list came back with the restore.
    std::set<WORD> replaced;
    for (const SessionJournal::Change& change : journal.changes) {
        if (change.byType == SessionJournal::kRecordReplace &&
            replaced.insert(change.wFamilyCode).second) {
            PutBackReplacedFamily(change.wFamilyCode, manager.IsCatalogued(change.wFamilyCode));
        }
    }
    std::set<WORD> removed;
    std::vector<WORD> removals;
    for (const SessionJournal::Change& change : journal.changes) {
        if (change.byType == SessionJournal::kRecordRemove &&
            removed.insert(change.wFamilyCode).second) {
            removals.push_back(change.wFamilyCode);
        }
    }
    // A family the restored catalog lacks has neither record nor rows to remove: only a
    // directory, which an installation of this session made.
    std::vector<WORD> catalogued;
    for (const WORD wFamilyCode : removals) {
        if (manager.IsCatalogued(wFamilyCode)) {
            catalogued.push_back(wFamilyCode);
        } else {
            DeleteFamilyDirectory(wFamilyCode);
        }
    }
    manager.CompleteRemovals(catalogued);
    for (const SessionJournal::Change& change : journal.changes) {
        // The catalog was read under the lock before the record was written: a family it held
        // was never installed by this session, and its directory is not this session's.
        if (change.byType == SessionJournal::kRecordInstall &&
            removed.count(change.wFamilyCode) == 0 && !manager.IsCatalogued(change.wFamilyCode)) {
            // The package's files go back to it before the directory goes: with the library
            // moving them, the directory may hold their only copy.
            PackageRecord::GiveFilesBack(change.wFamilyCode);
        }
    }
    // What stood in a family directory before the session stands there again.
    for (const SessionJournal::Change& change : journal.changes) {
        if (change.byType == SessionJournal::kRecordInstall &&
            !manager.IsCatalogued(change.wFamilyCode)) {
            StrayFiles::PutBack(change.wFamilyCode);
        }
    }
    // The journal names the families to act on; the sweep of directories that no catalogued
    // family owns still belongs to this kind's repair, after them.
    if (journal.bySessionKind == 5) {
        manager.RemoveOrphanFamilyDirs();
    }
    EndWithTrueManifest(manager);
}

// Once the status file is cleared: the records of the installations undone.
void DropPackageRecords(const SessionJournal::Contents& journal) {
    for (const SessionJournal::Change& change : journal.changes) {
        if (change.byType == SessionJournal::kRecordInstall ||
            change.byType == SessionJournal::kRecordReplace) {
            PackageRecord::Remove(change.wFamilyCode);
        }
    }
}

// A library written before the journal: the saved state comes back, then the removal of the
// recorded family or family kind is made again through a manager of its own that never saves.
// The status file names nothing else, so no other family is touched.
void RepairWithoutJournal(BYTE bySessionKind, DWORD dwSubject) {
    if (bySessionKind == 1) {
        std::string strFamilyDir = GetFamilyDirPath(static_cast<WORD>(dwSubject & 0xFFFF));
        DeleteDirectoryTree(strFamilyDir);
        RestoreCatalogAndFunctions(1);
        RestoreConfigDirectory(1);
        LibraryManager manager;
        EndWithTrueManifest(manager);
        return;
    }
    RestoreCatalogAndFunctions(0);
    RestoreConfigDirectory(0);
    LibraryManager manager;
    BOOL bFirstChangePending = FALSE;
    if (bySessionKind == 2 || bySessionKind == 4) {
        manager.RemoveOneFamily(static_cast<WORD>(dwSubject & 0xFFFF), bySessionKind,
                                &bFirstChangePending);
    } else {
        manager.RemoveFamiliesOfKind(static_cast<BYTE>(dwSubject & 0xFF), bySessionKind,
                                     &bFirstChangePending);
        if (bySessionKind == 5) {
            manager.RemoveOrphanFamilyDirs();
        }
    }
    EndWithTrueManifest(manager);
}

} // namespace

void RecoverInterruptedSession(BYTE bySessionKind, DWORD dwSubject, BOOL bStatusDamaged) {
    if (bySessionKind < 1 || bySessionKind > 5) {
        return;
    }
    StatusFile status;
    SessionJournal journal;
    SessionJournal::Contents contents;
    // A journal that opens with another session than the recorded one is left over from an
    // older session: the recorded one was made by a library that kept none.
    const bool bJournal = journal.Read(contents) && contents.bySessionKind == bySessionKind &&
                          contents.dwSubject == dwSubject;
    if (bJournal) {
        RepairFromJournal(contents);
    } else {
        RepairWithoutJournal(bySessionKind, dwSubject);
    }
    DropSaveTemporaries();
    if (bStatusDamaged == TRUE) {
        status.ClearDamagedSession();
    } else {
        status.ClearSession();
    }
    if (bJournal) {
        DropPackageRecords(contents);
    }
    journal.Remove();
    DropCatalogAndFunctionsSaves();
    DropConfigDirectorySave();
    LibraryManager::DropSetAsideDirectories();
}

} // namespace zq
