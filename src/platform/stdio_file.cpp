/*
 * Puts line translation and buffering on top of File. Reading pulls blocks into m_readBuffer, and
 * GetChar hands them out one translated character at a time to ReadString; writing gathers text in
 * m_writeBuffer until it is large enough or another operation needs it in the file. Because of the
 * read-ahead, the file's real position can lie beyond what the caller has seen, so Read and Seek
 * correct for the difference before they drop the buffer.
 */
#include "platform/stdio_file.h"

namespace zq::platform {

namespace {
constexpr std::uint32_t kBufferSize = 16384;
constexpr char kCtrlZ = 0x1A;
} // namespace

StdioFile::~StdioFile() {
    // Text not yet flushed is thrown away here, so a writer has to call Close or Flush to keep it.
    StdioFile::Abort();
}

bool StdioFile::Open(const std::string& strPath, unsigned nFlags, FileException* pError) {
    // Leftovers of an earlier file would otherwise be read or written as part of this one.
    DropReadAhead();
    m_writeBuffer.clear();
    return File::Open(strPath, nFlags, pError);
}

bool StdioFile::OpenAt(PlatformDirectory& directory, const std::string& strName, unsigned nFlags,
                       FileException* pError) {
    DropReadAhead();
    m_writeBuffer.clear();
    return File::OpenAt(directory, strName, nFlags, pError);
}

// Does not move the file back: a caller that depends on the position must work out the unread
// count before calling this.
void StdioFile::DropReadAhead() {
    m_readBuffer.clear();
    m_nReadPos = 0;
    m_bEnded = false;
}

int StdioFile::GetChar() {
    for (;;) {
        // Bytes may remain in the buffer after a Ctrl-Z; the flag holds them back until
        // DropReadAhead clears it.
        if (m_bEnded) {
            return -1;
        }
        if (m_nReadPos == m_readBuffer.size()) {
            m_readBuffer.resize(kBufferSize);
            const std::uint32_t nRead = File::Read(m_readBuffer.data(), kBufferSize);
            m_readBuffer.resize(nRead);
            m_nReadPos = 0;
            if (nRead == 0) {
                m_bEnded = true;
                return -1;
            }
        }
        const char c = m_readBuffer[m_nReadPos++];
        if (c == kCtrlZ) {
            m_bEnded = true;
            return -1;
        }
        if (c == '\r') {
            // A CR counts only when no LF follows it.
            if (m_nReadPos == m_readBuffer.size()) {
                // The CR was the last byte in the buffer, so the next block is needed to judge it.
                // It stays at index 0, already consumed, which keeps the unread count used by Read
                // and Seek right.
                m_readBuffer.assign(1, '\r');
                std::vector<char> next(kBufferSize);
                const std::uint32_t nRead = File::Read(next.data(), kBufferSize);
                m_readBuffer.insert(m_readBuffer.end(), next.begin(), next.begin() + nRead);
                m_nReadPos = 1;
            }
            // Skipping the CR lets the next round return the LF, so "a\r\nb" comes out as "a\nb".
            if (m_nReadPos < m_readBuffer.size() && m_readBuffer[m_nReadPos] == '\n') {
                continue;
            }
        }
        // Through unsigned char, byte 0xFF comes back as 255 and is not mistaken for the end mark
        // -1.
        return static_cast<unsigned char>(c);
    }
}

char* StdioFile::ReadString(char* pszBuffer, std::uint32_t nMax) {
    if (nMax == 0) {
        return nullptr;
    }
    std::uint32_t n = 0;
    // One place is kept for the zero. With nMax 3, the line "ab\r\n" gives "ab" first and "\n" on
    // the next call.
    while (n + 1 < nMax) {
        const int c = GetChar();
        if (c < 0) {
            break;
        }
        pszBuffer[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    pszBuffer[n] = '\0';
    return n == 0 ? nullptr : pszBuffer;
}

void StdioFile::WriteString(const std::string& strText) {
    // The text between line ends goes in whole: a manifest writes a line for every family.
    std::size_t nStart = 0;
    for (std::size_t nEnd = strText.find('\n'); nEnd != std::string::npos;
         nEnd = strText.find('\n', nStart)) {
        m_writeBuffer.append(strText, nStart, nEnd - nStart);
        m_writeBuffer.append("\r\n");
        nStart = nEnd + 1;
    }
    m_writeBuffer.append(strText, nStart, std::string::npos);
    // Checked only after the whole text is in, so the buffer can grow beyond kBufferSize.
    if (m_writeBuffer.size() >= kBufferSize) {
        FlushWrites();
    }
}

void StdioFile::FlushWrites() {
    if (m_writeBuffer.empty()) {
        return;
    }
    // Written once whatever the write answers, and the buffer kept for the next lines.
    try {
        File::Write(m_writeBuffer.data(), static_cast<std::uint32_t>(m_writeBuffer.size()));
    } catch (...) {
        // Dropped so that a later flush or Close does not write the same text again.
        m_writeBuffer.clear();
        throw;
    }
    m_writeBuffer.clear();
}

std::uint32_t StdioFile::Read(void* pBuffer, std::uint32_t nCount) {
    FlushWrites();
    // The file stands ahead of what the line reader handed out: go back to it first.
    const std::size_t nAhead = m_readBuffer.size() - m_nReadPos;
    DropReadAhead();
    if (nAhead != 0) {
        // With 100 bytes buffered and 30 consumed, the file stands 70 too far and is moved back by
        // 70.
        File::Seek(-static_cast<std::int64_t>(nAhead), current);
    }
    // These bytes are raw: CRs stay in and Ctrl-Z does not end the read, unlike in ReadString.
    return File::Read(pBuffer, nCount);
}

void StdioFile::Write(const void* pBuffer, std::uint32_t nCount) {
    WriteString(std::string(static_cast<const char*>(pBuffer), nCount));
}

std::uint64_t StdioFile::Seek(std::int64_t nOffset, SeekPosition nFrom) {
    FlushWrites();
    // Only a relative move depends on the read-ahead: with 70 bytes unread, an offset of 10
    // becomes -60.
    if (nFrom == current && !m_readBuffer.empty()) {
        // The file stands ahead of what was handed out.
        nOffset -= static_cast<std::int64_t>(m_readBuffer.size() - m_nReadPos);
    }
    DropReadAhead();
    return File::Seek(nOffset, nFrom);
}

std::uint64_t StdioFile::GetLength() {
    FlushWrites();
    return File::GetLength();
}

void StdioFile::SetLength(std::uint64_t nLength) {
    FlushWrites();
    File::SetLength(nLength);
}

void StdioFile::Flush() {
    FlushWrites();
    File::Flush();
}

void StdioFile::Close() {
    if (IsOpen()) {
        try {
            // A failed last write is passed on after the abort, so the caller learns that text was
            // lost.
            FlushWrites();
        } catch (...) {
            File::Abort();
            throw;
        }
    }
    DropReadAhead();
    File::Close();
}

void StdioFile::Abort() {
    m_writeBuffer.clear();
    DropReadAhead();
    File::Abort();
}

} // namespace zq::platform
