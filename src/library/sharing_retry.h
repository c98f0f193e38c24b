// Another process may hold a small library file for a moment (an opening reads the status file
// and the catalog). A sharing violation there is transient: the open is tried again, waiting a
// little longer each time, for a few seconds in all before it counts as a failure.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <string>

namespace zq {

// File::Open, with the sharing violations retried; the error is that of the last attempt.
bool OpenRetryingSharing(platform::File& file, const std::string& strPath, unsigned nFlags,
                         platform::FileException* pError);

// The waits between attempts, in milliseconds: doubling from the first to the longest, until
// the time since the first attempt reaches the total.
constexpr unsigned kRetryFirstWaitMs = 5;
constexpr unsigned kRetryLongestWaitMs = 250;
constexpr unsigned kRetryTotalMs = 3000;

// The time of one retry, on the platform's clock (which a test makes virtual).
class SharingRetry {
public:
    SharingRetry();
    // Waits before the next attempt; false, without waiting, once the time is up.
    bool WaitBeforeNextAttempt();

private:
    std::uint64_t m_nStart;
    unsigned m_nWait = kRetryFirstWaitMs;
};

// Runs attempt (answering a file-error cause, 0 for success) until it succeeds, fails with
// another cause, or the time is up; answers the last cause.
template <class Attempt> int RetrySharing(Attempt&& attempt) {
    SharingRetry retry;
    for (;;) {
        const int nCause = attempt();
        if (nCause != platform::FileException::sharingViolation || !retry.WaitBeforeNextAttempt()) {
            return nCause;
        }
    }
}

} // namespace zq
