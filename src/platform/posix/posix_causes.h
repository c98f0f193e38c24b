// The framework file-error cause of an errno value.
#pragma once

#include <string>

namespace zq::platform {

int CauseFromErrno(int nErrno, const std::string& strPath);

} // namespace zq::platform
