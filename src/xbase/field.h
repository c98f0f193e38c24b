// A handle on one field of a table; it reads and writes that field of the current row.
#pragma once

#include "xbase/field_info.h"

#include <cstddef>
#include <string>

namespace zq::xbase {

class Table;

class Field {
public:
    Field(Table& table, const FieldInfo& info, unsigned nOffset)
        : m_table(table), m_info(info), m_nOffset(nOffset) {}

    const std::string& Name() const { return m_info.strName; }
    char Type() const { return m_info.cType; }
    unsigned Width() const { return m_info.nWidth; }
    unsigned Decimals() const { return m_info.nDecimals; }
    // Where the field starts in a row, the deletion byte being at 0.
    unsigned Offset() const { return m_nOffset; }
    const FieldInfo& Info() const { return m_info; }
    Table& OwnerTable() const { return m_table; }

    // Stores the text in this field of the current row, left-aligned and filled with blanks,
    // cut to the width. Answers 0 or a negative status.
    int Assign(const char* pszText);
    // The field's full text, trailing blanks included, cut to nSize - 1 characters and
    // terminated. Blank when no row is current.
    void Copy(char* pBuffer, std::size_t nSize) const;
    std::string Text() const;

private:
    Table& m_table;
    FieldInfo m_info;
    unsigned m_nOffset;
};

} // namespace zq::xbase
