// What the host asks of the system it runs on: whether its progress goes to a terminal, and
// where the user's state directory is.
#pragma once

#include <cstddef>
#include <string>

namespace zq::platform {

// Standard error is a terminal.
bool IsErrorStreamTerminal();
// The directory for the host's state, not created yet: $XDG_STATE_HOME/zqinstal, else
// ~/.local/state/zqinstal (POSIX); %LOCALAPPDATA%\zqinstal (Windows). Empty when the
// environment names none.
std::string UserStateDirectory();
// Writes the bytes to standard error with one system call, as a signal handler may.
void WriteErrorStream(const char* pBytes, std::size_t nBytes);

} // namespace zq::platform
