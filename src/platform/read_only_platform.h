// A platform that passes reads on to another and refuses every change: what runs under it
// cannot alter a file, a directory or an attribute, not even by writing an error log.
#pragma once

#include "platform/forwarding_platform.h"

namespace zq::platform {

class ReadOnlyPlatform : public ForwardingPlatform {
public:
    explicit ReadOnlyPlatform(Platform& inner) : ForwardingPlatform(inner) {}

    Result OpenFile(const std::string& strPath, unsigned nFlags,
                    std::unique_ptr<PlatformFile>& pFile) override;
    Result RemoveFile(const std::string& strPath) override;
    Result Rename(const std::string& strOld, const std::string& strNew, RenameMode mode) override;
    Result SetFileAttributes(const std::string& strPath, std::uint32_t dwAttributes) override;
    Result MakeDirectory(const std::string& strPath) override;
    Result RemoveDirectory(const std::string& strPath) override;
    Result FlushDirectory(const std::string& strPath) override;
    Result OpenFileAt(PlatformDirectory& directory, const std::string& strName, unsigned nFlags,
                      std::unique_ptr<PlatformFile>& pFile) override;
    Result SetFileAttributesAt(PlatformDirectory& directory, const std::string& strName,
                               std::uint32_t dwAttributes) override;
    Result RemoveFileAt(PlatformDirectory& directory, const std::string& strName) override;
    Result RenameAt(PlatformDirectory& from, const std::string& strOld, PlatformDirectory& to,
                    const std::string& strNew, RenameMode mode) override;
    Result MakeDirectoryAt(PlatformDirectory& directory, const std::string& strName) override;
    Result RemoveDirectoryAt(PlatformDirectory& directory, const std::string& strName) override;
    Result FlushDirectoryAt(PlatformDirectory& directory) override;
};

} // namespace zq::platform
