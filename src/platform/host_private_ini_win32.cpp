// On Windows the library reads "RQ4SYS.INI" in the Windows directory, which no process setting
// can move: --library is not available there.
#include "platform/host_private_ini.h"

namespace zq::platform {

PrivateIni::~PrivateIni() = default;

bool PrivateIni::Use(const std::string& strLibraryDir, std::string& strError) {
    strError = "--library is not available on Windows, where the library always reads "
               "RQ4SYS.INI from the Windows directory: name " +
               strLibraryDir + " there as ZQLibPath in section [LIBRARIES]";
    return false;
}

std::string DescribeIniLocation() {
    return "RQ4SYS.INI in the Windows directory";
}

std::string LibraryOptionAdvice() {
    return std::string();
}

} // namespace zq::platform
