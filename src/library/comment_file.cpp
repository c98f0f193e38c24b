/*
 * Writes the comment file front to back while its index is still unknown. Create goes through
 * Begin, which opens the file, reserves room for header and index and moves to the first text
 * position. AddComment then writes a text straight to the file and notes its place in the index
 * held in memory. Finish returns to the start, fills the reserved room and closes. The calls must
 * come in that order, since the texts rely on the file position left by the call before.
 */
#include "library/comment_file.h"

#include "errors/throw_install_error.h"
#include "library/library_names.h"
#include "platform/platform.h"

#include <algorithm>
#include <functional>
#include <string>

namespace zq {

namespace {

// Low byte first, whatever the host's byte order: 0x0102 in 2 bytes gives 02 01. nBytes must not
// exceed 4, the width of dw.
void PutLittleEndian(BYTE* p, std::uint32_t dw, int nBytes) {
    for (int i = 0; i < nBytes; ++i) {
        p[i] = static_cast<BYTE>((dw >> (8 * i)) & 0xFF);
    }
}

} // namespace

void CommentFile::Create(const char* pszDirectory, WORD wEntryCount) {
    const std::string strPath = std::string(pszDirectory != nullptr ? pszDirectory : "") +
                                platform::kPathSeparator + kCommentFileName;
    Begin(wEntryCount, [&](platform::FileException& error) {
        return m_file.Open(
            strPath, platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive,
            &error);
    });
}

void CommentFile::Create(platform::PlatformDirectory& directory, WORD wEntryCount) {
    Begin(wEntryCount, [&](platform::FileException& error) {
        return m_file.OpenAt(
            directory, kCommentFileName,
            platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive, &error);
    });
}

void CommentFile::Begin(WORD wEntryCount,
                        const std::function<bool(platform::FileException&)>& open) {
    const std::uint32_t nIndex = kEntrySize * wEntryCount;
    m_index.assign(nIndex, 0);
    m_wEntryCount = wEntryCount;
    m_wAdded = 0;
    // The recorded length is 4 less than the offset of the first text: for 3 entries it is 23,
    // while the texts start at 27.
    m_dwHeaderLength = HeaderLengthFor(wEntryCount);
    m_dwTextOffset = nIndex + kFixedHeader;
    platform::FileException error;
    if (!open(error)) {
        ZQ_THROW_FILE_CAUSE(fn::kCommentCreate, error.m_cause, nullptr);
    }
    ZQ_FILE_OP(fn::kCommentCreate, nullptr, m_file.SetLength(m_dwTextOffset));
    ZQ_FILE_OP(fn::kCommentCreate, nullptr, m_file.Seek(m_dwTextOffset, platform::File::begin));
}

void CommentFile::AddComment(WORD wKey, const char* pszText) {
    if (m_wAdded >= m_wEntryCount) {
        // The index has no room for it; writing the text would leave it unreachable.
        ZQ_THROW(fn::kCommentAdd, err::kOutOfRange, nullptr);
    }
    const char* psz = pszText != nullptr ? pszText : "";
    // The length is one byte of the index and a comment holds at most 80 characters.
    std::uint32_t nLength = 0;
    // The limit is tested before the character, so nothing past the 80th is read.
    while (nLength < kMaxText && psz[nLength] != '\0') {
        ++nLength;
    }
    if (nLength > 0) {
        ZQ_FILE_OP(fn::kCommentAdd, nullptr, m_file.Write(psz, nLength));
    }
    // Entries lie in the order of the calls, unsorted: the third one starts at byte 14.
    BYTE* pEntry = m_index.data() + std::size_t{kEntrySize} * m_wAdded;
    PutLittleEndian(pEntry, wKey, 2);
    PutLittleEndian(pEntry + kEntryOffsetAt, m_dwTextOffset, 4);
    pEntry[kEntryLengthAt] = static_cast<BYTE>(nLength);
    // Advanced after the write has succeeded, to stay equal to the file position. An empty text
    // leaves it unchanged, so the next entry gets the same offset.
    m_dwTextOffset += nLength;
    ++m_wAdded;
}

void CommentFile::Finish() {
    // If fewer comments were added than announced, the remaining entries are written as zeros and
    // the header still holds the announced count.
    std::vector<BYTE> header(kFixedHeader + m_index.size());
    PutLittleEndian(header.data(), m_dwHeaderLength, 4);
    PutLittleEndian(header.data() + 4, m_wEntryCount, 2);
    std::copy(m_index.begin(), m_index.end(), header.begin() + kFixedHeader);
    ZQ_FILE_OP(fn::kCommentFinish, nullptr, m_file.SeekToBegin());
    ZQ_FILE_OP(fn::kCommentFinish, nullptr,
               m_file.Write(header.data(), static_cast<std::uint32_t>(header.size())));
    m_index.clear();
    m_index.shrink_to_fit();
    ZQ_FILE_OP(fn::kCommentFinish, nullptr, m_file.Close());
}

} // namespace zq
