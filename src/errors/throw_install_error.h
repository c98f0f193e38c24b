// Raising the library's exception, and turning framework file errors into it.
#pragma once

#include "errors/install_exception.h"
#include "platform/file_exception.h"

#include <utility>

namespace zq {

// Stores and logs the values in g_InstallException, then throws it.
[[noreturn]] void ThrowInstallError(int nModule, int nFunction, int nError, int nType,
                                    const char* pszComment, const char* pszFile, int nLine);
// Stores and logs the values as a raise does, without throwing: for a failure that goes on as
// another exception, so that it does not go unlogged.
void LogInstallError(int nModule, int nFunction, int nError, int nType, const char* pszComment,
                     const char* pszFile, int nLine);
// Makes a caught raise the latest one again, in the instance and in the log: for a failure that
// goes on after other raises were made while handling it (an undo that failed too).
void ReportAgain(const InstallException& e);

// The file name of a source path, for the log.
constexpr const char* SourceFileName(const char* pszPath) {
    const char* pszName = pszPath;
    for (const char* p = pszPath; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') {
            pszName = p + 1;
        }
    }
    return pszName;
}

// A raise of the library: module 165, error 4, this function number, this error number.
#define ZQ_THROW(nFunction, nType, pszComment)                                                     \
    ThrowInstallError(kModuleLibrary, (nFunction), kErrorFieldLibrary, (nType), (pszComment),      \
                      SourceFileName(__FILE__), __LINE__)

// Runs a framework file operation; its FileException is raised again as 408 + cause.
template <class Operation>
decltype(auto) RunFileOperation(int nFunction, const char* pszComment, const char* pszFile,
                                int nLine, Operation&& operation) {
    try {
        return std::forward<Operation>(operation)();
    } catch (const platform::FileException& e) {
        ThrowInstallError(kModuleLibrary, nFunction, kErrorFieldLibrary, err::FileError(e.m_cause),
                          pszComment, pszFile, nLine);
    }
}

#define ZQ_FILE_OP(nFunction, pszComment, expression)                                              \
    RunFileOperation((nFunction), (pszComment), SourceFileName(__FILE__), __LINE__,                \
                     [&]() -> decltype(auto) { return expression; })

// Runs a framework file operation whose FileException goes on unchanged (the interface maps it by
// its cause), logged first as this function's file error.
template <class Operation>
decltype(auto) RunLoggedFileOperation(int nFunction, const char* pszFile, int nLine,
                                      Operation&& operation) {
    try {
        return std::forward<Operation>(operation)();
    } catch (const platform::FileException& e) {
        LogInstallError(kModuleLibrary, nFunction, kErrorFieldLibrary, err::FileError(e.m_cause),
                        nullptr, pszFile, nLine);
        throw;
    }
}

#define ZQ_LOGGED_FILE_OP(nFunction, expression)                                                   \
    RunLoggedFileOperation((nFunction), SourceFileName(__FILE__), __LINE__,                        \
                           [&]() -> decltype(auto) { return expression; })

// An open that reported its failure in a result: raise its cause the same way.
#define ZQ_THROW_FILE_CAUSE(nFunction, nCause, pszComment)                                         \
    ZQ_THROW((nFunction), err::FileError(nCause), (pszComment))

} // namespace zq
