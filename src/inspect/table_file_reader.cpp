/*
 * Walks a dBASE III file from front to back: the fixed header, the field descriptors, then the
 * rows in chunks, each row handed to the caller's handlers. The fields are stored before onHeader
 * is called, so the caller can ask FindField there and use the offsets with FieldText on each row
 * that follows. A damaged header ends the reading after one sentence, while a file cut short still
 * gives the whole rows that its length allows.
 */
#include "inspect/table_file_reader.h"

#include "inspect/inspected_file.h"
#include "platform/file.h"

#include <algorithm>

namespace zq::inspect {

namespace {

constexpr std::uint32_t kDbfHeaderSize = 32;
constexpr std::uint32_t kDbfDescriptorSize = 32;
constexpr BYTE kDbfHeaderEnd = 0x0D;

} // namespace

bool TableFileReader::Read(const std::string& strPath, const Handlers& handlers) {
    // Cleared first, so a read that fails early does not leave the fields of an earlier table
    // behind.
    m_fields.clear();
    auto problem = [&](const std::string& strText) {
        // Handlers are optional; calling an empty std::function would throw.
        if (handlers.onProblem) {
            handlers.onProblem(strText);
        }
    };
    platform::File file;
    int nCause = 0;
    if (!OpenForInspection(file, strPath, nCause)) {
        // Absence is the one case answered with false; a file that is there but cannot be opened
        // is a problem and answers true.
        if (IsAbsenceCause(nCause)) {
            return false;
        }
        problem("cannot be opened: " + platform::FileException::DescribeCause(nCause));
        return true;
    }
    try {
        const std::uint64_t nLength = file.GetLength();
        BYTE header[kDbfHeaderSize];
        if (ReadFullyForInspection(file, header, kDbfHeaderSize) < kDbfHeaderSize) {
            problem(InspectFormat("is %lu bytes long, too short for a dBASE header",
                                  static_cast<unsigned long>(nLength)));
            return true;
        }
        // Only the low three bits count, so 0x83, a table with a memo file, passes as well as
        // 0x03.
        if ((header[0] & 0x07) != 0x03) {
            problem(InspectFormat("is not a dBASE III table (version byte 0x%02X)",
                                  static_cast<unsigned>(header[0])));
            return true;
        }
        const DWORD dwRows = InspectGet32(header + 4);
        const std::uint32_t nHeaderLength = InspectGet16(header + 8);
        const std::uint32_t nRowLength = InspectGet16(header + 10);
        // The smallest header is 32 + 32 + 1 = 65 bytes: the fixed part, one descriptor and the
        // end mark. A row needs its deletion flag and at least one byte, which also keeps the
        // divisions by nRowLength below from dividing by zero.
        if (nHeaderLength < kDbfHeaderSize + kDbfDescriptorSize + 1 || nRowLength < 2) {
            problem(InspectFormat("has a damaged header (header length %u, row length %u)",
                                  nHeaderLength, nRowLength));
            return true;
        }
        std::vector<BYTE> descriptors(nHeaderLength - kDbfHeaderSize);
        if (ReadFullyForInspection(file, descriptors.data(),
                                   static_cast<std::uint32_t>(descriptors.size())) <
            descriptors.size()) {
            problem("ends inside its field descriptors");
            return true;
        }
        std::uint32_t nOffset = 1; // after the deletion flag
        std::vector<FieldLayout> fields;
        std::size_t nAt = 0;
        // Stops at the end mark or when no whole descriptor is left. A header length of 97 leaves
        // 65 bytes: descriptors at 0 and 32, the mark at 64.
        for (; nAt + kDbfDescriptorSize <= descriptors.size() && descriptors[nAt] != kDbfHeaderEnd;
             nAt += kDbfDescriptorSize) {
            const char* pszField = reinterpret_cast<const char*>(&descriptors[nAt]);
            std::size_t nName = 0;
            // A name that fills all 11 bytes has no terminator, hence the bound.
            while (nName < 11 && pszField[nName] != '\0') {
                ++nName;
            }
            const std::uint32_t nWidth = descriptors[nAt + 16];
            fields.push_back({InspectUpper(std::string(pszField, nName)), nOffset, nWidth});
            nOffset += nWidth;
        }
        // The size is tested first: a header length of 96 leaves 64 bytes, and without a mark nAt
        // ends at 64, just past the last byte.
        if (nAt >= descriptors.size() || descriptors[nAt] != kDbfHeaderEnd) {
            problem("has field descriptors without their end mark");
            return true;
        }
        // Flag and widths must add up exactly, as 1 + 10 + 5 = 16. This keeps every field that
        // FindField tells inside its row.
        if (nOffset != nRowLength) {
            problem(InspectFormat("has a row length of %u, but its fields take %u", nRowLength,
                                  nOffset));
            return true;
        }
        m_fields = std::move(fields);
        if (handlers.onHeader) {
            handlers.onHeader();
        }
        // Guards the unsigned subtraction, which would wrap to a huge room if the file were
        // shorter than its header length.
        const std::uint64_t nRoom = nLength > nHeaderLength ? nLength - nHeaderLength : 0;
        std::uint64_t nRows = dwRows;
        // The file's length wins over the header's count: 200 bytes with a header of 97 leave 103,
        // room for 6 rows of 16, so a count of 10 is reported and cut to 6.
        if (nRoom / nRowLength < nRows) {
            nRows = nRoom / nRowLength;
            problem(InspectFormat("counts %lu rows in its header, but the file holds only %lu",
                                  static_cast<unsigned long>(dwRows),
                                  static_cast<unsigned long>(nRows)));
        }
        file.Seek(nHeaderLength, platform::File::begin);
        // At least one row, even when a single row is longer than the chunk size.
        const std::uint32_t nRowsPerChunk =
            std::max<std::uint32_t>(1, kInspectReadChunk / nRowLength);
        std::vector<BYTE> chunk(static_cast<std::size_t>(nRowsPerChunk) * nRowLength);
        std::uint64_t nRow = 0;
        while (nRow < nRows) {
            const std::uint32_t nWant =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(nRowsPerChunk, nRows - nRow));
            const std::uint32_t nGot =
                ReadFullyForInspection(file, chunk.data(), nWant * nRowLength);
            // The file may shrink while it is read. Nothing of the short chunk is handed on.
            if (nGot < nWant * nRowLength) {
                problem("ended while its rows were read");
                break;
            }
            for (std::uint32_t i = 0; i < nWant; ++i, ++nRow) {
                if (handlers.onRow) {
                    // The pointer leads into chunk, which the next read overwrites, so a handler
                    // must copy what it keeps. Deleted rows are handed over and numbered too.
                    handlers.onRow(nRow + 1, &chunk[static_cast<std::size_t>(i) * nRowLength]);
                }
            }
        }
        file.Close();
    } catch (const platform::FileException& e) {
        file.Abort();
        // Rows handed over before the failure stay with the caller, and the answer is still true
        // because the file was there.
        problem("cannot be read: " + platform::FileException::DescribeCause(e.m_cause));
    }
    return true;
}

bool TableFileReader::FindField(const std::string& strName, std::uint32_t& nOffset,
                                std::uint32_t& nWidth) const {
    const std::string strUpper = InspectUpper(strName);
    // Stored names are in upper case already, so only the one asked for is converted. The first
    // match wins, and without one the outputs are left as they were.
    for (const FieldLayout& field : m_fields) {
        if (field.strName == strUpper) {
            nOffset = field.nOffset;
            nWidth = field.nWidth;
            return true;
        }
    }
    return false;
}

// Checks no bounds: offset and width must come from FindField for the table the row belongs to.
std::string TableFileReader::FieldText(const BYTE* pRow, std::uint32_t nOffset,
                                       std::uint32_t nWidth) {
    return InspectTrimBlanks(std::string(reinterpret_cast<const char*>(pRow + nOffset), nWidth));
}

} // namespace zq::inspect
