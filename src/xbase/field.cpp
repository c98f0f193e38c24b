/*
 * Reads and writes one field as a slice of the table's row buffer, nWidth characters from
 * m_nOffset, with writes passed to the table.
 */
#include "xbase/field.h"

#include "xbase/table.h"

#include <algorithm>
#include <cstring>

namespace zq::xbase {

int Field::Assign(const char* pszText) {
    return m_table.AssignField(m_nOffset, m_info.nWidth, pszText == nullptr ? "" : pszText);
}

void Field::Copy(char* pBuffer, std::size_t nSize) const {
    if (pBuffer == nullptr || nSize == 0) {
        return;
    }
    // Leaves room for the terminator: nSize 5 copies 4 characters.
    const std::size_t nCount = std::min<std::size_t>(nSize - 1, m_info.nWidth);
    std::memcpy(pBuffer, m_table.RowBuffer() + m_nOffset, nCount);
    pBuffer[nCount] = '\0';
}

std::string Field::Text() const {
    return std::string(m_table.RowBuffer() + m_nOffset, m_info.nWidth);
}

} // namespace zq::xbase
