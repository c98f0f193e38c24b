// A text file, read and written the same way on every platform: a line is written with CR LF;
// reading drops a CR before LF and stops at Ctrl-Z.
#pragma once

#include "platform/file.h"

#include <string>
#include <vector>

namespace zq::platform {

class StdioFile : public File {
public:
    StdioFile() = default;
    ~StdioFile() override;

    bool Open(const std::string& strPath, unsigned nFlags,
              FileException* pError = nullptr) override;
    bool OpenAt(PlatformDirectory& directory, const std::string& strName, unsigned nFlags,
                FileException* pError = nullptr) override;
    // As fgets: at most nMax - 1 characters, the line feed kept when it fits, then a zero.
    // Answers nullptr when the file ends before any character.
    char* ReadString(char* pszBuffer, std::uint32_t nMax);
    // Every line feed is written as CR LF.
    void WriteString(const std::string& strText);

    std::uint32_t Read(void* pBuffer, std::uint32_t nCount) override;
    void Write(const void* pBuffer, std::uint32_t nCount) override;
    std::uint64_t Seek(std::int64_t nOffset, SeekPosition nFrom) override;
    // Counts the text written but not yet flushed.
    std::uint64_t GetLength() override;
    void SetLength(std::uint64_t nLength) override;
    void Flush() override;
    void Close() override;
    void Abort() override;

private:
    // Next translated character, or -1 at the end of the text.
    int GetChar();
    void FlushWrites();
    void DropReadAhead();

    std::vector<char> m_readBuffer;
    std::size_t m_nReadPos = 0;
    bool m_bEnded = false;
    std::string m_writeBuffer;
};

} // namespace zq::platform
