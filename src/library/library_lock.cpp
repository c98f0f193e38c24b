#include "library/library_lock.h"

#include "errors/throw_install_error.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"

#include <string>

namespace {
constexpr int kFnLock = 247;
constexpr char kLockFileName[] = "ZQINSTAL.LCK";
} // namespace

CSZQLibraryLock::CSZQLibraryLock(bool bWait) {
    std::string strPath;
    GetLibraryPath(strPath);
    strPath += kLockFileName;
    CFileException error;
    // Never truncated: the file holds nothing, only its sharing counts.
    const unsigned nFlags = kModeCreate | kModeNoTruncate | kModeReadWrite | kShareExclusive;
    if (!(bWait ? OpenRetryingSharing(m_file, strPath, nFlags, &error)
                : m_file.Open(strPath, nFlags, &error))) {
        ZQ_THROW_FILE_CAUSE(kFnLock, error.m_cause, strPath.c_str());
    }
}

CSZQLibraryLock::~CSZQLibraryLock() {
    m_file.Abort();
}
