// A binary file opened with the framework's open and sharing modes. Failures are thrown as
// FileException, but for Open, which reports them in its result.
#pragma once

#include "platform/file_exception.h"
#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zq::platform {

class File {
public:
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // Closes a file still open, dropping any failure.
    virtual ~File();

    virtual bool Open(const std::string& strPath, unsigned nFlags, FileException* pError = nullptr);
    // Opens strName in a held directory, never through a link.
    virtual bool OpenAt(PlatformDirectory& directory, const std::string& strName, unsigned nFlags,
                        FileException* pError = nullptr);
    virtual std::uint32_t Read(void* pBuffer, std::uint32_t nCount);
    virtual void Write(const void* pBuffer, std::uint32_t nCount);
    virtual std::uint64_t Seek(std::int64_t nOffset, SeekPosition nFrom);
    void SeekToBegin() { Seek(0, begin); }
    std::uint64_t SeekToEnd() { return Seek(0, end); }
    std::uint64_t GetPosition() { return Seek(0, current); }
    virtual std::uint64_t GetLength();
    // The names the open file has: judged by the handle, never by a name checked before.
    virtual std::uint32_t GetLinkCount();
    virtual void SetLength(std::uint64_t nLength);
    virtual void Flush();
    virtual void Close();
    // Closes without reporting anything.
    virtual void Abort();

    bool IsOpen() const { return m_pFile != nullptr; }
    const std::string& GetFilePath() const { return m_strPath; }

    static void Remove(const std::string& strPath);
    static void Rename(const std::string& strOld, const std::string& strNew);

protected:
    // Throws the FileException of a failure.
    void Check(const Result& result) const;

    std::unique_ptr<PlatformFile> m_pFile;
    std::string m_strPath;
};

} // namespace zq::platform
