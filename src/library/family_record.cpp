/*
 * Builds a record from its arguments with no range check; a null name is replaced first, because
 * std::string must not be constructed from a null pointer.
 */
#include "library/family_record.h"

namespace zq {

FamilyRecord::FamilyRecord(WORD wFamilyCode, WORD wVersion, WORD wParam, BYTE bySecondCount,
                           const char* pszName, BYTE byKind, BYTE byFirstCount, DWORD dwNumber,
                           BYTE bySubNumber)
    : m_wFamilyCode(wFamilyCode), m_wVersion(wVersion), m_wParam(wParam),
      m_bySecondCount(bySecondCount), m_strName(pszName != nullptr ? pszName : ""),
      m_byKind(byKind), m_byFirstCount(byFirstCount), m_dwNumber(dwNumber),
      m_bySubNumber(bySubNumber) {}

} // namespace zq
