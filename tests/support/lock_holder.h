// A second process that holds a file open with given flags until released, to test sharing
// modes across processes and not only inside one. POSIX only: it forks.
#pragma once

#ifndef _WIN32

#include <string>
#include <sys/types.h>

namespace zq {

class LockHolder {
public:
    // Forks a child that opens strPath with File and nFlags, reports, then waits.
    LockHolder(const std::string& strPath, unsigned nFlags);
    // Releases the child and reaps it.
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // The child's open succeeded.
    bool Held() const { return m_bHeld; }
    // The cause the child's open reported when it failed.
    int Cause() const { return m_nCause; }
    void Release();

private:
    pid_t m_pid = -1;
    int m_nRelease = -1;
    bool m_bHeld = false;
    int m_nCause = 0;
};

} // namespace zq

#endif
