/*
 * Simulates time for tests: a wait is recorded, added to a counter and followed by the actions
 * that have come due. Now divides the total, so two waits of 600 ms move it on by one second.
 */
#include "support/test_platform.h"

namespace zq {

std::int64_t TestPlatform::Now() {
    return m_inner.Now() + static_cast<std::int64_t>(m_nWaited / 1000);
}

void TestPlatform::SleepMilliseconds(unsigned nMilliseconds) {
    m_waits.push_back(nMilliseconds);
    m_nWaited += nMilliseconds;
    // An action may set another; each runs once.
    for (std::size_t i = 0; i < m_due.size();) {
        if (m_due[i].first <= m_nWaited) {
            std::function<void()> action = std::move(m_due[i].second);
            // The action is taken out before it runs, because it may call At and change m_due. The
            // scan then restarts at 0.
            m_due.erase(m_due.begin() + static_cast<std::ptrdiff_t>(i));
            action();
            i = 0;
        } else {
            ++i;
        }
    }
}

// The time counts from the start, not from this call. With At(100) and two waits of 60, the action
// runs in the second wait, at 120; a time already past waits for the next sleep.
void TestPlatform::At(std::uint64_t nMilliseconds, std::function<void()> action) {
    m_due.emplace_back(nMilliseconds, std::move(action));
}

} // namespace zq
