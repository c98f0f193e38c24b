// Two processes on one library. The first runs a modification session and is held still inside
// one of its operations, at each change where it has a file of the library open; meanwhile a
// second process opens the library and tries a session of its own. The second gets a clean
// error code where it collides, and when both have ended the library reopens consistent and
// holds what the first process's session made of it. POSIX only: it forks.
#ifndef _WIN32

#include "platform/file_exception.h"
#include "support/crash_scenario.h"
#include "support/lock_holder.h"
#include "support/raised.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zq {

using namespace crash;

namespace {

using Op = SessionOp;

void WriteFile(const fs::path& path, const std::string& str) {
    std::ofstream(path, std::ios::binary) << str;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The second process's attempt: opening, a session of kind 4 installing its package, the
// session close, the closing. "" when every call answered 0, else the first failure.
// Its waits for the first process's files are on a clock of its own.
std::string SecondProcess(const fs::path& package) {
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    LZQ_HANDLE h = nullptr;
    uint16_t w = LZQInitInstallZQ(&h);
    if (w != LZQ_OK) {
        return "opening answered " + std::to_string(w);
    }
    std::string strOut;
    w = LZQOpenBiblioModifSession(h, 4);
    if (w == LZQ_OK) {
        w = LZQInstallFamilyInBiblio(h, package.string().c_str());
        if (w != LZQ_OK) {
            strOut = "installation answered " + std::to_string(w);
        }
        const uint16_t wClose = LZQCloseBiblioModifSession(h);
        if (strOut.empty() && wClose != LZQ_OK) {
            strOut = "session close answered " + std::to_string(wClose);
        }
    }
    if (LZQCloseInstallZQ(h) != LZQ_OK && strOut.empty()) {
        strOut = "closing answered non-zero";
    }
    return strOut;
}

TEST(TwoProcesses, ASecondProcessMeetingAnOperationGetsACleanErrorAndDamagesNothing) {
    CrashScenario s;
    s.Populate({TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0)});
    s.AddPackages({TestPackage(0x0200, 0)});
    const CrashPackage second = TestPackage(0x0300, 1);
    s.AddPackages({second});
    s.Freeze();
    const SessionPlan plan{4, {{Op::kInstall, 0x0200, 0}, {Op::kRemoveOne, 0x0101, 0}}};
    const fs::path secondPackage = PackageDir(s.Packages(), 0x0300);

    // The changes at which the first process has a library file open.
    s.Reset();
    std::vector<int> points;
    const ChildResult count = RunInChild(
        s.Root(),
        [&](CrashPlatform& p) {
            p.Record();
            p.m_onChange = [&](int n, const std::string&) {
                if (!p.OpenFiles().empty()) {
                    points.push_back(n);
                }
            };
        },
        [&](CrashPlatform&) {
            const std::string str = RunPlan(plan, s.Packages());
            std::string strPoints;
            for (const int n : points) {
                strPoints += std::to_string(n) + " ";
            }
            WriteFile(s.Root() / "points", strPoints);
            return str;
        });
    ASSERT_EQ(count.nExit, 0) << count.strMessage;
    std::istringstream in(ReadFile(s.Root() / "points"));
    for (int n = 0; in >> n;) {
        points.push_back(n);
    }
    ASSERT_FALSE(points.empty());
    std::string strProblems;
    const Snapshot after = s.Settle(strProblems);
    ASSERT_EQ(strProblems, "");

    int nCollisions = 0;
    int nFailures = 0;
    for (const int nPause : points) {
        s.Reset();
        int paused[2];
        int go[2];
        ASSERT_EQ(::pipe(paused), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t first = ::fork();
        ASSERT_GE(first, 0);
        if (first == 0) {
            ::close(paused[0]);
            ::close(go[1]);
            CrashPlatform platform(s.Root().string());
            platform.m_onChange = [&](int n, const std::string&) {
                if (n == nPause) {
                    char c = 'p';
                    if (::write(paused[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) {
                        ::_exit(4);
                    }
                }
            };
            std::string str;
            {
                ScopedPlatform scoped(platform);
                str = RunPlan(plan, s.Packages());
            }
            WriteFile(s.Root() / "first", str);
            ::_exit(0);
        }
        ::close(paused[1]);
        ::close(go[0]);
        char c = 0;
        const bool bPaused = ::read(paused[0], &c, 1) == 1;
        std::string strSecond = "did not run";
        if (bPaused) {
            const pid_t other = ::fork();
            if (other == 0) {
                WriteFile(s.Root() / "second", SecondProcess(secondPackage));
                ::_exit(0);
            }
            int nStatus = 0;
            ::waitpid(other, &nStatus, 0);
            strSecond = ReadFile(s.Root() / "second");
        }
        c = 'g';
        EXPECT_EQ(::write(go[1], &c, 1), 1);
        ::close(go[1]);
        ::close(paused[0]);
        int nStatus = 0;
        ::waitpid(first, &nStatus, 0);
        const std::string strFirst = ReadFile(s.Root() / "first");

        std::string strOut;
        if (!bPaused) {
            strOut = "the first process did not stop\n";
        }
        if (!strSecond.empty()) {
            ++nCollisions;
        } else {
            strOut += "the second process changed the library in the middle of an operation\n";
        }
        if (!strFirst.empty()) {
            strOut += "the first process's session did not go through\n";
        }
        // Whatever the second did, the library must be whole, and the first's session, when
        // it went through, must be there as if alone.
        LZQ_HANDLE h = nullptr;
        const uint16_t w = LZQInitInstallZQ(&h);
        if (w != LZQ_OK) {
            strOut += "reopening answered " + std::to_string(w) + "\n" + s.ErrorLog() + "\n";
        } else {
            const Snapshot snap = ReadSnapshot(s.Library());
            strOut += CheckStructure(h, snap, s.Names(), s.Library());
            if (strFirst.empty()) {
                Expectation expect;
                expect.pBefore = &after;
                expect.quiet = {&after};
                strOut += CheckLibrary(h, s.Library(), expect, 0, 0);
            }
            LZQCloseInstallZQ(h);
        }
        if (!strOut.empty() && ++nFailures <= 4) {
            ADD_FAILURE() << "first process held at change " << nPause << " ("
                          << count.history[static_cast<std::size_t>(nPause - 1)]
                          << "); first: " << (strFirst.empty() ? "went through" : strFirst)
                          << "; second: " << (strSecond.empty() ? "went through" : strSecond)
                          << "\n"
                          << strOut;
        }
    }
    std::printf("[ 2 procs  ] %zu points of collision, the second process refused at %d, %d "
                "damaged\n",
                points.size(), nCollisions, nFailures);
    EXPECT_EQ(nFailures, 0);
}

// The lock that a changing operation takes, held by another process: installation, removal,
// session close and the recovery at the opening are refused with a sharing violation that the
// log names, and the library stays as it was.
TEST(TwoProcesses, ChangesMeetingTheLockOfAnotherProcessAreRefusedAndChangeNothing) {
    CrashScenario s;
    s.Populate({TestPackage(0x0101, 0), TestPackage(0x0102, 1)});
    s.AddPackages({TestPackage(0x0200, 0)});
    const std::string strLock = (s.Library() / "ZQINSTAL.LCK").string();
    const Snapshot before = ReadSnapshot(s.Library());
    Expectation expect;
    expect.pBefore = &before;
    expect.quiet = {&before};
    expect.names = s.Names();

    TestPlatform clock;
    ScopedPlatform scoped(clock);
    LZQ_HANDLE h = nullptr;
    ASSERT_EQ(LZQInitInstallZQ(&h), LZQ_OK);
    ASSERT_EQ(LZQOpenBiblioModifSession(h, 4), LZQ_OK);
    {
        LockHolder holder(strLock, platform::kModeRead | platform::kShareDenyWrite);
        ASSERT_TRUE(holder.Held());
        const std::string strPackage = PackageDir(s.Packages(), 0x0200).string();
        EXPECT_EQ(LZQInstallFamilyInBiblio(h, strPackage.c_str()), LZQ_ERR_FAILURE);
        EXPECT_NE(s.ErrorLog().find(
                      LoggedFunction(fn::kLibraryLock) +
                      " / Error = " + std::to_string(kErrorFieldLibrary) + " / " +
                      LoggedType(err::FileError(platform::FileException::sharingViolation))),
                  std::string::npos)
            << s.ErrorLog();
        EXPECT_NE(s.ErrorLog().find("Comment = " + strLock), std::string::npos) << s.ErrorLog();
        EXPECT_TRUE(fs::exists(PackageDir(s.Packages(), 0x0200) / "FAMDESCR.FML"));
        EXPECT_EQ(LZQRemoveFamily(h, 0x0101), LZQ_ERR_FAILURE);
        EXPECT_EQ(LZQCloseBiblioModifSession(h), LZQ_ERR_FAILURE);
    }
    EXPECT_EQ(CheckLibrary(h, s.Library(), expect, 0, 0), "");
    EXPECT_EQ(LZQCloseBiblioModifSession(h), LZQ_OK);
    EXPECT_EQ(LZQCloseInstallZQ(h), LZQ_OK);

    // A session left open by a process that died: the opening that would recover it waits
    // for the lock, and recovers once it is free.
    s.Interrupt({2, {{Op::kRemoveOne, 0x0101, 0}}});
    {
        LockHolder holder(strLock, platform::kModeRead | platform::kShareDenyWrite);
        ASSERT_TRUE(holder.Held());
        EXPECT_EQ(LZQInitInstallZQ(&h), LZQ_ERR_FAILURE);
        EXPECT_EQ(RecordedSession(ReadSnapshot(s.Library()).status).first, 2);
    }
    ASSERT_EQ(LZQInitInstallZQ(&h), LZQ_OK);
    EXPECT_EQ(RecordedSession(ReadSnapshot(s.Library()).status).first, 0);
    EXPECT_FALSE(ReadSnapshot(s.Library()).Catalogued(0x0101));
    EXPECT_EQ(LZQCloseInstallZQ(h), LZQ_OK);
}

// A session that has made its first change holds the library between its calls too: another
// process neither changes the library nor takes the live session for an interrupted one and
// repairs it; once the session is closed, the other process gets in.
TEST(TwoProcesses, ASessionBetweenItsCallsKeepsOtherProcessesOut) {
    CrashScenario s;
    s.Populate({TestPackage(0x0101, 0), TestPackage(0x0102, 1)});
    s.AddPackages({TestPackage(0x0200, 0), TestPackage(0x0300, 0)});

    LZQ_HANDLE h = nullptr;
    ASSERT_EQ(LZQInitInstallZQ(&h), LZQ_OK);
    ASSERT_EQ(LZQOpenBiblioModifSession(h, 4), LZQ_OK);
    const std::string strPackage = PackageDir(s.Packages(), 0x0200).string();
    ASSERT_EQ(LZQInstallFamilyInBiblio(h, strPackage.c_str()), LZQ_OK) << s.ErrorLog();
    ASSERT_EQ(RecordedSession(ReadSnapshot(s.Library()).status).first, 4);
    const Snapshot during = ReadSnapshot(s.Library());

    // The other process finds the session recorded: it must not repair it.
    const auto other = [&](const fs::path& package) {
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(SecondProcess(package).empty() ? 0 : 1);
        }
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    };
    EXPECT_FALSE(other(PackageDir(s.Packages(), 0x0300)));
    EXPECT_EQ(RecordedSession(ReadSnapshot(s.Library()).status).first, 4);
    EXPECT_TRUE(ReadSnapshot(s.Library()).Catalogued(0x0200)) << "the live session was repaired";
    EXPECT_FALSE(ReadSnapshot(s.Library()).Catalogued(0x0300));
    EXPECT_EQ(ReadSnapshot(s.Library()).records, during.records);

    ASSERT_EQ(LZQRemoveFamily(h, 0x0101), LZQ_OK) << s.ErrorLog();
    ASSERT_EQ(LZQCloseBiblioModifSession(h), LZQ_OK) << s.ErrorLog();
    EXPECT_TRUE(other(PackageDir(s.Packages(), 0x0300)));
    EXPECT_TRUE(ReadSnapshot(s.Library()).Catalogued(0x0300));
    EXPECT_TRUE(ReadSnapshot(s.Library()).Catalogued(0x0200));
    EXPECT_FALSE(ReadSnapshot(s.Library()).Catalogued(0x0101));
    EXPECT_EQ(LZQCloseInstallZQ(h), LZQ_OK);
}

// Runs work in a child process and answers what it returned ("" for success).
std::string InChild(const fs::path& root, const char* pszName,
                    const std::function<std::string()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        WriteFile(root / pszName, work());
        _exit(0);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
        return "the child did not end normally";
    }
    return ReadFile(root / pszName);
}

std::vector<uint16_t> CodesOfKind(LZQ_HANDLE h, uint8_t byKind) {
    std::vector<uint16_t> codes;
    uint32_t dwEnd = 0;
    char szName[LZQ_FAMILY_NAME_SIZE] = {};
    uint16_t wCode = 0;
    uint8_t byMajor = 0;
    uint8_t byMinor = 0;
    uint16_t w =
        LZQGetFirstFamilyOfSpecifiedKind(h, byKind, &dwEnd, szName, &wCode, &byMajor, &byMinor);
    while (w == LZQ_OK && dwEnd == 0) {
        codes.push_back(wCode);
        w = LZQGetNextFamilyInCurrentKind(h, &dwEnd, szName, &wCode, &byMajor, &byMinor);
    }
    return codes;
}

// A handle opened before another process installed a family acts on the library as it is:
// it sees the family, refuses its code, removes it with its kind and lists it in the manifest.
// A process that opened the library before another one was killed inside its session: its
// first change (or a close without change) finds the other's session recorded and repairs it
// before anything of its own, never overwriting the journal and status that the repair needs.
TEST(TwoProcesses, AKilledNeighboursSessionIsRepairedBeforeTheFirstChange) {
    struct Case {
        const char* pszName;
        bool bChange; // a change of its own, or only a session opened and closed
    };
    for (const Case& c : {Case{"installation", true}, Case{"close without change", false}}) {
        SCOPED_TRACE(c.pszName);
        CrashScenario s;
        s.Populate({TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0)});
        s.AddPackages({TestPackage(0x0200, 0), TestPackage(0x0300, 2)});
        LZQ_HANDLE h = nullptr;
        ASSERT_EQ(LZQInitInstallZQ(&h), LZQ_OK);
        // The neighbour installs 0200 and removes 0101, and is killed before its close.
        s.Interrupt({4, {{Op::kInstall, 0x0200, 0}, {Op::kRemoveOne, 0x0101, 0}}});
        ASSERT_NE(RecordedSession(ReadSnapshot(s.Library()).status).first, 0);

        ASSERT_EQ(LZQOpenBiblioModifSession(h, 1), LZQ_OK);
        if (c.bChange) {
            ASSERT_EQ(
                LZQInstallFamilyInBiblio(h, PackageDir(s.Packages(), 0x0300).string().c_str()),
                LZQ_OK)
                << s.ErrorLog();
        }
        ASSERT_EQ(LZQCloseBiblioModifSession(h), LZQ_OK) << s.ErrorLog();
        const Snapshot snap = ReadSnapshot(s.Library());
        // The neighbour's installation undone, its removal completed; ours kept.
        std::vector<uint16_t> expected = {0x0102, 0x0104};
        if (c.bChange) {
            expected.push_back(0x0300);
        }
        EXPECT_EQ(snap.order, expected);
        EXPECT_EQ(snap.dirs.count(0x0200), 0u);
        EXPECT_EQ(snap.dirs.count(0x0101), 0u);
        EXPECT_EQ(RecordedSession(snap.status).first, 0);
        EXPECT_TRUE(Leftovers(snap).empty());
        EXPECT_EQ(CheckStructure(h, snap, s.Names(), s.Library()), "");
        EXPECT_EQ(LZQCloseInstallZQ(h), LZQ_OK);
    }
}

TEST(TwoProcesses, AHandleOpenedBeforeAnotherProcessChangedTheLibrarySeesTheChange) {
    CrashScenario s;
    s.Populate({TestPackage(0x0101, 0), TestPackage(0x0102, 1)});
    s.AddPackages({TestPackage(0x0300, 0)});
    // A package of the same code as the other process's, to be refused.
    const fs::path same = s.Root() / "same";
    WritePackage(PackageDir(same, 0x0300), TestPackage(0x0300, 1));

    LZQ_HANDLE h = nullptr;
    ASSERT_EQ(LZQInitInstallZQ(&h), LZQ_OK);
    EXPECT_EQ(CodesOfKind(h, 0), (std::vector<uint16_t>{0x0101}));
    ASSERT_EQ(
        InChild(s.Root(), "other", [&] { return SecondProcess(PackageDir(s.Packages(), 0x0300)); }),
        "");
    ASSERT_TRUE(ReadSnapshot(s.Library()).Catalogued(0x0300));

    EXPECT_EQ(CodesOfKind(h, 0), (std::vector<uint16_t>{0x0101, 0x0300}));
    ASSERT_EQ(LZQOpenBiblioModifSession(h, 5), LZQ_OK);
    EXPECT_EQ(LZQInstallFamilyInBiblio(h, PackageDir(same, 0x0300).string().c_str()), 12);
    ASSERT_EQ(LZQCloseBiblioModifSession(h), LZQ_OK) << s.ErrorLog();
    Snapshot snap = ReadSnapshot(s.Library());
    EXPECT_EQ(snap.order, (std::vector<uint16_t>{0x0101, 0x0102, 0x0300}))
        << "one catalog record for each code";
    EXPECT_EQ(CheckStructure(h, snap, s.Names(), s.Library()), "") << "the manifest lists 0300";

    ASSERT_EQ(LZQOpenBiblioModifSession(h, 3), LZQ_OK);
    ASSERT_EQ(LZQRemoveFamiliesOfSpecifiedKind(h, 0), LZQ_OK) << s.ErrorLog();
    ASSERT_EQ(LZQCloseBiblioModifSession(h), LZQ_OK) << s.ErrorLog();
    snap = ReadSnapshot(s.Library());
    EXPECT_EQ(snap.order, (std::vector<uint16_t>{0x0102}));
    EXPECT_EQ(snap.dirs.count(0x0300), 0u);
    EXPECT_EQ(CheckStructure(h, snap, s.Names(), s.Library()), "");
    EXPECT_EQ(LZQCloseInstallZQ(h), LZQ_OK);
}

// One process opens and closes the library over and over (reading the status file and the
// catalog each time) while another runs 500 sessions, each installing one family and removing
// the one before: no session close meets a reader and fails, and no opening takes a session
// for an interrupted one and undoes it.
// Several writers and readers on one library. Each writer lane runs its rounds one process at
// a time: a session of kind 4 that installs the lane's next family and removes the one before,
// and every third round but the last the process is killed inside its session, before the
// close. Readers open
// the library and test homonyms all along. Afterwards no family is catalogued without its
// directory or rows, and each family is there exactly when the writers were told so.
// ZQ_STRESS_ROUNDS sets the rounds of each lane (6 by default).
TEST(TwoProcesses, WritersSomeKilledAndReadersLeaveWhatTheWritersWereTold) {
    const char* pszRounds = std::getenv("ZQ_STRESS_ROUNDS");
    const int nRounds = pszRounds != nullptr ? std::max(2, std::atoi(pszRounds)) : 6;
    constexpr int kLanes = 3;
    CrashScenario s;
    s.Populate({TestPackage(0x0101, 0), TestPackage(0x0102, 1)});
    std::vector<CrashPackage> packages;
    auto code = [](int nLane, int nRound) {
        return static_cast<uint16_t>(0x3000 + nLane * 0x100 + nRound);
    };
    for (int nLane = 0; nLane < kLanes; ++nLane) {
        for (int i = 0; i < nRounds; ++i) {
            packages.push_back(TestPackage(code(nLane, i), static_cast<std::uint8_t>(i % 3)));
        }
    }
    s.AddPackages(packages);
    const fs::path stop = s.Root() / "stop";

    std::vector<pid_t> readers;
    for (int n = 0; n < 2; ++n) {
        const pid_t reader = fork();
        if (reader == 0) {
            while (!fs::exists(stop)) {
                LZQ_HANDLE h = nullptr;
                if (LZQInitInstallZQ(&h) == LZQ_OK) {
                    int32_t bExists = 0;
                    LZQExistHomonymInBiblio(h, "SHARED", &bExists);
                    LZQCloseInstallZQ(h);
                }
            }
            _exit(0);
        }
        readers.push_back(reader);
    }
    // Each round's answers: "<install> <removal> <close>", 1 for 0, 0 otherwise, - when not
    // made, K when the process was killed before its close.
    std::vector<pid_t> lanes;
    for (int nLane = 0; nLane < kLanes; ++nLane) {
        const pid_t lane = fork();
        if (lane == 0) {
            for (int i = 0; i < nRounds; ++i) {
                const fs::path log =
                    s.Root() / ("lane" + std::to_string(nLane) + "_" + std::to_string(i));
                const pid_t round = fork();
                if (round == 0) {
                    std::string strTold;
                    LZQ_HANDLE h = nullptr;
                    // An opening meets the lock of a session or of a repair in another process
                    // and is refused at once: the writer tries again, as a host would.
                    uint16_t wOpen = LZQInitInstallZQ(&h);
                    for (int nTry = 0; wOpen != LZQ_OK && nTry < 500; ++nTry) {
                        wOpen = LZQInitInstallZQ(&h);
                    }
                    if (wOpen != LZQ_OK || LZQOpenBiblioModifSession(h, 4) != LZQ_OK) {
                        WriteFile(log, "- - -");
                        _exit(0);
                    }
                    const std::string strPackage =
                        PackageDir(s.Packages(), code(nLane, i)).string();
                    strTold +=
                        LZQInstallFamilyInBiblio(h, strPackage.c_str()) == LZQ_OK ? "1" : "0";
                    strTold +=
                        i == 0 ? " -"
                               : (LZQRemoveFamily(h, code(nLane, i - 1)) == LZQ_OK ? " 1" : " 0");
                    if (i % 3 == 2 && i + 1 < nRounds) {
                        WriteFile(log, strTold + " K");
                        raise(SIGKILL);
                    }
                    strTold += LZQCloseBiblioModifSession(h) == LZQ_OK ? " 1" : " 0";
                    WriteFile(log, strTold);
                    LZQCloseInstallZQ(h);
                    _exit(0);
                }
                int nStatus = 0;
                waitpid(round, &nStatus, 0);
            }
            _exit(0);
        }
        lanes.push_back(lane);
    }
    for (const pid_t lane : lanes) {
        int nStatus = 0;
        waitpid(lane, &nStatus, 0);
    }
    WriteFile(stop, "");
    for (const pid_t reader : readers) {
        int nStatus = 0;
        waitpid(reader, &nStatus, 0);
    }

    std::string strProblems;
    const Snapshot after = s.Settle(strProblems);
    EXPECT_EQ(strProblems, "") << s.ErrorLog();
    int nKept = 0;
    int nTold = 0;
    for (int nLane = 0; nLane < kLanes; ++nLane) {
        std::vector<std::string> told;
        for (int i = 0; i < nRounds; ++i) {
            told.push_back(
                ReadFile(s.Root() / ("lane" + std::to_string(nLane) + "_" + std::to_string(i))));
        }
        for (int i = 0; i < nRounds; ++i) {
            SCOPED_TRACE("lane " + std::to_string(nLane) + " round " + std::to_string(i) +
                         ": told " + told[i] + (i + 1 < nRounds ? ", then " + told[i + 1] : ""));
            ASSERT_EQ(told[i].size(), 5u);
            const bool bInstalled = told[i][0] == '1' && told[i][4] == '1';
            // The next round's removal: told kept, or begun in a session that the repair
            // completes, or not told at all.
            const std::string next = i + 1 < nRounds ? told[i + 1] : "- - -";
            const bool bRemoved = next[2] == '1' && next[4] == '1';
            const bool bMaybeRemoved = next[2] != '-' && !bRemoved && next[4] != '1';
            const bool bThere = after.Catalogued(code(nLane, i));
            if (!bInstalled || bRemoved) {
                EXPECT_FALSE(bThere);
            } else if (!bMaybeRemoved) {
                EXPECT_TRUE(bThere);
            }
            nKept += bThere ? 1 : 0;
            nTold += told[i][0] == '1' ? 1 : 0;
        }
    }
    std::printf("[ stress   ] %d lanes of %d rounds, every third killed, 2 readers: %d "
                "installations answered 0, %d families kept\n",
                kLanes, nRounds, nTold, nKept);
    EXPECT_GT(nTold, 0);
}

TEST(TwoProcesses, ReadersInALoopNeitherBreakNorUndoTheSessionsOfAnother) {
    constexpr int kSessions = 500;
    CrashScenario s;
    s.Populate({TestPackage(0x0101, 0)});
    std::vector<CrashPackage> packages;
    for (int i = 0; i < kSessions; ++i) {
        packages.push_back(TestPackage(static_cast<uint16_t>(0x2000 + i), 0));
    }
    s.AddPackages(packages);
    const fs::path stop = s.Root() / "stop";

    const pid_t reader = fork();
    if (reader == 0) {
        int nOpenings = 0;
        int nRefused = 0;
        while (!fs::exists(stop)) {
            LZQ_HANDLE h = nullptr;
            ++nOpenings;
            if (LZQInitInstallZQ(&h) == LZQ_OK) {
                LZQCloseInstallZQ(h);
            } else {
                ++nRefused;
            }
        }
        WriteFile(s.Root() / "reader", std::to_string(nOpenings) + " " + std::to_string(nRefused));
        _exit(0);
    }
    const std::string strWriter = InChild(s.Root(), "writer", [&]() -> std::string {
        LZQ_HANDLE h = nullptr;
        if (LZQInitInstallZQ(&h) != LZQ_OK) {
            return "the writer could not open the library";
        }
        std::string strOut;
        for (int i = 0; i < kSessions && strOut.empty(); ++i) {
            const auto wCode = static_cast<uint16_t>(0x2000 + i);
            const std::string strPackage = PackageDir(s.Packages(), wCode).string();
            uint16_t w = LZQOpenBiblioModifSession(h, 4);
            if (w == LZQ_OK) {
                w = LZQInstallFamilyInBiblio(h, strPackage.c_str());
            }
            if (w == LZQ_OK && i > 0) {
                w = LZQRemoveFamily(h, static_cast<uint16_t>(wCode - 1));
            }
            if (w != LZQ_OK) {
                strOut = "session " + std::to_string(i) + ": a change answered " +
                         std::to_string(w) + "\n";
            }
            w = LZQCloseBiblioModifSession(h);
            if (w != LZQ_OK) {
                strOut += "session " + std::to_string(i) + ": the close answered " +
                          std::to_string(w) + "\n";
            }
            const Snapshot snap = ReadSnapshot(s.Library());
            if (!snap.Catalogued(wCode) || (i > 0 && snap.Catalogued(wCode - 1)) ||
                snap.dirs.count(wCode) == 0) {
                strOut += "session " + std::to_string(i) + " was undone\n";
            }
        }
        LZQCloseInstallZQ(h);
        return strOut;
    });
    WriteFile(stop, "");
    int nStatus = 0;
    waitpid(reader, &nStatus, 0);
    EXPECT_EQ(strWriter, "") << s.ErrorLog();
    std::istringstream counts(ReadFile(s.Root() / "reader"));
    int nOpenings = 0;
    int nRefused = 0;
    counts >> nOpenings >> nRefused;
    EXPECT_GT(nOpenings, 0);
    std::printf("[ 2 procs  ] %d sessions closed while another process opened the library %d "
                "times (%d refused while a session held it)\n",
                kSessions, nOpenings, nRefused);

    std::string strProblems;
    const Snapshot after = s.Settle(strProblems);
    EXPECT_EQ(strProblems, "");
    EXPECT_EQ(after.order,
              (std::vector<uint16_t>{0x0101, static_cast<uint16_t>(0x2000 + kSessions - 1)}));
}

} // namespace

} // namespace zq

#endif
