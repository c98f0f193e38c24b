/*
 * Both constructors pass the nine catalog fields unchanged to the FamilyRecord base; they differ
 * only in whether the caller supplies the three reserved values.
 */
#include "library/families_table_element.h"

namespace zq {

// The reserved members are not named here, so they keep the defaults of the class: 0, 0 and 255.
FamiliesTableElement::FamiliesTableElement(WORD wFamilyCode, WORD wVersion, WORD wParam,
                                           BYTE bySecondCount, const char* pszName, BYTE byKind,
                                           BYTE byFirstCount, DWORD dwNumber, BYTE bySubNumber)
    : FamilyRecord(wFamilyCode, wVersion, wParam, bySecondCount, pszName, byKind, byFirstCount,
                   dwNumber, bySubNumber) {}

// Neighbouring parameters share a type, so swapped arguments still compile.
FamiliesTableElement::FamiliesTableElement(WORD wFamilyCode, WORD wVersion, WORD wParam,
                                           BYTE bySecondCount, const char* pszName, BYTE byKind,
                                           BYTE byFirstCount, DWORD dwNumber, BYTE bySubNumber,
                                           WORD wReserved1, WORD wReserved2, BYTE byReserved)
    : FamilyRecord(wFamilyCode, wVersion, wParam, bySecondCount, pszName, byKind, byFirstCount,
                   dwNumber, bySubNumber),
      m_wReserved1(wReserved1), m_wReserved2(wReserved2), m_byReserved(byReserved) {}

} // namespace zq
