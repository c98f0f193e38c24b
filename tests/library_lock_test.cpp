// The library lock names its holder: the holder file's form, what another process sees while
// the lock is held (named or not), and the wait for it through the platform's clock.
#include "errors/install_exception.h"
#include "inspect/library_holder.h"
#include "library/library_lock.h"
#include "platform/file.h"
#include "platform/process_identity.h"
#include "support/temp_library.h"
#include "support/test_platform.h"

#ifndef _WIN32
#include "support/lock_holder.h"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {

namespace {

struct HolderText {
    const char* pszName;
    std::string strText;
    bool bParsed;
    unsigned long nProcessId;
    std::string strMachine;
    std::int64_t nSince;
};

const HolderText kHolderTexts[] = {
    {"AsWritten", "pid 1234\r\nmachine ws-07\r\nsince 1766066520\r\n", true, 1234, "ws-07",
     1766066520},
    {"LineFeedsAlone", "pid 1\nmachine m\nsince 2\n", true, 1, "m", 2},
    {"NoMachineName", "pid 7\r\nmachine -\r\nsince 9\r\n", true, 7, "", 9},
    // Bytes that would drive a terminal never reach a sentence.
    {"MachineNameCleaned", "pid 7\r\nmachine a\x1b[2Jb\r\nsince 9\r\n", true, 7, "a_[2Jb", 9},
    // Being written: the last line has not ended.
    {"TornLastLine", "pid 7\r\nmachine m\r\nsince 9", false, 0, "", 0},
    {"NoProcessId", "machine m\r\nsince 9\r\n", false, 0, "", 0},
    {"ProcessIdNotANumber", "pid 12x\r\nmachine m\r\nsince 9\r\n", false, 0, "", 0},
    {"ProcessIdTooLarge", "pid 99999999999\r\nmachine m\r\nsince 9\r\n", false, 0, "", 0},
    {"Empty", "", false, 0, "", 0},
};

class HolderFileForm : public ::testing::TestWithParam<HolderText> {};

TEST_P(HolderFileForm, IsReadBackOrRefused) {
    LibraryLock::Holder holder;
    EXPECT_EQ(LibraryLock::ParseHolder(GetParam().strText, holder), GetParam().bParsed);
    EXPECT_EQ(holder.bNamed, GetParam().bParsed);
    if (GetParam().bParsed) {
        EXPECT_EQ(holder.nProcessId, GetParam().nProcessId);
        EXPECT_EQ(holder.strMachine, GetParam().strMachine);
        EXPECT_EQ(holder.nSince, GetParam().nSince);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HolderFileForm, ::testing::ValuesIn(kHolderTexts),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(HolderFile, WhatIsWrittenIsReadBack) {
    LibraryLock::Holder holder;
    holder.bNamed = true;
    holder.nProcessId = 4242;
    holder.strMachine = "build host";
    holder.nSince = 1766066520;
    LibraryLock::Holder back;
    ASSERT_TRUE(LibraryLock::ParseHolder(LibraryLock::FormatHolder(holder), back));
    EXPECT_EQ(back.nProcessId, 4242u);
    EXPECT_EQ(back.strMachine, "build_host");
    EXPECT_EQ(back.nSince, 1766066520);
}

class LibraryLockTest : public ::testing::Test {
protected:
    TempLibrary m_lib;
    fs::path Who() const { return m_lib.Library() / "ZQINSTAL.WHO"; }
    fs::path Lock() const { return m_lib.Library() / "ZQINSTAL.LCK"; }
    std::string Dir() const { return m_lib.Library().string() + platform::kPathSeparator; }
};

TEST_F(LibraryLockTest, TheHolderNamesItselfWhileItHoldsTheLock) {
    {
        const LibraryLock lock;
        LibraryLock::Holder holder;
        ASSERT_TRUE(LibraryLock::ParseHolder(ReadText(Who()), holder)) << ReadText(Who());
        EXPECT_EQ(holder.nProcessId, platform::CurrentProcessId());
        EXPECT_FALSE(holder.strMachine.empty());
        EXPECT_NEAR(static_cast<double>(holder.nSince),
                    static_cast<double>(platform::ActivePlatform().Now()), 60.0);
    }
    // Once the lock is free the name left behind is never read: nobody holds the library.
    EXPECT_TRUE(fs::exists(Lock()));
    LibraryLock::Holder holder;
    EXPECT_FALSE(LibraryLock::IsHeldByAnother(holder));
}

TEST_F(LibraryLockTest, AFreeLockIsNotHeldAndTheProbeCreatesNothing) {
    LibraryLock::Holder holder;
    EXPECT_FALSE(LibraryLock::IsHeldByAnother(holder));
    EXPECT_FALSE(fs::exists(Lock()));
    { const LibraryLock lock; }
    EXPECT_FALSE(LibraryLock::IsHeldByAnother(holder));
    std::string strSentence;
    EXPECT_FALSE(inspect::LibraryHolder::IsHeld(strSentence));
}

#ifndef _WIN32

TEST_F(LibraryLockTest, AHolderThatDoesNotNameItselfIsStillSeen) {
    WriteText(Lock(), "");
    // An older host holds the lock file as the sharing modes alone say.
    LockHolder other(Lock().string(), platform::kModeReadWrite | platform::kShareExclusive);
    ASSERT_TRUE(other.Held());
    LibraryLock::Holder holder;
    EXPECT_TRUE(LibraryLock::IsHeldByAnother(holder));
    EXPECT_FALSE(holder.bNamed);
    std::string strSentence;
    EXPECT_TRUE(inspect::LibraryHolder::IsHeld(strSentence));
    EXPECT_EQ(strSentence, "another process is working on this library (it does not say which)");
    // Named once the holder writes who it is.
    WriteText(Who(), "pid 4242\r\nmachine ws-07\r\nsince 1766066520\r\n");
    EXPECT_TRUE(inspect::LibraryHolder::IsHeld(strSentence));
    EXPECT_EQ(strSentence.rfind("another process, 4242 on ws-07, has been working on this "
                                "library since ",
                                0),
              0u)
        << strSentence;
}

// What is read while the lock is free is read with the lock held: no session of another
// process begins or ends meanwhile, so the status file read then tells the truth about them.
TEST_F(LibraryLockTest, AReadingWhileTheLockIsFreeKeepsSessionsOut) {
    int nReads = 0;
    // No lock file: no session was ever taken.
    EXPECT_TRUE(LibraryLock::ReadWhileFree(Dir(), [&] { ++nReads; }));
    EXPECT_EQ(nReads, 1);
    EXPECT_FALSE(fs::exists(Lock()));

    { const LibraryLock lock; }
    bool bSessionBegan = false;
    EXPECT_TRUE(inspect::LibraryHolder::ReadWhileFree(Dir(), [&] {
        ++nReads;
        try {
            const LibraryLock lock;
            bSessionBegan = true;
        } catch (const InstallException&) {
        }
    }));
    EXPECT_EQ(nReads, 2);
    EXPECT_FALSE(bSessionBegan) << "a session began during the reading";
    // Let go once the reading is done.
    EXPECT_NO_THROW({ const LibraryLock lock; });

    LockHolder other(Lock().string(), platform::kModeReadWrite | platform::kShareExclusive);
    ASSERT_TRUE(other.Held());
    EXPECT_FALSE(LibraryLock::ReadWhileFree(Dir(), [&] { ++nReads; }));
    EXPECT_EQ(nReads, 2) << "read while another process held the lock";
}

TEST_F(LibraryLockTest, TheWaitEndsWhenTheHolderLetsGo) {
    WriteText(Lock(), "");
    LockHolder other(Lock().string(), platform::kModeReadWrite | platform::kShareExclusive);
    ASSERT_TRUE(other.Held());
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    clock.At(2600, [&] { other.Release(); });
    std::vector<unsigned> told;
    std::string strSentence;
    EXPECT_TRUE(inspect::LibraryHolder::WaitUntilFree(
        Dir(), 10, [&](const std::string&, unsigned nWaited) { told.push_back(nWaited); },
        strSentence));
    // Told about once a second while it waited, and no real time passed for it.
    EXPECT_EQ(told, (std::vector<unsigned>{0, 1, 2}));
    EXPECT_GE(clock.WaitedMilliseconds(), 2600u);
    EXPECT_LT(clock.WaitedMilliseconds(), 3000u);
}

TEST_F(LibraryLockTest, TheWaitGivesUpAfterItsTimeWithTheHoldersName) {
    WriteText(Lock(), "");
    LockHolder other(Lock().string(), platform::kModeReadWrite | platform::kShareExclusive);
    ASSERT_TRUE(other.Held());
    WriteText(Who(), "pid 77\r\nmachine ws-08\r\nsince 1766066520\r\n");
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    std::string strSentence;
    EXPECT_FALSE(inspect::LibraryHolder::WaitUntilFree(
        Dir(), 3, [](const std::string&, unsigned) {}, strSentence));
    EXPECT_EQ(clock.WaitedMilliseconds(), 3000u);
    EXPECT_NE(strSentence.find("77 on ws-08"), std::string::npos) << strSentence;
    // --wait 0 never waits.
    TestPlatform quick;
    ScopedPlatform scopedQuick(quick);
    EXPECT_FALSE(inspect::LibraryHolder::WaitUntilFree(
        Dir(), 0, [](const std::string&, unsigned) {}, strSentence));
    EXPECT_EQ(quick.WaitedMilliseconds(), 0u);
}

#endif

} // namespace

} // namespace zq
