// A family as the family table holds it.
#pragma once

#include "library/family_record.h"

namespace zq {

// Extends a catalog record with three reserved values, so that an element can be used wherever a
// FamilyRecord is expected. The record layout of the catalog file has no place for these values,
// so they last only in memory.
class FamiliesTableElement : public FamilyRecord {
public:
    FamiliesTableElement() = default;
    FamiliesTableElement(WORD wFamilyCode, WORD wVersion, WORD wParam, BYTE bySecondCount,
                         const char* pszName, BYTE byKind, BYTE byFirstCount, DWORD dwNumber,
                         BYTE bySubNumber);
    FamiliesTableElement(WORD wFamilyCode, WORD wVersion, WORD wParam, BYTE bySecondCount,
                         const char* pszName, BYTE byKind, BYTE byFirstCount, DWORD dwNumber,
                         BYTE bySubNumber, WORD wReserved1, WORD wReserved2, BYTE byReserved);

    // Carried along; nothing reads them.
    WORD m_wReserved1 = 0;
    WORD m_wReserved2 = 0;
    BYTE m_byReserved = 255;
};

} // namespace zq
