// Another process may hold a small library file for a moment (an opening reads the status file
// and the catalog). A sharing violation there is transient: the open is tried again, waiting a
// little longer each time, for a few seconds in all before it counts as a failure.
#pragma once

#include "platform/file.h"

#include <string>

namespace zq {

// File::Open, with the sharing violations retried; the error is that of the last attempt.
bool OpenRetryingSharing(platform::File& file, const std::string& strPath, unsigned nFlags,
                         platform::FileException* pError);

// The waits between attempts, in milliseconds: doubling from the first to the longest, until
// their sum reaches the total.
constexpr unsigned kRetryFirstWaitMs = 5;
constexpr unsigned kRetryLongestWaitMs = 250;
constexpr unsigned kRetryTotalMs = 3000;

void WaitBeforeRetry(unsigned& nWait, unsigned& nWaited);

// Runs attempt (answering a file-error cause, 0 for success) until it succeeds, fails with
// another cause, or the time is up; answers the last cause.
template <class Attempt> int RetrySharing(Attempt&& attempt) {
    unsigned nWait = kRetryFirstWaitMs;
    unsigned nWaited = 0;
    for (;;) {
        const int nCause = attempt();
        if (nCause != platform::FileException::sharingViolation || nWaited >= kRetryTotalMs) {
            return nCause;
        }
        WaitBeforeRetry(nWait, nWaited);
    }
}

} // namespace zq
