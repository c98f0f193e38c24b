#include "platform/file.h"

CFile::~CFile() {
    CFile::Abort();
}

bool CFile::Open(const std::string& strPath, unsigned nFlags, CFileException* pError) {
    Abort();
    m_strPath = strPath;
    const int nCause = Platform().OpenFile(strPath, nFlags, m_pFile);
    if (nCause != CFileException::none) {
        m_pFile.reset();
        if (pError != nullptr) {
            *pError = CFileException(nCause, strPath);
        }
        return false;
    }
    return true;
}

void CFile::Check(int nCause) const {
    if (nCause != CFileException::none) {
        throw CFileException(nCause, m_strPath);
    }
}

std::uint32_t CFile::Read(void* pBuffer, std::uint32_t nCount) {
    if (m_pFile == nullptr) {
        Check(CFileException::invalidFile);
    }
    std::uint32_t nRead = 0;
    Check(m_pFile->Read(pBuffer, nCount, nRead));
    return nRead;
}

void CFile::Write(const void* pBuffer, std::uint32_t nCount) {
    if (m_pFile == nullptr) {
        Check(CFileException::invalidFile);
    }
    Check(m_pFile->Write(pBuffer, nCount));
}

std::uint64_t CFile::Seek(std::int64_t nOffset, SeekPosition nFrom) {
    if (m_pFile == nullptr) {
        Check(CFileException::invalidFile);
    }
    std::uint64_t nPosition = 0;
    Check(m_pFile->Seek(nOffset, nFrom, nPosition));
    return nPosition;
}

std::uint64_t CFile::GetLength() {
    if (m_pFile == nullptr) {
        Check(CFileException::invalidFile);
    }
    std::uint64_t nLength = 0;
    Check(m_pFile->GetLength(nLength));
    return nLength;
}

void CFile::SetLength(std::uint64_t nLength) {
    if (m_pFile == nullptr) {
        Check(CFileException::invalidFile);
    }
    Check(m_pFile->SetLength(nLength));
}

void CFile::Flush() {
    if (m_pFile == nullptr) {
        Check(CFileException::invalidFile);
    }
    Check(m_pFile->Flush());
}

void CFile::Close() {
    if (m_pFile == nullptr) {
        return;
    }
    std::unique_ptr<IPlatformFile> pFile = std::move(m_pFile);
    Check(pFile->Close());
}

void CFile::Abort() {
    if (m_pFile != nullptr) {
        std::unique_ptr<IPlatformFile> pFile = std::move(m_pFile);
        pFile->Close();
    }
}

void CFile::Remove(const std::string& strPath) {
    const int nCause = Platform().RemoveFile(strPath);
    if (nCause != CFileException::none) {
        throw CFileException(nCause, strPath);
    }
}

void CFile::Rename(const std::string& strOld, const std::string& strNew) {
    const int nCause = Platform().RenameFile(strOld, strNew);
    if (nCause != CFileException::none) {
        throw CFileException(nCause, strOld);
    }
}
