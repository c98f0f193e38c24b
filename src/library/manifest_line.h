// The lines of the library manifest: the first line, which names the library and the format, and
// one line for each file, "<name>, <size> bytes, <date>, CRC <crc>". Written and read here only.
#pragma once

#include "platform/types.h"

#include <cstdint>
#include <string>

namespace zq {

class ManifestLine {
public:
    // The first line, without its line end.
    static std::string FirstLine();
    // A file line, without its line end; strName carries a family directory's "FAM_0105\"
    // prefix, with a backslash on every platform.
    static std::string FileLine(const std::string& strName, DWORD dwSize,
                                const std::string& strDate, WORD wCrc);
    // A file line is its head, which ends with "CRC ", then the CRC in five characters; the
    // head is appended to strOut.
    static void AppendFileLineHead(std::string& strOut, const std::string& strName, DWORD dwSize,
                                   const std::string& strDate);
    // The CRC right-aligned in five characters.
    static std::string CrcText(WORD wCrc);
    // A file line read back from its right end, so that a name may hold a comma; false when
    // the line is not one.
    static bool Parse(const std::string& strLine, ManifestLine& line);

    // Decimal digits only (at most ten), at most nMax: the numbers of a line, and the numbers
    // that the functions table keeps as text.
    static bool ParseDecimal(const std::string& strText, std::uint64_t nMax, std::uint64_t& nValue);

    std::string strName;
    DWORD dwSize = 0;
    std::string strDate; // the 24 characters of the date text
    WORD wCrc = 0;
};

} // namespace zq
