// Keeps a second process out of the library while this one changes it. Each changing
// operation, and the recovery at the opening, holds "ZQINSTAL.LCK" of the library directory
// open to nobody else from its start to its end; another process meeting it gets a sharing
// violation before it has touched anything. Between operations nothing is held.
#pragma once

#include "platform/file.h"
#include "platform/object.h"

class CSZQLibraryLock : public CObject {
public:
    // Takes the lock, creating its file when missing; a failure is raised as 408 + cause with
    // the lock file's path as comment. bWait: a lock held by another process is tried again
    // for a few seconds, as a repair at another opening holds it only for a moment.
    explicit CSZQLibraryLock(bool bWait = false);
    // Lets the lock go.
    ~CSZQLibraryLock() override;
    CSZQLibraryLock(const CSZQLibraryLock&) = delete;
    CSZQLibraryLock& operator=(const CSZQLibraryLock&) = delete;
    ZQ_DECLARE_RUNTIME_CLASS(CSZQLibraryLock)

private:
    CFile m_file;
};
