/*
 * Opens a file again after each sharing violation, with SharingRetry measuring the time since the
 * first attempt and choosing the sleeps in between.
 */
#include "library/sharing_retry.h"

#include "platform/platform.h"

#include <algorithm>

namespace zq {

SharingRetry::SharingRetry() : m_nStart(platform::ActivePlatform().SteadyMilliseconds()) {}

bool SharingRetry::WaitBeforeNextAttempt() {
    platform::Platform& platform = platform::ActivePlatform();
    const std::uint64_t nElapsed = platform.SteadyMilliseconds() - m_nStart;
    if (nElapsed >= kRetryTotalMs) {
        return false;
    }
    // The sleep is cut to the time left: at 2900 ms a wait of 250 becomes 100.
    platform.SleepMilliseconds(
        static_cast<unsigned>(std::min<std::uint64_t>(m_nWait, kRetryTotalMs - nElapsed)));
    // Gives 5, 10, 20, 40, 80, 160 and then 250 for good, since 320 is capped.
    m_nWait = std::min(m_nWait * 2, kRetryLongestWaitMs);
    return true;
}

bool OpenRetryingSharing(platform::File& file, const std::string& strPath, unsigned nFlags,
                         platform::FileException* pError) {
    platform::FileException error;
    const int nCause = RetrySharing([&]() -> int {
        // Reset so that an earlier attempt's cause never shows in the last one's error.
        error = platform::FileException();
        return file.Open(strPath, nFlags, &error) ? 0 : error.m_cause;
    });
    if (nCause != 0 && pError != nullptr) {
        *pError = error;
    }
    return nCause == 0;
}

} // namespace zq
