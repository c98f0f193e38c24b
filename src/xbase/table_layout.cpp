/*
 * Checks, builds and scans dBASE III table files. Read takes the header and then the descriptors,
 * filling the members as it goes and returning at the first problem, so the members describe the
 * file as a whole only after kNone or kRowsMissing. FindField works on the field list that Read
 * left behind. NewHeader and ScanRows are static and use no members, so their callers pass in the
 * field list or the lengths. Reading of the file goes through ReadAt, which tells a short file by
 * a short count.
 */
#include "xbase/table_layout.h"

#include "xbase/bytes.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zq::xbase {

namespace {

constexpr std::uint32_t kChunkBytes = 1024 * 1024;

// Reads up to nCount bytes at nOffset; answers how many the file held.
std::uint32_t ReadAt(platform::File& file, std::uint64_t nOffset, std::uint8_t* pBuffer,
                     std::uint32_t nCount) {
    file.Seek(static_cast<std::int64_t>(nOffset), platform::File::begin);
    std::uint32_t nDone = 0;
    // One Read call may give fewer bytes than asked, so only a count of 0 is taken as the end of
    // the file.
    while (nDone < nCount) {
        const std::uint32_t n = file.Read(pBuffer + nDone, nCount - nDone);
        if (n == 0) {
            break;
        }
        nDone += n;
    }
    return nDone;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // toupper is undefined for negative values, which a plain char above 0x7F can have,
               // hence the casts.
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

TableLayout::Problem TableLayout::Read(platform::File& file) {
    m_fields.clear();
    m_nFileLength = file.GetLength();
    if (ReadAt(file, 0, m_header, kHeaderSize) < kHeaderSize) {
        return Problem::kShortHeader;
    }
    if (m_header[0] != kVersionByte) {
        return Problem::kNotDbase3;
    }
    m_nRowCount = Get32(m_header + 4);
    m_nHeaderLength = Get16(m_header + 8);
    m_nRowLength = Get16(m_header + 10);
    // The smallest header is 32 + 32 + 1 = 65 bytes, and the smallest row is the deletion byte and
    // a field one byte wide. The check also keeps the subtraction below from wrapping and the
    // division by m_nRowLength from being one by zero.
    if (m_nHeaderLength < kHeaderSize + kDescriptorSize + 1 || m_nRowLength < 2) {
        return Problem::kBadLengths;
    }
    std::vector<std::uint8_t> descriptors(m_nHeaderLength - kHeaderSize);
    const auto nDescriptors = static_cast<std::uint32_t>(descriptors.size());
    if (ReadAt(file, kHeaderSize, descriptors.data(), nDescriptors) < nDescriptors) {
        return Problem::kDescriptorsCut;
    }
    m_nFieldsLength = 1;
    std::size_t nAt = 0;
    // Stops at the end mark or when less than a whole descriptor is left. With a header length of
    // 97 there are 65 bytes here: descriptors at 0 and 32, and the mark is looked for at 64.
    for (; nAt + kDescriptorSize <= descriptors.size() &&
           descriptors[nAt] != static_cast<std::uint8_t>(kHeaderEnd);
         nAt += kDescriptorSize) {
        const std::uint8_t* p = &descriptors[nAt];
        FieldInfo field;
        // A name that fills all 11 bytes has no zero after it and is taken whole.
        const auto* pEnd = static_cast<const std::uint8_t*>(std::memchr(p, 0, 11));
        field.strName.assign(reinterpret_cast<const char*>(p),
                             pEnd == nullptr ? 11 : static_cast<std::size_t>(pEnd - p));
        field.cType = static_cast<char>(p[11]);
        field.nWidth = p[16];
        field.nDecimals = p[17];
        if (field.strName.empty() || field.nWidth == 0) {
            return Problem::kBadField;
        }
        m_nFieldsLength += field.nWidth;
        m_fields.push_back(field);
    }
    // The size is tested first, so that a header without room for the mark is not read past its
    // end.
    if (nAt >= descriptors.size() || descriptors[nAt] != static_cast<std::uint8_t>(kHeaderEnd)) {
        return Problem::kNoEndMark;
    }
    if (m_nFieldsLength != m_nRowLength) {
        return Problem::kRowLengthDiffers;
    }
    // The division drops a row that is cut short and the end mark after the rows. With a header of
    // 97, rows of 20 and a file of 247 bytes, 150 / 20 gives 7 rows; if the header counts 10, that
    // is kRowsMissing.
    const std::uint64_t nRoom =
        m_nFileLength - std::min<std::uint64_t>(m_nFileLength, m_nHeaderLength);
    m_nRowsPresent =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(m_nRowCount, nRoom / m_nRowLength));
    return m_nRowsPresent < m_nRowCount ? Problem::kRowsMissing : Problem::kNone;
}

std::vector<std::uint8_t> TableLayout::NewHeader(const std::vector<FieldInfo>& fields) {
    const std::uint32_t nHeaderLength =
        kHeaderSize + kDescriptorSize * static_cast<std::uint32_t>(fields.size()) + 1;
    std::uint32_t nRowLength = 1;
    // One byte more than the header, for the file's end mark: two fields give 32 + 64 + 1 = 97 and
    // so 98 bytes. The zeros also end each name shorter than 11 bytes, as Read expects.
    std::vector<std::uint8_t> bytes(nHeaderLength + 1, 0);
    bytes[0] = kVersionByte;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::uint8_t* pDescriptor = &bytes[kHeaderSize + kDescriptorSize * i];
        std::memcpy(pDescriptor, fields[i].strName.data(), fields[i].strName.size());
        pDescriptor[11] = static_cast<std::uint8_t>(fields[i].cType);
        pDescriptor[16] = static_cast<std::uint8_t>(fields[i].nWidth);
        pDescriptor[17] = static_cast<std::uint8_t>(fields[i].nDecimals);
        nRowLength += fields[i].nWidth;
    }
    Put32(&bytes[4], 0);
    Put16(&bytes[8], nHeaderLength);
    Put16(&bytes[10], nRowLength);
    bytes[nHeaderLength - 1] = static_cast<std::uint8_t>(kHeaderEnd);
    bytes[nHeaderLength] = static_cast<std::uint8_t>(kFileEnd);
    return bytes;
}

bool TableLayout::FindField(const std::string& strName, unsigned& nOffset, unsigned& nWidth) const {
    // Offsets start after the deletion byte, so fields of widths 10 and 5 start at 1 and 11. When
    // no name matches, the outputs are left as they were.
    unsigned nAt = 1;
    for (const FieldInfo& field : m_fields) {
        if (SameNameIgnoringCase(field.strName, strName)) {
            nOffset = nAt;
            nWidth = field.nWidth;
            return true;
        }
        nAt += field.nWidth;
    }
    return false;
}

bool TableLayout::ScanRows(platform::File& file, std::uint32_t nHeaderLength,
                           std::uint32_t nRowLength, std::uint32_t nFirst, std::uint32_t nRows,
                           const std::function<void(const char*, std::uint32_t)>& onRow) {
    // At least one row, so that a row longer than a chunk is still read. Rows of 100 bytes go
    // 10485 to a chunk. nRowLength must not be 0.
    const std::uint32_t nPerChunk = std::max<std::uint32_t>(1, kChunkBytes / nRowLength);
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(nPerChunk) * nRowLength);
    for (std::uint32_t nDone = 0; nDone < nRows;) {
        const std::uint32_t nWant = std::min(nPerChunk, nRows - nDone);
        // Rows count from 1, so row 1 starts right at nHeaderLength. The product is taken in 64
        // bits because a row's offset can pass 4 GB.
        const std::uint64_t nOffset =
            nHeaderLength + static_cast<std::uint64_t>(nFirst - 1 + nDone) * nRowLength;
        // When a chunk comes up short, none of its rows are called back, though those of earlier
        // chunks already were.
        if (ReadAt(file, nOffset, chunk.data(), nWant * nRowLength) < nWant * nRowLength) {
            return false;
        }
        for (std::uint32_t i = 0; i < nWant; ++i) {
            // The pointer leads into the chunk, which the next read overwrites, so onRow must copy
            // what it wants to keep.
            onRow(reinterpret_cast<const char*>(chunk.data()) + std::size_t{i} * nRowLength,
                  nFirst + nDone + i);
        }
        nDone += nWant;
    }
    return true;
}

} // namespace zq::xbase
