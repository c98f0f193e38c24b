/*
 * Answers the host's questions with isatty, the environment and a bare write call.
 */
#include "platform/host_environment.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace zq::platform {

bool IsErrorStreamTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

std::string UserStateDirectory() {
    // A relative XDG_STATE_HOME is to be ignored, as the XDG base directories say.
    const char* pszState = std::getenv("XDG_STATE_HOME");
    if (pszState != nullptr && pszState[0] == '/') {
        return (std::filesystem::path(pszState) / "zqinstal").string();
    }
    // HOME gets the same test for an absolute path: with XDG_STATE_HOME unset and HOME=/home/u the
    // result is /home/u/.local/state/zqinstal.
    const char* pszHome = std::getenv("HOME");
    if (pszHome != nullptr && pszHome[0] == '/') {
        return (std::filesystem::path(pszHome) / ".local" / "state" / "zqinstal").string();
    }
    return std::string();
}

void WriteErrorStream(const char* pBytes, std::size_t nBytes) {
    // One attempt only; the result is stored because some C libraries warn when it is ignored.
    const ssize_t nWritten = ::write(STDERR_FILENO, pBytes, nBytes);
    static_cast<void>(nWritten);
}

} // namespace zq::platform
