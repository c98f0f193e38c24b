// Crashes at every changing operation of a modification session, of its close and of a
// recovery, as a killed process (the files as written) and as a power cut (what no flush
// covers undone): after each, the library reopens and holds one of the states that the session
// protocol allows. POSIX only: each crash is a child process that ends itself.
#ifndef _WIN32

#include "support/crash_scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

using namespace zqcrash;

namespace {

enum class Where { kSession, kClose, kRecovery };

struct CrashCase {
    const char* pszName;
    std::vector<CrashPackage> baseline; // installed and closed before
    std::vector<CrashPackage> packages; // for the session
    SessionPlan plan;                   // the session; for kRecovery the interrupted one
    Where where;
    bool bFurther; // a further session after every reopening
};

const std::vector<CrashPackage> kThree = {TestPackage(0x0101, 0), TestPackage(0x0102, 1),
                                          TestPackage(0x0104, 0)};

using Op = SessionOp;

const CrashCase kCases[] = {
    {"FirstInstallationIntoEmptyLibrary",
     {},
     {TestPackage(0x0012, 0), TestPackage(0x0013, 1)},
     {1, {{Op::kInstall, 0x0012, 0}, {Op::kInstall, 0x0013, 0}}},
     Where::kSession,
     true},
    {"InstallationsIntoLibraryWithFamilies",
     kThree,
     {TestPackage(0x0200, 2), TestPackage(0x0202, 0)},
     {1, {{Op::kInstall, 0x0200, 0}, {Op::kInstall, 0x0202, 0}}},
     Where::kSession,
     false},
    {"RemovalOfOneFamily", kThree, {}, {2, {{Op::kRemoveOne, 0x0102, 0}}}, Where::kSession, false},
    {"RemovalOfAKind",
     {TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0),
      TestPackage(0x0105, 2)},
     {},
     {3, {{Op::kRemoveKind, 0, 0}}},
     Where::kSession,
     false},
    {"Kind4InstallsAndRemovals",
     kThree,
     {TestPackage(0x0200, 0), TestPackage(0x0201, 1)},
     {4,
      {{Op::kInstall, 0x0200, 0},
       {Op::kRemoveOne, 0x0101, 0},
       {Op::kInstall, 0x0201, 0},
       {Op::kRemoveOne, 0x0104, 0}}},
     Where::kSession,
     true},
    {"Kind4RemovalFirst",
     kThree,
     {TestPackage(0x0200, 0)},
     {4, {{Op::kRemoveOne, 0x0102, 0}, {Op::kInstall, 0x0200, 0}, {Op::kRemoveOne, 0x0101, 0}}},
     Where::kSession,
     false},
    // As many rows after as before, and the rows kept in place: index files that missed the
    // disk still match the table's count and length.
    {"Kind4SameRowCount",
     {TestPackage(0x0103, 1), TestPackage(0x0101, 0)},
     {TestPackage(0x0105, 0)},
     {4, {{Op::kRemoveOne, 0x0101, 0}, {Op::kInstall, 0x0105, 0}}},
     Where::kSession,
     false},
    {"Kind5InstallsAndRemovals",
     {TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0),
      TestPackage(0x0105, 2)},
     {TestPackage(0x0300, 2), TestPackage(0x0301, 0)},
     {5, {{Op::kInstall, 0x0300, 0}, {Op::kRemoveKind, 0, 0}, {Op::kInstall, 0x0301, 0}}},
     Where::kSession,
     true},
    {"SessionClose",
     kThree,
     {TestPackage(0x0200, 0)},
     {4, {{Op::kInstall, 0x0200, 0}, {Op::kRemoveOne, 0x0101, 0}}},
     Where::kClose,
     true},
    {"RecoveryOfKind1",
     kThree,
     {TestPackage(0x0200, 0), TestPackage(0x0201, 2)},
     {1, {{Op::kInstall, 0x0200, 0}, {Op::kInstall, 0x0201, 0}}},
     Where::kRecovery,
     true},
    {"RecoveryOfKind4",
     kThree,
     {TestPackage(0x0200, 0)},
     {4, {{Op::kRemoveOne, 0x0101, 0}, {Op::kInstall, 0x0200, 0}, {Op::kRemoveOne, 0x0104, 0}}},
     Where::kRecovery,
     false},
    {"RecoveryOfKind5",
     {TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0),
      TestPackage(0x0105, 2)},
     {TestPackage(0x0300, 0)},
     {5, {{Op::kRemoveKind, 0, 0}, {Op::kInstall, 0x0300, 0}, {Op::kRemoveKind, 2, 0}}},
     Where::kRecovery,
     false},
    // The first change installs a family of a kind that the library does not hold: its
    // directory is the only one that the recovery sweeps away.
    {"RecoveryOfKind5NewKind",
     kThree,
     {TestPackage(0x0300, 2)},
     {5, {{Op::kInstall, 0x0300, 0}}},
     Where::kRecovery,
     false},
};

class CrashTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(CrashTest, EveryCrashPointRecovers) {
    const CrashCase& c = kCases[std::get<0>(GetParam())];
    const bool bPowerCut = std::get<1>(GetParam());
    CrashScenario s;
    if (!c.baseline.empty()) {
        s.Populate(c.baseline);
    }
    const Snapshot before = ReadSnapshot(s.Library());
    s.AddPackages(c.packages);
    if (c.where == Where::kRecovery) {
        s.Interrupt(c.plan);
    }
    s.Freeze();

    auto body = [&](CrashPlatform& p) -> std::string {
        if (c.where != Where::kRecovery) {
            return RunPlan(c.plan, s.Packages(), false, c.where == Where::kClose ? &p : nullptr);
        }
        LZQ_HANDLE h = nullptr;
        const uint16_t w = LZQInitInstallZQ(&h);
        if (w != LZQ_OK) {
            return "opening answered " + std::to_string(w);
        }
        LZQCloseInstallZQ(h);
        return std::string();
    };
    auto arm = [&](CrashPlatform& p) {
        if (c.where == Where::kClose) {
            p.Disarm();
        }
    };

    // Once to the end, counting: the state after.
    s.Reset();
    const ChildResult count = RunInChild(
        s.Root(),
        [&](CrashPlatform& p) {
            arm(p);
            p.Record();
        },
        body);
    ASSERT_EQ(count.nExit, 0) << count.strMessage << "\n" << s.ErrorLog();
    ASSERT_GT(count.nChanges, 0);
    std::string strProblems;
    const Snapshot after = s.Settle(strProblems);
    ASSERT_EQ(strProblems, "");
    ASSERT_TRUE(RecordedSession(after.status).first == 0);

    Expectation expect;
    expect.pBefore = &before;
    expect.plan = c.plan;
    expect.names = s.Names();

    // The writes of the status file: the session recorded at the first change (not in a close
    // or a recovery), and cleared at the end. Before the one the library is as before; after
    // the other, as after.
    const std::string strStatus = "Write " + s.Library().string() + "/STATUS.BIB";
    int nRecord = 0;
    int nClear = 0;
    for (std::size_t i = 0; i < count.history.size(); ++i) {
        if (count.history[i] == strStatus) {
            nRecord = nRecord == 0 ? static_cast<int>(i) + 1 : nRecord;
            nClear = static_cast<int>(i) + 1;
        }
    }
    ASSERT_GT(nClear, 0);
    if (c.where != Where::kSession) {
        nRecord = 0;
    }

    int nFailures = 0;
    for (int n = 1; n <= count.nChanges; ++n) {
        if (n <= nRecord) {
            expect.quiet = {&before};
            expect.recorded = Expectation::kQuiet;
        } else if (n > nClear) {
            expect.quiet = {&after};
            expect.recorded = Expectation::kQuiet;
        } else {
            expect.quiet = {};
            expect.recorded = Expectation::kSession;
        }
        s.Reset();
        const ChildResult r = RunInChild(
            s.Root(),
            [&](CrashPlatform& p) {
                arm(p);
                p.CrashAt(n, bPowerCut);
            },
            body);
        const std::string strWhere = "crash before change " + std::to_string(n) + " of " +
                                     std::to_string(count.nChanges) + " (" +
                                     count.history[static_cast<std::size_t>(n - 1)] + ")";
        std::string strOut;
        if (r.nExit != kCrashExitCode) {
            strOut = "the child did not crash: exit " + std::to_string(r.nExit) + " " +
                     r.strMessage + "\n";
        } else {
            strOut = s.ReopenAndCheck(expect, c.bFurther);
        }
        if (!strOut.empty() && ++nFailures <= 4) {
            ADD_FAILURE() << strWhere << "\n" << strOut;
        }
    }
    std::printf("[ crashes  ] %s, %s: %d crash points, %d flushes, %d did not recover\n", c.pszName,
                bPowerCut ? "power cut" : "killed", count.nChanges, count.nFlushes, nFailures);
    EXPECT_EQ(nFailures, 0);
}

// Whenever the status file is written, what the session changed before is on the disk: at the
// first change the saved copies, at the close (or the end of a recovery) every change of the
// library. A lost flush shows here even where the order of other flushes happens to cover it.
class DurabilityTest : public ::testing::TestWithParam<int> {};

TEST_P(DurabilityTest, NothingUnflushedWhenTheStatusFileIsWritten) {
    const CrashCase& c = kCases[GetParam()];
    CrashScenario s;
    if (!c.baseline.empty()) {
        s.Populate(c.baseline);
    }
    s.AddPackages(c.packages);
    if (c.where == Where::kRecovery) {
        s.Interrupt(c.plan);
    }
    const std::string strLibrary = s.Library().string();
    const std::string strStatus = "Write " + strLibrary + "/STATUS.BIB";
    std::vector<std::string> unflushed;
    int nWrites = 0;
    const ChildResult r = RunInChild(
        s.Root(),
        [&](CrashPlatform& p) {
            p.m_onChange = [&](int, const std::string& strWhat) {
                if (strWhat != strStatus) {
                    return;
                }
                ++nWrites;
                for (const std::string& str : p.Unflushed(strLibrary)) {
                    unflushed.push_back("status write " + std::to_string(nWrites) + ": " + str);
                }
            };
        },
        [&](CrashPlatform&) -> std::string {
            std::string strOut;
            if (c.where == Where::kRecovery) {
                LZQ_HANDLE h = nullptr;
                const uint16_t w = LZQInitInstallZQ(&h);
                if (w != LZQ_OK) {
                    return "opening answered " + std::to_string(w);
                }
                LZQCloseInstallZQ(h);
            } else {
                strOut = RunPlan(c.plan, s.Packages());
            }
            if (nWrites == 0) {
                strOut += "no status write\n";
            }
            for (const std::string& str : unflushed) {
                strOut += str + "\n";
            }
            return strOut;
        });
    EXPECT_EQ(r.nExit, 0) << r.strMessage << "\n" << s.ErrorLog();
    std::printf("[ flushes  ] %s: %d flushes for %d changes\n", c.pszName, r.nFlushes, r.nChanges);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DurabilityTest,
                         ::testing::Range(0, static_cast<int>(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kCases[info.param].pszName);
                         });

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
    return std::string(kCases[std::get<0>(info.param)].pszName) +
           (std::get<1>(info.param) ? "_PowerCut" : "_Killed");
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, CrashTest,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCases))), ::testing::Bool()),
    CaseName);

} // namespace

#endif
