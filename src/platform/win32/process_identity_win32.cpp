/*
 * Asks Windows for the process id and computer name, keeping nothing between calls.
 */
#include "platform/process_identity.h"

#include <windows.h>

namespace zq::platform {

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(::GetCurrentProcessId());
}

std::string MachineName() {
    char szName[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD nSize = sizeof szName;
    if (!::GetComputerNameA(szName, &nSize)) {
        return std::string();
    }
    // nSize went in as the capacity and came back as the length without the zero.
    return std::string(szName, nSize);
}

} // namespace zq::platform
