// The platform result of an errno value met on strPath.
#pragma once

#include "platform/result.h"

#include <string>

namespace zq::platform {

Result ResultOfErrno(int nErrno, const std::string& strPath);

} // namespace zq::platform
