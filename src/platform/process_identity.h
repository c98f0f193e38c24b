// Who this process is, for a lock file that names its holder.
#pragma once

#include <string>

namespace zq::platform {

// This process's id.
unsigned long CurrentProcessId();
// The name of the machine; "" when the system does not tell it.
std::string MachineName();

} // namespace zq::platform
