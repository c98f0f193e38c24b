// The base of the tests' platforms: every call goes on to another platform (the native one by
// default) but the clock is the test's own. A wait takes no real time: it moves the clock on and
// runs what the test set to happen by then (another process letting go of a file).
#pragma once

#include "platform/forwarding_platform.h"
#include "support/scoped_platform.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace zq {

class TestPlatform : public platform::ForwardingPlatform {
public:
    explicit TestPlatform(platform::Platform& inner = platform::NativePlatform())
        : platform::ForwardingPlatform(inner) {}

    // The inner platform's time, moved on by what was waited.
    std::int64_t Now() override;
    std::uint64_t SteadyMilliseconds() override { return m_nWaited; }
    void SleepMilliseconds(unsigned nMilliseconds) override;

    // Runs action once the clock has moved nMilliseconds on from the start.
    void At(std::uint64_t nMilliseconds, std::function<void()> action);
    std::uint64_t WaitedMilliseconds() const { return m_nWaited; }
    // Every wait, in order.
    const std::vector<unsigned>& Waits() const { return m_waits; }

private:
    std::uint64_t m_nWaited = 0;
    std::vector<unsigned> m_waits;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> m_due;
};

} // namespace zq
