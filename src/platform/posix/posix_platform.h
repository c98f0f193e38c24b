// The platform on POSIX, with Windows conventions where the library relies on them.
#pragma once

#include "platform/platform.h"

namespace zq::platform {

class PosixPlatform : public Platform {
public:
    ZQ_PLATFORM_CALLS(ZQ_PLATFORM_DECLARE_OVERRIDE)
    // copy_file_range, which clones on XFS with reflink and on btrfs.
    Result CopyWholeFile(const std::string& strFrom, const std::string& strTo, bool bFlush,
                         bool& bCopied) override;
};

} // namespace zq::platform
