/* A program that a user builds against an installed zqinstal: it goes through the ten functions
   on the library that RQ4SYS.INI names, and fails on the first answer that is not the expected
   one. Arguments: the motor control package and the PID regulation package (both consumed). */
#include <zqinstal.h>

#include <stdio.h>
#include <string.h>

/* Mismatches are counted rather than ending the run, so one run reports them all; main turns any
   count above zero into exit code 1. */
static int g_nFailures = 0;

static void Expect(const char* pszWhat, unsigned uGot, unsigned uWanted) {
    printf("%s: %u\n", pszWhat, uGot);
    if (uGot != uWanted) {
        fprintf(stderr, "consumer: %s answered %u, expected %u\n", pszWhat, uGot, uWanted);
        ++g_nFailures;
    }
}

/* The families of one kind, joined as "CODE NAME MAJOR.MINOR;", into szOut. */
static uint16_t ListKind(LZQ_HANDLE hLibrary, uint8_t byKind, char* szOut, size_t nOut) {
    uint32_t dwEnd = 0;
    char szName[LZQ_FAMILY_NAME_SIZE];
    uint16_t wFamily = 0, wCode;
    uint8_t byMajor = 0, byMinor = 0;
    /* A kind without families must give "", and the strlen in the loop needs a terminated string
       from the first pass on. */
    szOut[0] = '\0';
    /* Two things end the loop: a code other than LZQ_OK, or dwEnd set by a call that succeeded.
       dwEnd is tested before the body, so what the ending call left in szName is not added. */
    for (wCode = LZQGetFirstFamilyOfSpecifiedKind(hLibrary, byKind, &dwEnd, szName, &wFamily,
                                                  &byMajor, &byMinor);
         wCode == LZQ_OK && dwEnd == 0;
         wCode = LZQGetNextFamilyInCurrentKind(hLibrary, &dwEnd, szName, &wFamily, &byMajor,
                                               &byMinor)) {
        /* Each entry is written over the terminator of the text so far: family 0x0101, version
           2.1, adds "0101 MOTOR CONTROL 2.1;". snprintf cuts a list that outgrows szOut, keeping
           it terminated. */
        size_t nUsed = strlen(szOut);
        snprintf(szOut + nUsed, nOut - nUsed, "%04X %s %u.%u;", (unsigned)wFamily, szName,
                 (unsigned)byMajor, (unsigned)byMinor);
    }
    /* LZQ_OK here means the end was reached; after an error szOut still holds the families listed
       before it. */
    return wCode;
}

static void ExpectKind(LZQ_HANDLE hLibrary, uint8_t byKind, const char* pszWanted) {
    char szList[256];
    /* ListKind fills szList while the arguments are evaluated, so the list is ready for the
       comparison below. A wrong code and a wrong list count as two failures. */
    Expect("enumerate", ListKind(hLibrary, byKind, szList, sizeof szList), LZQ_OK);
    printf("kind %u: %s\n", (unsigned)byKind, szList);
    if (strcmp(szList, pszWanted) != 0) {
        fprintf(stderr, "consumer: kind %u lists \"%s\", expected \"%s\"\n", (unsigned)byKind,
                szList, pszWanted);
        ++g_nFailures;
    }
}

static void ExpectHomonym(LZQ_HANDLE hLibrary, const char* pszName, int32_t bWanted) {
    /* Neither 0 nor 1, so a call that leaves it unwritten fails the second check. */
    int32_t bTaken = -1;
    Expect("homonym", LZQExistHomonymInBiblio(hLibrary, pszName, &bTaken), LZQ_OK);
    Expect(pszName, (unsigned)bTaken, (unsigned)bWanted);
}

int main(int argc, char** argv) {
    LZQ_HANDLE hLibrary = NULL;
    if (argc != 3) {
        fprintf(stderr, "usage: consumer MOTOR_CONTROL_PACKAGE PID_REGULATION_PACKAGE\n");
        return 2;
    }
    Expect("init", LZQInitInstallZQ(&hLibrary), LZQ_OK);
    /* Every later call needs the handle, so this failure ends the run at once. */
    if (hLibrary == NULL) {
        fprintf(stderr, "consumer: no handle\n");
        return 1;
    }
    /* The library must start without this name, or the 1 expected after the installs would prove
       nothing. */
    ExpectHomonym(hLibrary, "MOTOR_START", 0);

    Expect("open install session", LZQOpenBiblioModifSession(hLibrary, LZQ_SESSION_INSTALL),
           LZQ_OK);
    Expect("install motor control", LZQInstallFamilyInBiblio(hLibrary, argv[1]), LZQ_OK);
    Expect("install PID regulation", LZQInstallFamilyInBiblio(hLibrary, argv[2]), LZQ_OK);
    Expect("close session", LZQCloseBiblioModifSession(hLibrary), LZQ_OK);
    ExpectHomonym(hLibrary, "MOTOR_START", 1);
    ExpectKind(hLibrary, 0, "0101 MOTOR CONTROL 2.1;");
    ExpectKind(hLibrary, 1, "0205 PID REGULATION 3.0;");

    Expect("open remove session", LZQOpenBiblioModifSession(hLibrary, LZQ_SESSION_REMOVE_FAMILIES),
           LZQ_OK);
    Expect("remove 0x0101", LZQRemoveFamily(hLibrary, 0x0101), LZQ_OK);
    Expect("close session", LZQCloseBiblioModifSession(hLibrary), LZQ_OK);
    Expect("open remove kind session", LZQOpenBiblioModifSession(hLibrary, LZQ_SESSION_REMOVE_KIND),
           LZQ_OK);
    Expect("remove kind 1", LZQRemoveFamiliesOfSpecifiedKind(hLibrary, 1), LZQ_OK);
    Expect("close session", LZQCloseBiblioModifSession(hLibrary), LZQ_OK);
    /* Kind 0 held only family 0x0101, removed by its number; kind 1 was emptied as a whole. */
    ExpectKind(hLibrary, 0, "");
    ExpectKind(hLibrary, 1, "");
    ExpectHomonym(hLibrary, "MOTOR_START", 0);

    Expect("close", LZQCloseInstallZQ(hLibrary), LZQ_OK);
    if (g_nFailures != 0) {
        return 1;
    }
    printf("consumer: every answer as expected\n");
    return 0;
}
