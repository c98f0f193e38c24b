// "CMTGALZQ.FML": the comment text of every element of a family, found by class and number.
// Written once, in the package directory, during an installation.
#pragma once

#include "platform/file.h"
#include "platform/types.h"

#include <functional>
#include <vector>

namespace zq {

class CommentFile {
public:
    CommentFile() = default;
    CommentFile(const CommentFile&) = delete;
    CommentFile& operator=(const CommentFile&) = delete;

    // Creates the file for wEntryCount entries (an existing one is emptied) and reserves its
    // header and index.
    void Create(const char* pszDirectory, WORD wEntryCount);
    // The same in a held directory, never through a link.
    void Create(platform::PlatformDirectory& directory, WORD wEntryCount);
    // wKey: class in the high byte, number in the low byte. A text is cut to 80 characters; an
    // entry beyond the count given to Create is refused.
    void AddComment(WORD wKey, const char* pszText);
    // Writes header and index, then closes the file.
    void Finish();

    // The layout: a fixed header (the header length in 4 bytes, the entry count in 2), an index
    // entry for each element (its key in 2 bytes, its text's offset in 4, the text's length in
    // 1), then the texts.
    static constexpr std::uint32_t kFixedHeader = 6;
    static constexpr std::uint32_t kEntrySize = 7;
    static constexpr std::uint32_t kEntryOffsetAt = 2;
    static constexpr std::uint32_t kEntryLengthAt = 6;
    static constexpr std::uint32_t kMaxText = 80;
    // The header length that the file records for this many entries.
    static constexpr std::uint32_t HeaderLengthFor(std::uint32_t nEntries) {
        return kEntrySize * nEntries + 2;
    }

private:
    void Begin(WORD wEntryCount, const std::function<bool(platform::FileException&)>& open);

    platform::File m_file;
    std::vector<BYTE> m_index;
    DWORD m_dwHeaderLength = 0;
    WORD m_wEntryCount = 0;
    WORD m_wAdded = 0;
    DWORD m_dwTextOffset = 0; // where the next text goes
};

} // namespace zq
