// Keeps a second process out of the library while this one changes it. Each changing
// operation, and the recovery at the opening, holds "ZQINSTAL.LCK" of the library directory
// open to nobody else from its start to its end; another process meeting it gets a sharing
// violation before it has touched anything. Between operations nothing is held.
//
// The holder names itself in "ZQINSTAL.WHO" beside it (process id, machine, since when), so that
// another process can say who is working on the library rather than report a sharing violation.
// The lock file itself stays empty: on POSIX a file held under flock cannot be read through the
// sharing modes, and a host that knows only the sharing modes of the lock file is not affected.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zq {

class LibraryLock {
public:
    // Who holds the lock, as its holder wrote it.
    struct Holder {
        bool bNamed = false; // false: the holder wrote no name (an older host, or not yet)
        unsigned long nProcessId = 0;
        std::string strMachine;
        std::int64_t nSince = 0; // seconds since 1970, UTC
    };

    // Takes the lock, creating its file when missing; a failure is raised as 408 + cause with
    // the lock file's path as comment. bWait: a lock held by another process is tried again
    // for a few seconds, as a repair at another opening holds it only for a moment.
    explicit LibraryLock(bool bWait = false);
    // Lets the lock go.
    ~LibraryLock();
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    // Whether another process holds the lock now, and who, without taking it for longer than
    // the test; changes nothing and raises nothing. The library must be located.
    static bool IsHeldByAnother(Holder& holder);
    // The same for the library directory strDirectory (ending with a separator).
    static bool IsHeldByAnother(const std::string& strDirectory, Holder& holder);
    // Runs read while holding the lock of the library directory strDirectory for no longer
    // than it takes, so that no session begins or ends meanwhile: what it reads of the status
    // file is then the truth about sessions. False, without running it, when another process
    // holds the lock.
    static bool ReadWhileFree(const std::string& strDirectory, const std::function<void()>& read);

    // The holder file's text, and back.
    static std::string FormatHolder(const Holder& holder);
    static bool ParseHolder(const std::string& strText, Holder& holder);

private:
    void NameHolder();

    platform::File m_file;
    std::string m_strHolderPath;
    bool m_bNamed = false;
};

} // namespace zq
