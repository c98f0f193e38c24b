/*
 * Answers the host's questions through the C runtime's _isatty, getenv and _write.
 */
#include "platform/host_environment.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <io.h>

namespace zq::platform {

bool IsErrorStreamTerminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}

std::string UserStateDirectory() {
    const char* pszLocal = std::getenv("LOCALAPPDATA");
    if (pszLocal != nullptr && pszLocal[0] != '\0') {
        return (std::filesystem::path(pszLocal) / "zqinstal").string();
    }
    const char* pszProfile = std::getenv("USERPROFILE");
    if (pszProfile != nullptr && pszProfile[0] != '\0') {
        return (std::filesystem::path(pszProfile) / "AppData" / "Local" / "zqinstal").string();
    }
    return std::string();
}

void WriteErrorStream(const char* pBytes, std::size_t nBytes) {
    ::_write(2, pBytes, static_cast<unsigned>(nBytes));
}

} // namespace zq::platform
