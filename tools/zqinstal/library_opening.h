// Opening and closing the library for a command. Opening repairs a session that an earlier
// process left unfinished: the host says so before, and says after what the repair did.
#pragma once

#include "host_library.h"
#include "host_output.h"

// Opens the library; false after the failure was told.
bool OpenLibrary(HostLibrary& library, HostOutput& out);
// Closes the session and then the library; false after the failure was told.
bool FinishLibrary(HostLibrary& library, HostOutput& out);
// The session kind in words: "installation", "removal of single families", ...
const char* SessionKindText(unsigned nKind);
