#include "library/sharing_retry.h"

#include "platform/platform.h"

#include <algorithm>

void WaitBeforeRetry(unsigned& nWait, unsigned& nWaited) {
    const unsigned nThis = std::min(nWait, kRetryTotalMs - std::min(nWaited, kRetryTotalMs));
    Platform().SleepMilliseconds(nThis);
    nWaited += std::max(nThis, 1u);
    nWait = std::min(nWait * 2, kRetryLongestWaitMs);
}

bool OpenRetryingSharing(CFile& file, const std::string& strPath, unsigned nFlags,
                         CFileException* pError) {
    CFileException error;
    const int nCause = RetrySharing([&]() -> int {
        error = CFileException();
        return file.Open(strPath, nFlags, &error) ? 0 : error.m_cause;
    });
    if (nCause != 0 && pError != nullptr) {
        *pError = error;
    }
    return nCause == 0;
}
