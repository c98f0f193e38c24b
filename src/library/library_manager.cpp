#include "library/library_manager.h"

#include "errors/install_exception.h"
#include "errors/throw_install_error.h"
#include "library/comment_file.h"
#include "library/description_file.h"
#include "library/element_record.h"
#include "library/families_table.h"
#include "library/family_digest_list.h"
#include "library/family_record.h"
#include "library/file_services.h"
#include "library/functions_database.h"
#include "library/library_files_check.h"
#include "library/library_names.h"
#include "library/library_saves.h"
#include "library/manifest_writer.h"
#include "library/package_check.h"
#include "library/package_record.h"
#include "library/session_journal.h"
#include "library/sharing_retry.h"
#include "library/status_file.h"
#include "library/stray_files.h"
#include "platform/file.h"
#include "platform/pattern_match.h"
#include "platform/platform.h"
#include "zqinstal.h"

#include <cstring>
#include <list>
#include <optional>
#include <vector>

namespace zq {

namespace {

// One step of an undo: every step is tried whatever the earlier ones raised, and the undo
// reports whether all of them went through.
template <typename Step> void AttemptUndoStep(bool& bComplete, Step&& step) {
    try {
        step();
    } catch (...) {
        bComplete = false;
    }
}

// A new family directory, or the raise that names the system's reason.
void MakeFamilyDirectory(const std::string& strFamilyDir, int nFunction) {
    const int nErrno = platform::ActivePlatform().MakeDirectory(strFamilyDir).Errno();
    if (nErrno != 0) {
        const std::string strErrno = std::to_string(nErrno);
        ZQ_THROW(nFunction, err::kCannotCreateDirectory, strErrno.c_str());
    }
}

// The library directory, held: the set-aside of a replaced family, its put-back and the removal
// of a family directory go by names in it, never by paths again.
std::unique_ptr<platform::PlatformDirectory> HoldLibrary(int nFunction = fn::kReplacement,
                                                         int nType = err::kSetAside) {
    std::unique_ptr<platform::PlatformDirectory> pLibrary;
    const std::string strLibrary = GetLibraryPath();
    if (OpenReachedDirectory(strLibrary, pLibrary).Failed()) {
        ZQ_THROW(nFunction, nType, strLibrary.c_str());
    }
    return pLibrary;
}

// The last component of a path in the library.
std::string NameOf(const std::string& strPath) {
    const std::size_t nSeparator = strPath.find_last_of(platform::kPathSeparator);
    return nSeparator == std::string::npos ? strPath : strPath.substr(nSeparator + 1);
}

} // namespace

namespace {

constexpr BYTE kMaxFamilyKind = 2;
// The dBASE header: the date of the last update and the row count are in it.
constexpr std::uint32_t kTableHeaderBytes = 32;

// Runs work that opens the functions database; when it fails, the database lets its files go
// before the failure goes on: no file stays open past the call, in the way of another opening.
// An index file that the failure left half written is found at the next opening (its state and
// page checksums) and built again from the table.
template <class Work> void WithDatabase(FunctionsDatabase& database, Work&& work) {
    try {
        work();
    } catch (...) {
        database.Release();
        throw;
    }
}

// Each file that exists reaches the disk, opened alone for a moment.
void FlushFiles(const std::vector<std::string>& paths) {
    for (const std::string& strPath : paths) {
        if (!platform::ActivePlatform().PathExists(strPath)) {
            continue;
        }
        platform::File file;
        platform::FileException error;
        if (!OpenRetryingSharing(file, strPath,
                                 platform::kModeReadWrite | platform::kShareExclusive, &error)) {
            ZQ_THROW_FILE_CAUSE(fn::kManager, error.m_cause, strPath.c_str());
        }
        ZQ_FILE_OP(fn::kManager, nullptr, file.Flush());
        ZQ_FILE_OP(fn::kManager, nullptr, file.Close());
    }
}

// The file's length; nothing when it cannot be looked at.
std::optional<std::uint64_t> TableLength(const std::string& strTable) {
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strTable, entries).Failed() || entries.size() != 1) {
        return std::nullopt;
    }
    return entries.front().qwSize;
}

// The functions table's index files go; the next opening builds them from the table.
void RemoveIndexFiles() {
    const std::string strBase = GetFunctionsBasePath();
    for (const char* pszExtension : {".NAM", ".FCO", ".IDT", ".ADR"}) {
        const std::string strIndex = strBase + pszExtension;
        if (!platform::ActivePlatform().PathExists(strIndex)) {
            continue;
        }
        const int nCause =
            RetrySharing([&] { return platform::ActivePlatform().RemoveFile(strIndex).Cause(); });
        if (nCause != platform::FileException::none) {
            ZQ_THROW_FILE_CAUSE(fn::kManager, nCause, strIndex.c_str());
        }
    }
}

void EndOfEnumeration(DWORD* pdwEnd, FamilyItem* pItem) {
    std::memset(pItem, 0, sizeof *pItem);
    *pdwEnd = 1;
}

} // namespace

LibraryManager::LibraryManager()
    : m_pFamiliesTable(std::make_unique<FamiliesTable>()),
      m_pFunctionsDB(std::make_unique<FunctionsDatabase>()) {
    m_pFamiliesTable->Load();
    m_pConfigManager = std::make_unique<ManifestWriter>();
    m_nEnumPos = 0;
}

LibraryManager::~LibraryManager() {
    m_pFamiliesTable->Clear();
    m_pFamiliesTable.reset();
    m_pConfigManager.reset();
    ClearEnumeration();
    m_pFunctionsDB.reset();
}

WORD LibraryManager::GetFirstFamilyOfKind(BYTE byFamilyKind, DWORD* pdwEnd, FamilyItem* pItem) {
    if (byFamilyKind > kMaxFamilyKind) {
        return LZQ_ERR_INVALID_REQUEST;
    }
    if (!m_listEnum.empty()) {
        ClearEnumeration();
    }
    m_pFamiliesTable->ReloadIfChanged();
    m_pFamiliesTable->ListFamiliesOfKind(byFamilyKind, m_listEnum);
    if (m_listEnum.empty()) {
        EndOfEnumeration(pdwEnd, pItem);
        return 0;
    }
    m_nEnumPos = 1;
    m_itEnum = m_listEnum.begin();
    *pItem = **m_itEnum;
    *pdwEnd = 0;
    return 0;
}

WORD LibraryManager::GetNextFamily(DWORD* pdwEnd, FamilyItem* pItem) {
    if (m_listEnum.empty()) {
        return LZQ_ERR_INVALID_REQUEST;
    }
    ++m_nEnumPos;
    ++m_itEnum;
    if (m_itEnum == m_listEnum.end()) {
        ClearEnumeration();
        EndOfEnumeration(pdwEnd, pItem);
        return 0;
    }
    *pItem = **m_itEnum;
    *pdwEnd = 0;
    return 0;
}

WORD LibraryManager::TestHomonym(const char* pszName, BOOL* pbResult) {
    BOOL bFound = FALSE;
    WithDatabase(*m_pFunctionsDB, [&] {
        m_pFunctionsDB->Open(FALSE);
        bFound = m_pFunctionsDB->ExistHomonym(pszName);
        m_pFunctionsDB->Close(FALSE);
    });
    *pbResult = bFound ? 1 : 0;
    return 0;
}

void LibraryManager::ClearEnumeration() {
    m_listEnum.clear();
    m_itEnum = m_listEnum.end();
    m_nEnumPos = 0;
}

WORD LibraryManager::InstallFamily(const char* pszSourceDir, BYTE bySessionKind,
                                   BOOL* pbFirstChangePending) {
    return InstallOrReplace(pszSourceDir, bySessionKind, pbFirstChangePending, false);
}

WORD LibraryManager::ReplaceFamily(const char* pszSourceDir, BYTE bySessionKind,
                                   BOOL* pbFirstChangePending) {
    return InstallOrReplace(pszSourceDir, bySessionKind, pbFirstChangePending, true);
}

WORD LibraryManager::InstallOrReplace(const char* pszSourceDir, BYTE bySessionKind,
                                      BOOL* pbFirstChangePending, bool bReplace) {
    const std::string strSourceDir = pszSourceDir != nullptr ? pszSourceDir : "";
    // The package is opened once: what is checked is what is consumed, whatever its path
    // names later (another directory put in its place, a link).
    platform::Result opened;
    const std::unique_ptr<platform::PlatformDirectory> pPackage =
        PackageCheck::OpenPackageDirectory(strSourceDir, opened);
    if (pPackage == nullptr) {
        // As the reader of its description file would fail.
        ZQ_THROW_FILE_CAUSE(fn::kDescriptionOpenOrLine, opened.Cause(), nullptr);
    }
    PackageCheck check(strSourceDir, PackageCheck::kRaiseFirst);
    check.HoldPackage(*pPackage);
    check.CheckLocation();
    check.CheckDescriptionEntry();
    // On any raise before the description file is consumed, the reader's destructor closes it
    // and leaves it in the package, so that the installation can be tried again.
    DescriptionFile reader(*pPackage);
    FamilyRecord record;
    const WORD wElementCount = reader.ReadHeader(record);
    const bool bInstalled = m_pFamiliesTable->Exists(record.m_wFamilyCode) == TRUE;
    if (bInstalled && !bReplace) {
        reader.CloseAndDelete();
        return LZQ_ERR_FAMILY_INSTALLED;
    }
    bReplace = bInstalled;
    // Everything that can be known is checked before the first change, in the order of the
    // steps that would meet it: a package refused here leaves the library and the package as
    // they were, and the log tells what that step would have told.
    check.CheckCatalog();
    ElementRecordList elements;
    reader.ReadElements(elements);
    check.CheckFunctionsFiles();
    check.CheckElements(elements);
    check.CheckEntries();
    check.CheckFreeSpace(elements, *pbFirstChangePending == TRUE);
    check.CheckFamilyDirectory(record.m_wFamilyCode);
    check.CheckConfigDirectory();
    OwnInstallation own;
    bool bOwn = false;
    if (bReplace) {
        CheckRemovalCanFinish();
        bOwn = CheckOwnInstallation(record.m_wFamilyCode, own);
    }
    std::string strDescription;
    reader.ReadBytes(strDescription);
    std::string strFamilyDir = GetFamilyDirPath(record.m_wFamilyCode);
    std::string strCatalog = GetCatalogPath();
    std::string strTableBase = GetFunctionsBasePath();
    InstallUndo undo;
    // Before a replacement marks its rows: the undo gives the table these very bytes back.
    undo.bTableExisted = ReadTableEnds(strTableBase + ".DBF", undo);
    BeginChange(pbFirstChangePending, bySessionKind, record.m_wFamilyCode, record.m_byKind,
                {{bReplace ? SessionJournal::kRecordReplace : SessionJournal::kRecordInstall,
                  record.m_wFamilyCode}});
    ReplaceUndo replaced;
    replaced.strTableHeader = undo.strTableHeader;
    replaced.qwTableLength = undo.qwTableLength;
    replaced.byTableLast = undo.byTableLast;
    // A replacement undone within the call, and the session's own installation given back
    // before it taken again.
    auto undoReplacement = [&] {
        return UndoReplacement(replaced) && (!bOwn || TakeOwnInstallationAgain(own));
    };
    if (bReplace) {
        try {
            if (bOwn) {
                GiveOwnInstallationBack(own);
            }
            TakeAwayForReplacement(record.m_wFamilyCode, replaced);
        } catch (const InstallException& e) {
            if (!undoReplacement()) {
                m_bRepairNeeded = true;
                ReportAgain(e);
            }
            throw;
        } catch (...) {
            m_bRepairNeeded = m_bRepairNeeded || !undoReplacement();
            throw;
        }
    }

    undo.wFamilyCode = record.m_wFamilyCode;
    undo.strDescription = strDescription;
    undo.strFamilyDir = strFamilyDir;
    undo.pPackage = pPackage.get();
    undo.bCatalogExisted = platform::ActivePlatform().PathExists(strCatalog);
    undo.bReindex = replaced.rowNumbers.empty();
    // Once the pack of the replaced rows has begun: the table's length before it.
    bool bPacking = false;
    std::optional<std::uint64_t> lengthBeforePack;
    const std::string strTable = strTableBase + ".DBF";
    auto packed = [&] {
        if (!bPacking) {
            return false;
        }
        const std::optional<std::uint64_t> now = TableLength(strTable);
        return !lengthBeforePack || !now || *now != *lengthBeforePack;
    };
    undo.bFamilyDirExisted = platform::ActivePlatform().PathExists(strFamilyDir);
    try {
        std::string strRecordedSource;
        if (platform::ActivePlatform().DirectoryPath(*pPackage, strRecordedSource).Failed()) {
            strRecordedSource = pPackage->Path();
        }
        // Strays first: a family directory that the record's repair empties holds only what
        // this installation moved in.
        if (undo.bFamilyDirExisted) {
            undo.pFamily =
                HoldDirectory(strFamilyDir, fn::kCopyDirectoryFiles, err::kCopyTargetNotDirectory);
            undo.bAside = true;
            StrayFiles::SetAside(record.m_wFamilyCode, *undo.pFamily);
        }
        undo.bRecorded = true;
        // A new family directory is made here, so that one flush of the library directory
        // lists both it and the record before the package is consumed.
        const bool bMakeDirectory = undo.pFamily == nullptr;
        PackageRecord::Write(record.m_wFamilyCode, strRecordedSource, strDescription,
                             !bMakeDirectory);
        if (bMakeDirectory) {
            undo.bMoving = true;
            MakeFamilyDirectory(strFamilyDir, fn::kCopyDirectoryFiles);
            undo.pFamily =
                HoldDirectory(strFamilyDir, fn::kCopyDirectoryFiles, err::kCopyTargetNotDirectory);
            FlushParentDirectory(strFamilyDir);
        }
        // The record may reach the file whatever AddFamily answers.
        undo.bCatalogued = true;
        m_pFamiliesTable->AddFamily(record);
        reader.CloseAndDelete();
        undo.bConsumed = true;

        WithDatabase(*m_pFunctionsDB, [&] {
            undo.bRows = true;
            m_pFunctionsDB->Open(TRUE);
            CommentFile comments;
            undo.bComment = true;
            comments.Create(*pPackage, wElementCount);
            while (!elements.empty()) {
                const ElementRecord& element = *elements.front();
                m_pFunctionsDB->AddFunction(record.m_wFamilyCode, element);
                comments.AddComment(static_cast<WORD>((element.byClass << 8) | element.byNumber),
                                    element.szComment);
                elements.pop_front();
            }
            comments.Finish();
            m_pFunctionsDB->Close(TRUE);
        });

        undo.bMoving = true;
        // Flushed: the session's close clears the status file, and the files must outlive it.
        CopyDirectoryFiles(*pPackage, *undo.pFamily, Transfer::kMove, Durability::kFlushed,
                           &undo.moved);
        undo.bDigestList = true;
        // Flushed with the stores at the close: until then a lost list comes back from the
        // saved configuration directory, with the rest of the session's changes undone.
        FamilyDigestList::Write(record.m_wFamilyCode,
                                m_bFlushesDeferred ? Durability::kCached : Durability::kFlushed);
        if (m_bFlushesDeferred) {
            m_digestListsWritten.insert(record.m_wFamilyCode);
        }
        // The replaced rows leave the table once nothing of the installation can fail.
        if (!replaced.rowNumbers.empty()) {
            lengthBeforePack = TableLength(strTable);
            bPacking = true;
            WithDatabase(*m_pFunctionsDB, [&] {
                m_pFunctionsDB->Open(TRUE);
                m_pFunctionsDB->PackFunctions();
                m_pFunctionsDB->Close(TRUE);
            });
        }
    } catch (const InstallException& e) {
        // e is the thrown copy: the undoing's own raises do not reach it. A pack that put the
        // packed table in place cannot be undone here: the repair restores the saves.
        const bool bUndone = !packed() && UndoInstall(undo) && (!bReplace || undoReplacement());
        if (!bUndone) {
            m_bRepairNeeded = true;
            // The log holds the last failure of the undoing: the caller's is put back in it.
            ReportAgain(e);
        }
        throw;
    } catch (...) {
        const bool bUndone = !packed() && UndoInstall(undo) && (!bReplace || undoReplacement());
        if (!bUndone) {
            m_bRepairNeeded = true;
        }
        throw;
    }
    m_installed.insert(record.m_wFamilyCode);
    m_installedFiles[record.m_wFamilyCode] = undo.moved;
    if (bReplace) {
        m_setAside.insert(record.m_wFamilyCode);
    }
    return 0;
}

bool LibraryManager::SetFamilyDirectoryAside(WORD wFamilyCode) {
    platform::Platform& os = platform::ActivePlatform();
    // The library held once: every step below goes by a name in it, each tree by handle.
    const std::unique_ptr<platform::PlatformDirectory> pLibrary = HoldLibrary();
    const std::string strFamily = GetFamilyDirName(wFamilyCode);
    const std::string strAside = NameOf(GetFamilySetAsidePath(wFamilyCode));
    if (m_setAside.count(wFamilyCode) != 0) {
        // Replaced before in this session: what is kept aside is the directory as the first
        // change found it, which the repair needs; this session's own goes.
        DeleteTreeAt(*pLibrary, strFamily);
        FlushHeld(*pLibrary);
        return false;
    }
    // The new directory that a repair moved out belongs to no session once the status is
    // clear: the repair of this one must not take it for its own.
    const std::string strNew = strAside.substr(0, strAside.size() - 3) + "NEW";
    if (ExistsAt(*pLibrary, strNew)) {
        DeleteTreeAt(*pLibrary, strNew);
        FlushHeld(*pLibrary);
    }
    // One left by a close cut short belongs to no session: out of the way in one step, so
    // that the repair never finds a part of it under the name it would use.
    if (ExistsAt(*pLibrary, strAside)) {
        const std::string strGone = strAside.substr(0, strAside.size() - 3) + "DEL";
        DeleteTreeAt(*pLibrary, strGone);
        if (os.RenameAt(*pLibrary, strAside, *pLibrary, strGone, platform::RenameMode::kKeepTarget)
                .Failed()) {
            ZQ_THROW(fn::kReplacement, err::kSetAside, GetFamilySetAsidePath(wFamilyCode).c_str());
        }
        FlushHeld(*pLibrary);
        DeleteTreeAt(*pLibrary, strGone);
    }
    // The rename reaches the disk before the package's files reach a new family directory:
    // the repair finds the old one aside, or in place and untouched.
    const platform::Result moved = ExistsAt(*pLibrary, strFamily)
                                       ? os.RenameAt(*pLibrary, strFamily, *pLibrary, strAside,
                                                     platform::RenameMode::kKeepTarget)
                                       : os.MakeDirectoryAt(*pLibrary, strAside);
    if (moved.Failed()) {
        ZQ_THROW(fn::kReplacement, err::kSetAside, GetFamilyDirPath(wFamilyCode).c_str());
    }
    FlushHeld(*pLibrary);
    return true;
}

WORD LibraryManager::FamiliesOfKindToChange(BYTE byFamilyKind, FamilyItemList& families) {
    if (byFamilyKind > kMaxFamilyKind) {
        return LZQ_ERR_INVALID_REQUEST;
    }
    m_pFamiliesTable->ListFamiliesOfKind(byFamilyKind, families);
    if (!families.empty()) {
        CheckRemovalCanFinish();
    }
    return 0;
}

WORD LibraryManager::ReplaceFamiliesOfKind(BYTE byFamilyKind, BYTE bySessionKind,
                                           BOOL* pbFirstChangePending) {
    FamilyItemList families;
    const WORD wRefused = FamiliesOfKindToChange(byFamilyKind, families);
    if (wRefused != 0 || families.empty()) {
        return wRefused;
    }
    // Every family of the kind is announced as replaced before the first is touched: the
    // repair puts each back, none is removed for good until the close.
    std::vector<SessionJournal::Change> changes;
    std::vector<WORD> codes;
    for (const auto& pItem : families) {
        changes.push_back({SessionJournal::kRecordReplace, pItem->wFamilyCode});
        codes.push_back(pItem->wFamilyCode);
    }
    families.clear();
    // The session's own installations among them give their packages the files back first, as a
    // second replacement does; one whose package cannot take them refuses the whole change.
    std::vector<OwnInstallation> owns;
    for (const WORD wFamilyCode : codes) {
        OwnInstallation own;
        if (CheckOwnInstallation(wFamilyCode, own)) {
            owns.push_back(std::move(own));
        }
    }
    BeginChange(pbFirstChangePending, bySessionKind, 0, byFamilyKind, changes);
    bool bChanged = false;
    try {
        for (OwnInstallation& own : owns) {
            bChanged = true;
            GiveOwnInstallationBack(own);
            m_installedFiles.erase(own.wFamilyCode);
        }
        for (const WORD wFamilyCode : codes) {
            // Set aside by this session before: deleting its own directory is a change.
            bChanged = bChanged || m_setAside.count(wFamilyCode) != 0;
            SetFamilyDirectoryAside(wFamilyCode);
            bChanged = true;
            m_setAside.insert(wFamilyCode);
            FamilyDigestList::Remove(wFamilyCode);
        }
        WithDatabase(*m_pFunctionsDB, [&] {
            m_pFunctionsDB->Open(TRUE);
            for (const WORD wFamilyCode : codes) {
                m_pFunctionsDB->DeleteFamilyFunctions(wFamilyCode);
            }
            m_pFunctionsDB->PackFunctions();
            m_pFunctionsDB->Close(TRUE);
        });
        m_pFamiliesTable->RemoveFamilies(codes);
    } catch (...) {
        // What was set aside and removed can only be put back whole from the saves: the
        // session is left to the repair, which restores every family of the kind.
        m_bRepairNeeded = m_bRepairNeeded || bChanged;
        throw;
    }
    return 0;
}

void LibraryManager::TakeAwayForReplacement(WORD wFamilyCode, ReplaceUndo& undo) {
    undo.wFamilyCode = wFamilyCode;
    undo.nCatalogIndex = m_pFamiliesTable->FindIndex(wFamilyCode);
    const FamiliesTableElement& old = m_pFamiliesTable->GetAt(undo.nCatalogIndex);
    undo.record = old;
    undo.bSetAside = SetFamilyDirectoryAside(wFamilyCode);
    undo.bHadDigestList = FamilyDigestList::ReadBytes(wFamilyCode, undo.strDigestList);
    undo.bDigestListRemoved = true;
    FamilyDigestList::Remove(wFamilyCode);
    WithDatabase(*m_pFunctionsDB, [&] {
        m_pFunctionsDB->Open(TRUE);
        m_pFunctionsDB->ReadFamilyFunctions(wFamilyCode, undo.rows, &undo.rowNumbers);
        undo.bRowsRemoved = true;
        // Marked only: packed once the installation is whole, so that an undo finds them in
        // their places.
        m_pFunctionsDB->DeleteFamilyFunctions(wFamilyCode);
        m_pFunctionsDB->Close(TRUE);
    });
    DWORD dwNumber = 0;
    BYTE bySubNumber = 0;
    undo.bRecordRemoved = true;
    m_pFamiliesTable->RemoveFamily(wFamilyCode, &dwNumber, &bySubNumber);
}

bool LibraryManager::UndoReplacement(ReplaceUndo& undo) {
    bool bComplete = true;
    const auto attempt = [&bComplete](auto&& step) { AttemptUndoStep(bComplete, step); };
    platform::Platform& os = platform::ActivePlatform();
    const WORD wFamilyCode = undo.wFamilyCode;
    if (undo.bRecordRemoved) {
        attempt([&] {
            if (!m_pFamiliesTable->Exists(wFamilyCode)) {
                m_pFamiliesTable->InsertFamily(undo.record, undo.nCatalogIndex);
            }
        });
    }
    if (undo.bRowsRemoved && !undo.rowNumbers.empty()) {
        m_pFunctionsDB->Release();
        attempt([&] { PutBackMarkedRows(undo); });
        // The index files left the marked rows out: built again from the table.
        attempt([&] {
            RemoveIndexFiles();
            WithDatabase(*m_pFunctionsDB, [&] {
                m_pFunctionsDB->Open(TRUE);
                m_pFunctionsDB->Close(TRUE);
            });
        });
    }
    if (undo.bDigestListRemoved && undo.bHadDigestList) {
        attempt([&] { FamilyDigestList::WriteBytes(wFamilyCode, undo.strDigestList); });
    }
    if (undo.bSetAside) {
        attempt([&] {
            const std::unique_ptr<platform::PlatformDirectory> pLibrary = HoldLibrary();
            const std::string strFamily = GetFamilyDirName(wFamilyCode);
            const std::string strAside = GetFamilySetAsidePath(wFamilyCode);
            DeleteTreeAt(*pLibrary, strFamily);
            if (os.RenameAt(*pLibrary, NameOf(strAside), *pLibrary, strFamily,
                            platform::RenameMode::kKeepTarget)
                    .Failed()) {
                ZQ_THROW(fn::kReplacement, err::kSetAside, strAside.c_str());
            }
            FlushHeld(*pLibrary);
        });
    }
    return bComplete;
}

void LibraryManager::PutBackMarkedRows(const ReplaceUndo& undo) {
    if (undo.strTableHeader.size() < kTableHeaderBytes) {
        ZQ_THROW(fn::kManager, err::kInconsistentLibrary, nullptr);
    }
    const auto* pHeader = reinterpret_cast<const BYTE*>(undo.strTableHeader.data());
    const std::uint64_t qwFirstRow = pHeader[8] | (pHeader[9] << 8);
    const std::uint64_t qwRowLength = pHeader[10] | (pHeader[11] << 8);
    platform::File table;
    platform::FileException error;
    if (!table.Open(GetFunctionsBasePath() + ".DBF",
                    platform::kModeReadWrite | platform::kShareExclusive, &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kManager, error.m_cause, nullptr);
    }
    // The rows the installation added go, the marks come off, the header is the one before:
    // the bytes the table had.
    ZQ_FILE_OP(fn::kManager, nullptr, table.SetLength(undo.qwTableLength));
    const char chLive = ' ';
    for (const std::uint32_t nRow : undo.rowNumbers) {
        const std::uint64_t qwAt = qwFirstRow + (nRow - 1) * qwRowLength;
        if (nRow == 0 || qwAt >= undo.qwTableLength) {
            continue;
        }
        ZQ_FILE_OP(fn::kManager, nullptr,
                   table.Seek(static_cast<std::int64_t>(qwAt), platform::File::begin));
        ZQ_FILE_OP(fn::kManager, nullptr, table.Write(&chLive, 1));
    }
    if (undo.qwTableLength > 0) {
        ZQ_FILE_OP(
            fn::kManager, nullptr,
            table.Seek(static_cast<std::int64_t>(undo.qwTableLength) - 1, platform::File::begin));
        ZQ_FILE_OP(fn::kManager, nullptr, table.Write(&undo.byTableLast, 1));
    }
    ZQ_FILE_OP(fn::kManager, nullptr, table.SeekToBegin());
    ZQ_FILE_OP(fn::kManager, nullptr,
               table.Write(undo.strTableHeader.data(),
                           static_cast<std::uint32_t>(undo.strTableHeader.size())));
    ZQ_FILE_OP(fn::kManager, nullptr, table.Flush());
    ZQ_FILE_OP(fn::kManager, nullptr, table.Close());
}

bool LibraryManager::CheckOwnInstallation(WORD wFamilyCode, OwnInstallation& own) {
    const auto itFiles = m_installedFiles.find(wFamilyCode);
    if (m_installed.count(wFamilyCode) == 0 || itFiles == m_installedFiles.end()) {
        return false;
    }
    platform::Platform& os = platform::ActivePlatform();
    // Its directory holds the files to give: a plain directory, or nothing is touched.
    const std::string strFamilyDir = GetFamilyDirPath(wFamilyCode);
    const std::uint32_t dwFamilyDir = platform::AttributesOf(strFamilyDir);
    if (dwFamilyDir == platform::kAttrInvalid || (dwFamilyDir & platform::kAttrDirectory) == 0 ||
        (dwFamilyDir & (platform::kAttrReparsePoint | platform::kAttrDevice)) != 0) {
        ZQ_THROW(fn::kReplacement, err::kOwnInstallationHeld, strFamilyDir.c_str());
    }
    own.wFamilyCode = wFamilyCode;
    // The comment file is the library's, made in the package and moved with its files.
    for (const std::string& strName : itFiles->second) {
        if (strName != kCommentFileName) {
            own.names.push_back(strName);
        }
    }
    // Refused before any change: the installed version stays, the session may be closed.
    if (!PackageRecord::Read(wFamilyCode, own.strSource, own.strDescription)) {
        ZQ_THROW(fn::kReplacement, err::kOwnInstallationHeld,
                 GetPackageRecordPath(wFamilyCode).c_str());
    }
    own.pPackage = PackageRecord::HoldSource(own.strSource);
    if (own.pPackage == nullptr) {
        ZQ_THROW(fn::kReplacement, err::kOwnInstallationHeld, own.strSource.c_str());
    }
    std::vector<std::string> names = own.names;
    names.push_back(kDescriptionFileName);
    for (const std::string& strName : names) {
        std::uint32_t dw = platform::kAttrInvalid;
        if (os.GetFileAttributesAt(*own.pPackage, strName, dw).Ok()) {
            const std::string strTaken = own.strSource + platform::kPathSeparator + strName;
            ZQ_THROW(fn::kReplacement, err::kOwnInstallationHeld, strTaken.c_str());
        }
    }
    // The library's own comment file goes with the directory: kept, for the undo.
    const std::string strComments = strFamilyDir + platform::kPathSeparator + kCommentFileName;
    if (platform::ActivePlatform().PathExists(strComments)) {
        platform::File file;
        platform::FileException error;
        if (!file.Open(strComments, platform::kModeRead | platform::kShareDenyWrite, &error)) {
            ZQ_THROW_FILE_CAUSE(fn::kReplacement, error.m_cause, strComments.c_str());
        }
        const std::uint64_t qwLength = ZQ_FILE_OP(fn::kReplacement, nullptr, file.GetLength());
        own.strComments.assign(static_cast<std::size_t>(qwLength), '\0');
        if (qwLength > 0 &&
            ZQ_FILE_OP(fn::kReplacement, nullptr,
                       file.Read(&own.strComments[0], static_cast<std::uint32_t>(qwLength))) !=
                qwLength) {
            ZQ_THROW_FILE_CAUSE(fn::kReplacement, platform::FileException::endOfFile,
                                strComments.c_str());
        }
        ZQ_FILE_OP(fn::kReplacement, nullptr, file.Close());
        own.bComments = true;
    }
    return true;
}

void LibraryManager::GiveOwnInstallationBack(OwnInstallation& own) {
    platform::Platform& os = platform::ActivePlatform();
    const std::unique_ptr<platform::PlatformDirectory> pFamily = HoldDirectory(
        GetFamilyDirPath(own.wFamilyCode), fn::kReplacement, err::kCopyTargetNotDirectory);
    for (const std::string& strName : own.names) {
        std::uint32_t dw = platform::kAttrInvalid;
        if (os.GetFileAttributesAt(*pFamily, strName, dw).Failed()) {
            continue; // not there to give
        }
        if (!MoveOneFileAt(*pFamily, strName, *own.pPackage, strName)) {
            ZQ_THROW(fn::kReplacement, err::kOwnInstallationHeld, strName.c_str());
        }
        own.given.push_back(strName);
    }
    own.bDescriptionGiven = true;
    DescriptionFile::Restore(*own.pPackage, own.strDescription);
    // Durable in the package before the directory they left goes.
    FlushHeld(*own.pPackage);
    FlushHeld(*pFamily);
}

bool LibraryManager::TakeOwnInstallationAgain(OwnInstallation& own) {
    bool bComplete = true;
    const auto attempt = [&bComplete](auto&& step) { AttemptUndoStep(bComplete, step); };
    platform::Platform& os = platform::ActivePlatform();
    const std::string strFamilyDir = GetFamilyDirPath(own.wFamilyCode);
    // First: a repair after a kill gives the files back to this package again.
    attempt([&] { PackageRecord::Write(own.wFamilyCode, own.strSource, own.strDescription); });
    std::unique_ptr<platform::PlatformDirectory> pFamily;
    attempt([&] {
        if (!os.PathExists(strFamilyDir)) {
            MakeFamilyDirectory(strFamilyDir, fn::kReplacement);
            FlushParentDirectory(strFamilyDir);
        }
        pFamily = HoldDirectory(strFamilyDir, fn::kReplacement, err::kCopyTargetNotDirectory);
    });
    if (pFamily == nullptr) {
        return false;
    }
    for (const std::string& strName : own.given) {
        attempt([&] {
            if (!MoveOneFileAt(*own.pPackage, strName, *pFamily, strName)) {
                ZQ_THROW(fn::kReplacement, err::kOwnInstallationHeld, strName.c_str());
            }
        });
    }
    if (own.bComments) {
        attempt([&] {
            const std::string strComments =
                strFamilyDir + platform::kPathSeparator + kCommentFileName;
            if (os.PathExists(strComments)) {
                return;
            }
            platform::File file;
            platform::FileException error;
            if (!file.Open(strComments,
                           platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive,
                           &error)) {
                ZQ_THROW_FILE_CAUSE(fn::kReplacement, error.m_cause, strComments.c_str());
            }
            ZQ_FILE_OP(fn::kReplacement, nullptr,
                       file.Write(own.strComments.data(),
                                  static_cast<std::uint32_t>(own.strComments.size())));
            ZQ_FILE_OP(fn::kReplacement, nullptr, file.Flush());
            ZQ_FILE_OP(fn::kReplacement, nullptr, file.Close());
        });
    }
    if (own.bDescriptionGiven) {
        attempt([&] {
            std::uint32_t dw = platform::kAttrInvalid;
            if (os.GetFileAttributesAt(*own.pPackage, kDescriptionFileName, dw).Ok()) {
                const int nCause = os.RemoveFileAt(*own.pPackage, kDescriptionFileName).Cause();
                if (nCause != platform::FileException::none) {
                    ZQ_THROW_FILE_CAUSE(fn::kReplacement, nCause, nullptr);
                }
            }
        });
    }
    attempt([&] {
        FlushHeld(*pFamily);
        FlushHeld(*own.pPackage);
    });
    return bComplete;
}

void LibraryManager::DropSetAsideDirectories() {
    const std::unique_ptr<platform::PlatformDirectory> pLibrary =
        HoldLibrary(fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory);
    const std::string strPattern = NameOf(GetFamilySetAsidePattern());
    const std::string strStem = strPattern.substr(0, strPattern.size() - 4);
    // The names alone, of the set-aside ones: nothing else of the library is looked at.
    const std::vector<std::string> names =
        ListNamesHeld(*pLibrary, strStem, fn::kDeleteDirectoryTree);
    for (const char* pszEnd : {".ZZZ", ".DEL", ".NEW"}) {
        const std::string strNames = strStem + pszEnd;
        for (const std::string& strEntry : names) {
            WORD wFamilyCode = 0;
            const std::string strName = strEntry.substr(0, strEntry.size() - 4) + ".ZZZ";
            if (platform::MatchesFilePattern(strEntry, strNames) &&
                ParseFamilySetAsideName(strName, &wFamilyCode)) {
                DeleteTreeAt(*pLibrary, strEntry);
                FlushHeld(*pLibrary);
            }
        }
    }
}

bool LibraryManager::ReadTableEnds(const std::string& strTable, InstallUndo& undo) {
    if (!platform::ActivePlatform().PathExists(strTable)) {
        return false;
    }
    platform::File table;
    platform::FileException error;
    if (!table.Open(strTable, platform::kModeRead | platform::kShareDenyWrite, &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kManager, error.m_cause, nullptr);
    }
    undo.qwTableLength = ZQ_FILE_OP(fn::kManager, nullptr, table.GetLength());
    undo.strTableHeader.assign(kTableHeaderBytes, '\0');
    const std::uint32_t nRead =
        ZQ_FILE_OP(fn::kManager, nullptr, table.Read(&undo.strTableHeader[0], kTableHeaderBytes));
    undo.strTableHeader.resize(nRead);
    if (undo.qwTableLength > 0) {
        ZQ_FILE_OP(
            fn::kManager, nullptr,
            table.Seek(static_cast<std::int64_t>(undo.qwTableLength) - 1, platform::File::begin));
        ZQ_FILE_OP(fn::kManager, nullptr, table.Read(&undo.byTableLast, 1));
    }
    ZQ_FILE_OP(fn::kManager, nullptr, table.Close());
    return true;
}

bool LibraryManager::UndoInstall(InstallUndo& undo) {
    // The failure already raised is the one the caller gets; what goes wrong while undoing is
    // logged, and the next step is still tried.
    bool bComplete = true;
    const auto attempt = [&bComplete](auto&& step) { AttemptUndoStep(bComplete, step); };
    platform::Platform& os = platform::ActivePlatform();
    if (undo.bDigestList) {
        attempt([&] { FamilyDigestList::Remove(undo.wFamilyCode); });
    }
    if (undo.bMoving) {
        // Only what this installation moved in goes back, by name, between the directories
        // held since the check: never into what the package's path names by now.
        if (undo.pFamily == nullptr && !undo.moved.empty()) {
            attempt([&] {
                undo.pFamily = HoldDirectory(undo.strFamilyDir, fn::kCopyDirectoryFiles,
                                             err::kCopyTargetNotDirectory);
            });
        }
        for (const std::string& strName : undo.moved) {
            if (undo.pFamily == nullptr) {
                break;
            }
            attempt([&] {
                // The original is still there when the failure came before its removal.
                if (!MoveOneFileAt(*undo.pFamily, strName, *undo.pPackage, strName)) {
                    os.SetFileAttributesAt(*undo.pFamily, strName, platform::kAttrNormal);
                    const int nCause = os.RemoveFileAt(*undo.pFamily, strName).Cause();
                    if (nCause != platform::FileException::none) {
                        ZQ_THROW_FILE_CAUSE(fn::kManager, nCause, nullptr);
                    }
                }
            });
        }
        // Released before the directory may go: a held directory cannot be removed everywhere.
        undo.pFamily.reset();
        if (!undo.bFamilyDirExisted) {
            attempt([&] {
                DeleteDirectoryTree(undo.strFamilyDir);
                FlushParentDirectory(undo.strFamilyDir);
            });
        }
    }
    if (undo.bAside) {
        attempt([&] { StrayFiles::PutBack(undo.wFamilyCode); });
    }
    undo.pFamily.reset();
    if (undo.bComment) {
        attempt([&] {
            std::uint32_t dw = platform::kAttrInvalid;
            if (os.GetFileAttributesAt(*undo.pPackage, kCommentFileName, dw).Ok()) {
                const int nCause = os.RemoveFileAt(*undo.pPackage, kCommentFileName).Cause();
                if (nCause != platform::FileException::none) {
                    ZQ_THROW_FILE_CAUSE(fn::kManager, nCause, nullptr);
                }
            }
        });
    }
    if (undo.bRows) {
        m_pFunctionsDB->Release();
        attempt([&] {
            std::string strBase = GetFunctionsBasePath();
            if (!undo.bTableExisted) {
                for (const char* pszExtension : {".DBF", ".NAM", ".FCO", ".IDT", ".ADR"}) {
                    if (platform::ActivePlatform().PathExists(strBase + pszExtension)) {
                        platform::File::Remove(strBase + pszExtension);
                    }
                }
                return;
            }
            // The rows were appended: the table gets its header, its last byte and its length
            // back, which gives it the very bytes it had.
            platform::File table;
            platform::FileException error;
            if (!table.Open(strBase + ".DBF", platform::kModeReadWrite | platform::kShareExclusive,
                            &error)) {
                throw error;
            }
            table.SetLength(undo.qwTableLength);
            table.Seek(static_cast<std::int64_t>(undo.qwTableLength) - 1, platform::File::begin);
            table.Write(&undo.byTableLast, 1);
            table.SeekToBegin();
            table.Write(undo.strTableHeader.data(),
                        static_cast<std::uint32_t>(undo.strTableHeader.size()));
            table.Flush();
            table.Close();
        });
        // The index files now hold more rows than the table: the opening rebuilds them, here
        // or at the next opening should this fail too.
        if (undo.bReindex) {
            attempt([&] {
                WithDatabase(*m_pFunctionsDB, [&] {
                    m_pFunctionsDB->Open(TRUE);
                    m_pFunctionsDB->Close(TRUE);
                });
            });
        }
    }
    if (undo.bCatalogued) {
        // From what the file holds: a record written whose flush failed is in the file though
        // the table let it go.
        attempt([&] {
            const std::string strCatalog = GetCatalogPath();
            if (undo.bCatalogExisted) {
                m_pFamiliesTable->ForgetFamily(undo.wFamilyCode);
            } else {
                DWORD dwNumber = 0;
                BYTE bySubNumber = 0;
                m_pFamiliesTable->RemoveFamily(undo.wFamilyCode, &dwNumber, &bySubNumber);
                if (platform::ActivePlatform().PathExists(strCatalog)) {
                    platform::File::Remove(strCatalog);
                }
            }
        });
    }
    if (undo.bConsumed) {
        attempt([&] { DescriptionFile::Restore(*undo.pPackage, undo.strDescription); });
    }
    if (undo.bRecorded) {
        attempt([&] { PackageRecord::Remove(undo.wFamilyCode); });
    }
    return bComplete;
}

void LibraryManager::RemoveOneFamily(WORD wFamilyCode, BYTE bySessionKind,
                                     BOOL* pbFirstChangePending) {
    CheckRemovalCanFinish();
    BeginChange(pbFirstChangePending, bySessionKind, wFamilyCode, 255,
                {{SessionJournal::kRecordRemove, wFamilyCode}});
    WithDatabase(*m_pFunctionsDB, [&] {
        m_pFunctionsDB->Open(TRUE);
        DeleteFamily(wFamilyCode);
        m_pFunctionsDB->Close(TRUE);
    });
    m_removalsBegun.erase(wFamilyCode);
}

WORD LibraryManager::RemoveFamiliesOfKind(BYTE byFamilyKind, BYTE bySessionKind,
                                          BOOL* pbFirstChangePending) {
    FamilyItemList families;
    const WORD wRefused = FamiliesOfKindToChange(byFamilyKind, families);
    if (wRefused != 0 || families.empty()) {
        return wRefused;
    }
    // Every family of the kind is announced, in order, before the first is touched.
    std::vector<SessionJournal::Change> changes;
    for (const auto& pItem : families) {
        changes.push_back({SessionJournal::kRecordRemove, pItem->wFamilyCode});
    }
    BeginChange(pbFirstChangePending, bySessionKind, 0, byFamilyKind, changes);
    WithDatabase(*m_pFunctionsDB, [&] {
        m_pFunctionsDB->Open(TRUE);
        std::vector<WORD> codes;
        for (const SessionJournal::Change& change : changes) {
            codes.push_back(change.wFamilyCode);
        }
        families.clear();
        DeleteFamilies(codes);
        m_pFunctionsDB->Close(TRUE);
    });
    for (const SessionJournal::Change& change : changes) {
        m_removalsBegun.erase(change.wFamilyCode);
    }
    return 0;
}

void LibraryManager::DeleteFamilies(const std::vector<WORD>& familyCodes) {
    // Family by family the directory goes and the rows are marked deleted, in the order given;
    // the rows leave the table in one pack, the records the catalog in one pass.
    // The library is held once for all of them; outside a session its entries are flushed
    // once, after the last directory went, before the rows and records go.
    std::unique_ptr<platform::PlatformDirectory> pLibrary;
    if (!familyCodes.empty()) {
        pLibrary = HoldLibrary(fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory);
    }
    for (const WORD wFamilyCode : familyCodes) {
        DeleteFamilyDirectory(wFamilyCode, *pLibrary, false);
        m_pFunctionsDB->DeleteFamilyFunctions(wFamilyCode);
    }
    if (pLibrary != nullptr && !m_bFlushesDeferred) {
        FlushHeld(*pLibrary);
    }
    m_pFunctionsDB->PackFunctions();
    m_pFamiliesTable->RemoveFamilies(familyCodes);
}

void LibraryManager::DeleteFamily(WORD wFamilyCode, BOOL bPack) {
    DeleteFamilyDirectory(wFamilyCode);
    if (bPack == TRUE) {
        m_pFunctionsDB->RemoveFamilyFunctions(wFamilyCode);
    } else {
        m_pFunctionsDB->DeleteFamilyFunctions(wFamilyCode);
    }
    DWORD dwNumber = 0;
    BYTE bySubNumber = 0;
    m_pFamiliesTable->RemoveFamily(wFamilyCode, &dwNumber, &bySubNumber);
}

void LibraryManager::DeleteFamilyDirectory(WORD wFamilyCode) {
    const std::unique_ptr<platform::PlatformDirectory> pLibrary =
        HoldLibrary(fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory);
    DeleteFamilyDirectory(wFamilyCode, *pLibrary, true);
}

void LibraryManager::DeleteFamilyDirectory(WORD wFamilyCode, platform::PlatformDirectory& library,
                                           bool bFlush) {
    m_written.bStores = true;
    // From its first change on, a removal that fails is finished by the session's close.
    m_removalsBegun.insert(wFamilyCode);
    // The tree whole, its comment file with it; a directory that is a link goes as an entry,
    // and nothing behind it is touched.
    DeleteTreeAt(library, GetFamilyDirName(wFamilyCode));
    // In a session the journal names the family, and the repair removes it again.
    if (bFlush && !m_bFlushesDeferred) {
        FlushHeld(library);
    }
    // The digest list goes with the directory whose files it lists.
    FamilyDigestList::Remove(wFamilyCode);
}

void LibraryManager::RemoveOrphanFamilyDirs() {
    std::string strPattern;
    std::string strDirectory;
    GetFamilyDirPattern(strPattern, strDirectory);
    // The library held once: each orphan goes by its name in it, its tree by handle.
    std::unique_ptr<platform::PlatformDirectory> pLibrary;
    if (OpenReachedDirectory(strDirectory, pLibrary).Failed()) {
        ZQ_THROW(fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory, strDirectory.c_str());
    }
    const std::string strNames = strPattern.substr(strDirectory.size());
    for (const platform::FindEntry& entry : ListHeld(*pLibrary, fn::kDeleteDirectoryTree)) {
        if (entry.dwAttributes != platform::kAttrDirectory ||
            !platform::MatchesFilePattern(entry.strName, strNames)) {
            continue; // a plain directory only: any further attribute keeps it
        }
        WORD wFamilyCode = 0;
        if (!ParseFamilyDirName(entry.strName, &wFamilyCode) ||
            !m_pFamiliesTable->Exists(wFamilyCode)) {
            DeleteTreeAt(*pLibrary, entry.strName);
            FlushHeld(*pLibrary);
        }
    }
}

void LibraryManager::RefreshManifest() {
    std::list<WORD> familyCodes;
    m_pFamiliesTable->ListFamilyCodes(familyCodes);
    m_pConfigManager->WriteManifest(familyCodes);
}

void LibraryManager::SaveBeforeFirstChange(BYTE bySessionKind, WORD wFamilyCode, BYTE byFamilyKind,
                                           const std::vector<SessionJournal::Change>& firstChange) {
    StatusFile status;
    // A library without catalog and table was empty at the first change (a configuration
    // directory alone holds no family), and empty is what a recovery must bring back, whatever
    // the session's kind. The recovery of an installation session accepts that neither was
    // saved; those of the other kinds need both saved copies and would refuse the library for
    // good. So the session is recorded as an installation of its first family.
    std::string strCatalog;
    std::string strTable;
    std::string strConfig;
    strCatalog = GetCatalogPath();
    strTable = GetFunctionsBasePath();
    strTable += ".DBF";
    strConfig = GetConfigDirPath();
    BYTE bySaves = 0;
    bySaves |=
        platform::ActivePlatform().PathExists(strCatalog) ? SessionJournal::kSavedCatalog : 0;
    bySaves |= platform::ActivePlatform().PathExists(strTable) ? SessionJournal::kSavedTable : 0;
    bySaves |= platform::ActivePlatform().PathExists(strConfig) ? SessionJournal::kSavedConfig : 0;
    const bool bNothingToSave =
        (bySaves & (SessionJournal::kSavedCatalog | SessionJournal::kSavedTable)) == 0;
    SaveCatalogAndFunctions();
    SaveConfigDirectory();
    BYTE byRecordedKind = bySessionKind;
    DWORD dwSubject = wFamilyCode;
    switch (bySessionKind) {
    case 1:
    case 2:
    case 4:
        byRecordedKind = bNothingToSave ? 1 : bySessionKind;
        break;
    case 3:
    case 5:
        if (byFamilyKind > kMaxFamilyKind) {
            ZQ_THROW(fn::kManager, err::kUnsavableSession, nullptr);
        }
        byRecordedKind = bNothingToSave ? 1 : bySessionKind;
        dwSubject = bNothingToSave ? wFamilyCode : byFamilyKind;
        break;
    default:
        ZQ_THROW(fn::kManager, err::kUnsavableSession, nullptr);
    }
    // The journal before the status file: a session that the status file records always has
    // the journal of what it began.
    SessionJournal journal;
    journal.Begin(byRecordedKind, dwSubject, bySaves, firstChange);
    if (byRecordedKind == 3 || byRecordedKind == 5) {
        status.RecordKindSession(byRecordedKind, static_cast<BYTE>(dwSubject));
    } else {
        status.RecordFamilySession(byRecordedKind, static_cast<WORD>(dwSubject));
    }
}

void LibraryManager::BeginChange(BOOL* pbFirstChangePending, BYTE bySessionKind, WORD wFamilyCode,
                                 BYTE byFamilyKind,
                                 const std::vector<SessionJournal::Change>& changes) {
    RefuseIfRepairNeeded();
    if (*pbFirstChangePending == TRUE) {
        SaveBeforeFirstChange(bySessionKind, wFamilyCode, byFamilyKind, changes);
        *pbFirstChangePending = FALSE;
        m_bJournalOpen = true;
        // The saves restore the catalog, the table and its index files after any interruption
        // until the status file is cleared: they are flushed once, before that.
        DeferFlushes(true);
    } else if (m_bJournalOpen) {
        SessionJournal().Append(changes);
    }
    m_written.bStores = true;
    for (const SessionJournal::Change& change : changes) {
        if (change.byType == SessionJournal::kRecordInstall) {
            m_written.families.insert(change.wFamilyCode);
        }
    }
}

void LibraryManager::CheckRemovalCanFinish() {
    // In the order a removal writes them: the database opens first, the catalog loses the
    // family's record last.
    std::optional<LibraryFileProblem> problem = LibraryFilesCheck::FunctionsFiles();
    if (!problem) {
        problem = LibraryFilesCheck::Catalog();
    }
    if (problem) {
        ZQ_THROW(problem->nFunction, problem->nType,
                 problem->strComment.empty() ? nullptr : problem->strComment.c_str());
    }
}

void LibraryManager::FinishRemovalsBegun() {
    if (m_removalsBegun.empty()) {
        return;
    }
    // The failed removal may have left an index file half renumbered, with a header that still
    // matches: a later reader would find it damaged and build it again after the manifest had
    // listed it. They are built again from the table here, before the manifest is written.
    RemoveIndexFiles();
    const std::vector<WORD> codes(m_removalsBegun.begin(), m_removalsBegun.end());
    CompleteRemovals(codes);
    m_removalsBegun.clear();
}

void LibraryManager::TakeFreshView() {
    m_pFamiliesTable->ReloadIfChanged();
}

BOOL LibraryManager::IsCatalogued(WORD wFamilyCode) {
    return m_pFamiliesTable->Exists(wFamilyCode);
}

void LibraryManager::CompleteRemovals(const std::vector<WORD>& familyCodes) {
    if (familyCodes.empty()) {
        return;
    }
    WithDatabase(*m_pFunctionsDB, [&] {
        m_pFunctionsDB->Open(TRUE);
        DeleteFamilies(familyCodes);
        m_pFunctionsDB->Close(TRUE);
    });
}

void LibraryManager::DeferFlushes(bool bDeferred) {
    m_bFlushesDeferred = bDeferred;
    m_pFamiliesTable->DeferFlushes(bDeferred);
    m_pFunctionsDB->DeferFlushes(bDeferred);
}

void LibraryManager::FlushStores() {
    const std::string strCatalog = GetCatalogPath();
    const std::string strTable = GetFunctionsBasePath();
    FlushFiles({strCatalog, strTable + ".DBF", strTable + ".NAM", strTable + ".FCO",
                strTable + ".IDT", strTable + ".ADR"});
    // The digest lists that the installations left to the close, and their directory entries.
    if (!m_digestListsWritten.empty()) {
        std::vector<std::string> lists;
        for (const WORD wFamilyCode : m_digestListsWritten) {
            lists.push_back(GetFamilyDigestListPath(wFamilyCode));
        }
        FlushFiles(lists);
        FlushParentDirectory(lists.front());
        m_digestListsWritten.clear();
    }
    // New index files, removed family directories.
    FlushParentDirectory(strTable);
    DeferFlushes(false);
}

void LibraryManager::RebuildIndexes() {
    std::string strTable = GetFunctionsBasePath();
    if (!platform::ActivePlatform().PathExists(strTable + ".DBF")) {
        return;
    }
    WithDatabase(*m_pFunctionsDB, [&] {
        m_pFunctionsDB->Open(FALSE);
        m_pFunctionsDB->Close(FALSE);
    });
    // The manifest lists them next and the repair then clears the status file: the files it
    // lists must be those that stay.
    FlushFiles({strTable + ".NAM", strTable + ".FCO", strTable + ".IDT", strTable + ".ADR"});
    FlushParentDirectory(strTable);
}

void LibraryManager::RefuseIfRepairNeeded() const {
    if (m_bRepairNeeded) {
        ZQ_THROW(fn::kManager, err::kSessionNeedsRepair, nullptr);
    }
}

void LibraryManager::CloseSession() {
    // A failed call left a file that it could not put back: nothing is kept on top of it. The
    // status file goes on recording the session, and the next opening repairs it from the
    // saves.
    RefuseIfRepairNeeded();
    StatusFile status;
    // A removal that failed half-way is finished before the manifest lists the library.
    FinishRemovalsBegun();
    // A journal that this handle did not open is another handle's changes, which it cannot
    // name: every file is read then.
    const bool bChanged = platform::ActivePlatform().PathExists(GetJournalPath());
    if (m_bJournalOpen || !bChanged) {
        std::list<WORD> familyCodes;
        m_pFamiliesTable->ListFamilyCodes(familyCodes);
        m_pConfigManager->WriteManifest(familyCodes, m_written);
    } else {
        RefreshManifest();
    }
    m_written = ManifestWriter::Written();
    // Whichever handle made the changes.
    if (m_bFlushesDeferred || bChanged) {
        FlushStores();
    }
    status.ClearSession();
    m_bJournalOpen = false;
    m_removalsBegun.clear();
    // The session is closed and kept once the status file says so. What is left to delete is
    // a leftover that nothing reads and the next first change replaces: its failure is in the
    // error log, and the close stands, so that the host is not told that a kept session was
    // not kept. After the clearing: a journal never outlives a recorded session's files; what
    // could undo the kept installations goes last (a record left names a session that the
    // status file no longer records).
    try {
        SessionJournal().Remove();
        DropCatalogAndFunctionsSaves();
        DropConfigDirectorySave();
        for (const WORD wFamilyCode : m_installed) {
            PackageRecord::Remove(wFamilyCode);
            StrayFiles::Drop(wFamilyCode);
        }
    } catch (const InstallException&) {
    }
    m_installed.clear();
    m_installedFiles.clear();
    // The old directories of replaced families are needed until the status is clear.
    DropSetAsideDirectories();
    m_setAside.clear();
}

} // namespace zq
