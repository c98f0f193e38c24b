/*
 * Turns file entries into manifest lines and reads such lines back. A file line is a head with
 * name, size and date, followed by the CRC text; Parse takes the same parts off from the right.
 * The manifest writer also uses the head as a look-up key for CRCs of the previous manifest, so
 * equal values must keep giving identical text. A change to the line's layout has to be made in
 * AppendFileLineHead and Parse together.
 */
#include "library/manifest_line.h"

#include "library/manifest_writer.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace zq {

namespace {

// Parse cuts the date out by this count alone, so the date text that is written must have exactly
// this length.
constexpr std::size_t kDateLength = 24;

// The first snprintf only measures, the second writes; the extra element holds the closing zero. A
// negative result from measuring leaves room for that zero alone and gives an empty string.
template <class... Args> std::string Format(const char* pszFormat, Args... args) {
    const int n = std::snprintf(nullptr, 0, pszFormat, args...);
    std::vector<char> text(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
    std::snprintf(text.data(), text.size(), pszFormat, args...);
    return std::string(text.data());
}

// n's decimal digits appended to strOut, spaces in front up to nWidth.
void AppendDigits(std::string& strOut, unsigned long n, std::size_t nWidth) {
    // Callers pass a DWORD or a WORD, at most ten digits. The array must grow before wider values
    // are passed.
    char szDigits[16];
    char* p = szDigits + sizeof szDigits;
    // The digits are made from the last to the first. The body runs at least once, so 0 gives "0";
    // 105 with width 5 gives two spaces and "105".
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    const std::size_t nDigits = static_cast<std::size_t>(szDigits + sizeof szDigits - p);
    if (nDigits < nWidth) {
        strOut.append(nWidth - nDigits, ' ');
    }
    strOut.append(p, nDigits);
}

bool EndsWith(const std::string& str, const std::string& strEnd) {
    return str.size() >= strEnd.size() &&
           str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
}

} // namespace

bool ManifestLine::ParseDecimal(const std::string& strText, std::uint64_t nMax,
                                std::uint64_t& nValue) {
    // Ten digits reach at most 9,999,999,999, so the 64-bit sum cannot overflow before it is
    // compared with nMax. Leading zeros pass: "00105" gives 105. On failure nValue keeps its old
    // value.
    if (strText.empty() || strText.size() > 10) {
        return false;
    }
    std::uint64_t n = 0;
    for (char c : strText) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > nMax) {
        return false;
    }
    nValue = n;
    return true;
}

std::string ManifestLine::FirstLine() {
    return Format("#ADL# %7lu %02u %02u  A %02u 00 RQ4_ZQLIB #F#",
                  static_cast<unsigned long>(ManifestWriter::kLibraryNumber),
                  static_cast<unsigned>(ManifestWriter::kLibraryVersion),
                  ManifestWriter::kFormatNumber, ManifestWriter::kFormatRevision);
}

std::string ManifestLine::FileLine(const std::string& strName, DWORD dwSize,
                                   const std::string& strDate, WORD wCrc) {
    std::string strLine;
    AppendFileLineHead(strLine, strName, dwSize, strDate);
    return strLine + CrcText(wCrc);
}

void ManifestLine::AppendFileLineHead(std::string& strOut, const std::string& strName, DWORD dwSize,
                                      const std::string& strDate) {
    // By hand, not by a format: a manifest has a line for every family. The texts end at a
    // zero byte, as a C string would.
    strOut.append(strName.c_str());
    strOut.append(", ");
    AppendDigits(strOut, dwSize, 0);
    strOut.append(" bytes, ");
    strOut.append(strDate.c_str());
    strOut.append(", CRC ");
}

std::string ManifestLine::CrcText(WORD wCrc) {
    std::string strCrc;
    AppendDigits(strCrc, wCrc, 5);
    return strCrc;
}

bool ManifestLine::Parse(const std::string& strLine, ManifestLine& line) {
    // No file name holds a zero byte: a path built from one would name another file.
    if (strLine.find('\0') != std::string::npos) {
        return false;
    }
    const std::size_t nCrc = strLine.rfind(", CRC ");
    if (nCrc == std::string::npos) {
        return false;
    }
    std::string strCrc = strLine.substr(nCrc + 6);
    // For a CRC of blanks only, both searches find nothing and the text becomes empty, which
    // ParseDecimal refuses.
    strCrc.erase(0, strCrc.find_first_not_of(' '));
    strCrc.erase(strCrc.find_last_not_of(' ') + 1);
    std::uint64_t nCrcValue = 0;
    if (!ParseDecimal(strCrc, 0xFFFF, nCrcValue)) {
        return false;
    }
    const std::string strRest = strLine.substr(0, nCrc);
    // At least 26 characters are needed for ", " and the date, so the subtractions here cannot
    // wrap. The date's own characters are not checked.
    if (strRest.size() < kDateLength + 2 ||
        strRest.compare(strRest.size() - kDateLength - 2, 2, ", ") != 0) {
        return false;
    }
    std::string strHead = strRest.substr(0, strRest.size() - kDateLength - 2);
    const std::string strBytes = " bytes";
    if (!EndsWith(strHead, strBytes)) {
        return false;
    }
    strHead.resize(strHead.size() - strBytes.size());
    // The last comma separates the size: "A, B.TXT, 1234" gives the name "A, B.TXT" and the size
    // 1234. A comma at position 0 would mean an empty name and is refused.
    const std::size_t nComma = strHead.rfind(", ");
    std::uint64_t nSize = 0;
    if (nComma == std::string::npos || nComma == 0 ||
        !ParseDecimal(strHead.substr(nComma + 2), 0xFFFFFFFFu, nSize)) {
        return false;
    }
    // The fields are set only after every check has passed, so a refused line leaves the caller's
    // object unchanged.
    line.strName = strHead.substr(0, nComma);
    line.dwSize = static_cast<DWORD>(nSize);
    line.strDate = strRest.substr(strRest.size() - kDateLength);
    line.wCrc = static_cast<WORD>(nCrcValue);
    return true;
}

} // namespace zq
