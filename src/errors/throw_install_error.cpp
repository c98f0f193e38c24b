#include "errors/throw_install_error.h"

namespace zq {

void ThrowInstallError(int nModule, int nFunction, int nError, int nType, const char* pszComment,
                       const char* pszFile, int nLine) {
    g_InstallException.SetAndLogError(nModule, nFunction, nError, nType, pszComment, pszFile,
                                      nLine);
    throw g_InstallException;
}

} // namespace zq
