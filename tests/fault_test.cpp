// File errors at every operation of a session, of its close and of a recovery: the Nth
// operation answers disk full, access denied or a sharing violation, once or from then on.
// The exported call that meets it answers a code other than 0 and the error log names the
// failure; the process then ends (a child), and the reopened library holds a state that the
// session protocol allows. POSIX only: each run is a child process.
#ifndef _WIN32

#include "support/crash_scenario.h"

#include "errors/install_exception.h"
#include "platform/file_exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace zq {

using namespace crash;

namespace {

using Op = SessionOp;

struct FaultCase {
    const char* pszName;
    std::vector<CrashPackage> baseline;
    std::vector<CrashPackage> packages;
    SessionPlan plan;
    bool bRecovery; // the plan is interrupted and the faults hit the recovery at the opening
};

const std::vector<CrashPackage> kThree = {TestPackage(0x0101, 0), TestPackage(0x0102, 1),
                                          TestPackage(0x0104, 0)};

const FaultCase kCases[] = {
    {"FirstInstallationIntoEmptyLibrary",
     {},
     {TestPackage(0x0012, 0)},
     {1, {{Op::kInstall, 0x0012, 0}}},
     false},
    {"InstallationIntoLibraryWithFamilies",
     kThree,
     {TestPackage(0x0200, 2)},
     {1, {{Op::kInstall, 0x0200, 0}}},
     false},
    {"Kind4InstallationAndRemoval",
     kThree,
     {TestPackage(0x0200, 0)},
     {4, {{Op::kInstall, 0x0200, 0}, {Op::kRemoveOne, 0x0101, 0}}},
     false},
    {"RemovalOfAKind", kThree, {}, {3, {{Op::kRemoveKind, 0, 0}}}, false},
    {"RecoveryOfKind4",
     kThree,
     {TestPackage(0x0200, 0)},
     {4, {{Op::kRemoveOne, 0x0101, 0}, {Op::kInstall, 0x0200, 0}}},
     true},
};

constexpr int kCauses[] = {platform::FileException::diskFull, platform::FileException::accessDenied,
                           platform::FileException::sharingViolation};

int ErrnoOf(int nCause) {
    return nCause == platform::FileException::diskFull
               ? ENOSPC
               : (nCause == platform::FileException::sharingViolation ? EBUSY : EACCES);
}

// Whether the log's type and comment tell a failure of this operation with this cause; with
// bAnyOperation, of any operation (every later operation fails too).
bool LogNamesFailure(const std::string& strLog, const std::string& strFault, int nCause,
                     bool bAnyOperation) {
    std::smatch m;
    static const std::regex reType("Type = ([0-9]+)");
    static const std::regex reComment("Comment =(.*)$");
    if (!std::regex_search(strLog, m, reType)) {
        return false;
    }
    const int nType = std::stoi(m[1].str());
    std::string strComment;
    if (std::regex_search(strLog, m, reComment)) {
        strComment = m[1].str();
        if (!strComment.empty() && strComment[0] == ' ') {
            strComment.erase(0, 1);
        }
    }
    const std::string strOp = strFault.substr(0, strFault.find(' '));
    const bool bAny = bAnyOperation;
    const bool bRunTime = (nType == err::kCannotCreateDirectory ||
                           nType == err::kCannotRemoveDirectory || nType == err::kRenameFailed) &&
                          strComment == std::to_string(ErrnoOf(nCause));
    const bool bAttributes = nType == err::kCannotResetAttributes;
    // A directory that cannot be synced fails the step that flushed it, as a generic file error.
    const bool bDirectorySync = nType == err::kFileErrorBase + platform::FileException::generic;
    const bool bFile = nType == err::kFileErrorBase + nCause;
    // The table engine reports its own status for its files.
    const bool bEngine = nType >= err::kEngineInit && nType <= err::kEnginePack &&
                         (bAny || strFault.find("/BIBLIZQ.") != std::string::npos);
    if (bAny) {
        return bRunTime || bAttributes || bDirectorySync || bFile || bEngine;
    }
    if (strOp == "Rename" || strOp == "MakeDirectory" || strOp == "RemoveDirectory") {
        return bRunTime;
    }
    if (strOp == "SetFileAttributes") {
        return bAttributes;
    }
    if (strOp == "FlushDirectory") {
        // The table's pack flushes the directory of the table it put in place.
        return bDirectorySync || (nType >= err::kEngineInit && nType <= err::kEnginePack);
    }
    return bFile || bEngine;
}

// The file CRC of the manifest lets a failed read reach the interface as the framework's file
// error, unlogged, mapped by its cause alone.
bool UnconvertedRead(const std::string& strLog, const std::string& strMessage, int nCause) {
    const std::string strCode =
        std::to_string(nCause == platform::FileException::diskFull ? 9 : 0x8000);
    return strLog.empty() && strMessage.size() > strCode.size() &&
           strMessage.compare(strMessage.size() - strCode.size(), strCode.size(), strCode) == 0;
}

// The fault points of a scenario run in parts, one test each, so that no test runs long and the
// parts of one scenario run side by side; each part sets the scenario up again.
constexpr int kParts = 2;

class FaultTest : public ::testing::TestWithParam<std::tuple<int, bool, int>> {};

TEST_P(FaultTest, EveryFailedOperationLeavesARecoverableLibrary) {
    const FaultCase& c = kCases[std::get<0>(GetParam())];
    const bool bForever = std::get<1>(GetParam());
    const int nPart = std::get<2>(GetParam());
    CrashScenario s;
    if (!c.baseline.empty()) {
        s.Populate(c.baseline);
    }
    const Snapshot before = ReadSnapshot(s.Library());
    s.AddPackages(c.packages);
    if (c.bRecovery) {
        s.Interrupt(c.plan);
    }
    s.Freeze();

    auto body = [&](CrashPlatform&) -> std::string {
        if (!c.bRecovery) {
            return RunPlan(c.plan, s.Packages());
        }
        LZQ_HANDLE h = nullptr;
        const uint16_t w = LZQInitInstallZQ(&h);
        if (w != LZQ_OK) {
            return "opening answered " + std::to_string(w);
        }
        LZQCloseInstallZQ(h);
        return std::string();
    };

    s.Reset();
    const ChildResult count = RunInChild(
        s.Root(), [](CrashPlatform&) {}, body);
    ASSERT_EQ(count.nExit, 0) << count.strMessage << "\n" << s.ErrorLog();
    std::string strProblems;
    const Snapshot after = s.Settle(strProblems);
    ASSERT_EQ(strProblems, "");

    Expectation expect;
    expect.pBefore = &before;
    expect.plan = c.plan;
    expect.names = s.Names();

    std::map<std::string, int> failed;
    int nUnlogged = 0;
    std::map<std::string, int> tolerated;
    int nFailures = 0;
    int nPoints = 0;
    for (int n = 1 + nPart; n <= count.nOperations; n += kParts * PointStride()) {
        ++nPoints;
        const int nCause = kCauses[n % 3];
        s.Reset();
        const ChildResult r = RunInChild(
            s.Root(), [&](CrashPlatform& p) { p.FailAt(n, nCause, bForever); }, body);
        const std::string strWhere =
            std::string(bForever ? "every operation from " : "operation ") + std::to_string(n) +
            " of " + std::to_string(count.nOperations) + " failing with cause " +
            std::to_string(nCause) + " (" + r.strFault + ")";
        std::string strOut;
        const std::string strOp = r.strFault.substr(0, r.strFault.find(' '));
        if (r.strFault.empty()) {
            strOut = "the fault was never met\n";
        } else if (r.nExit == 0) {
            ++tolerated[strOp];
            expect.quiet = {&after};
            expect.recorded = Expectation::kQuiet;
            strOut = s.ReopenAndCheck(expect, false);
        } else if (r.nExit == 3) {
            ++failed[strOp];
            const std::string strLog = s.ErrorLog();
            nUnlogged += strLog.empty() ? 1 : 0;
            if (!LogNamesFailure(strLog, r.strFault, nCause, bForever) &&
                !(strOp == "Read" && UnconvertedRead(strLog, r.strMessage, nCause))) {
                strOut += r.strMessage + ", and the error log does not name the failure:\n" +
                          strLog + "\n";
            }
            expect.quiet = {&before, &after};
            expect.recorded = Expectation::kEither;
            strOut += s.ReopenAndCheck(expect, false);
        } else {
            strOut = "the child ended with " + std::to_string(r.nExit) + "\n";
        }
        if (!strOut.empty() && ++nFailures <= 4) {
            ADD_FAILURE() << strWhere << "\n" << strOut;
        }
    }
    std::string strTally;
    for (const auto& [strOp, n] : failed) {
        strTally += " " + strOp + ":" + std::to_string(n);
    }
    strTally += "; tolerated";
    for (const auto& [strOp, n] : tolerated) {
        strTally += " " + strOp + ":" + std::to_string(n);
    }
    std::printf("[ faults   ] %s, %s: %d of %d fault points (part %d of %d), %d not recovered, "
                "%d unlogged read failures; failed calls by operation%s\n",
                c.pszName, bForever ? "fail forever" : "fail once", nPoints, count.nOperations,
                nPart + 1, kParts, nFailures, nUnlogged, strTally.c_str());
    EXPECT_EQ(nFailures, 0);
}

// The host that meets a failure and opens the library again in the same process, without
// closing the session (the close is refused with 8 while a session is open): the new opening
// recovers as after an interruption, with deleting an open file refused as on Windows, so that
// nothing that the failed call left open may stand in the way.
class FaultInOneProcess : public ::testing::TestWithParam<int> {};

TEST_P(FaultInOneProcess, OpeningAgainAfterAFailureRecovers) {
    const FaultCase& c = kCases[2];
    const int nPart = GetParam();
    CrashScenario s;
    s.Populate(c.baseline);
    const Snapshot before = ReadSnapshot(s.Library());
    s.AddPackages(c.packages);
    s.Freeze();
    s.Reset();
    const ChildResult count = RunInChild(
        s.Root(), [](CrashPlatform&) {},
        [&](CrashPlatform&) { return RunPlan(c.plan, s.Packages()); });
    ASSERT_EQ(count.nExit, 0) << count.strMessage;
    std::string strProblems;
    const Snapshot after = s.Settle(strProblems);
    ASSERT_EQ(strProblems, "");
    Expectation expect;
    expect.pBefore = &before;
    expect.plan = c.plan;
    expect.names = s.Names();
    expect.quiet = {&before, &after};

    int nFailures = 0;
    int nFailed = 0;
    for (int n = 1 + nPart; n <= count.nOperations; n += kParts * PointStride()) {
        s.Reset();
        CrashPlatform platform(s.Root().string());
        platform.m_bRefuseDeletingOpenFiles = true;
        platform.FailAt(n, kCauses[n % 3], false);
        LZQ_HANDLE hFailed = nullptr;
        LZQ_HANDLE h = nullptr;
        std::string strOut;
        {
            ScopedPlatform scoped(platform);
            std::string strFailure;
            uint16_t w = LZQInitInstallZQ(&hFailed);
            if (w == LZQ_OK && LZQOpenBiblioModifSession(hFailed, c.plan.bySessionKind) == 0) {
                w = LZQInstallFamilyInBiblio(
                    hFailed, PackageDir(s.Packages(), c.plan.ops[0].wCode).string().c_str());
                if (w == LZQ_OK) {
                    w = LZQRemoveFamily(hFailed, c.plan.ops[1].wCode);
                }
                if (w == LZQ_OK) {
                    w = LZQCloseBiblioModifSession(hFailed);
                }
            }
            if (w == LZQ_OK) {
                LZQCloseInstallZQ(hFailed);
                hFailed = nullptr;
                continue; // a fault the library rode out
            }
            ++nFailed;
            platform.FailAt(0, 0, false);
            const auto [byKind, dwSubject] = RecordedSession(ReadSnapshot(s.Library()).status);
            w = LZQInitInstallZQ(&h);
            if (w != LZQ_OK) {
                strOut = "opening again answered " + std::to_string(w) + "\n" + s.ErrorLog();
            } else {
                strOut = CheckLibrary(h, s.Library(), expect, byKind, dwSubject);
            }
        }
        if (h != nullptr) {
            LZQCloseInstallZQ(h);
        }
        if (hFailed != nullptr) {
            LZQCloseInstallZQ(hFailed); // the session is gone with the second opening
        }
        if (!strOut.empty() && ++nFailures <= 4) {
            ADD_FAILURE() << "operation " << n << " failing (" << platform.FaultDescription()
                          << ")\n"
                          << strOut;
        }
    }
    std::printf("[ faults   ] %s, reopened in one process: part %d of %d of %d fault points, %d "
                "failed calls, %d not recovered\n",
                c.pszName, nPart + 1, kParts, count.nOperations, nFailed, nFailures);
    EXPECT_EQ(nFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(Parts, FaultInOneProcess, ::testing::Range(0, kParts),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Part" + std::to_string(info.param + 1);
                         });

// --- What the host was told -----------------------------------------------------------

// The sessions of the crash test, each with families in every kind.
const FaultCase kToldCases[] = {
    {"InstallationsIntoLibraryWithFamilies",
     kThree,
     {TestPackage(0x0200, 2), TestPackage(0x0202, 0)},
     {1, {{Op::kInstall, 0x0200, 0}, {Op::kInstall, 0x0202, 0}}},
     false},
    {"Kind2RemovesTwo",
     kThree,
     {},
     {2, {{Op::kRemoveOne, 0x0104, 0}, {Op::kRemoveOne, 0x0101, 0}}},
     false},
    {"Kind3RemovesAKind",
     {TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0),
      TestPackage(0x0105, 2)},
     {},
     {3, {{Op::kRemoveKind, 0, 0}}},
     false},
    {"Kind4InstallsAndRemovals",
     kThree,
     {TestPackage(0x0200, 0), TestPackage(0x0201, 1)},
     {4,
      {{Op::kInstall, 0x0200, 0},
       {Op::kRemoveOne, 0x0101, 0},
       {Op::kInstall, 0x0201, 0},
       {Op::kRemoveOne, 0x0104, 0}}},
     false},
    {"Kind5InstallsAndRemovesAKind",
     {TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0),
      TestPackage(0x0105, 2)},
     {TestPackage(0x0300, 2), TestPackage(0x0301, 0)},
     {5, {{Op::kInstall, 0x0300, 0}, {Op::kRemoveKind, 0, 0}, {Op::kInstall, 0x0301, 0}}},
     false},
};

// The host's side of a session: every call is made whatever the ones before answered, then
// the close, then (when the close answered 0) the closing. The answer tells what the host was
// told: "told:", a digit per call (1 for 0), "C" and the close's digit; "told:X" when the
// library did not open.
std::string HostSession(const SessionPlan& plan, const fs::path& packages) {
    std::string strTold = "told:";
    LZQ_HANDLE h = nullptr;
    if (LZQInitInstallZQ(&h) != LZQ_OK) {
        return strTold + "X";
    }
    if (LZQOpenBiblioModifSession(h, plan.bySessionKind) != LZQ_OK) {
        return strTold + "X";
    }
    for (const SessionOp& op : plan.ops) {
        uint16_t w = 0;
        switch (op.kind) {
        case SessionOp::kInstall:
            w = LZQInstallFamilyInBiblio(h, PackageDir(packages, op.wCode).string().c_str());
            break;
        case SessionOp::kRemoveOne:
            w = LZQRemoveFamily(h, op.wCode);
            break;
        case SessionOp::kRemoveKind:
            w = LZQRemoveFamiliesOfSpecifiedKind(h, op.byKind);
            break;
        case SessionOp::kReplaceKind:
            w = LZQReplaceFamiliesOfSpecifiedKind(h, op.byKind);
            break;
        case SessionOp::kReplace:
            w = LZQReplaceFamilyInBiblio(h, PackageDir(packages, op.wCode).string().c_str());
            break;
        }
        strTold += w == LZQ_OK ? '1' : '0';
    }
    const bool bClosed = LZQCloseBiblioModifSession(h) == LZQ_OK;
    strTold += bClosed ? "C1" : "C0";
    if (bClosed) {
        LZQCloseInstallZQ(h);
    }
    return strTold;
}

// What each family must be: there as the reference holds it, gone, or either (a removal that
// failed: the close or the repair completes it when it began, else it stays whole).
enum class Must { kThere, kGone, kEither };

// From what the host was told: the close kept the session (bKept), or the next opening
// repairs it (installations undone, removals begun completed).
std::map<std::uint16_t, Must> Expected(const Snapshot& before,
                                       const std::vector<CrashPackage>& packages,
                                       const SessionPlan& plan, const std::string& strCalls,
                                       bool bKept) {
    std::map<std::uint16_t, Must> must;
    std::map<std::uint16_t, std::uint8_t> kinds;
    for (const std::uint16_t w : before.order) {
        must[w] = Must::kThere;
        kinds[w] = before.KindOf(w);
    }
    for (const CrashPackage& package : packages) {
        must.emplace(package.wCode, Must::kGone);
        kinds[package.wCode] = package.byKind;
    }
    for (std::size_t i = 0; i < plan.ops.size(); ++i) {
        const SessionOp& op = plan.ops[i];
        const bool bOk = strCalls[i] == '1';
        std::vector<std::uint16_t> targets;
        if (op.kind == SessionOp::kRemoveKind || op.kind == SessionOp::kReplaceKind) {
            for (const auto& [w, m] : must) {
                if (kinds[w] == op.byKind && m != Must::kGone) {
                    targets.push_back(w);
                }
            }
        } else {
            targets.push_back(op.wCode);
        }
        for (const std::uint16_t w : targets) {
            if (op.kind == SessionOp::kInstall) {
                must[w] = bOk && bKept ? Must::kThere : Must::kGone;
            } else if (must[w] != Must::kGone) {
                must[w] = bOk ? Must::kGone : Must::kEither;
            }
        }
    }
    return must;
}

std::string CheckFamilies(const Snapshot& snap, const Snapshot& before, const Snapshot& after,
                          const std::map<std::uint16_t, Must>& must) {
    std::string strOut;
    for (const auto& [w, m] : must) {
        const FamilyState actual = snap.Family(w);
        const FamilyState whole = before.Catalogued(w) ? before.Family(w) : after.Family(w);
        const bool bThere = actual == whole && actual.bHasDir;
        const bool bGone = actual == FamilyState{};
        const bool bRight =
            m == Must::kThere ? bThere : (m == Must::kGone ? bGone : bThere || bGone);
        if (!bRight) {
            strOut += "family " + std::to_string(w) + " is neither what the host was told (" +
                      (m == Must::kThere ? "there" : (m == Must::kGone ? "gone" : "either")) +
                      ") nor whole\n";
        }
    }
    for (const auto& [w, files] : snap.dirs) {
        if (must.count(w) == 0) {
            strOut += "a directory of family " + std::to_string(w) + " that no one installed\n";
        }
    }
    return strOut;
}

std::string LastChanges(const std::vector<std::string>& history) {
    std::string str;
    for (std::size_t i = history.size() > 6 ? history.size() - 6 : 0; i < history.size(); ++i) {
        str += "  " + history[i] + "\n";
    }
    return str;
}

// Each fallible operation of the session, its close and the closing fails in turn, as a
// failing disk answers: an I/O error, a full disk, or a short write at a write (half of its
// bytes, then a full disk). After the failure, and again after the next opening, the library
// holds exactly the families the host was told it holds, each whole, with a manifest that
// matches, and it opens. By default every second operation fails, with one of the modes in
// turn; ZQ_FAULT_STRIDE=1 takes every operation, ZQ_FAULT_MODES=all every mode at each.
class ToldTest : public ::testing::TestWithParam<int> {};

TEST_P(ToldTest, TheLibraryHoldsWhatTheHostWasTold) {
    const FaultCase& c = kToldCases[GetParam()];
    CrashScenario s;
    if (!c.baseline.empty()) {
        s.Populate(c.baseline);
    }
    const Snapshot before = ReadSnapshot(s.Library());
    s.AddPackages(c.packages);
    s.Freeze();
    auto body = [&](CrashPlatform&) { return HostSession(c.plan, s.Packages()); };
    s.Reset();
    const ChildResult count = RunInChild(
        s.Root(), [](CrashPlatform&) {}, body);
    ASSERT_EQ(count.strMessage, "told:" + std::string(c.plan.ops.size(), '1') + "C1");
    const Snapshot after = ReadSnapshot(s.Library());

    const char* pszModes = std::getenv("ZQ_FAULT_MODES");
    const bool bAllModes = pszModes != nullptr && std::string(pszModes) == "all";
    const char* pszStride = std::getenv("ZQ_FAULT_STRIDE");
    const int nStride =
        pszStride != nullptr ? std::max(1, std::atoi(pszStride)) : 2 * PointStride();
    int nFailures = 0;
    int nRuns = 0;
    for (int n = 1; n <= count.nOperations; n += nStride) {
        for (int nMode = 0; nMode < 3; ++nMode) {
            if (!bAllModes && nMode != (n / nStride) % 3) {
                continue;
            }
            const int nCause =
                nMode == 0 ? platform::FileException::hardIO : platform::FileException::diskFull;
            s.Reset();
            ++nRuns;
            const ChildResult r = RunInChild(
                s.Root(),
                [&](CrashPlatform& p) {
                    p.FailAt(n, nCause, false);
                    p.m_bShortWrites = nMode == 2;
                    p.Record();
                },
                body);
            std::string strOut;
            const std::string strTold = r.strMessage;
            if (strTold.compare(0, 5, "told:") != 0) {
                strOut = "the host ended with " + strTold + "\n";
            } else if (strTold == "told:X") {
                // Nothing opened: nothing changed.
                const SessionPlan none{c.plan.bySessionKind, {}};
                strOut += CheckFamilies(ReadSnapshot(s.Library()), before, after,
                                        Expected(before, c.packages, none, std::string(), true));
            } else {
                const std::string strCalls = strTold.substr(5, c.plan.ops.size());
                const bool bKept = strTold.substr(strTold.size() - 2) == "C1";
                const Snapshot snap = ReadSnapshot(s.Library());
                const std::uint8_t byRecorded = RecordedSession(snap.status).first;
                if (bKept && byRecorded != 0) {
                    strOut += "the close answered 0 but the status file records the session\n";
                }
                if (bKept) {
                    strOut += CheckFamilies(snap, before, after,
                                            Expected(before, c.packages, c.plan, strCalls, true));
                } else if (byRecorded == 0 && strCalls.find('1') != std::string::npos) {
                    strOut += "the close failed, yet no session is recorded for the repair\n";
                }
                // The next opening: a repair where the close failed, nothing where it kept.
                LZQ_HANDLE h = nullptr;
                if (LZQInitInstallZQ(&h) != LZQ_OK) {
                    strOut += "the library does not open again:\n" + s.ErrorLog();
                } else {
                    const Snapshot reopened = ReadSnapshot(s.Library());
                    strOut += CheckStructure(h, reopened, s.Names(), s.Library());
                    strOut += CheckFamilies(reopened, before, after,
                                            Expected(before, c.packages, c.plan, strCalls, bKept));
                    LZQCloseInstallZQ(h);
                }
            }
            if (!strOut.empty() && ++nFailures <= 4) {
                ADD_FAILURE() << "operation " << n << " of " << count.nOperations << " ("
                              << r.strFault << ") failing as "
                              << (nMode == 2   ? "a short write"
                                  : nMode == 0 ? "EIO"
                                               : "ENOSPC")
                              << ", host told " << strTold << "\n"
                              << strOut << "the last changes:\n"
                              << LastChanges(r.history);
            }
        }
    }
    std::printf("[ told     ] %s: %d runs over %d operations, %d untrue\n", c.pszName, nRuns,
                count.nOperations, nFailures);
    EXPECT_EQ(nFailures, 0);
}

// A directory flush that fails, then a power cut once the host is done: whatever the host was
// told kept survives (the close answers 0 only once every entry it relies on is on the disk),
// and what it was told not kept is repaired at the next opening.
class FlushThenPowerCutTest : public ::testing::TestWithParam<int> {};

TEST_P(FlushThenPowerCutTest, TheLibraryHoldsWhatTheHostWasTold) {
    const FaultCase& c = kToldCases[GetParam()];
    CrashScenario s;
    if (!c.baseline.empty()) {
        s.Populate(c.baseline);
    }
    const Snapshot before = ReadSnapshot(s.Library());
    s.AddPackages(c.packages);
    s.Freeze();
    s.Reset();
    const ChildResult count = RunInChild(
        s.Root(), [](CrashPlatform&) {},
        [&](CrashPlatform& p) {
            std::string strFlushes;
            p.m_onOperation = [&](int n, const char* pszWhat) {
                if (std::string(pszWhat) == "FlushDirectory") {
                    strFlushes += " " + std::to_string(n);
                }
            };
            return HostSession(c.plan, s.Packages()) + "|" + strFlushes;
        });
    const std::string strAll = count.strMessage;
    ASSERT_EQ(strAll.substr(0, strAll.find('|')),
              "told:" + std::string(c.plan.ops.size(), '1') + "C1");
    const Snapshot after = ReadSnapshot(s.Library());
    std::vector<int> flushes;
    std::istringstream in(strAll.substr(strAll.find('|') + 1));
    for (int n = 0; in >> n;) {
        flushes.push_back(n);
    }
    ASSERT_FALSE(flushes.empty());
    int nFailures = 0;
    for (const int n : flushes) {
        s.Reset();
        const ChildResult r = RunInChild(
            s.Root(),
            [&](CrashPlatform& p) { p.FailAt(n, platform::FileException::hardIO, false); },
            [&](CrashPlatform& p) {
                const std::string strTold = HostSession(c.plan, s.Packages());
                p.RollBackUnflushed();
                return strTold;
            });
        const std::string strTold = r.strMessage;
        std::string strOut;
        if (strTold == "told:X" || strTold.compare(0, 5, "told:") != 0) {
            strOut = "the host was told " + strTold + "\n";
        } else {
            const std::string strCalls = strTold.substr(5, c.plan.ops.size());
            const bool bKept = strTold.substr(strTold.size() - 2) == "C1";
            LZQ_HANDLE h = nullptr;
            if (LZQInitInstallZQ(&h) != LZQ_OK) {
                strOut += "the library does not open after the power cut:\n" + s.ErrorLog();
            } else {
                const Snapshot reopened = ReadSnapshot(s.Library());
                strOut += CheckStructure(h, reopened, s.Names(), s.Library());
                strOut += CheckFamilies(reopened, before, after,
                                        Expected(before, c.packages, c.plan, strCalls, bKept));
                LZQCloseInstallZQ(h);
            }
        }
        if (!strOut.empty() && ++nFailures <= 4) {
            ADD_FAILURE() << "directory flush at operation " << n << " (" << r.strFault
                          << ") failing, then a power cut; host told " << strTold << "\n"
                          << strOut;
        }
    }
    std::printf("[ told     ] %s: %zu directory flushes failed before a power cut, %d untrue\n",
                c.pszName, flushes.size(), nFailures);
    EXPECT_EQ(nFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, FlushThenPowerCutTest,
                         ::testing::Range(0, static_cast<int>(std::size(kToldCases))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kToldCases[info.param].pszName);
                         });

INSTANTIATE_TEST_SUITE_P(Sessions, ToldTest,
                         ::testing::Range(0, static_cast<int>(std::size(kToldCases))),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kToldCases[info.param].pszName);
                         });

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, bool, int>>& info) {
    return std::string(kCases[std::get<0>(info.param)].pszName) +
           (std::get<1>(info.param) ? "_FailForever" : "_FailOnce") + "_Part" +
           std::to_string(std::get<2>(info.param) + 1);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultTest,
                         ::testing::Combine(::testing::Range(0,
                                                             static_cast<int>(std::size(kCases))),
                                            ::testing::Bool(), ::testing::Range(0, kParts)),
                         CaseName);

} // namespace

} // namespace zq

#endif
