// An environment variable set for a test's lifetime; what was there before comes back.
#pragma once

#include <cstdlib>
#include <string>

namespace zq {

// The previous value is read before Set overwrites it, and m_bHad tells a variable that was unset
// from one that was set but empty.
class ScopedVariable {
public:
    ScopedVariable(const char* pszName, const std::string& strValue) : m_strName(pszName) {
        if (const char* pszOld = std::getenv(pszName)) {
            m_bHad = true;
            m_strOld = pszOld;
        }
        Set(strValue);
    }
    ~ScopedVariable() { Set(m_bHad ? m_strOld : std::string()); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::string& strValue) {
#ifdef _WIN32
        _putenv_s(m_strName.c_str(), strValue.c_str());
#else
        // Reached with an empty value and no earlier variable, normally from the destructor: the
        // name is removed instead of being left behind empty. A variable that existed but was
        // empty is set to empty again.
        if (strValue.empty() && !m_bHad) {
            unsetenv(m_strName.c_str());
        } else {
            setenv(m_strName.c_str(), strValue.c_str(), 1);
        }
#endif
    }
    std::string m_strName;
    std::string m_strOld;
    bool m_bHad = false;
};

} // namespace zq
