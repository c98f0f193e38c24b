#include "library/library_lock.h"

#include "errors/throw_install_error.h"
#include "library/library_names.h"

#include <string>

namespace {
constexpr int kFnLock = 247;
constexpr char kLockFileName[] = "ZQINSTAL.LCK";
} // namespace

CSZQLibraryLock::CSZQLibraryLock() {
    std::string strPath;
    GetLibraryPath(strPath);
    strPath += kLockFileName;
    CFileException error;
    // Never truncated: the file holds nothing, only its sharing counts.
    if (!m_file.Open(strPath, kModeCreate | kModeNoTruncate | kModeReadWrite | kShareExclusive,
                     &error)) {
        ZQ_THROW_FILE_CAUSE(kFnLock, error.m_cause, strPath.c_str());
    }
}

CSZQLibraryLock::~CSZQLibraryLock() {
    m_file.Abort();
}
