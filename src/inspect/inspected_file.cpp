/*
 * Gives the inspection's readers shared access to library files and small conversions for what
 * they find there. Whole-file reads and checksums run through one chunked scan, while tables are
 * read through the engine's layout and handed to callbacks. All of them open files with
 * OpenForInspection. Failures from the platform end here as a cause number or a sentence, so
 * callers need not catch FileException from these reads.
 */
#include "inspect/inspected_file.h"

#include "library/file_services.h"
#include "library/library_names.h"
#include "library/manifest_line.h"
#include "platform/platform.h"

#include <cctype>

namespace zq::inspect {

// Low byte first, put together byte by byte, so p needs no alignment: 34 12 gives 0x1234. The
// caller must make sure that two bytes are there.
WORD InspectGet16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

DWORD InspectGet32(const BYTE* p) {
    // Each byte is widened to DWORD before its shift; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

std::string InspectFamilyName(WORD wFamilyCode) {
    std::string strName = GetFamilyDirName(wFamilyCode);
    return strName;
}

std::string InspectUpper(std::string str) {
    for (char& c : str) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF, which a signed char above 0x7F would become.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return str;
}

std::string InspectTrimBlanks(const std::string& str) {
    // Only spaces count as blanks; tabs stay. For "  AB " the first kept index is 2 and the last
    // is 3, so the length is 3 - 2 + 1 = 2. The early return covers a text that is empty or all
    // spaces, where there is no index to start from.
    const std::size_t nFirst = str.find_first_not_of(' ');
    if (nFirst == std::string::npos) {
        return std::string();
    }
    return str.substr(nFirst, str.find_last_not_of(' ') - nFirst + 1);
}

bool InspectParseUnsigned(const std::string& strText, DWORD dwMax, DWORD& dwValue) {
    std::uint64_t n = 0;
    // The value is parsed in 64 bits and limited to dwMax, so narrowing it to DWORD loses nothing.
    // On failure dwValue keeps its old value.
    if (!ManifestLine::ParseDecimal(strText, dwMax, n)) {
        return false;
    }
    dwValue = static_cast<DWORD>(n);
    return true;
}

bool IsAbsenceCause(int nCause) {
    return nCause == platform::FileException::fileNotFound ||
           nCause == platform::FileException::badPath;
}

bool IsDirectoryAttributes(std::uint32_t dwAttributes) {
    // kAttrInvalid is ruled out as a whole value first, so that its bits are not read as
    // attributes.
    return dwAttributes != platform::kAttrInvalid && (dwAttributes & platform::kAttrDirectory) != 0;
}

// A session running in another process must not fail because the library is being looked at.
bool OpenForInspection(platform::File& file, const std::string& strPath, int& nCause) {
    platform::FileException error;
    if (!file.Open(strPath, platform::kModeRead | platform::kShareDenyNone, &error)) {
        nCause = error.m_cause;
        return false;
    }
    nCause = 0;
    return true;
}

namespace {

// Hands the file's bytes to onChunk, a bounded chunk at a time; 0 or the cause of the failure.
int ScanFileForInspection(const std::string& strPath,
                          const std::function<void(const BYTE*, std::uint32_t)>& onChunk) {
    platform::File file;
    int nCause = 0;
    if (!OpenForInspection(file, strPath, nCause)) {
        return nCause;
    }
    try {
        std::vector<BYTE> chunk(kInspectReadChunk);
        // A read of 0 bytes marks the end. The chunk is reused, so onChunk must copy what it wants
        // to keep.
        for (std::uint32_t n = file.Read(chunk.data(), kInspectReadChunk); n > 0;
             n = file.Read(chunk.data(), kInspectReadChunk)) {
            onChunk(chunk.data(), n);
        }
        file.Close();
    } catch (const platform::FileException& e) {
        file.Abort();
        // A cause of 0 is turned into generic, because 0 tells the caller that the scan succeeded.
        // Chunks may have been delivered before the failure, so the outputs of both callers are
        // complete only when 0 is returned.
        return e.m_cause != 0 ? e.m_cause : platform::FileException::generic;
    }
    return 0;
}

} // namespace

int ReadWholeFileForInspection(const std::string& strPath, std::vector<BYTE>& bytes) {
    bytes.clear();
    return ScanFileForInspection(
        strPath, [&](const BYTE* p, std::uint32_t n) { bytes.insert(bytes.end(), p, p + n); });
}

int ComputeCrcAndLengthForInspection(const std::string& strPath, WORD& wCrc,
                                     std::uint64_t& nLength) {
    // The starting value of the CRC, and also the result for an empty file. Each chunk continues
    // from the CRC of the one before, which is why one variable is carried through the scan.
    wCrc = 0xFFFF;
    nLength = 0;
    return ScanFileForInspection(strPath, [&](const BYTE* p, std::uint32_t n) {
        wCrc = UpdateCrc16Fast(wCrc, p, n);
        nLength += n;
    });
}

namespace {

std::string TableProblemText(xbase::TableLayout::Problem problem,
                             const xbase::TableLayout& layout) {
    using Problem = xbase::TableLayout::Problem;
    // The numbers in the sentences come from the layout after its Read, which therefore has to run
    // first. kNone yields an empty text.
    switch (problem) {
    case Problem::kShortHeader:
        return InspectFormat("is %lu bytes long, too short for a dBASE header",
                             static_cast<unsigned long>(layout.FileLength()));
    case Problem::kNotDbase3:
        return InspectFormat("is not a dBASE III table (version byte 0x%02X)",
                             static_cast<unsigned>(layout.VersionByte()));
    case Problem::kBadLengths:
        return InspectFormat("has a damaged header (header length %u, row length %u)",
                             static_cast<unsigned>(layout.HeaderLength()),
                             static_cast<unsigned>(layout.RowLength()));
    case Problem::kDescriptorsCut:
        return "ends inside its field descriptors";
    case Problem::kBadField:
        return "has a field descriptor without a name or a width";
    case Problem::kNoEndMark:
        return "has field descriptors without their end mark";
    case Problem::kRowLengthDiffers:
        return InspectFormat("has a row length of %u, but its fields take %u",
                             static_cast<unsigned>(layout.RowLength()),
                             static_cast<unsigned>(layout.FieldsLength()));
    case Problem::kRowsMissing:
        return InspectFormat("counts %lu rows in its header, but the file holds only %lu",
                             static_cast<unsigned long>(layout.RowCount()),
                             static_cast<unsigned long>(layout.RowsPresent()));
    case Problem::kNone:
        break;
    }
    return std::string();
}

} // namespace

bool ReadTableForInspection(const std::string& strPath, const TableVisit& visit) {
    // A visitor may leave out callbacks, and calling an empty std::function would throw, so each
    // one is tested before use.
    auto problem = [&](const std::string& strText) {
        if (visit.onProblem) {
            visit.onProblem(strText);
        }
    };
    platform::File file;
    int nCause = 0;
    if (!OpenForInspection(file, strPath, nCause)) {
        // Absence is the one failure answered with false and no sentence; any other is reported
        // and still answers true.
        if (IsAbsenceCause(nCause)) {
            return false;
        }
        problem("cannot be opened: " + platform::FileException::DescribeCause(nCause));
        return true;
    }
    try {
        xbase::TableLayout layout;
        const xbase::TableLayout::Problem found = layout.Read(file);
        // Missing rows do not spoil the header, so such a table is still read. If the header
        // counts 10 rows and the file holds 7, the visitor gets the layout, then the problem, then
        // rows 1 to 7.
        const bool bReadable = found == xbase::TableLayout::Problem::kNone ||
                               found == xbase::TableLayout::Problem::kRowsMissing;
        if (bReadable && visit.onLayout) {
            visit.onLayout(layout);
        }
        if (found != xbase::TableLayout::Problem::kNone) {
            problem(TableProblemText(found, layout));
        }
        if (bReadable) {
            // The bound is RowsPresent, not the header's RowCount, so that the scan does not ask
            // for rows that the file lacks.
            const bool bWhole = xbase::TableLayout::ScanRows(
                file, layout.HeaderLength(), layout.RowLength(), 1, layout.RowsPresent(),
                [&](const char* pRow, std::uint32_t nRow) {
                    if (visit.onRow) {
                        visit.onRow(nRow, pRow);
                    }
                });
            if (!bWhole) {
                problem("ended while its rows were read");
            }
        }
        file.Close();
    } catch (const platform::FileException& e) {
        // Rows handed out before the failure stay with the visitor, so onProblem can come after
        // some onRow calls.
        file.Abort();
        problem("cannot be read: " + platform::FileException::DescribeCause(e.m_cause));
    }
    return true;
}

std::string InspectFieldText(const char* pRow, unsigned nOffset, unsigned nWidth) {
    // The field is cut out by offset and width, with no terminating zero needed. nOffset counts
    // from the start of the row, where the deletion flag stands, and the row must reach to nOffset
    // + nWidth.
    return InspectTrimBlanks(std::string(pRow + nOffset, nWidth));
}

} // namespace zq::inspect
