// The layout of a dBASE III table file: the 32-byte header, the field descriptors and their end
// mark, then the rows. Read and written here only, for the engine's tables and for readers that
// look at a table without opening it in the engine (the inspector).
#pragma once

#include "platform/file.h"
#include "xbase/field_info.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zq::xbase {

class TableLayout {
public:
    static constexpr std::uint8_t kVersionByte = 0x03; // dBASE III, no memo
    static constexpr std::uint32_t kHeaderSize = 32;
    static constexpr std::uint32_t kDescriptorSize = 32;
    static constexpr char kHeaderEnd = 0x0D;
    static constexpr char kFileEnd = 0x1A;

    // What keeps a file from being opened as a table, in the order Read finds it.
    enum class Problem {
        kNone,
        kShortHeader,      // fewer than 32 bytes
        kNotDbase3,        // another version byte
        kBadLengths,       // header or row length too small for one field
        kDescriptorsCut,   // the file ends inside the descriptors
        kBadField,         // a descriptor without a name or a width
        kNoEndMark,        // no end mark after the descriptors
        kRowLengthDiffers, // the row length is not the sum of the fields' widths
        kRowsMissing       // the file is shorter than the rows its header counts
    };

    // Reads the header and the descriptors of an open file; raises what the file raises. On
    // kRowsMissing the layout is whole and RowsPresent() tells the rows the file holds.
    Problem Read(platform::File& file);
    // The header and descriptors of a table with these fields and no rows, and the file's end
    // mark after them; the date of last update (bytes 1 to 3) is left zero for the caller.
    static std::vector<std::uint8_t> NewHeader(const std::vector<FieldInfo>& fields);

    std::uint8_t VersionByte() const { return m_header[0]; }
    const std::uint8_t* HeaderBytes() const { return m_header; }
    std::uint32_t RowCount() const { return m_nRowCount; }
    std::uint32_t RowsPresent() const { return m_nRowsPresent; }
    std::uint32_t HeaderLength() const { return m_nHeaderLength; }
    std::uint32_t RowLength() const { return m_nRowLength; }
    // The sum of the fields' widths and the deletion byte.
    std::uint32_t FieldsLength() const { return m_nFieldsLength; }
    std::uint64_t FileLength() const { return m_nFileLength; }
    const std::vector<FieldInfo>& Fields() const { return m_fields; }
    // Where a field starts in a row (the deletion byte at 0) and its width, by its name
    // compared without case; false when the table has no such field.
    bool FindField(const std::string& strName, unsigned& nOffset, unsigned& nWidth) const;

    // Calls back rows nFirst to nFirst + nRows - 1 (from 1) in file order, a bounded chunk at
    // a time; false when the file ends first. Raises what the file raises.
    static bool ScanRows(platform::File& file, std::uint32_t nHeaderLength,
                         std::uint32_t nRowLength, std::uint32_t nFirst, std::uint32_t nRows,
                         const std::function<void(const char*, std::uint32_t)>& onRow);

private:
    std::uint8_t m_header[kHeaderSize] = {};
    std::uint32_t m_nRowCount = 0;
    std::uint32_t m_nRowsPresent = 0;
    std::uint32_t m_nHeaderLength = 0;
    std::uint32_t m_nRowLength = 0;
    std::uint32_t m_nFieldsLength = 0;
    std::uint64_t m_nFileLength = 0;
    std::vector<FieldInfo> m_fields;
};

} // namespace zq::xbase
