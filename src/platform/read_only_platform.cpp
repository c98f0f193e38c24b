#include "platform/read_only_platform.h"

#include "platform/file_exception.h"

#include <cerrno>

int CReadOnlyPlatform::OpenFile(const std::string& strPath, unsigned nFlags,
                                std::unique_ptr<IPlatformFile>& pFile) {
    pFile.reset();
    if ((nFlags & 0x3) != kModeRead || (nFlags & kModeCreate) != 0) {
        return CFileException::accessDenied;
    }
    return m_inner.OpenFile(strPath, nFlags, pFile);
}

int CReadOnlyPlatform::RemoveFile(const std::string&) {
    return CFileException::accessDenied;
}

int CReadOnlyPlatform::RenameFile(const std::string&, const std::string&) {
    return CFileException::accessDenied;
}

int CReadOnlyPlatform::RenameReplacing(const std::string&, const std::string&) {
    return CFileException::accessDenied;
}

bool CReadOnlyPlatform::FindFiles(const std::string& strPattern, std::vector<FindEntry>& entries) {
    return m_inner.FindFiles(strPattern, entries);
}

std::uint32_t CReadOnlyPlatform::GetFileAttributes(const std::string& strPath) {
    return m_inner.GetFileAttributes(strPath);
}

bool CReadOnlyPlatform::SetFileAttributes(const std::string&, std::uint32_t) {
    return false;
}

bool CReadOnlyPlatform::GetDiskFreeSpace(const std::string& strPath, std::uint64_t& nFreeBytes) {
    return m_inner.GetDiskFreeSpace(strPath, nFreeBytes);
}

std::string CReadOnlyPlatform::GetPrivateProfileString(const std::string& strSection,
                                                       const std::string& strKey,
                                                       const std::string& strDefault,
                                                       const std::string& strFileName,
                                                       std::size_t nMaxLength) {
    return m_inner.GetPrivateProfileString(strSection, strKey, strDefault, strFileName, nMaxLength);
}

bool CReadOnlyPlatform::PathExists(const std::string& strPath) {
    return m_inner.PathExists(strPath);
}

bool CReadOnlyPlatform::CanonicalPath(const std::string& strPath, std::string& strCanonical) {
    return m_inner.CanonicalPath(strPath, strCanonical);
}

int CReadOnlyPlatform::MakeDirectory(const std::string&) {
    return EACCES;
}

int CReadOnlyPlatform::RemoveDirectory(const std::string&) {
    return EACCES;
}

int CReadOnlyPlatform::Rename(const std::string&, const std::string&) {
    return EACCES;
}

int CReadOnlyPlatform::FlushDirectory(const std::string&) {
    return 0; // nothing was written to make durable
}

std::int64_t CReadOnlyPlatform::Now() {
    return m_inner.Now();
}

bool CReadOnlyPlatform::LocalTime(std::int64_t nTime, std::tm& tmOut) {
    return m_inner.LocalTime(nTime, tmOut);
}

void CReadOnlyPlatform::SleepMilliseconds(unsigned nMilliseconds) {
    m_inner.SleepMilliseconds(nMilliseconds);
}
