/*
 * Sends each raise through the shared g_InstallException, which is filled and logged before
 * anything is thrown.
 */
#include "errors/throw_install_error.h"

namespace zq {

void ThrowInstallError(int nModule, int nFunction, int nError, int nType, const char* pszComment,
                       const char* pszFile, int nLine) {
    LogInstallError(nModule, nFunction, nError, nType, pszComment, pszFile, nLine);
    // Throws a copy, so a handler's exception keeps its values when a later raise overwrites the
    // global; ReportAgain can then put them back.
    throw g_InstallException;
}

void LogInstallError(int nModule, int nFunction, int nError, int nType, const char* pszComment,
                     const char* pszFile, int nLine) {
    g_InstallException.SetAndLogError(nModule, nFunction, nError, nType, pszComment, pszFile,
                                      nLine);
}

void ReportAgain(const InstallException& e) {
    g_InstallException = e;
    g_InstallException.WriteLog();
}

} // namespace zq
