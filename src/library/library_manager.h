// The library manager: the object whose address the host holds as its handle.
#pragma once

#include "library/element_record.h"
#include "library/family_item.h"
#include "library/family_record.h"
#include "library/manifest_writer.h"
#include "library/session_journal.h"
#include "platform/platform.h"
#include "platform/types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zq {

class FamiliesTable;
class FunctionsDatabase;
class ManifestWriter;

class LibraryManager {
public:
    // Loads the catalog; failures are raised.
    LibraryManager();
    ~LibraryManager();
    LibraryManager(const LibraryManager&) = delete;
    LibraryManager& operator=(const LibraryManager&) = delete;

    // Enumeration and homonym test.
    WORD GetFirstFamilyOfKind(BYTE byFamilyKind, DWORD* pdwEnd, FamilyItem* pItem);
    WORD GetNextFamily(DWORD* pdwEnd, FamilyItem* pItem);
    WORD TestHomonym(const char* pszName, BOOL* pbResult);
    void ClearEnumeration();

    // Changing operations.
    WORD InstallFamily(const char* pszSourceDir, BYTE bySessionKind, BOOL* pbFirstChangePending);
    // A package whose family code is installed replaces that family in one change: its old
    // directory is kept aside until the session is closed, its rows and record go, and the
    // package is installed. A code that is not installed is installed as by InstallFamily.
    WORD ReplaceFamily(const char* pszSourceDir, BYTE bySessionKind, BOOL* pbFirstChangePending);
    // Every family of the kind goes, each as a replacement: its directory kept aside, its rows,
    // record and digest list removed, so that the repair of an interrupted session brings every
    // one back; a family that the session installed gives its package the files back first. A
    // failure after the first change leaves the session to the repair.
    WORD ReplaceFamiliesOfKind(BYTE byFamilyKind, BYTE bySessionKind, BOOL* pbFirstChangePending);
    void RemoveOneFamily(WORD wFamilyCode, BYTE bySessionKind, BOOL* pbFirstChangePending);
    WORD RemoveFamiliesOfKind(BYTE byFamilyKind, BYTE bySessionKind, BOOL* pbFirstChangePending);
    void RemoveOrphanFamilyDirs();
    void RefreshManifest();
    // Directory, functions, catalog record. Without bPack the functions are only marked
    // deleted, for the caller to pack once after a run of removals.
    void DeleteFamily(WORD wFamilyCode, BOOL bPack = TRUE);
    // Directories and rows family by family, then one pack and one pass over the catalog.
    void DeleteFamilies(const std::vector<WORD>& familyCodes);
    // firstChange: the journal records of the change that follows.
    void SaveBeforeFirstChange(BYTE bySessionKind, WORD wFamilyCode, BYTE byFamilyKind,
                               const std::vector<SessionJournal::Change>& firstChange = {});
    // Removals begun and not finished, then the manifest, cleared status, removed journal and
    // dropped saves: the close of a modification session.
    void CloseSession();
    // Once the status file is clear: every old family directory kept aside by a replacement,
    // and any left over from a close cut short, is deleted.
    static void DropSetAsideDirectories();

    // The catalog as it is now under the library lock, not as an earlier call loaded it.
    void TakeFreshView();

    // For the repair: whether the restored catalog holds the family; the removal of families
    // through one opening of the functions database, without journal or saves; index files
    // built again from a restored table, so that the manifest lists them as they will stay.
    BOOL IsCatalogued(WORD wFamilyCode);
    void CompleteRemovals(const std::vector<WORD>& familyCodes);
    void RebuildIndexes();

private:
    // The save at the first change, or the journal record of a later one, before the change.
    void BeginChange(BOOL* pbFirstChangePending, BYTE bySessionKind, WORD wFamilyCode,
                     BYTE byFamilyKind, const std::vector<SessionJournal::Change>& changes);
    // Raises 21126 once a failed call has left the session to the repair.
    void RefuseIfRepairNeeded() const;
    // Before a removal deletes anything: the files it rewrites can be written.
    void CheckRemovalCanFinish();
    // The families of a kind that a change of the whole kind takes (none: nothing to do), once
    // the change is known to be able to finish; LZQ_ERR_INVALID_REQUEST for no such kind.
    WORD FamiliesOfKindToChange(BYTE byFamilyKind, FamilyItemList& families);
    void FinishRemovalsBegun();
    WORD InstallOrReplace(const char* pszSourceDir, BYTE bySessionKind, BOOL* pbFirstChangePending,
                          bool bReplace);
    // What a replacement took away from the old family before the installation, for putting
    // it back when a later step fails.
    struct ReplaceUndo {
        WORD wFamilyCode = 0;
        FamilyRecord record;
        // The record's place in the catalog, and the rows' numbers in the table: they are
        // only marked deleted until the installation is whole, then packed.
        int nCatalogIndex = -1;
        ElementRecordList rows;
        std::vector<std::uint32_t> rowNumbers;
        // The table's header, length and last byte before the marks.
        std::string strTableHeader;
        std::uint64_t qwTableLength = 0;
        BYTE byTableLast = 0;
        bool bHadDigestList = false;
        std::string strDigestList;
        bool bSetAside = false;
        bool bRowsRemoved = false;
        bool bRecordRemoved = false;
        bool bDigestListRemoved = false;
    };
    // Keeps the family's directory aside, then removes its digest list and record and marks
    // its rows deleted.
    void TakeAwayForReplacement(WORD wFamilyCode, ReplaceUndo& undo);
    bool UndoReplacement(ReplaceUndo& undo);
    // The table as it was before the replacement's marks, its index files built again.
    static void PutBackMarkedRows(const ReplaceUndo& undo);
    // A family that this session installed (or replaced) and now replaces again: the package it
    // came from gets its files and description file back first, as the undo of an installation
    // gives them, so that no file of it is lost with the directory it had moved into.
    struct OwnInstallation {
        WORD wFamilyCode = 0;
        std::string strSource;
        std::string strDescription;
        std::unique_ptr<platform::PlatformDirectory> pPackage;
        std::vector<std::string> names; // the files the installation moved in
        bool bComments = false;
        std::string strComments;
        std::vector<std::string> given; // those moved back so far
        bool bDescriptionGiven = false;
    };
    // Before any change: false when the code is not this session's own; raises 21132 when its
    // package cannot take the files back (gone, another directory, a name taken) or its family
    // directory is not a plain directory.
    bool CheckOwnInstallation(WORD wFamilyCode, OwnInstallation& own);
    void GiveOwnInstallationBack(OwnInstallation& own);
    // The undo of the give-back, once the replacement was undone; false when a step failed.
    bool TakeOwnInstallationAgain(OwnInstallation& own);
    // The family's directory renamed to its set-aside name, flushed; false when this session
    // had set it aside already, and the directory in place, its own, was deleted instead.
    bool SetFamilyDirectoryAside(WORD wFamilyCode);
    // The first step of a family's removal: its directory, whole, by its name in the held
    // library; bFlush false: the caller flushes the library's entries.
    void DeleteFamilyDirectory(WORD wFamilyCode);
    void DeleteFamilyDirectory(WORD wFamilyCode, platform::PlatformDirectory& library, bool bFlush);
    // Between a session's first change and its close the table, its index files and the
    // catalog are flushed once, by FlushStores before the status file is cleared.
    void DeferFlushes(bool bDeferred);
    void FlushStores();
    // What an installation has changed so far, for undoing it when a later step fails.
    struct InstallUndo {
        WORD wFamilyCode = 0;
        std::string strDescription;
        std::string strFamilyDir;
        // The package directory held since the check, and the family directory once it is
        // held: the undo works in them, never through their paths.
        platform::PlatformDirectory* pPackage = nullptr;
        std::unique_ptr<platform::PlatformDirectory> pFamily;
        bool bCatalogExisted = false;
        bool bTableExisted = false;
        bool bFamilyDirExisted = false;
        bool bCatalogued = false;
        bool bConsumed = false;
        bool bRows = false;
        bool bComment = false;
        bool bMoving = false;
        bool bDigestList = false;
        bool bRecorded = false;
        bool bAside = false;
        // False when the undo of a replacement builds the index files again after it.
        bool bReindex = true;
        // The files whose copy is whole in the family directory, by name.
        std::vector<std::string> moved;
        // The functions table's header, length and last byte before its rows were added.
        std::string strTableHeader;
        std::uint64_t qwTableLength = 0;
        BYTE byTableLast = 0;
    };
    // Reads what UndoInstall needs to give the table back its bytes; false: there is no table.
    static bool ReadTableEnds(const std::string& strTable, InstallUndo& undo);
    // Puts the library and the package back as they were before the installation; false when
    // a step of it failed.
    bool UndoInstall(InstallUndo& undo);

    std::unique_ptr<FamiliesTable> m_pFamiliesTable;
    std::unique_ptr<FunctionsDatabase> m_pFunctionsDB;
    std::unique_ptr<ManifestWriter> m_pConfigManager;
    // The running enumeration: a snapshot, and the item last handed out.
    FamilyItemList m_listEnum;
    FamilyItemList::iterator m_itEnum = m_listEnum.end();
    int m_nEnumPos = 0;
    // The session's journal exists from its first change to its close.
    bool m_bJournalOpen = false;
    // Families this session installed: their package records and stray files go at its close.
    std::set<WORD> m_installed;
    // The names of the files each of those installations moved into its family directory.
    std::map<WORD, std::vector<std::string>> m_installedFiles;
    bool m_bFlushesDeferred = false;
    // Digest lists written unflushed in this session, for FlushStores.
    std::set<WORD> m_digestListsWritten;
    // What this handle wrote since the manifest was last written: the close reads those files
    // only.
    ManifestWriter::Written m_written;
    // Families whose removal made its first change in this session and has not yet ended.
    std::set<WORD> m_removalsBegun;
    // Families replaced in this session: their directory as it was at the first change is kept
    // aside under GetFamilySetAsidePath until the close.
    std::set<WORD> m_setAside;
    // A failed call of this session left a file that it could not put back: no further change
    // and no close; the status file keeps recording the session for the repair.
    bool m_bRepairNeeded = false;
};

} // namespace zq
