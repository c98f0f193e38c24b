/*
 * Loads the whole file into memory, checks the header against the file's size, then copies out
 * each text that the index points to. Numbers are read with the low byte first through the
 * inspection helpers. Any failure leaves the caller's entries empty and a sentence in strProblem;
 * success does not touch strProblem.
 */
#include "inspect/comment_file_reader.h"

#include "inspect/inspected_file.h"
#include "library/comment_file.h"
#include "platform/file.h"

namespace zq::inspect {

namespace {

constexpr std::size_t kHeaderSize = CommentFile::kFixedHeader;
constexpr std::size_t kEntrySize = CommentFile::kEntrySize;

} // namespace

bool CommentFileReader::Read(const std::string& strPath, std::vector<InspectedComment>& entries,
                             std::string& strProblem) const {
    entries.clear();
    std::vector<BYTE> bytes;
    const int nCause = ReadWholeFileForInspection(strPath, bytes);
    if (nCause != 0) {
        strProblem = IsAbsenceCause(nCause)
                         ? std::string("is missing")
                         : "cannot be read: " + platform::FileException::DescribeCause(nCause);
        return false;
    }
    // The two header fields below take six bytes, so a shorter file must be turned away before
    // they are read.
    if (bytes.size() < kHeaderSize) {
        strProblem = InspectFormat("holds %lu bytes, fewer than its 6-byte header",
                                   static_cast<unsigned long>(bytes.size()));
        return false;
    }
    const DWORD dwHeaderLength = InspectGet32(bytes.data());
    const std::size_t nCount = InspectGet16(bytes.data() + 4);
    // The header length must agree with the entry count, and the file must hold the complete
    // index; without the second test the loop would read past the buffer.
    if (dwHeaderLength != CommentFile::HeaderLengthFor(static_cast<std::uint32_t>(nCount)) ||
        bytes.size() < kHeaderSize + kEntrySize * nCount) {
        strProblem = InspectFormat("has a damaged header (header length %lu for %lu entries)",
                                   static_cast<unsigned long>(dwHeaderLength),
                                   static_cast<unsigned long>(nCount));
        return false;
    }
    // Entries gather here and move to the caller only at the end, so a bad entry halfway through
    // hands over nothing.
    std::vector<InspectedComment> read;
    read.reserve(nCount);
    for (std::size_t i = 0; i < nCount; ++i) {
        const BYTE* pEntry = bytes.data() + kHeaderSize + kEntrySize * i;
        const DWORD dwOffset = InspectGet32(pEntry + CommentFile::kEntryOffsetAt);
        const std::size_t nLength = pEntry[CommentFile::kEntryLengthAt];
        // The offset is tested before the subtraction, which could otherwise wrap. In a file of
        // 100 bytes, offset 96 with length 5 is refused, since 100 - 96 = 4; offset 100 with
        // length 0 passes as an empty text.
        if (nLength > CommentFile::kMaxText || dwOffset > bytes.size() ||
            bytes.size() - dwOffset < nLength) {
            strProblem = InspectFormat("entry %lu points outside the file",
                                       static_cast<unsigned long>(i + 1));
            return false;
        }
        InspectedComment entry;
        entry.wKey = InspectGet16(pEntry);
        entry.strText.assign(reinterpret_cast<const char*>(bytes.data() + dwOffset), nLength);
        read.push_back(std::move(entry));
    }
    entries = std::move(read);
    return true;
}

} // namespace zq::inspect
