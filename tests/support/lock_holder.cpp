/*
 * Forks a child that opens a file and keeps it open, using one pipe for the child's answer and a
 * second one for its release. The constructor blocks on the answer, so the open has been tried
 * before a test goes on. Release closes the second pipe's write end, which ends the child's wait,
 * and then reaps the child.
 */
#include "support/lock_holder.h"

#ifndef _WIN32

#include "platform/file.h"

#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace zq {

LockHolder::LockHolder(const std::string& strPath, unsigned nFlags) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
        throw std::runtime_error("pipe");
    }
    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork");
    }
    // The child drops its copy of the release pipe's write end first: while it held one, its own
    // read would never see end of file and Release would wait forever.
    if (m_pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        platform::File file;
        platform::FileException error;
        const bool bOpen = file.Open(strPath, nFlags, &error);
        const char report[2] = {bOpen ? 'y' : 'n', static_cast<char>(error.m_cause)};
        if (::write(ready[1], report, 2) != 2) {
            ::_exit(2);
        }
        char c = 0;
        // Holds the file until the parent writes or closes its end.
        while (::read(release[0], &c, 1) < 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_nRelease = release[1];
    char report[2] = {'n', 0};
    const ssize_t n = ::read(ready[0], report, 2);
    ::close(ready[0]);
    // A child that dies before reporting leaves end of file here, so n is 0 and the file counts as
    // not held.
    m_bHeld = n == 2 && report[0] == 'y';
    m_nCause = report[1];
}

void LockHolder::Release() {
    if (m_nRelease >= 0) {
        ::close(m_nRelease);
        m_nRelease = -1;
    }
    if (m_pid > 0) {
        int nStatus = 0;
        ::waitpid(m_pid, &nStatus, 0);
        m_pid = -1;
    }
}

LockHolder::~LockHolder() {
    Release();
}

} // namespace zq

#endif
