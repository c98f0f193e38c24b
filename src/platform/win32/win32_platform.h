// The platform on Win32: the system's own calls, with listings sorted as on NTFS.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace zq::platform {

class Win32Platform : public Platform {
public:
    ZQ_PLATFORM_CALLS(ZQ_PLATFORM_DECLARE_OVERRIDE)
    // CopyFileExA, which clones on ReFS and Dev Drives.
    Result CopyWholeFile(const std::string& strFrom, const std::string& strTo, bool bFlush,
                         bool& bCopied) override;

private:
    // bNoFollow: a read does not go through a reparse point either, judged by the open handle.
    // strParent, when not empty: the final path of the directory the file must be found in.
    Result OpenFileIn(const std::string& strPath, unsigned nFlags, bool bNoFollow,
                      std::unique_ptr<PlatformFile>& pFile, const std::string& strParent);
    // Every entry of a held directory but "." and "..", as the one search finds them; an
    // empty directory is no failure.
    Result ListIn(PlatformDirectory& directory, std::vector<FindEntry>& found);
};

} // namespace zq::platform
