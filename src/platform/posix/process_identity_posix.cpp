/*
 * Asks the system for the process id and host name on each call and keeps nothing between calls.
 */
#include "platform/process_identity.h"

#include <unistd.h>

#include <climits>

namespace zq::platform {

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(::getpid());
}

std::string MachineName() {
    char szName[256] = {};
    // One byte is held back so that the name ends in a zero.
    if (::gethostname(szName, sizeof szName - 1) != 0) {
        return std::string();
    }
    return szName;
}

} // namespace zq::platform
