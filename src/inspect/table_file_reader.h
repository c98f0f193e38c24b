// Reads a dBASE III table file row by row without changing it or denying it to others, and
// tells in one sentence each what of its header or length is off. The inspector counts the
// functions with it; show, which and export read the rows themselves.
#pragma once

#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zq::inspect {

class TableFileReader {
public:
    TableFileReader() = default;

    struct Handlers {
        // A sentence about what is off; reading goes on where it can.
        std::function<void(const std::string&)> onProblem;
        // The header and field descriptors are read: FindField works from here on.
        std::function<void()> onHeader;
        // One row, deletion flag first, numbered from 1.
        std::function<void(std::uint64_t nRow, const BYTE* pRow)> onRow;
    };

    // False when the file is not there (nothing is reported); true otherwise, whatever was off.
    bool Read(const std::string& strPath, const Handlers& handlers);
    // Where a field lies in a row (after the deletion flag's byte), its name compared without
    // case; false when the table has no such field.
    bool FindField(const std::string& strName, std::uint32_t& nOffset, std::uint32_t& nWidth) const;
    // The text of a field of a row, blanks on either side dropped.
    static std::string FieldText(const BYTE* pRow, std::uint32_t nOffset, std::uint32_t nWidth);

private:
    struct FieldLayout {
        std::string strName; // upper case
        std::uint32_t nOffset = 0;
        std::uint32_t nWidth = 0;
    };
    std::vector<FieldLayout> m_fields;
};

} // namespace zq::inspect
