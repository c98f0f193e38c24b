#include "platform/stdio_file.h"

namespace {
constexpr std::uint32_t kBufferSize = 16384;
constexpr char kCtrlZ = 0x1A;
} // namespace

CStdioFile::~CStdioFile() {
    CStdioFile::Abort();
}

bool CStdioFile::Open(const std::string& strPath, unsigned nFlags, CFileException* pError) {
    DropReadAhead();
    m_writeBuffer.clear();
    return CFile::Open(strPath, nFlags, pError);
}

void CStdioFile::DropReadAhead() {
    m_readBuffer.clear();
    m_nReadPos = 0;
    m_bEnded = false;
}

int CStdioFile::GetChar() {
    for (;;) {
        if (m_bEnded) {
            return -1;
        }
        if (m_nReadPos == m_readBuffer.size()) {
            m_readBuffer.resize(kBufferSize);
            const std::uint32_t nRead = CFile::Read(m_readBuffer.data(), kBufferSize);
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
                m_readBuffer.assign(1, '\r');
                std::vector<char> next(kBufferSize);
                const std::uint32_t nRead = CFile::Read(next.data(), kBufferSize);
                m_readBuffer.insert(m_readBuffer.end(), next.begin(), next.begin() + nRead);
                m_nReadPos = 1;
            }
            if (m_nReadPos < m_readBuffer.size() && m_readBuffer[m_nReadPos] == '\n') {
                continue;
            }
        }
        return static_cast<unsigned char>(c);
    }
}

char* CStdioFile::ReadString(char* pszBuffer, std::uint32_t nMax) {
    if (nMax == 0) {
        return nullptr;
    }
    std::uint32_t n = 0;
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

void CStdioFile::WriteString(const std::string& strText) {
    for (const char c : strText) {
        if (c == '\n') {
            m_writeBuffer.push_back('\r');
        }
        m_writeBuffer.push_back(c);
    }
    if (m_writeBuffer.size() >= kBufferSize) {
        FlushWrites();
    }
}

void CStdioFile::FlushWrites() {
    if (!m_writeBuffer.empty()) {
        std::string pending;
        pending.swap(m_writeBuffer);
        CFile::Write(pending.data(), static_cast<std::uint32_t>(pending.size()));
    }
}

std::uint32_t CStdioFile::Read(void* pBuffer, std::uint32_t nCount) {
    FlushWrites();
    // The file stands ahead of what the line reader handed out: go back to it first.
    const std::size_t nAhead = m_readBuffer.size() - m_nReadPos;
    DropReadAhead();
    if (nAhead != 0) {
        CFile::Seek(-static_cast<std::int64_t>(nAhead), current);
    }
    return CFile::Read(pBuffer, nCount);
}

void CStdioFile::Write(const void* pBuffer, std::uint32_t nCount) {
    WriteString(std::string(static_cast<const char*>(pBuffer), nCount));
}

std::uint64_t CStdioFile::Seek(std::int64_t nOffset, SeekPosition nFrom) {
    FlushWrites();
    if (nFrom == current && !m_readBuffer.empty()) {
        // The file stands ahead of what was handed out.
        nOffset -= static_cast<std::int64_t>(m_readBuffer.size() - m_nReadPos);
    }
    DropReadAhead();
    return CFile::Seek(nOffset, nFrom);
}

std::uint64_t CStdioFile::GetLength() {
    FlushWrites();
    return CFile::GetLength();
}

void CStdioFile::SetLength(std::uint64_t nLength) {
    FlushWrites();
    CFile::SetLength(nLength);
}

void CStdioFile::Flush() {
    FlushWrites();
    CFile::Flush();
}

void CStdioFile::Close() {
    if (IsOpen()) {
        try {
            FlushWrites();
        } catch (...) {
            CFile::Abort();
            throw;
        }
    }
    DropReadAhead();
    CFile::Close();
}

void CStdioFile::Abort() {
    m_writeBuffer.clear();
    DropReadAhead();
    CFile::Abort();
}
