// "CMTGALZQ.FML": the comment text of every element of a family, found by class and number.
// Written once, in the package directory, during an installation.
#pragma once

#include "platform/file.h"
#include "platform/types.h"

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
    // wKey: class in the high byte, number in the low byte. A text is cut to 80 characters; an
    // entry beyond the count given to Create is refused.
    void AddComment(WORD wKey, const char* pszText);
    // Writes header and index, then closes the file.
    void Finish();

    static constexpr std::uint32_t kEntrySize = 7;
    static constexpr std::uint32_t kMaxText = 80;

private:
    platform::File m_file;
    std::vector<BYTE> m_index;
    DWORD m_dwHeaderLength = 0;
    WORD m_wEntryCount = 0;
    WORD m_wAdded = 0;
    DWORD m_dwTextOffset = 0; // where the next text goes
};

} // namespace zq
