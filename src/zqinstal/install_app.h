// The library's application object: built when the library is loaded, nothing to start.
#pragma once

#include "platform/object.h"
#include "platform/types.h"

#include <string>

class CInstallZQ : public CObject {
public:
    explicit CInstallZQ(const char* pszAppName) : m_strAppName(pszAppName) {}
    ZQ_DECLARE_RUNTIME_CLASS(CInstallZQ)

    BOOL InitInstance() { return TRUE; }
    const std::string& GetAppName() const { return m_strAppName; }

private:
    std::string m_strAppName;
};

extern CInstallZQ theApp;
