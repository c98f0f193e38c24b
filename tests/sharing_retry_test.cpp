// The retry of a transient sharing violation: how long it waits and what it answers, on the test
// platform's clock, so that no case here waits for real time to pass.
#include "library/sharing_retry.h"
#include "platform/file_exception.h"
#include "support/temp_library.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

#ifndef _WIN32
#include "support/lock_holder.h"
#endif

namespace zq {

namespace {

using platform::FileException;

struct RetryCase {
    const char* pszName;
    std::vector<int> answers; // the attempts' causes in order; the last one repeats
    int nExpected;
    std::size_t nAttempts;
    std::uint64_t nWaited; // milliseconds on the test clock
};

constexpr int kSharing = FileException::sharingViolation;

const RetryCase kCases[] = {
    {"SuccessAtOnce", {0}, 0, 1, 0},
    {"AnotherCauseIsNotRetried", {FileException::accessDenied}, FileException::accessDenied, 1, 0},
    {"SharingThatEndsIsWaitedOut", {kSharing, kSharing, kSharing, 0}, 0, 4, 5 + 10 + 20},
    {"SharingEndingInAnotherFailure",
     {kSharing, FileException::diskFull},
     FileException::diskFull,
     2,
     5},
    {"SharingThatLastsGivesUpAtTheTotal", {kSharing}, kSharing, 18, kRetryTotalMs},
};

class SharingRetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(SharingRetryTest, AnswersTheLastCauseAfterBoundedWaits) {
    const RetryCase& c = GetParam();
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    std::size_t nAttempts = 0;
    const int nCause = RetrySharing([&] {
        const int n = c.answers[std::min(nAttempts, c.answers.size() - 1)];
        ++nAttempts;
        return n;
    });
    EXPECT_EQ(nCause, c.nExpected);
    EXPECT_EQ(nAttempts, c.nAttempts);
    EXPECT_EQ(clock.WaitedMilliseconds(), c.nWaited);
    EXPECT_EQ(clock.Waits().size(), c.nAttempts - 1) << "one wait between two attempts";
}

INSTANTIATE_TEST_SUITE_P(Cases, SharingRetryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                             return std::string(info.param.pszName);
                         });

// The waits double from the first to the longest, and the last is cut so that the total is
// never passed.
TEST(SharingRetry, WaitsGrowToTheLongestAndStopAtTheTotal) {
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    RetrySharing([] { return kSharing; });
    const std::vector<unsigned>& waits = clock.Waits();
    ASSERT_GE(waits.size(), 8u);
    EXPECT_EQ(std::vector<unsigned>(waits.begin(), waits.begin() + 7),
              (std::vector<unsigned>{5, 10, 20, 40, 80, 160, 250}));
    for (std::size_t i = 6; i + 1 < waits.size(); ++i) {
        EXPECT_EQ(waits[i], kRetryLongestWaitMs) << "wait " << i;
    }
    EXPECT_LT(waits.back(), kRetryLongestWaitMs);
    EXPECT_EQ(std::accumulate(waits.begin(), waits.end(), 0u), kRetryTotalMs);
}

// Time spent in the attempts themselves counts towards the total: a slow attempt leaves less
// to wait.
TEST(SharingRetry, TimeSpentInAttemptsCounts) {
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    int nAttempts = 0;
    RetrySharing([&] {
        ++nAttempts;
        clock.SleepMilliseconds(1000); // an attempt that takes a second
        return kSharing;
    });
    EXPECT_EQ(nAttempts, 3); // at 0, 1005 and 2015 ms; the time is up after the third
    EXPECT_LE(clock.WaitedMilliseconds(), kRetryTotalMs + 1000);
}

#ifndef _WIN32
// Another process holds the file: the open gives up with a sharing violation once the retry's
// time is up, and goes through when the holder lets go within it.
TEST(SharingRetry, OpenWaitsForAnotherProcessOnTheClock) {
    TempLibrary lib(false);
    const std::string strPath = lib.In("HELD.DAT");
    WriteBytes(strPath, {1, 2, 3});
    const unsigned nFlags = platform::kModeReadWrite | platform::kShareExclusive;
    {
        LockHolder holder(strPath, nFlags);
        ASSERT_TRUE(holder.Held());
        TestPlatform clock;
        ScopedPlatform scoped(clock);
        platform::File file;
        FileException error;
        EXPECT_FALSE(OpenRetryingSharing(file, strPath, nFlags, &error));
        EXPECT_EQ(error.m_cause, kSharing);
        EXPECT_EQ(clock.WaitedMilliseconds(), kRetryTotalMs);
    }
    {
        LockHolder holder(strPath, nFlags);
        ASSERT_TRUE(holder.Held());
        TestPlatform clock;
        clock.At(300, [&] { holder.Release(); });
        ScopedPlatform scoped(clock);
        platform::File file;
        FileException error;
        EXPECT_TRUE(OpenRetryingSharing(file, strPath, nFlags, &error)) << error.m_cause;
        EXPECT_GE(clock.WaitedMilliseconds(), 300u);
        EXPECT_LT(clock.WaitedMilliseconds(), 600u);
    }
}
#endif

} // namespace

} // namespace zq
