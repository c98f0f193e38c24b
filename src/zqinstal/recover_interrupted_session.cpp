#include "zqinstal/recover_interrupted_session.h"

#include "library/file_services.h"
#include "library/library_manager.h"
#include "library/library_names.h"
#include "library/library_saves.h"
#include "library/status_file.h"

#include <string>

namespace {

// The saved state comes back, then the removal that the session had begun is made again
// through a manager of its own that never saves.
void CompleteRemoval(BYTE bySessionKind, DWORD dwSubject) {
    RestoreCatalogAndFunctions(0);
    RestoreConfigDirectory(0);
    CSZQSdkGstZQ manager;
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
    // Later removals of the same session had deleted these families' files already; the
    // restored catalog must not go on listing them.
    manager.RemoveFamiliesWithoutFiles();
    manager.RefreshManifest();
}

} // namespace

void RecoverInterruptedSession(BYTE bySessionKind, DWORD dwSubject) {
    if (bySessionKind < 1 || bySessionKind > 5) {
        return;
    }
    CSZQBiblioStatusFile status;
    if (bySessionKind == 1) {
        std::string strFamilyDir;
        GetFamilyDirPath(static_cast<WORD>(dwSubject & 0xFFFF), strFamilyDir);
        DeleteDirectoryTree(strFamilyDir);
        RestoreCatalogAndFunctions(1);
        RestoreConfigDirectory(1);
    } else {
        CompleteRemoval(bySessionKind, dwSubject);
    }
    status.ClearSession();
    DropCatalogAndFunctionsSaves();
    DropConfigDirectorySave();
}
