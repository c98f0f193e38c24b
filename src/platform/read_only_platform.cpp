#include "platform/read_only_platform.h"

#include "platform/file_exception.h"

#include <cerrno>

namespace zq::platform {

int ReadOnlyPlatform::OpenFile(const std::string& strPath, unsigned nFlags,
                               std::unique_ptr<PlatformFile>& pFile) {
    pFile.reset();
    if ((nFlags & 0x3) != kModeRead || (nFlags & kModeCreate) != 0) {
        return FileException::accessDenied;
    }
    return m_inner.OpenFile(strPath, nFlags, pFile);
}

int ReadOnlyPlatform::RemoveFile(const std::string&) {
    return FileException::accessDenied;
}

int ReadOnlyPlatform::RenameFile(const std::string&, const std::string&) {
    return FileException::accessDenied;
}

int ReadOnlyPlatform::RenameReplacing(const std::string&, const std::string&) {
    return FileException::accessDenied;
}

bool ReadOnlyPlatform::FindFiles(const std::string& strPattern, std::vector<FindEntry>& entries) {
    return m_inner.FindFiles(strPattern, entries);
}

std::uint32_t ReadOnlyPlatform::GetFileAttributes(const std::string& strPath) {
    return m_inner.GetFileAttributes(strPath);
}

bool ReadOnlyPlatform::SetFileAttributes(const std::string&, std::uint32_t) {
    return false;
}

bool ReadOnlyPlatform::GetDiskFreeSpace(const std::string& strPath, std::uint64_t& nFreeBytes) {
    return m_inner.GetDiskFreeSpace(strPath, nFreeBytes);
}

std::string ReadOnlyPlatform::GetPrivateProfileString(const std::string& strSection,
                                                      const std::string& strKey,
                                                      const std::string& strDefault,
                                                      const std::string& strFileName,
                                                      std::size_t nMaxLength) {
    return m_inner.GetPrivateProfileString(strSection, strKey, strDefault, strFileName, nMaxLength);
}

bool ReadOnlyPlatform::PathExists(const std::string& strPath) {
    return m_inner.PathExists(strPath);
}

bool ReadOnlyPlatform::CanonicalPath(const std::string& strPath, std::string& strCanonical) {
    return m_inner.CanonicalPath(strPath, strCanonical);
}

int ReadOnlyPlatform::MakeDirectory(const std::string&) {
    return EACCES;
}

int ReadOnlyPlatform::RemoveDirectory(const std::string&) {
    return EACCES;
}

int ReadOnlyPlatform::Rename(const std::string&, const std::string&) {
    return EACCES;
}

int ReadOnlyPlatform::FlushDirectory(const std::string&) {
    return 0; // nothing was written to make durable
}

std::int64_t ReadOnlyPlatform::Now() {
    return m_inner.Now();
}

bool ReadOnlyPlatform::LocalTime(std::int64_t nTime, std::tm& tmOut) {
    return m_inner.LocalTime(nTime, tmOut);
}

void ReadOnlyPlatform::SleepMilliseconds(unsigned nMilliseconds) {
    m_inner.SleepMilliseconds(nMilliseconds);
}

} // namespace zq::platform
