// A platform under which a reader that opens one file of a held directory gets bytes read
// before, and nothing else at all: the reader meets no file and no directory of the disk, so it
// reads exactly what was judged and read once by its handle.
#pragma once

#include "platform/read_only_platform.h"

#include <string>

namespace zq::inspect {

class BytesPlatform : public platform::ReadOnlyPlatform {
public:
    // The file strName of directory (never a real one: the platform answers for it alone) holds
    // strBytes, which must outlive the platform.
    BytesPlatform(platform::Platform& inner, platform::PlatformDirectory& directory,
                  std::string strName, const std::string& strBytes);

    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override;
    platform::Result
    OpenDirectory(const std::string& strPath,
                  std::unique_ptr<platform::PlatformDirectory>& pDirectory) override;
    platform::Result DirectoryPath(platform::PlatformDirectory& directory,
                                   std::string& strCanonical) override;
    platform::Result OpenFileAt(platform::PlatformDirectory& directory, const std::string& strName,
                                unsigned nFlags,
                                std::unique_ptr<platform::PlatformFile>& pFile) override;
    platform::Result FindFilesAt(platform::PlatformDirectory& directory,
                                 std::vector<platform::FindEntry>& entries) override;
    platform::Result FindNamesAt(platform::PlatformDirectory& directory,
                                 const std::string& strPattern,
                                 std::vector<std::string>& names) override;
    platform::Result FindEntryAt(platform::PlatformDirectory& directory,
                                 const std::string& strRelative,
                                 platform::FindEntry& entry) override;
    platform::Result GetFileAttributesAt(platform::PlatformDirectory& directory,
                                         const std::string& strName,
                                         std::uint32_t& dwAttributes) override;

private:
    platform::PlatformDirectory& m_directory;
    std::string m_strName;
    const std::string& m_strBytes;
};

} // namespace zq::inspect
