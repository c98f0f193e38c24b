// Opening and closing the library for a command. Opening repairs a session that an earlier
// process left unfinished: the host says so before, and says after what the repair did.
#pragma once

#include "host_library.h"
#include "host_output.h"

// How long OpenLibrary waits for another process that works on the library (--wait).
void SetLibraryWait(unsigned nSeconds);
// Whether another process works on the library now (its session is live, not interrupted),
// with the sentence that says who; the library must be located.
bool AnotherProcessWorks(std::string& strSentence);
// Opens the library, first waiting for another process that works on it; false after the
// failure was told.
bool OpenLibrary(HostLibrary& library, HostOutput& out);
// Closes the session and then the library; false after the failure was told.
bool FinishLibrary(HostLibrary& library, HostOutput& out);
// The session kind in words: "installation", "removal of single families", ...
const char* SessionKindText(unsigned nKind);
