#include "library/sharing_retry.h"

#include "platform/platform.h"

#include <algorithm>

namespace zq {

void WaitBeforeRetry(unsigned& nWait, unsigned& nWaited) {
    const unsigned nThis = std::min(nWait, kRetryTotalMs - std::min(nWaited, kRetryTotalMs));
    platform::ActivePlatform().SleepMilliseconds(nThis);
    nWaited += std::max(nThis, 1u);
    nWait = std::min(nWait * 2, kRetryLongestWaitMs);
}

bool OpenRetryingSharing(platform::File& file, const std::string& strPath, unsigned nFlags,
                         platform::FileException* pError) {
    platform::FileException error;
    const int nCause = RetrySharing([&]() -> int {
        error = platform::FileException();
        return file.Open(strPath, nFlags, &error) ? 0 : error.m_cause;
    });
    if (nCause != 0 && pError != nullptr) {
        *pError = error;
    }
    return nCause == 0;
}

} // namespace zq
