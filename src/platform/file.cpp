/*
 * Carries file calls to the PlatformFile that the active platform hands out, and turns failed
 * results into FileException. Open and OpenAt fill m_pFile and m_strPath; the other calls work on
 * that pointer, and Check adds the stored path to what it throws. A null m_pFile means closed:
 * reading, writing, seeking and the like then raise invalidFile, while Close and Abort do nothing.
 * Remove and Rename need no open file and go straight to the platform.
 */
#include "platform/file.h"

namespace zq::platform {

File::~File() {
    // Named with its class because a derived part is already destroyed here, so no override can
    // run.
    File::Abort();
}

bool File::Open(const std::string& strPath, unsigned nFlags, FileException* pError) {
    // An object may be opened again: the file it still holds is closed first, and a failure of
    // that closing is dropped.
    Abort();
    m_strPath = strPath;
    const Result result = ActivePlatform().OpenFile(strPath, nFlags, m_pFile);
    if (result.Failed()) {
        // Keeps IsOpen false after a failed opening, whatever the platform left in the pointer.
        m_pFile.reset();
        if (pError != nullptr) {
            *pError = FileException(result.Cause(), strPath);
        }
        return false;
    }
    return true;
}

bool File::OpenAt(PlatformDirectory& directory, const std::string& strName, unsigned nFlags,
                  FileException* pError) {
    Abort();
    // Put together for messages and GetFilePath only; the opening itself goes by the held
    // directory and the name.
    m_strPath = directory.Path() + kPathSeparator + strName;
    const Result result = ActivePlatform().OpenFileAt(directory, strName, nFlags, m_pFile);
    if (result.Failed()) {
        m_pFile.reset();
        if (pError != nullptr) {
            *pError = FileException(result.Cause(), m_strPath);
        }
        return false;
    }
    return true;
}

void File::Check(const Result& result) const {
    if (result.Failed()) {
        throw FileException(result.Cause(), m_strPath);
    }
}

std::uint32_t File::Read(void* pBuffer, std::uint32_t nCount) {
    if (m_pFile == nullptr) {
        // Check throws on a failure, so the null pointer is never used below.
        Check(Result::Failure(FileException::invalidFile));
    }
    std::uint32_t nRead = 0;
    Check(m_pFile->Read(pBuffer, nCount, nRead));
    return nRead;
}

void File::Write(const void* pBuffer, std::uint32_t nCount) {
    if (m_pFile == nullptr) {
        Check(Result::Failure(FileException::invalidFile));
    }
    Check(m_pFile->Write(pBuffer, nCount));
}

std::uint64_t File::Seek(std::int64_t nOffset, SeekPosition nFrom) {
    if (m_pFile == nullptr) {
        Check(Result::Failure(FileException::invalidFile));
    }
    std::uint64_t nPosition = 0;
    const SeekOrigin from = nFrom == begin
                                ? SeekOrigin::kBegin
                                : (nFrom == current ? SeekOrigin::kCurrent : SeekOrigin::kEnd);
    Check(m_pFile->Seek(nOffset, from, nPosition));
    return nPosition;
}

std::uint64_t File::GetLength() {
    if (m_pFile == nullptr) {
        Check(Result::Failure(FileException::invalidFile));
    }
    std::uint64_t nLength = 0;
    Check(m_pFile->GetLength(nLength));
    return nLength;
}

std::uint32_t File::GetLinkCount() {
    if (m_pFile == nullptr) {
        Check(Result::Failure(FileException::invalidFile));
    }
    std::uint32_t nLinks = 0;
    Check(m_pFile->GetLinkCount(nLinks));
    return nLinks;
}

void File::SetLength(std::uint64_t nLength) {
    if (m_pFile == nullptr) {
        Check(Result::Failure(FileException::invalidFile));
    }
    Check(m_pFile->SetLength(nLength));
}

void File::Flush() {
    if (m_pFile == nullptr) {
        Check(Result::Failure(FileException::invalidFile));
    }
    Check(m_pFile->Flush());
}

void File::Close() {
    if (m_pFile == nullptr) {
        return;
    }
    // Taken out of the member before Check can throw: after a failed close the object still counts
    // as closed, and a second Close returns at once.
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
    const Result result = ActivePlatform().RemoveFile(strPath);
    if (result.Failed()) {
        throw FileException(result.Cause(), strPath);
    }
}

void File::Rename(const std::string& strOld, const std::string& strNew) {
    const Result result = ActivePlatform().Rename(strOld, strNew, RenameMode::kKeepTarget);
    if (result.Failed()) {
        // The exception names the old path, even when the new one caused the failure.
        throw FileException(result.Cause(), strOld);
    }
}

} // namespace zq::platform
