/* A host program: tests a function name, installs one family package, lists the families of
   kind 0. Build: cc host_example.c -Iinclude -Lbuild/release -lzqinstal */
#include "zqinstal.h"

#include <stdio.h>

int main(int argc, char** argv) {
    LZQ_HANDLE hLibrary = NULL;
    int32_t bTaken = 0;
    uint32_t dwEnd = 0;
    char szName[LZQ_FAMILY_NAME_SIZE];
    uint16_t wFamily = 0, wCode, wInstall;
    uint8_t byMajor = 0, byMinor = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: host_example PACKAGE_DIR FUNCTION_NAME\n");
        return 2;
    }
    /* Finds the library through RQ4SYS.INI; repairs a session that a crash left open. */
    wCode = LZQInitInstallZQ(&hLibrary);
    if (wCode != LZQ_OK) {
        fprintf(stderr, "cannot open the library: code %u\n", (unsigned)wCode);
        return 1;
    }

    wCode = LZQExistHomonymInBiblio(hLibrary, argv[2], &bTaken);
    if (wCode == LZQ_OK) {
        printf("%s is %s\n", argv[2], bTaken ? "taken" : "free");
    }

    /* One modification session. Closing it keeps what was done and writes the manifest. */
    wInstall = LZQOpenBiblioModifSession(hLibrary, LZQ_SESSION_INSTALL);
    if (wInstall == LZQ_OK) {
        wInstall = LZQInstallFamilyInBiblio(hLibrary, argv[1]); /* consumes the package */
        wCode = LZQCloseBiblioModifSession(hLibrary);
        if (wCode != LZQ_OK) {
            fprintf(stderr, "cannot close the session: code %u\n", (unsigned)wCode);
        }
    }
    printf("install: code %u\n", (unsigned)wInstall);

    /* The families of kind 0, in name order; dwEnd is 1 after the last. */
    for (wCode = LZQGetFirstFamilyOfSpecifiedKind(hLibrary, 0, &dwEnd, szName, &wFamily, &byMajor,
                                                  &byMinor);
         wCode == LZQ_OK && dwEnd == 0;
         wCode = LZQGetNextFamilyInCurrentKind(hLibrary, &dwEnd, szName, &wFamily, &byMajor,
                                               &byMinor)) {
        printf("FAM_%04X %s %u.%u\n", (unsigned)wFamily, szName, (unsigned)byMajor,
               (unsigned)byMinor);
    }

    LZQCloseInstallZQ(hLibrary); /* no session is open: answers LZQ_OK */
    return wInstall == LZQ_OK ? 0 : 1;
}
