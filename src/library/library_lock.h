// Keeps a second process out of the library while this one changes it. Each changing
// operation, and the recovery at the opening, holds "ZQINSTAL.LCK" of the library directory
// open to nobody else from its start to its end; another process meeting it gets a sharing
// violation before it has touched anything. Between operations nothing is held.
#pragma once

#include "platform/file.h"

namespace zq {

class LibraryLock {
public:
    // Takes the lock, creating its file when missing; a failure is raised as 408 + cause with
    // the lock file's path as comment. bWait: a lock held by another process is tried again
    // for a few seconds, as a repair at another opening holds it only for a moment.
    explicit LibraryLock(bool bWait = false);
    // Lets the lock go.
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    platform::File m_file;
};

} // namespace zq
