#include "library/library_lock.h"

#include "errors/throw_install_error.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"

#include <string>

namespace zq {

namespace {
constexpr char kLockFileName[] = "ZQINSTAL.LCK";
} // namespace

LibraryLock::LibraryLock(bool bWait) {
    std::string strPath = GetLibraryPath();
    strPath += kLockFileName;
    platform::FileException error;
    // Never truncated: the file holds nothing, only its sharing counts.
    const unsigned nFlags = platform::kModeCreate | platform::kModeNoTruncate |
                            platform::kModeReadWrite | platform::kShareExclusive;
    if (!(bWait ? OpenRetryingSharing(m_file, strPath, nFlags, &error)
                : m_file.Open(strPath, nFlags, &error))) {
        ZQ_THROW_FILE_CAUSE(fn::kLibraryLock, error.m_cause, strPath.c_str());
    }
}

LibraryLock::~LibraryLock() {
    m_file.Abort();
}

} // namespace zq
