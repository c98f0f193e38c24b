// What every reader of the inspection shares: reading a library file without changing it and
// without denying it to a session that runs in another process, and the little helpers for its
// bytes and texts.
#pragma once

#include "platform/file.h"
#include "platform/types.h"
#include "xbase/table_layout.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zq::inspect {

constexpr std::uint32_t kInspectReadChunk = 0x10000;

template <class... Args> std::string InspectFormat(const char* pszFormat, Args... args) {
    char sz[512];
    std::snprintf(sz, sizeof sz, pszFormat, args...);
    return sz;
}

WORD InspectGet16(const BYTE* p);
DWORD InspectGet32(const BYTE* p);
// "FAM_0105".
std::string InspectFamilyName(WORD wFamilyCode);
std::string InspectUpper(std::string str);
std::string InspectTrimBlanks(const std::string& str);
// Decimal digits only, at most dwMax.
bool InspectParseUnsigned(const std::string& strText, DWORD dwMax, DWORD& dwValue);
// The cause says the file is not there (rather than unreadable).
bool IsAbsenceCause(int nCause);
bool IsDirectoryAttributes(std::uint32_t dwAttributes);

// Opens for reading without denying anything to others; false and the cause otherwise.
bool OpenForInspection(platform::File& file, const std::string& strPath, int& nCause);
// 0 and the whole content, or the cause of the failure.
int ReadWholeFileForInspection(const std::string& strPath, std::vector<BYTE>& bytes);
// The CRC-16 of the manifest and the length, streamed; 0 or the cause of the failure.
int ComputeCrcAndLengthForInspection(const std::string& strPath, WORD& wCrc,
                                     std::uint64_t& nLength);

// What a look at a table file through the engine's layout reports.
struct TableVisit {
    // A sentence about what is off; the rows that the file holds are read all the same.
    std::function<void(const std::string&)> onProblem;
    // The header and field descriptors are sound: the fields can be found from here on.
    std::function<void(const xbase::TableLayout&)> onLayout;
    // One row, deletion flag first, numbered from 1.
    std::function<void(std::uint32_t nRow, const char* pRow)> onRow;
};
// False when the file is not there (nothing is reported); true otherwise, whatever was off.
bool ReadTableForInspection(const std::string& strPath, const TableVisit& visit);
// The text of a field of a row, blanks on either side dropped.
std::string InspectFieldText(const char* pRow, unsigned nOffset, unsigned nWidth);

} // namespace zq::inspect
