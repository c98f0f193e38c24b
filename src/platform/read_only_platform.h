// A platform that passes reads on to another and refuses every change: what runs under it
// cannot alter a file, a directory or an attribute, not even by writing an error log.
#pragma once

#include "platform/platform.h"

namespace zq::platform {

class ReadOnlyPlatform : public Platform {
public:
    explicit ReadOnlyPlatform(Platform& inner) : m_inner(inner) {}

    int OpenFile(const std::string& strPath, unsigned nFlags,
                 std::unique_ptr<PlatformFile>& pFile) override;
    int RemoveFile(const std::string& strPath) override;
    int RenameFile(const std::string& strOld, const std::string& strNew) override;
    int RenameReplacing(const std::string& strOld, const std::string& strNew) override;
    bool FindFiles(const std::string& strPattern, std::vector<FindEntry>& entries) override;
    std::uint32_t GetFileAttributes(const std::string& strPath) override;
    bool SetFileAttributes(const std::string& strPath, std::uint32_t dwAttributes) override;
    bool GetDiskFreeSpace(const std::string& strPath, std::uint64_t& nFreeBytes) override;
    std::string GetPrivateProfileString(const std::string& strSection, const std::string& strKey,
                                        const std::string& strDefault,
                                        const std::string& strFileName,
                                        std::size_t nMaxLength) override;
    bool PathExists(const std::string& strPath) override;
    bool CanonicalPath(const std::string& strPath, std::string& strCanonical) override;
    int MakeDirectory(const std::string& strPath) override;
    int RemoveDirectory(const std::string& strPath) override;
    int Rename(const std::string& strOld, const std::string& strNew) override;
    int FlushDirectory(const std::string& strPath) override;
    std::int64_t Now() override;
    bool LocalTime(std::int64_t nTime, std::tm& tmOut) override;
    void SleepMilliseconds(unsigned nMilliseconds) override;

private:
    Platform& m_inner;
};

} // namespace zq::platform
