/*
 * Runs a caller's step over and over in a forked child, so that file system entries change under
 * the test in the parent. A pipe carries one byte from child to parent once the child has switched
 * user, and the constructor blocks on it. The child never leaves the loop by itself; Stop kills
 * and reaps it.
 */
#include "support/swapper.h"

#ifndef _WIN32

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace zq {

namespace fs = std::filesystem;

int RaceRounds(int nDefault) {
    const char* psz = std::getenv("ZQINSTAL_RACE_ROUNDS");
    // atoi gives 0 for text that is not a number, so "abc", "0" and "-5" all fall back to
    // nDefault.
    const int n = psz != nullptr ? std::atoi(psz) : 0;
    return n > 0 ? n : nDefault;
}

void GiveTo(const fs::path& path, uid_t uid) {
    // lchown changes a link itself, not its target, and symlink_status below keeps a link to a
    // directory from being walked.
    ASSERT_EQ(::lchown(path.c_str(), uid, kNoGroup), 0) << path;
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), uid, kNoGroup), 0) << entry.path();
        }
    }
}

Swapper::Swapper(bool bOtherUser, const std::function<void()>& step) {
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) {
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(fds[0]);
#ifdef __linux__
        // Ends with the test, whatever ends the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        // The groups go first: after setuid the process would no longer have the right to change
        // them.
        if (bOtherUser &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)) {
            ::_exit(3);
        }
        const char cReady = 'r';
        if (::write(fds[1], &cReady, 1) != 1) {
            ::_exit(4);
        }
        ::close(fds[1]);
        for (;;) {
            step();
        }
    }
    ::close(fds[1]);
    char c = 0;
    // The parent's write end is closed by now, so a child that exits early makes read return 0
    // instead of blocking. After a failed fork read is not called.
    m_bRunning = m_pid > 0 && ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
}

Swapper::~Swapper() {
    Stop();
}

void Swapper::Stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int nStatus = 0;
        ::waitpid(m_pid, &nStatus, 0);
        m_pid = -1;
    }
}

} // namespace zq

#endif
