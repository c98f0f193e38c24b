// The host's exit statuses. Each command lists the ones it answers (its --help, the manual page).
#pragma once

#include <string>

enum ExitStatus : int {
    // Done; for homonym: no name is taken; for verify: nothing is off.
    kExitOk = 0,
    // Done, with a negative answer: a package not installed, a family not removed, a name
    // taken, a finding of verify.
    kExitNegative = 1,
    // Wrong usage: an unknown command or option, a bad argument.
    kExitUsage = 2,
    // The library could not be opened or worked on: nothing, or not everything, was done.
    kExitLibrary = 3,
    // Ctrl-C ended the host, as the shells count a death by SIGINT.
    kExitInterrupted = 130
};

// One exit status of a command, in that command's words.
struct ExitStatusLine {
    int nStatus = 0;
    std::string strMeaning;
};
