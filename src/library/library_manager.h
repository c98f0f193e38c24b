// The library manager: the object whose address the host holds as its handle.
#pragma once

#include "library/family_item.h"
#include "platform/object.h"
#include "platform/types.h"

#include <cstdint>
#include <memory>
#include <string>

class CSZQFamiliesTable;
class CSZQFunctionsDataBase;
class CSZQBibZQConfigManager;

class CSZQSdkGstZQ : public CObject {
public:
    // Loads the catalog; failures are raised.
    CSZQSdkGstZQ();
    ~CSZQSdkGstZQ() override;
    CSZQSdkGstZQ(const CSZQSdkGstZQ&) = delete;
    CSZQSdkGstZQ& operator=(const CSZQSdkGstZQ&) = delete;
    ZQ_DECLARE_RUNTIME_CLASS(CSZQSdkGstZQ)

    // Enumeration and homonym test.
    WORD GetFirstFamilyOfKind(BYTE byFamilyKind, DWORD* pdwEnd, SZQFamilyItem* pItem);
    WORD GetNextFamily(DWORD* pdwEnd, SZQFamilyItem* pItem);
    WORD TestHomonym(const char* pszName, BOOL* pbResult);
    void ClearEnumeration();

    // Changing operations.
    WORD InstallFamily(const char* pszSourceDir, BYTE bySessionKind, BOOL* pbFirstChangePending);
    void RemoveOneFamily(WORD wFamilyCode, BYTE bySessionKind, BOOL* pbFirstChangePending);
    WORD RemoveFamiliesOfKind(BYTE byFamilyKind, BYTE bySessionKind, BOOL* pbFirstChangePending);
    void RemoveOrphanFamilyDirs();
    // Completes the removal of every catalogued family whose directory or comment file is gone:
    // after a restore, these are the families an interrupted session had begun to remove.
    void RemoveFamiliesWithoutFiles();
    void RefreshManifest();
    // Directory, functions, catalog record. Without bPack the functions are only marked
    // deleted, for the caller to pack once after a run of removals.
    void DeleteFamily(WORD wFamilyCode, BOOL bPack = TRUE);
    void SaveBeforeFirstChange(BYTE bySessionKind, WORD wFamilyCode, BYTE byFamilyKind);
    // Manifest, cleared status, dropped saves: the close of a modification session.
    void CloseSession();

private:
    // What an installation has changed so far, for undoing it when a later step fails.
    struct SInstallUndo {
        WORD wFamilyCode = 0;
        std::string strSourceDir;
        std::string strDescriptionPath;
        std::string strDescription;
        std::string strFamilyDir;
        bool bCatalogExisted = false;
        bool bTableExisted = false;
        bool bFamilyDirExisted = false;
        bool bCatalogued = false;
        bool bConsumed = false;
        bool bRows = false;
        bool bComment = false;
        bool bMoving = false;
        // The functions table's header, length and last byte before its rows were added.
        std::string strTableHeader;
        std::uint64_t qwTableLength = 0;
        BYTE byTableLast = 0;
    };
    // Reads what UndoInstall needs to give the table back its bytes; false: there is no table.
    static bool ReadTableEnds(const std::string& strTable, SInstallUndo& undo);
    // Puts the library and the package back as they were before the installation; false when
    // a step of it failed.
    bool UndoInstall(const SInstallUndo& undo);

    std::unique_ptr<CSZQFamiliesTable> m_pFamiliesTable;
    std::unique_ptr<CSZQFunctionsDataBase> m_pFunctionsDB;
    std::unique_ptr<CSZQBibZQConfigManager> m_pConfigManager;
    // The running enumeration: a snapshot, and the item last handed out.
    SZQFamilyItemList m_listEnum;
    SZQFamilyItemList::iterator m_itEnum = m_listEnum.end();
    int m_nEnumPos = 0;
};
