// One installed family, as the catalog file stores it and the rest of the library passes it.
#pragma once

#include "platform/types.h"

#include <string>

namespace zq {

class FamilyRecord {
public:
    FamilyRecord() = default;
    // pszName is copied; a null name is the empty one.
    FamilyRecord(WORD wFamilyCode, WORD wVersion, WORD wParam, BYTE bySecondCount,
                 const char* pszName, BYTE byKind, BYTE byFirstCount, DWORD dwNumber,
                 BYTE bySubNumber);

    WORD m_wFamilyCode = 0;
    WORD m_wVersion = 0; // major number in the high byte
    WORD m_wParam = 0;
    BYTE m_bySecondCount = 0;
    std::string m_strName; // at most 24 characters
    BYTE m_byKind = 255;   // 255: nothing has filled the record yet
    BYTE m_byFirstCount = 0;
    DWORD m_dwNumber = 0;   // 0 to 99999999
    BYTE m_bySubNumber = 0; // 0 to 99
};

} // namespace zq
