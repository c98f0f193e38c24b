/* zqinstal: install and remove families of function blocks in a host's function library. */
#ifndef ZQINSTAL_H
#define ZQINSTAL_H

#include <stdint.h>

#ifdef _WIN32
#define LZQ_API __stdcall
#else
#define LZQ_API
#endif

#if defined(ZQINSTAL_BUILDING) && !defined(_WIN32)
#define LZQ_EXPORT __attribute__((visibility("default")))
#else
#define LZQ_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The address of the library manager; opaque to the host. */
typedef void* LZQ_HANDLE;

/* Every function answers one of these 16-bit codes. */
enum {
    LZQ_OK = 0,
    LZQ_ERR_NO_LIBRARY_PATH = 1,
    LZQ_ERR_LIBRARY_NOT_FOUND = 2,
    LZQ_ERR_STATUS_VERSION = 3,
    LZQ_ERR_INCONSISTENT_LIBRARY = 4,
    LZQ_ERR_SESSION_OPEN = 5,
    LZQ_ERR_NO_SESSION = 6,
    LZQ_ERR_WRONG_SESSION_KIND = 7,
    LZQ_ERR_SESSION_STILL_OPEN = 8,
    LZQ_ERR_DISK_FULL = 9,
    LZQ_ERR_DIRECTORY_FULL = 10,
    LZQ_ERR_NO_MEMORY = 11,
    LZQ_ERR_FAMILY_INSTALLED = 12,
    LZQ_ERR_FAILURE = 0x8000,
    LZQ_ERR_INVALID_REQUEST = 0xFFFF
};

/* Modification session kinds. */
enum {
    LZQ_SESSION_NONE = 0,
    LZQ_SESSION_INSTALL = 1,
    LZQ_SESSION_REMOVE_FAMILIES = 2,
    LZQ_SESSION_REMOVE_KIND = 3,
    LZQ_SESSION_INSTALL_AND_REMOVE_FAMILIES = 4,
    LZQ_SESSION_INSTALL_AND_REMOVE_KIND = 5
};

/* A family name buffer must hold at least this many bytes. */
#define LZQ_FAMILY_NAME_SIZE 25

LZQ_EXPORT uint16_t LZQ_API LZQInitInstallZQ(LZQ_HANDLE* phLibrary);
LZQ_EXPORT uint16_t LZQ_API LZQCloseInstallZQ(LZQ_HANDLE hLibrary);
LZQ_EXPORT uint16_t LZQ_API LZQGetFirstFamilyOfSpecifiedKind(LZQ_HANDLE hLibrary, uint8_t byKind,
                                                             uint32_t* pdwEnd, char* szName,
                                                             uint16_t* pwFamilyCode,
                                                             uint8_t* pbyMajor, uint8_t* pbyMinor);
LZQ_EXPORT uint16_t LZQ_API LZQGetNextFamilyInCurrentKind(LZQ_HANDLE hLibrary, uint32_t* pdwEnd,
                                                          char* szName, uint16_t* pwFamilyCode,
                                                          uint8_t* pbyMajor, uint8_t* pbyMinor);
LZQ_EXPORT uint16_t LZQ_API LZQInstallFamilyInBiblio(LZQ_HANDLE hLibrary, const char* szSourceDir);
LZQ_EXPORT uint16_t LZQ_API LZQRemoveFamily(LZQ_HANDLE hLibrary, uint16_t wFamilyCode);
/* Beyond the ten: in a session of kind 4 or 5, installs the package, replacing the installed
   family of its code, if any, in one change: an interruption leaves the family at its old
   version or at the new one, never without it. */
LZQ_EXPORT uint16_t LZQ_API LZQReplaceFamilyInBiblio(LZQ_HANDLE hLibrary, const char* szSourceDir);
LZQ_EXPORT uint16_t LZQ_API LZQRemoveFamiliesOfSpecifiedKind(LZQ_HANDLE hLibrary, uint8_t byKind);
/* Beyond the ten: in a session of kind 5, removes every family of the kind as a replacement:
   until the session is closed an interruption brings every one of them back, and undoes what
   the session installed; the packages that take their place are then installed as usual. */
LZQ_EXPORT uint16_t LZQ_API LZQReplaceFamiliesOfSpecifiedKind(LZQ_HANDLE hLibrary, uint8_t byKind);
LZQ_EXPORT uint16_t LZQ_API LZQOpenBiblioModifSession(LZQ_HANDLE hLibrary, uint8_t bySessionKind);
LZQ_EXPORT uint16_t LZQ_API LZQCloseBiblioModifSession(LZQ_HANDLE hLibrary);
LZQ_EXPORT uint16_t LZQ_API LZQExistHomonymInBiblio(LZQ_HANDLE hLibrary, const char* szName,
                                                    int32_t* pbExists);

#ifdef __cplusplus
}
#endif

#endif
