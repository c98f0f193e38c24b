#include "platform/file.h"

namespace zq::platform {

File::~File() {
    File::Abort();
}

bool File::Open(const std::string& strPath, unsigned nFlags, FileException* pError) {
    Abort();
    m_strPath = strPath;
    const int nCause = ActivePlatform().OpenFile(strPath, nFlags, m_pFile);
    if (nCause != FileException::none) {
        m_pFile.reset();
        if (pError != nullptr) {
            *pError = FileException(nCause, strPath);
        }
        return false;
    }
    return true;
}

void File::Check(int nCause) const {
    if (nCause != FileException::none) {
        throw FileException(nCause, m_strPath);
    }
}

std::uint32_t File::Read(void* pBuffer, std::uint32_t nCount) {
    if (m_pFile == nullptr) {
        Check(FileException::invalidFile);
    }
    std::uint32_t nRead = 0;
    Check(m_pFile->Read(pBuffer, nCount, nRead));
    return nRead;
}

void File::Write(const void* pBuffer, std::uint32_t nCount) {
    if (m_pFile == nullptr) {
        Check(FileException::invalidFile);
    }
    Check(m_pFile->Write(pBuffer, nCount));
}

std::uint64_t File::Seek(std::int64_t nOffset, SeekPosition nFrom) {
    if (m_pFile == nullptr) {
        Check(FileException::invalidFile);
    }
    std::uint64_t nPosition = 0;
    Check(m_pFile->Seek(nOffset, nFrom, nPosition));
    return nPosition;
}

std::uint64_t File::GetLength() {
    if (m_pFile == nullptr) {
        Check(FileException::invalidFile);
    }
    std::uint64_t nLength = 0;
    Check(m_pFile->GetLength(nLength));
    return nLength;
}

void File::SetLength(std::uint64_t nLength) {
    if (m_pFile == nullptr) {
        Check(FileException::invalidFile);
    }
    Check(m_pFile->SetLength(nLength));
}

void File::Flush() {
    if (m_pFile == nullptr) {
        Check(FileException::invalidFile);
    }
    Check(m_pFile->Flush());
}

void File::Close() {
    if (m_pFile == nullptr) {
        return;
    }
    std::unique_ptr<PlatformFile> pFile = std::move(m_pFile);
    Check(pFile->Close());
}

void File::Abort() {
    if (m_pFile != nullptr) {
        std::unique_ptr<PlatformFile> pFile = std::move(m_pFile);
        pFile->Close();
    }
}

void File::Remove(const std::string& strPath) {
    const int nCause = ActivePlatform().RemoveFile(strPath);
    if (nCause != FileException::none) {
        throw FileException(nCause, strPath);
    }
}

void File::Rename(const std::string& strOld, const std::string& strNew) {
    const int nCause = ActivePlatform().RenameFile(strOld, strNew);
    if (nCause != FileException::none) {
        throw FileException(nCause, strOld);
    }
}

} // namespace zq::platform
