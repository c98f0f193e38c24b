// The host's exit statuses, as `zqinstal --help` and the README give them.
#pragma once

enum ExitStatus : int {
    // Done; for homonym: no name is taken; for verify: nothing is off.
    kExitOk = 0,
    // Done, with a negative answer: a package not installed, a family not removed, a name
    // taken, a finding of verify.
    kExitNegative = 1,
    // Wrong usage: an unknown command or option, a bad argument.
    kExitUsage = 2,
    // The library could not be opened or worked on: nothing, or not everything, was done.
    kExitLibrary = 3
};
