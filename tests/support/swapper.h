#pragma once

// The other process of the race tests: it swaps entries in a loop while the test works on them,
// as the test's own user or as a second one.

#ifndef _WIN32

#include <filesystem>
#include <functional>
#include <sys/types.h>

namespace zq {

// The second user: nobody, who owns what it swaps.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// ZQINSTAL_RACE_ROUNDS, or nDefault when it is not set.
int RaceRounds(int nDefault);

// Gives the tree to uid, in nobody's group, so that that user may swap its entries.
void GiveTo(const std::filesystem::path& path, uid_t uid);

// A child that runs step in a loop until it is stopped, as nobody when bOtherUser; the
// constructor returns once the child runs as that user.
class Swapper {
public:
    Swapper(bool bOtherUser, const std::function<void()>& step);
    ~Swapper();
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    bool IsRunning() const { return m_bRunning; }
    void Stop();

private:
    pid_t m_pid = -1;
    bool m_bRunning = false;
};

} // namespace zq

#endif
