// Crashes at every changing operation of a modification session, of its close and of a
// recovery, as a killed process (the files as written) and as a power cut (what no flush
// covers undone): after each, the library reopens and holds one of the states that the session
// protocol allows. POSIX only: each crash is a child process that ends itself.
#ifndef _WIN32

#include "support/crash_scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace zq {

using namespace crash;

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
    // Sessions that may also remove, starting in an empty library: nothing to save at the first
    // change, and the recovery must accept that.
    {"Kind4FirstInstallationIntoEmptyLibrary",
     {},
     {TestPackage(0x0012, 0)},
     {4, {{Op::kInstall, 0x0012, 0}, {Op::kRemoveOne, 0x0012, 0}}},
     Where::kSession,
     false},
    {"Kind5FirstInstallationIntoEmptyLibrary",
     {},
     {TestPackage(0x0012, 0), TestPackage(0x0013, 1)},
     {5, {{Op::kInstall, 0x0012, 0}, {Op::kInstall, 0x0013, 0}}},
     Where::kSession,
     false},
    // A removal in an empty library makes an empty catalog and table, and a manifest.
    {"RemovalInEmptyLibrary", {}, {}, {2, {{Op::kRemoveOne, 0x0012, 0}}}, Where::kSession, true},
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
    // Sessions of several families, of every kind: the repair must undo each installation and
    // complete each removal it began, whatever the order, and touch no other family.
    {"Kind1InstallsThree",
     kThree,
     {TestPackage(0x0200, 0), TestPackage(0x0201, 1), TestPackage(0x0202, 0)},
     {1, {{Op::kInstall, 0x0200, 0}, {Op::kInstall, 0x0201, 0}, {Op::kInstall, 0x0202, 0}}},
     Where::kSession,
     false},
    {"Kind2RemovesTwo",
     kThree,
     {},
     {2, {{Op::kRemoveOne, 0x0104, 0}, {Op::kRemoveOne, 0x0101, 0}}},
     Where::kSession,
     false},
    {"Kind3RemovesTwoKinds",
     {TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0),
      TestPackage(0x0105, 2)},
     {},
     {3, {{Op::kRemoveKind, 1, 0}, {Op::kRemoveKind, 0, 0}}},
     Where::kSession,
     false},
    {"Kind4InstallsThreeRemovesTwoInterleaved",
     kThree,
     {TestPackage(0x0200, 0), TestPackage(0x0201, 1), TestPackage(0x0202, 2)},
     {4,
      {{Op::kInstall, 0x0200, 0},
       {Op::kRemoveOne, 0x0102, 0},
       {Op::kInstall, 0x0201, 0},
       {Op::kRemoveOne, 0x0101, 0},
       {Op::kInstall, 0x0202, 0}}},
     Where::kSession,
     false},
    {"Kind4RemovesTwoThenInstallsThree",
     kThree,
     {TestPackage(0x0200, 0), TestPackage(0x0201, 1), TestPackage(0x0202, 2)},
     {4,
      {{Op::kRemoveOne, 0x0104, 0},
       {Op::kRemoveOne, 0x0102, 0},
       {Op::kInstall, 0x0200, 0},
       {Op::kInstall, 0x0201, 0},
       {Op::kInstall, 0x0202, 0}}},
     Where::kSession,
     false},
    // The first change installs a family of the kind removed later: families of that kind
    // installed long before the session go only once their removal has begun.
    {"Kind5InstallationFirst",
     {TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0),
      TestPackage(0x0105, 1)},
     {TestPackage(0x0300, 1), TestPackage(0x0301, 0), TestPackage(0x0302, 2)},
     {5,
      {{Op::kInstall, 0x0300, 0},
       {Op::kInstall, 0x0301, 0},
       {Op::kRemoveKind, 0, 0},
       {Op::kInstall, 0x0302, 0},
       {Op::kRemoveKind, 1, 0}}},
     Where::kSession,
     false},
    // An upgrade: two families replaced, one new. After any interruption each family is at its
    // old version or its new one, with its files, rows and digest list, never missing.
    {"UpgradeTwoReplacedOneNew",
     kThree,
     {UpgradePackage(0x0101, 0), UpgradePackage(0x0104, 0), TestPackage(0x0200, 2)},
     {4, {{Op::kReplace, 0x0101, 0}, {Op::kReplace, 0x0104, 0}, {Op::kReplace, 0x0200, 0}}},
     Where::kSession,
     true},
    {"UpgradeAfterAnInstallation",
     kThree,
     {TestPackage(0x0200, 2), UpgradePackage(0x0102, 1)},
     {4, {{Op::kInstall, 0x0200, 0}, {Op::kReplace, 0x0102, 0}}},
     Where::kSession,
     false},
    // A family replaced and then removed in the same session: the removal is completed.
    {"ReplacementThenRemoval",
     kThree,
     {UpgradePackage(0x0101, 0)},
     {4, {{Op::kReplace, 0x0101, 0}, {Op::kRemoveOne, 0x0101, 0}, {Op::kRemoveOne, 0x0104, 0}}},
     Where::kSession,
     false},
    // One code replaced twice, the packages moved: the first package gets its files back
    // before the second replacement, and whatever the interruption, every file of both is in
    // its package or in the family kept.
    {"UpgradeTwice",
     kThree,
     {UpgradePackage(0x0101, 0), SecondUpgradePackage(0x0101, 0)},
     {4, {{Op::kReplace, 0x0101, 0, 0}, {Op::kReplace, 0x0101, 0, 1}}},
     Where::kSession,
     true},
    // A family installed by the session, then replaced in it.
    {"InstallationThenUpgrade",
     kThree,
     {TestPackage(0x0200, 2), SecondUpgradePackage(0x0200, 2)},
     {4, {{Op::kInstall, 0x0200, 0, 0}, {Op::kReplace, 0x0200, 0, 1}}},
     Where::kSession,
     false},
    {"RecoveryOfAnUpgrade",
     kThree,
     {UpgradePackage(0x0101, 0), UpgradePackage(0x0104, 0), TestPackage(0x0200, 2)},
     {4, {{Op::kReplace, 0x0101, 0}, {Op::kReplace, 0x0104, 0}, {Op::kReplace, 0x0200, 0}}},
     Where::kRecovery,
     false},
    // A kind replaced: every family of kind 0 goes as a replacement, one of them comes back at
    // a new version, a new one joins. Until the close every family is at its old version, and
    // nothing of the new ones stays.
    {"ReplacementOfAKind",
     {TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0),
      TestPackage(0x0105, 2)},
     {UpgradePackage(0x0101, 0), TestPackage(0x0300, 0)},
     {5, {{Op::kReplaceKind, 0, 0}, {Op::kInstall, 0x0101, 0}, {Op::kInstall, 0x0300, 0}}},
     Where::kSession,
     true},
    // Installations first, the kind after: the family installed before is of the kind and is
    // taken with it; a replaced family is replaced again.
    {"ReplacementOfAKindAfterAnUpgrade",
     kThree,
     {UpgradePackage(0x0104, 0), TestPackage(0x0300, 0)},
     {5, {{Op::kReplace, 0x0104, 0}, {Op::kInstall, 0x0300, 0}, {Op::kReplaceKind, 0, 0}}},
     Where::kSession,
     false},
    {"RecoveryOfAReplacedKind",
     {TestPackage(0x0101, 0), TestPackage(0x0102, 1), TestPackage(0x0104, 0),
      TestPackage(0x0105, 2)},
     {UpgradePackage(0x0101, 0), TestPackage(0x0300, 0)},
     {5, {{Op::kReplaceKind, 0, 0}, {Op::kInstall, 0x0101, 0}, {Op::kInstall, 0x0300, 0}}},
     Where::kRecovery,
     false},
    {"RecoveryOfKind4Multi",
     kThree,
     {TestPackage(0x0200, 0), TestPackage(0x0201, 1), TestPackage(0x0202, 2)},
     {4,
      {{Op::kInstall, 0x0200, 0},
       {Op::kRemoveOne, 0x0102, 0},
       {Op::kInstall, 0x0201, 0},
       {Op::kRemoveOne, 0x0101, 0},
       {Op::kInstall, 0x0202, 0}}},
     Where::kRecovery,
     false},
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

// The power cut of the wrapping platform, on which the tests below rely: what a flush covers
// stays, everything else goes back to its state at the last flush.
class PowerCutModel : public ::testing::Test {
protected:
    TempLibrary m_lib{false};
    CrashPlatform m_platform{m_lib.Root().string()};
    fs::path m_dir = m_lib.Library();

    void Write(const std::string& strName, const std::string& strText, bool bFlush) {
        std::unique_ptr<platform::PlatformFile> pFile;
        ASSERT_EQ(m_platform
                      .OpenFile((m_dir / strName).string(),
                                platform::kModeCreate | platform::kModeReadWrite |
                                    platform::kShareExclusive,
                                pFile)
                      .Cause(),
                  0);
        ASSERT_EQ(pFile->Write(strText.data(), static_cast<std::uint32_t>(strText.size())).Cause(),
                  0);
        if (bFlush) {
            ASSERT_EQ(pFile->Flush().Cause(), 0);
        }
        ASSERT_EQ(pFile->Close().Cause(), 0);
    }
    void FlushDirectory() { ASSERT_EQ(m_platform.FlushDirectory(m_dir.string()).Errno(), 0); }
};

TEST_F(PowerCutModel, FlushedDataAndEntriesStayTheRestGoes) {
    WriteText(m_dir / "OLD.TXT", "old");
    Write("KEPT.TXT", "kept", true);
    Write("LOST.TXT", "lost", true); // its entry is never flushed
    FlushDirectory();
    Write("KEPT.TXT", "unflushed", false);
    ASSERT_EQ(m_platform
                  .Rename((m_dir / "OLD.TXT").string(), (m_dir / "NEW.TXT").string(),
                          platform::RenameMode::kKeepTarget)
                  .Cause(),
              0);
    ASSERT_EQ(m_platform.RemoveFile((m_dir / "LOST.TXT").string()).Cause(), 0);
    Write("GONE.TXT", "never flushed", true);
    EXPECT_EQ(m_platform.Unflushed(m_dir.string()).size(), 4u); // data, rename, delete, create
    m_platform.RollBackUnflushed();
    EXPECT_EQ(ReadText(m_dir / "KEPT.TXT"), "kept");
    EXPECT_EQ(ReadText(m_dir / "OLD.TXT"), "old");
    EXPECT_FALSE(fs::exists(m_dir / "NEW.TXT"));
    EXPECT_EQ(ReadText(m_dir / "LOST.TXT"), "lost");
    EXPECT_FALSE(fs::exists(m_dir / "GONE.TXT"));
}

TEST_F(PowerCutModel, ADirectoryRenamedDurablyKeepsOnlyItsFlushedEntries) {
    ASSERT_EQ(m_platform.MakeDirectory((m_dir / "TMP").string()).Errno(), 0);
    Write("TMP/A.TXT", "a", true);
    ASSERT_EQ(m_platform.FlushDirectory((m_dir / "TMP").string()).Errno(), 0);
    Write("TMP/B.TXT", "b", true); // entry not flushed before the rename
    ASSERT_EQ(m_platform
                  .Rename((m_dir / "TMP").string(), (m_dir / "SAVED").string(),
                          platform::RenameMode::kKeepTarget)
                  .Errno(),
              0);
    FlushDirectory();
    m_platform.RollBackUnflushed();
    EXPECT_EQ(ReadText(m_dir / "SAVED" / "A.TXT"), "a");
    EXPECT_FALSE(fs::exists(m_dir / "SAVED" / "B.TXT"));
    EXPECT_FALSE(fs::exists(m_dir / "TMP"));
}

TEST_F(PowerCutModel, ARemovedTreeComesBackUntilItsParentIsFlushed) {
    fs::create_directory(m_dir / "FAM");
    WriteText(m_dir / "FAM" / "X.BIN", "x");
    ASSERT_EQ(m_platform.RemoveFile((m_dir / "FAM" / "X.BIN").string()).Cause(), 0);
    ASSERT_EQ(m_platform.RemoveDirectory((m_dir / "FAM").string()).Errno(), 0);
    EXPECT_TRUE(m_platform.Unflushed(m_dir.string()) ==
                (std::vector<std::string>{"rmdir " + (m_dir / "FAM").string()}));
    m_platform.RollBackUnflushed();
    EXPECT_EQ(ReadText(m_dir / "FAM" / "X.BIN"), "x");
}

// The files of each package of the session, as they were before it, by code and variant.
using PackageFiles =
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::map<std::string, std::string>>;

PackageFiles ReadPackages(const fs::path& packages, const std::vector<CrashPackage>& pkgs) {
    PackageFiles files;
    for (const CrashPackage& package : pkgs) {
        const fs::path dir = PackageDir(packages, package.wCode, package.byVariant);
        for (const auto& entry : fs::directory_iterator(dir)) {
            files[{package.wCode, package.byVariant}][entry.path().filename().string()] =
                ReadText(entry.path());
        }
    }
    return files;
}

// The library moves the package's files: none may be lost. Each is in its package, or in the
// directory of its family when the library keeps that family, but for the families that the
// session itself removes. The description file may be missing only from the package whose
// files the family directory holds: the one installed (of two packages of one code, the
// other has it back).
std::string LostPackageFiles(const fs::path& packages, const fs::path& library,
                             const PackageFiles& before, const SessionPlan& plan) {
    const Snapshot snap = ReadSnapshot(library);
    // A replaced family's package is checked as an installation's: the repair that brings the
    // old version back gives the new one's files back to it.
    std::set<std::uint16_t> removedBySession;
    for (const SessionOp& op : plan.ops) {
        if (op.kind == SessionOp::kRemoveKind) {
            return std::string(); // a kind removal may take any family
        }
        // A kind replaced takes families that the session installed only once their packages
        // have their files back: those are checked too.
        if (op.kind == SessionOp::kRemoveOne) {
            removedBySession.insert(op.wCode);
        }
    }
    std::string strLost;
    for (const auto& [key, files] : before) {
        const std::uint16_t wCode = key.first;
        if (removedBySession.count(wCode) != 0) {
            continue;
        }
        const auto itDir = snap.dirs.find(wCode);
        auto inFamily = [&](const std::string& strName, const std::string& strBytes) {
            return snap.Catalogued(wCode) && itDir != snap.dirs.end() &&
                   itDir->second.count(strName) != 0 && itDir->second.at(strName) == strBytes;
        };
        bool bInstalled = snap.Catalogued(wCode);
        for (const auto& [strName, strBytes] : files) {
            bInstalled = bInstalled && (strName == "FAMDESCR.FML" || inFamily(strName, strBytes));
        }
        for (const auto& [strName, strBytes] : files) {
            const fs::path inPackage = PackageDir(packages, wCode, key.second) / strName;
            if (fs::exists(inPackage) && ReadText(inPackage) == strBytes) {
                continue;
            }
            if (strName == "FAMDESCR.FML" ? bInstalled : inFamily(strName, strBytes)) {
                continue;
            }
            strLost += "the file " + strName + " of package " +
                       PackageDir("", wCode, key.second).string() +
                       " is neither in its package nor in a kept family\n";
        }
    }
    return strLost;
}

// The crash points of a scenario run in parts, one test each, so that no test runs long and the
// parts of one scenario run side by side; each part sets the scenario up again.
constexpr int kParts = 2;

class CrashTest : public ::testing::TestWithParam<std::tuple<int, bool, int>> {};

TEST_P(CrashTest, EveryCrashPointRecovers) {
    const CrashCase& c = kCases[std::get<0>(GetParam())];
    const bool bPowerCut = std::get<1>(GetParam());
    const int nPart = std::get<2>(GetParam());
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
    const PackageFiles packageFiles = ReadPackages(s.Packages(), c.packages);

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
            p.m_onChange = [&](int, const std::string&) {
                p.Annotate(std::to_string(RecordedSession(ReadSnapshot(s.Library()).status).first));
            };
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

    // What the status file records just before each change of the run to the end: before it
    // first records the session, the library is as before; once that is cleared, as after.
    std::vector<int> recorded;
    for (const std::string& str : count.history) {
        recorded.push_back(std::stoi(str.substr(0, str.find(' '))));
    }
    int nFirstRecorded = 0;
    int nLastRecorded = 0;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        if (recorded[i] != 0) {
            nFirstRecorded = nFirstRecorded == 0 ? static_cast<int>(i) + 1 : nFirstRecorded;
            nLastRecorded = static_cast<int>(i) + 1;
        }
    }
    ASSERT_GT(nLastRecorded, 0);

    int nFailures = 0;
    int nPoints = 0;
    // The last point is right after the work, as when the power goes once the call returned.
    for (int n = 1 + nPart; n <= count.nChanges + 1; n += kParts * PointStride()) {
        ++nPoints;
        if (n < nFirstRecorded) {
            expect.quiet = {&before};
            expect.recorded = Expectation::kQuiet;
        } else if (n > nLastRecorded) {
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
        const std::string strWhere =
            n > count.nChanges
                ? "crash after the last of " + std::to_string(count.nChanges) + " changes"
                : "crash before change " + std::to_string(n) + " of " +
                      std::to_string(count.nChanges) + " (" +
                      count.history[static_cast<std::size_t>(n - 1)].substr(2) + ")";
        std::string strOut;
        if (r.nExit != kCrashExitCode) {
            strOut = "the child did not crash: exit " + std::to_string(r.nExit) + " " +
                     r.strMessage + "\n";
        } else {
            strOut = s.ReopenAndCheck(expect, c.bFurther);
            strOut += LostPackageFiles(s.Packages(), s.Library(), packageFiles, c.plan);
        }
        if (!strOut.empty() && ++nFailures <= 4) {
            ADD_FAILURE() << strWhere << "\n" << strOut;
        }
    }
    std::printf("[ crashes  ] %s, %s: %d of %d crash points (part %d of %d), %d flushes, %d did "
                "not recover\n",
                c.pszName, bPowerCut ? "power cut" : "killed", nPoints, count.nChanges + 1,
                nPart + 1, kParts, count.nFlushes, nFailures);
    EXPECT_EQ(nFailures, 0);
}

// The close of a session that changed nothing rewrites the manifest with no saved copy and no
// session recorded: at every point of it, killed or cut off, the library reopens with the
// families it had and a manifest that matches every file.
class NoChangeCloseTest : public ::testing::TestWithParam<bool> {};

TEST_P(NoChangeCloseTest, EveryCrashPointLeavesAWholeManifest) {
    const bool bPowerCut = GetParam();
    CrashScenario s;
    s.Populate(kThree);
    const Snapshot before = ReadSnapshot(s.Library());
    s.Freeze();
    const SessionPlan plan{4, {}};
    auto body = [&](CrashPlatform& p) { return RunPlan(plan, s.Packages(), false, &p); };
    const ChildResult count = RunInChild(
        s.Root(),
        [](CrashPlatform& p) {
            p.Disarm();
            p.Record();
        },
        body);
    ASSERT_EQ(count.nExit, 0) << count.strMessage << "\n" << s.ErrorLog();
    ASSERT_GT(count.nChanges, 0);
    Expectation expect;
    expect.pBefore = &before;
    expect.quiet = {&before};
    expect.plan = plan;
    expect.names = s.Names();
    expect.recorded = Expectation::kQuiet;
    int nFailures = 0;
    for (int n = 1; n <= count.nChanges + 1; ++n) {
        s.Reset();
        const ChildResult r = RunInChild(
            s.Root(),
            [&](CrashPlatform& p) {
                p.Disarm();
                p.CrashAt(n, bPowerCut);
            },
            body);
        std::string strOut = r.nExit == kCrashExitCode
                                 ? s.ReopenAndCheck(expect, true)
                                 : "the child did not crash: " + r.strMessage + "\n";
        if (!strOut.empty() && ++nFailures <= 4) {
            ADD_FAILURE() << "crash before change " << n << " of " << count.nChanges << "\n"
                          << strOut;
        }
    }
    EXPECT_EQ(nFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(KilledAndPowerCut, NoChangeCloseTest, ::testing::Bool());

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
    // The status file is written whole under its temporary name and renamed over the old one.
    const std::string strStatus =
        "RenameReplacing " + strLibrary + "/STATUS.TMP " + strLibrary + "/STATUS.BIB";
    // What a power cut would undo, at each write of the status file.
    std::vector<std::vector<std::string>> unflushed;
    const ChildResult r = RunInChild(
        s.Root(),
        [&](CrashPlatform& p) {
            p.m_onChange = [&](int, const std::string& strWhat) {
                if (strWhat == strStatus) {
                    unflushed.push_back(p.Unflushed(strLibrary));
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
            if (unflushed.empty()) {
                strOut += "no status write\n";
            }
            // Before the last write (the clearing) the saved copies must be on the disk, the
            // working files need not: the recovery puts them back. At the clearing, all.
            for (std::size_t i = 0; i < unflushed.size(); ++i) {
                for (const std::string& str : unflushed[i]) {
                    // The temporary's own entry is flushed with the rename that follows; the
                    // lock holder's name is a courtesy that nothing relies on.
                    if (str.find("/STATUS.TMP") != std::string::npos ||
                        str.find("/ZQINSTAL.WHO") != std::string::npos) {
                        continue;
                    }
                    const bool bSave = str.find("/ZFAMCATZ.ZZZ") != std::string::npos ||
                                       str.find("/ZFCTCATZ.ZZZ") != std::string::npos ||
                                       str.find("/ZZCONFADZ.ZZZ") != std::string::npos;
                    if (i + 1 == unflushed.size() || bSave) {
                        strOut += "status write " + std::to_string(i + 1) + ": " + str + "\n";
                    }
                }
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

// Before an installation takes a file out of its package (its description file, an original
// it copied), what the repair gives the package back from is on the disk: the package record,
// the family directory and the copies in it. Otherwise a power cut there can keep the removal
// and lose the only other copy.
TEST(PackageDurability, WhatTheGiveBackNeedsIsOnTheDiskWhenThePackageLosesAFile) {
    for (const std::string strCase :
         {"FirstInstallationIntoEmptyLibrary", "Kind1InstallsThree", "Kind4InstallsAndRemovals",
          "Kind4RemovesTwoThenInstallsThree", "UpgradeTwice", "InstallationThenUpgrade"}) {
        SCOPED_TRACE(strCase);
        const CrashCase* pCase = nullptr;
        for (const CrashCase& c : kCases) {
            if (strCase == c.pszName) {
                pCase = &c;
            }
        }
        ASSERT_NE(pCase, nullptr);
        CrashScenario s;
        if (!pCase->baseline.empty()) {
            s.Populate(pCase->baseline);
        }
        s.AddPackages(pCase->packages);
        const std::string strLibrary = s.Library().string();
        const std::string strRemoval = "RemoveFile " + s.Packages().string() + "/";
        int nRemovals = 0;
        std::string strFound;
        const ChildResult r = RunInChild(
            s.Root(),
            [&](CrashPlatform& p) {
                p.m_onChange = [&](int, const std::string& strWhat) {
                    if (strWhat.compare(0, strRemoval.size(), strRemoval) != 0) {
                        return;
                    }
                    ++nRemovals;
                    for (const std::string& str : p.Unflushed(strLibrary)) {
                        const bool bMade = str.rfind("create ", 0) == 0 ||
                                           str.rfind("mkdir ", 0) == 0 ||
                                           str.rfind("data ", 0) == 0;
                        // The record and the family directory lie in the library itself;
                        // the digest lists below it come back with the saves.
                        const bool bGiveBack = str.find(strLibrary + "/ZD") != std::string::npos ||
                                               str.find(strLibrary + "/FAM_") != std::string::npos;
                        if (bMade && bGiveBack) {
                            strFound += strWhat + ": " + str + "\n";
                        }
                    }
                };
            },
            [&](CrashPlatform&) -> std::string {
                std::string strOut = RunPlan(pCase->plan, s.Packages());
                if (nRemovals == 0) {
                    strOut += "no file left a package\n";
                }
                return strOut + strFound;
            });
        EXPECT_EQ(r.nExit, 0) << r.strMessage << "\n" << s.ErrorLog();
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, bool, int>>& info) {
    return std::string(kCases[std::get<0>(info.param)].pszName) +
           (std::get<1>(info.param) ? "_PowerCut" : "_Killed") + "_Part" +
           std::to_string(std::get<2>(info.param) + 1);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashTest,
                         ::testing::Combine(::testing::Range(0,
                                                             static_cast<int>(std::size(kCases))),
                                            ::testing::Bool(), ::testing::Range(0, kParts)),
                         CaseName);

// A status file torn by a write cut short (as a library that rewrote it in place left it) or a
// journal whose last append a power cut left as zeros (the file grew, its blocks never came):
// the opening repairs from the journal, exactly as the session protocol says, and does not
// refuse the library.
TEST(TornSessionFiles, TheRepairFollowsTheJournal) {
    struct Case {
        const char* pszName;
        SessionPlan interrupted; // the session as it was when the process ended
        SessionPlan repaired;    // what the repair must act on
        bool bTornStatus;
        std::size_t nZeroRecords; // zeros after the journal's last whole record
    };
    const std::vector<CrashPackage> baseline = {TestPackage(0x0101, 0), TestPackage(0x0102, 1),
                                                TestPackage(0x0104, 0), TestPackage(0x0105, 2)};
    const SessionPlan installThenKind = {5, {{Op::kInstall, 0x0300, 2}, {Op::kRemoveKind, 0, 0}}};
    const SessionPlan installOnly = {5, {{Op::kInstall, 0x0300, 2}}};
    const Case cases[] = {
        {"torn status file", installThenKind, installThenKind, true, 0},
        // The kind removal announced two families in one append, and was cut off before the
        // append was flushed: it never began.
        {"zeros of a torn append", installOnly, installOnly, false, 2},
        {"both", installOnly, installOnly, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CrashScenario s;
        s.Populate(baseline);
        const Snapshot before = ReadSnapshot(s.Library());
        s.AddPackages({TestPackage(0x0300, 2)});
        s.Interrupt(c.interrupted);
        const fs::path status = s.Library() / "STATUS.BIB";
        const auto [byKind, dwSubject] = RecordedSession(ReadSnapshot(s.Library()).status);
        ASSERT_NE(byKind, 0);
        if (c.bTornStatus) {
            // The first bytes of a clearing written in place, the rest and the checksum not.
            std::vector<std::uint8_t> bytes = ReadBytes(status);
            bytes[2] = 0;
            bytes[3] = 0;
            WriteBytes(status, bytes);
        }
        if (c.nZeroRecords != 0) {
            std::vector<std::uint8_t> journal = ReadBytes(s.Library() / "SESSION.JNL");
            journal.insert(journal.end(), c.nZeroRecords * 12, 0);
            WriteBytes(s.Library() / "SESSION.JNL", journal);
        }
        Expectation expect;
        expect.pBefore = &before;
        expect.plan = c.repaired;
        expect.names = s.Names();
        LZQ_HANDLE h = nullptr;
        ASSERT_EQ(LZQInitInstallZQ(&h), LZQ_OK) << s.ErrorLog();
        EXPECT_EQ(CheckLibrary(h, s.Library(), expect, byKind, dwSubject), "");
        EXPECT_EQ(RecordedSession(ReadSnapshot(s.Library()).status).first, 0);
        EXPECT_EQ(LZQCloseInstallZQ(h), LZQ_OK);
    }
}

} // namespace

} // namespace zq

#endif
