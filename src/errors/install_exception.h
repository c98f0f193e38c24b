// The library's one exception: every failure is stored here, logged, and thrown.
#pragma once

#include "errors/codes.h"
#include "platform/exception.h"

#include <string>

namespace zq {

class InstallException : public platform::Exception {
public:
    // Stores the values and writes them to the error log "ZQINSTAL.ERR"; pszComment may be null.
    virtual void SetAndLogError(int nModule, int nFunction, int nError, int nType,
                                const char* pszComment, const char* pszFile, int nLine);
    // Writes the stored values to the error log, as SetAndLogError did.
    void WriteLog() const;
    // 4 for an inconsistent library, else 0x8000.
    int GetReturnCode() const;

    int m_nModule = 0;
    int m_nFunction = 0;
    int m_nType = 0;
    int m_nError = 0;
    std::string m_strComment;
    bool m_bComment = false; // a comment was given, if only an empty one
    std::string m_strFile;
    int m_nLine = 0;
};

extern InstallException g_InstallException;

} // namespace zq
