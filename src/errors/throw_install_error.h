// Raising the library's exception, and turning framework file errors into it.
#pragma once

#include "errors/install_exception.h"
#include "platform/file_exception.h"

#include <utility>

namespace zq {

// Stores and logs the values in g_InstallException, then throws it.
[[noreturn]] void ThrowInstallError(int nModule, int nFunction, int nError, int nType,
                                    const char* pszComment, const char* pszFile, int nLine);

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

// An open that reported its failure in a result: raise its cause the same way.
#define ZQ_THROW_FILE_CAUSE(nFunction, nCause, pszComment)                                         \
    ZQ_THROW((nFunction), err::FileError(nCause), (pszComment))

} // namespace zq
