// The host's upgrade, install --reinstall, verify of family files against their digest lists,
// and the queries by file and by name pattern, run as a process on a temporary library.
#include "support/package_builder.h"
#include "support/process_runner.h"
#include "support/temp_library.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#ifndef _WIN32
#include "platform/process_identity.h"
#include "zqinstal.h"

#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef ZQINSTAL_CLI_PATH
#define ZQINSTAL_CLI_PATH ""
#endif

namespace zq {

namespace {

PackageSpec Motor(unsigned nMajor, unsigned nMinor) {
    return {0x0105,
            nMajor,
            nMinor,
            0,
            "Motor",
            {{"MOTSTART", 1, 1, "Start a motor"}, {"MOTSTOP", 1, 2, "Stop a motor"}},
            {{"MOTOR.BIN", "motor code " + std::to_string(nMajor)}, {"README.TXT", "motor docs"}}};
}

// Kind 1, unlike the motor, so replace-kind 0 leaves this family installed. The tests use that
// both for a family that must survive and for a code that stays taken.
const PackageSpec kPump{0x0200,
                        1,
                        4,
                        1,
                        "Pump",
                        {{"PUMPRUN", 4, 1, "Run"}, {"PUMPSTOP", 4, 2, "Stop"}},
                        {{"P.BIN", "pump code"}, {"PUMP.HLP", "pump help"}}};

// GoogleTest builds a new fixture object for each test, so each one begins with its own
// TempLibrary and no family left by another test. Sessions and background commands declared in a
// test body are destroyed before m_lib, so their processes have ended by the time the library
// goes.
class CliUpgradeTest : public ::testing::Test {
protected:
    TempLibrary m_lib;

    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test reaches Zq without a
        // program to launch.
        if (std::string(ZQINSTAL_CLI_PATH).empty()) {
            GTEST_SKIP() << "the command-line host is not built";
        }
    }

    // The program and --quiet go in front of the caller's list, so options placed before the
    // command keep their place: {"--wait", "0", "upgrade", p} runs as host --quiet --wait 0
    // upgrade p.
    ProcessResult Zq(std::vector<std::string> args) {
        args.insert(args.begin(), {ZQINSTAL_CLI_PATH, "--quiet"});
        return RunProcess(args);
    }

    // Each package needs its own strDir within a test, since two versions of one family have to
    // exist side by side. The returned path is what the host takes as its argument.
    std::string Build(const PackageSpec& spec, const std::string& strDir) {
        return BuildPackage(m_lib.Root() / "pkgs" / strDir, spec);
    }

    // Returns void because the ASSERT macros need it. A failed assertion leaves only this helper:
    // the failure is recorded, but the calling test goes on with its next line.
    void Install(const PackageSpec& spec, const std::string& strDir) {
        const ProcessResult result = Zq({"install", Build(spec, strDir)});
        ASSERT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    }

    // Fixed to the motor's code. Files of the other families need their path built from
    // m_lib.Library().
    fs::path Family(const std::string& strFile) const {
        return m_lib.Library() / "FAM_0105" / strFile;
    }
};

// One command mixes both cases: the motor's code is installed, so its package replaces the family,
// while the pump's is new and is simply installed. The summary line counts the two apart.
TEST_F(CliUpgradeTest, UpgradeReplacesTheFamilyAndInstallsTheOthersInOneSession) {
    Install(Motor(1, 0), "motor1");
    const ProcessResult result =
        Zq({"upgrade", Build(Motor(2, 1), "motor2"), Build(kPump, "pump")});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // The whole text is compared, so the order of the packages, the [n/count] prefix and the
    // summary are all fixed by this test.
    EXPECT_EQ(result.strOut, "[1/2] FAM_0105 Motor 1.0 -> 2.1 ... upgraded\n"
                             "[2/2] FAM_0200 Pump 1.4 ... installed\n"
                             "replaced 1 and installed 1 of 2 packages\n");
    const ProcessResult list = Zq({"list"});
    EXPECT_TRUE(Contains(list.strOut, "FAM_0105  2.1      Motor")) << list.strOut;
    EXPECT_EQ(ReadText(Family("MOTOR.BIN")), "motor code 2");
    // Nothing of the old version is kept aside once the session is closed.
    for (const fs::directory_entry& entry : fs::directory_iterator(m_lib.Library())) {
        // compare returns 0 only when the name begins with ZZF_. A replaced family is kept under
        // such a name during the session, as ZZF_0105.ZZZ for the motor.
        EXPECT_NE(entry.path().filename().string().compare(0, 4, "ZZF_"), 0) << entry.path();
    }
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

TEST_F(CliUpgradeTest, PlainInstallOfAnInstalledCodeNamesTheVersionAndTheUpgrade) {
    Install(Motor(1, 0), "motor1");
    const std::string strNew = Build(Motor(2, 1), "motor2");
    // Taken after the package is built and before the command, so that a difference can come only
    // from the refused install.
    const TreeSnapshot before = SnapshotTree(m_lib.Library());
    const ProcessResult result = Zq({"install", strNew});
    // Exit statuses in these tests: 0 for success, 1 for a refusal, a problem found or a query
    // without a match, 2 for wrong usage, and 3 when another process's session stands in the way.
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.strOut, "[1/1] FAM_0105 Motor 2.1 ... not installed: family FAM_0105 Motor "
                             "is installed at version 1.0: use zqinstal upgrade (or install "
                             "--reinstall) to replace it (the package is left as it was)\n"
                             "installed 0 of 1 package\n");
    EXPECT_TRUE(SnapshotTree(m_lib.Library()) == before);
}

TEST_F(CliUpgradeTest, ReinstallOfTheSameVersionPutsBackWhatWasDamaged) {
    Install(Motor(1, 0), "motor1");
    fs::remove(Family("README.TXT"));
    // Shows that the damage is seen before the repair. Without it, the clean verify at the end
    // would prove nothing about --reinstall.
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 1);
    const ProcessResult result = Zq({"install", "--reinstall", Build(Motor(1, 0), "again")});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // Both versions are equal here, and the line ends in "reinstalled", where the upgrade command
    // writes "upgraded".
    EXPECT_TRUE(Contains(result.strOut, "FAM_0105 Motor 1.0 -> 1.0 ... reinstalled"))
        << result.strOut;
    EXPECT_EQ(ReadText(Family("README.TXT")), "motor docs");
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

TEST_F(CliUpgradeTest, DryRunOfAnUpgradeTellsTheReplacementAndChangesNothing) {
    Install(Motor(1, 0), "motor1");
    // Built before the snapshot, because the snapshot takes in Root() and the package is written
    // below it. Built later, it would show up as a change made by the dry run.
    const std::string strNew = Build(Motor(2, 1), "motor2");
    const TreeSnapshot before = SnapshotTree(m_lib.Root());
    const ProcessResult result = Zq({"upgrade", "--dry-run", strNew});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    EXPECT_TRUE(Contains(result.strOut, "[1/1] FAM_0105 Motor 2.1 ... would replace version 1.0"))
        << result.strOut;
    const TreeSnapshot after = SnapshotTree(m_lib.Root());
    EXPECT_TRUE(after == before) << TreeDifferences(before, after);
}

// One change to an installed family's files, and the line verify writes for it.
struct FileDamage {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits only.
    const char* pszName;
    // Receives the family's own directory and must cause exactly one problem, since the test
    // expects "1 problem found".
    std::function<void(const fs::path& familyDir)> damage;
    // The complete line without its newline; the test adds that and the summary.
    const char* pszLine;
};

// One entry for each way a directory can differ from its digest list: a listed file with other
// contents (once with a new size, once with the same), a listed file that is gone, and a file the
// list does not name.
const FileDamage kDamages[] = {
    {"Changed", [](const fs::path& dir) { WriteText(dir / "MOTOR.BIN", "motor code 1, patched"); },
     "FAM_0105/MOTOR.BIN: file of family FAM_0105 \"Motor\" has changed since its installation "
     "(its SHA-256 is not the one in CONFAD/FAM_0105.SHA)"},
    // Same size, other bytes: no size check would find it.
    {"ChangedSameSize", [](const fs::path& dir) { WriteText(dir / "README.TXT", "MOTOR DOCS"); },
     "FAM_0105/README.TXT: file of family FAM_0105 \"Motor\" has changed since its installation "
     "(its SHA-256 is not the one in CONFAD/FAM_0105.SHA)"},
    {"Deleted", [](const fs::path& dir) { fs::remove(dir / "README.TXT"); },
     "FAM_0105/README.TXT: file of family FAM_0105 \"Motor\" is missing (its digest list names "
     "it)"},
    {"Added", [](const fs::path& dir) { WriteText(dir / "NOTES.TXT", "mine"); },
     "FAM_0105/NOTES.TXT: file of family FAM_0105 \"Motor\" was added after its installation "
     "(its digest list does not name it)"},
};

// Joins the fixture's helpers with GetParam, so a parameterized test can call Install and Zq like
// the plain ones.
class FamilyFileDamage : public CliUpgradeTest, public ::testing::WithParamInterface<FileDamage> {};

TEST_P(FamilyFileDamage, VerifyNamesTheFileAndItsFamily) {
    Install(Motor(1, 0), "motor1");
    // An undamaged second family. Since the output is compared whole, any line about the pump
    // would fail the test.
    Install(kPump, "pump");
    GetParam().damage(m_lib.Library() / "FAM_0105");
    const ProcessResult result = Zq({"verify"});
    EXPECT_EQ(result.nExitStatus, 1);
    // The damage line and the count are the entire output, so one damaged file must not also be
    // reported by another check.
    EXPECT_EQ(result.strOut, std::string(GetParam().pszLine) + "\n1 problem found in " +
                                 m_lib.Library().string() + "\n");
}

// The generator names each test after its entry, such as Changed or Deleted; without it GoogleTest
// would number them.
INSTANTIATE_TEST_SUITE_P(Cases, FamilyFileDamage, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(CliUpgradeTest, FamiliesWithoutADigestListAreInOrderAndSaidToHaveNone) {
    Install(Motor(1, 0), "motor1");
    Install(kPump, "pump");
    // As a library written before digest lists: the lists are not there.
    fs::remove(m_lib.Library() / "CONFAD" / "FAM_0105.SHA");
    const ProcessResult result = Zq({"verify"});
    // A family without a list is told in a note, not counted as a problem, so the status stays 0.
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut;
    // Both families count towards the 2 families and 4 functions, but only the pump's P.BIN and
    // PUMP.HLP make up the "2 family files". The motor's two files drop out of that count with its
    // list.
    const std::vector<std::string> expected = {
        "FAM_0105 Motor: has no digest list (installed before the library wrote them), so its "
        "files cannot be checked one by one",
        "library " + m_lib.Library().string() +
            " is in order: 2 families, 4 functions, 8 files match the manifest, 2 family files "
            "match their digest lists"};
    std::string strExpected;
    for (const std::string& str : expected) {
        strExpected += str + "\n";
    }
    EXPECT_EQ(result.strOut, strExpected);
    // A family without a list keeps the manifest's checks: its comment file is still compared.
    WriteText(Family("CMTGALZQ.FML"), "damaged");
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 1);
}

TEST_F(CliUpgradeTest, RemovalTakesTheDigestListWithTheFamily) {
    Install(Motor(1, 0), "motor1");
    // Asserted first, because otherwise the check after the removal would also pass if the list
    // had never been written.
    ASSERT_TRUE(fs::exists(m_lib.Library() / "CONFAD" / "FAM_0105.SHA"));
    EXPECT_EQ(Zq({"remove", "0105"}).nExitStatus, 0);
    EXPECT_FALSE(fs::exists(m_lib.Library() / "CONFAD" / "FAM_0105.SHA"));
    // The motor was the only family, so this also shows that verify accepts a library with none
    // left and finds no trace of the removed one.
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

TEST_F(CliUpgradeTest, ShowGivesEachFilesPathSizeAndDigest) {
    Install(Motor(1, 0), "motor1");
    // "motor docs" has 10 characters, hence the 10 bytes expected below. The padding between the
    // columns is part of the comparison as well.
    const ProcessResult result = Zq({"show", "0105"});
    EXPECT_EQ(result.nExitStatus, 0);
    // sha256 of "motor docs", as sha256sum gives it.
    EXPECT_TRUE(Contains(result.strOut,
                         "README.TXT    10 bytes  sha256 "
                         "8beddda77f5b992824ba9e8c88dba6763f7a88d33dd52c92d1b4a76b35409e4e  " +
                             Family("README.TXT").string()))
        << result.strOut;
}

TEST_F(CliUpgradeTest, QueriesByFileAndByNamePattern) {
    Install(Motor(1, 0), "motor1");
    Install(kPump, "pump");
    // File names match without regard to case, and the answer repeats each query as it was typed.
    // The first column is as wide as the longest query plus two spaces: readme.txt has 10
    // characters, so *.hlp is followed by 7 spaces.
    ProcessResult result = Zq({"which", "--file", "readme.txt", "*.hlp", "NONE.BIN"});
    // One query without a match is enough for status 1, although the other two were answered.
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.strOut, "readme.txt  FAM_0105 Motor 1.0: FAM_0105/README.TXT\n"
                             "*.hlp       FAM_0200 Pump 1.4: FAM_0200/PUMP.HLP\n"
                             "NONE.BIN    no family holds it\n");
    // Patterns work for function names too. The ? stands for one character, so pump?top matches
    // PUMPSTOP but not PUMPRUN.
    result = Zq({"which", "mot*", "pump?top"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "MOTSTART")) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "MOTSTOP")) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "PUMPSTOP")) << result.strOut;
    EXPECT_FALSE(Contains(result.strOut, "PUMPRUN")) << result.strOut;
    // --name is matched against the family's name: P* keeps Pump and drops Motor.
    result = Zq({"list", "--name", "P*"});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_TRUE(Contains(result.strOut, "FAM_0200")) << result.strOut;
    EXPECT_FALSE(Contains(result.strOut, "FAM_0105")) << result.strOut;
    result = Zq({"list", "--name", "x*"});
    EXPECT_EQ(result.strOut, "no installed family has a name that matches x*\n");
}

// Kind 0 besides the motor: a valve family, which replace-kind 0 takes with it.
const PackageSpec kValve{
    0x0106, 1, 0, 0, "Valve", {{"VALVEOPEN", 2, 1, "Open"}}, {{"V.BIN", "valve code"}}};
// Kind 0 and never installed beforehand: a new family for the replacement below, and the base of
// the clashing package in the refused case.
const PackageSpec kMixer{0x0300, 1, 0, 0, "Mixer", {{"MIXRUN", 3, 1, "Mix"}}, {{"M.BIN", "mix"}}};

// Kind 0 holds the motor and the valve at the start. The motor has a package with its code and is
// upgraded, the valve has none and is removed, and the mixer is new. The pump, of kind 1, must
// come through untouched.
TEST_F(CliUpgradeTest, ReplaceKindRemovesEveryFamilyOfTheKindAndInstallsThePackages) {
    Install(Motor(1, 0), "motor1");
    Install(kValve, "valve");
    Install(kPump, "pump");
    const ProcessResult result =
        Zq({"replace-kind", "0", Build(Motor(2, 1), "motor2"), Build(kMixer, "mixer")});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // The upgraded motor is not counted as removed: "removed 1 family" is the valve alone, while
    // "installed 2 packages" covers the motor and the mixer.
    EXPECT_EQ(result.strOut, "[1/2] FAM_0105 Motor 1.0 -> 2.1 ... upgraded\n"
                             "[2/2] FAM_0300 Mixer 1.0 ... installed\n"
                             "removed FAM_0106 Valve 1.0\n"
                             "replaced kind 0: removed 1 family and installed 2 packages\n");
    const ProcessResult list = Zq({"list"});
    // Rows are grouped by kind but do not follow the code inside one: FAM_0300 stands before
    // FAM_0105.
    EXPECT_EQ(list.strOut, "KIND  CODE      VERSION  NAME\n"
                           "0     FAM_0300  1.0      Mixer\n"
                           "0     FAM_0105  2.1      Motor\n"
                           "1     FAM_0200  1.4      Pump\n");
    // The list shows only the library's records; this checks that the removed family's directory
    // has gone from the disk too.
    EXPECT_FALSE(fs::exists(m_lib.Library() / "FAM_0106"));
    EXPECT_EQ(ReadText(Family("MOTOR.BIN")), "motor code 2");
    for (const fs::directory_entry& entry : fs::directory_iterator(m_lib.Library())) {
        EXPECT_NE(entry.path().filename().string().compare(0, 4, "ZZF_"), 0) << entry.path();
    }
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

// A package that the library refuses undoes the whole session: the families of the kind stay as
// they were, and with --move the packages that had been installed get their files back.
struct RefusedReplacement {
    const char* pszName;
    // Adds --move to the command. The package snapshot matters most in this case, because files
    // taken from an accepted package have to be put back.
    bool bMove;
};

class ReplaceKindRefused : public CliUpgradeTest,
                           public ::testing::WithParamInterface<RefusedReplacement> {};

TEST_P(ReplaceKindRefused, LeavesTheLibraryAndThePackagesAsTheyWere) {
    Install(Motor(1, 0), "motor1");
    Install(kValve, "valve");
    Install(kPump, "pump");
    const std::string strMotor = Build(Motor(2, 1), "motor2");
    // The pump's code, as a family of kind 0: installed already, in another kind.
    PackageSpec clash = kMixer;
    // The clash keeps the mixer's name and kind 0 but takes 0x0200. The pump is of kind 1, so
    // replacing kind 0 does not free that code and the second package is refused after the first
    // was accepted.
    clash.nCode = kPump.nCode;
    const std::string strClash = Build(clash, "clash");
    // The list and both snapshots are taken once all packages are built, so they describe the
    // state the refused command must restore.
    const ProcessResult listBefore = Zq({"list"});
    const TreeSnapshot families = SnapshotTree(m_lib.Library() / "FAM_0105");
    const TreeSnapshot packages = SnapshotTree(m_lib.Root() / "pkgs");
    std::vector<std::string> args = {"replace-kind", "0", strMotor, strClash};
    if (GetParam().bMove) {
        // Placed right after the command name, giving replace-kind --move 0 followed by the two
        // packages.
        args.insert(args.begin() + 1, "--move");
    }
    const ProcessResult result = Zq(args);
    EXPECT_EQ(result.nExitStatus, 1) << result.strOut << result.strErr;
    // The first package had nothing wrong with it; its line must still say that it was not kept,
    // and why.
    EXPECT_TRUE(Contains(result.strOut, "[1/2] FAM_0105 Motor 1.0 -> 2.1 ... not kept: another "
                                        "package was not installed"))
        << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "[2/2] FAM_0200 Mixer 1.0 ... not installed"))
        << result.strOut;
    // The 2 families are the motor and the valve. The pump is not counted, being of kind 1.
    EXPECT_TRUE(Contains(result.strOut, "nothing was changed: 2 families of kind 0 stay as they "
                                        "were"))
        << result.strOut;
    // Covers the valve and the pump, whose directories are not in the snapshot; the motor's files
    // are compared one by one below.
    EXPECT_EQ(Zq({"list"}).strOut, listBefore.strOut);
    const TreeSnapshot familiesAfter = SnapshotTree(m_lib.Library() / "FAM_0105");
    EXPECT_TRUE(familiesAfter == families) << TreeDifferences(families, familiesAfter);
    const TreeSnapshot packagesAfter = SnapshotTree(m_lib.Root() / "pkgs");
    EXPECT_TRUE(packagesAfter == packages) << TreeDifferences(packages, packagesAfter);
    for (const fs::directory_entry& entry : fs::directory_iterator(m_lib.Library())) {
        const std::string strName = entry.path().filename().string();
        // No working name may remain after the undo, whether it begins with ZZF_ or with ZK.
        EXPECT_TRUE(strName.compare(0, 4, "ZZF_") != 0 && strName.compare(0, 2, "ZK") != 0)
            << strName;
    }
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaceKindRefused,
                         ::testing::Values(RefusedReplacement{"Copied", false},
                                           RefusedReplacement{"Moved", true}),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(CliUpgradeTest, ReplaceKindDryRunNamesWhatWouldGoAndChangesNothing) {
    Install(Motor(1, 0), "motor1");
    Install(kValve, "valve");
    const std::string strMotor = Build(Motor(2, 1), "motor2");
    const TreeSnapshot before = SnapshotTree(m_lib.Root());
    const ProcessResult result = Zq({"replace-kind", "--dry-run", "0", strMotor});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // A dry run lists every family of the kind, the motor included, although the motor would be
    // replaced by the package named in a later line.
    EXPECT_TRUE(Contains(result.strOut, "would remove FAM_0105 Motor 1.0 (kind 0)\n"
                                        "would remove FAM_0106 Valve 1.0 (kind 0)\n"))
        << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "[1/1] FAM_0105 Motor 2.1 ... would replace version 1.0"))
        << result.strOut;
    const TreeSnapshot after = SnapshotTree(m_lib.Root());
    EXPECT_TRUE(after == before) << TreeDifferences(before, after);
    // A kind the library does not have is wrong usage.
    EXPECT_EQ(Zq({"replace-kind", "3", strMotor}).nExitStatus, 2);
}

#ifndef _WIN32

// Another process in the middle of a session: it has made its first change (installed a
// package) and holds the library until told to close.
class LiveSession {
public:
    // bReplace: the first change replaces the installed family of the package's code.
    explicit LiveSession(const std::string& strPackage, bool bReplace = false)
        : LiveSession([strPackage, bReplace](LZQ_HANDLE h) {
              // This lambda runs in the forked child, inside the session that the main constructor
              // opens there. Its result decides what Started() reports.
              return (bReplace ? LZQReplaceFamilyInBiblio(h, strPackage.c_str())
                               : LZQInstallFamilyInBiblio(h, strPackage.c_str())) == LZQ_OK;
          }) {}
    // The first change removes these families.
    explicit LiveSession(const std::vector<std::uint16_t>& removed)
        : LiveSession([removed](LZQ_HANDLE h) {
              bool bRemoved = true;
              for (const std::uint16_t wCode : removed) {
                  // Stops at the first removal that fails, as && then skips the call for the
                  // remaining codes, and the child reports that it did not start.
                  bRemoved = bRemoved && LZQRemoveFamily(h, wCode) == LZQ_OK;
              }
              return bRemoved;
          }) {}
    // Two pipes keep the processes in step. The child opens the session, makes the change, writes
    // 'y' or 'n' and then blocks until it is released. The constructor returns only after reading
    // that answer, so once Started() is true the change has been made and the library is held,
    // with no need for a delay.
    explicit LiveSession(const std::function<bool(LZQ_HANDLE)>& change,
                         std::uint8_t bySessionKind = 4) {
        int toChild[2];
        int toParent[2];
        // Without pipes there is no child: m_pid stays -1, Started() is false and Close() returns
        // false at once.
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) {
            return;
        }
        // If the fork fails, m_pid is -1 and the parent's path still works: with no writer left on
        // the pipe, the read below returns 0 and Started() stays false.
        m_pid = ::fork();
        // The child first closes the parent's ends. If it kept its copy of toChild[1], its read
        // would never see the end of the pipe should the test process die, and it would hold the
        // library for good.
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            LZQ_HANDLE h = nullptr;
            const bool bOpen = LZQInitInstallZQ(&h) == LZQ_OK &&
                               LZQOpenBiblioModifSession(h, bySessionKind) == LZQ_OK;
            // The change is tried only in an open session. The same variable later receives the
            // release byte, whose value is not looked at.
            char c = bOpen && change(h) ? 'y' : 'n';
            (void)!::write(toParent[1], &c, 1);
            (void)!::read(toChild[0], &c, 1);
            const bool bClosed =
                LZQCloseBiblioModifSession(h) == LZQ_OK && LZQCloseInstallZQ(h) == LZQ_OK;
            // _exit, because the child is a copy of the test process: returning would carry on
            // with the tests in it, and a normal exit would run the copied exit handlers and flush
            // output that belongs to the parent.
            _exit(bClosed ? 0 : 1);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        // Held open until Close(), since closing this end would release the child just as a byte
        // does.
        m_nRelease = toChild[1];
        char c = 0;
        // Blocks until the child answers. The parent closed its own copy of the write end above,
        // so a child that dies early ends the read with 0 instead of leaving the test waiting.
        m_bStarted = ::read(toParent[0], &c, 1) == 1 && c == 'y';
        ::close(toParent[0]);
    }
    // Releases and reaps the child even when a failed assertion leaves the test early. After an
    // explicit Close() this does nothing more.
    ~LiveSession() { Close(); }
    bool Started() const { return m_bStarted; }
    // Valid only until Close(), which sets it to -1, so a test that needs the number in an
    // expected text must read it before.
    pid_t Pid() const { return m_pid; }
    // Closes the session; true when it closed well.
    bool Close() {
        if (m_pid <= 0) {
            return false;
        }
        const char c = 'c';
        (void)!::write(m_nRelease, &c, 1);
        ::close(m_nRelease);
        int nStatus = 0;
        ::waitpid(m_pid, &nStatus, 0);
        // Marks the child as reaped, so that a second call neither writes to the closed pipe nor
        // waits for a process number that may belong to another process by then.
        m_pid = -1;
        // True only when the child ended by itself with 0, which it does when both the session and
        // the library handle closed with LZQ_OK.
        return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_nRelease = -1;
    bool m_bStarted = false;
};

TEST_F(CliUpgradeTest, ReadingCommandsAnswerDuringAnotherProcesssSessionFromTheStateBeforeIt) {
    Install(Motor(1, 0), "motor1");
    LiveSession other(Build(kPump, "pump"));
    ASSERT_TRUE(other.Started());
    // The expected text stops at "since " because the time that follows differs from run to run.
    const std::string strWho = "a session of another process is running: another process, " +
                               std::to_string(other.Pid()) + " on " + platform::MachineName() +
                               ", has been working on this library since ";

    ProcessResult result = Zq({"list"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    // The pump of the running session is not listed yet: the state before it.
    EXPECT_EQ(result.strOut, "KIND  CODE      VERSION  NAME\n"
                             "0     FAM_0105  1.0      Motor\n");
    // For list the notice goes to the error stream, so the table on standard output is the same as
    // without a running session.
    EXPECT_TRUE(Contains(result.strErr, strWho)) << result.strErr;

    result = Zq({"status"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // For status the notice is part of the answer itself and comes on standard output.
    EXPECT_TRUE(Contains(result.strOut, "status file        " + strWho)) << result.strOut;
    EXPECT_FALSE(Contains(result.strOut, "interrupted")) << result.strOut;

    result = Zq({"verify"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // 1 family and 2 functions are the motor alone; the pump that the other process has already
    // installed is not counted.
    EXPECT_TRUE(Contains(result.strOut, "as it was before the running session is in order: 1 "
                                        "family, 2 functions"))
        << result.strOut;

    result = Zq({"which", "MOTSTART", "PUMPRUN"});
    // MOTSTART is found but PUMPRUN belongs to the pump of the unfinished session, so one query
    // fails and the status is 1.
    EXPECT_EQ(result.nExitStatus, 1) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "PUMPRUN   not in the library")) << result.strOut;

    // A change gives up at once with --wait 0, naming the holder, and changes nothing.
    const std::string strValve = Build(Motor(3, 0), "motor3");
    // The package is version 3.0 of the motor, a family the other session has not touched. The
    // refusal thus comes from the library being held, not from a conflict over the same family.
    result = Zq({"--wait", "0", "upgrade", strValve});
    EXPECT_EQ(result.nExitStatus, 3);
    EXPECT_TRUE(Contains(result.strErr, std::to_string(other.Pid()) + " on ")) << result.strErr;
    // The package must still be complete, as the same directory is installed after the other
    // session closes.
    EXPECT_TRUE(fs::exists(fs::path(strValve) / "FAMDESCR.FML"));

    ASSERT_TRUE(other.Close());
    result = Zq({"upgrade", strValve});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    result = Zq({"list"});
    // Both changes are there: the pump from the other process's closed session and the motor from
    // the upgrade that was refused before.
    EXPECT_EQ(result.strOut, "KIND  CODE      VERSION  NAME\n"
                             "0     FAM_0105  3.0      Motor\n"
                             "1     FAM_0200  1.4      Pump\n");
    // With no session running, the notice must have gone from the error stream.
    EXPECT_TRUE(result.strErr.empty()) << result.strErr;
}

// Counts newlines, so a last line without one is not counted. A list of one family gives 2: the
// heading and its row.
std::size_t LineCount(const std::string& strText) {
    return static_cast<std::size_t>(std::count(strText.begin(), strText.end(), '\n'));
}

// A host command run in the background: a forked copy of this test runs it and ends with its
// exit status; its output goes to a file.
class Background {
public:
    // The output is written only after the command has ended, so the file can be read reliably
    // only once Wait() has returned. If the fork fails, Running() is false and Wait() returns -1.
    Background(std::vector<std::string> args, const fs::path& output) {
        m_pid = ::fork();
        if (m_pid == 0) {
            const ProcessResult r = RunProcess(args);
            WriteText(output, r.strOut + r.strErr);
            // Passes the host's status on to Wait() and keeps the forked copy from going on with
            // the tests.
            _exit(r.nExitStatus);
        }
    }
    // Waits so that the command cannot go on working in the temporary library after the test has
    // left its scope.
    ~Background() { Wait(); }
    bool Running() {
        if (m_pid <= 0) {
            return false;
        }
        int nStatus = 0;
        // With WNOHANG, waitpid returns 0 while the child runs and its number once it has ended.
        // That second answer comes only once, so the status is stored here for a later Wait().
        if (::waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
            m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            m_pid = -1;
            return false;
        }
        return true;
    }
    // May be called after Running() has seen the end, or repeatedly: the process is waited for at
    // most once, and later calls return the stored status.
    int Wait() {
        if (m_pid > 0) {
            int nStatus = 0;
            ::waitpid(m_pid, &nStatus, 0);
            // A process ended by a signal has no exit status and is given as -1, which no check
            // for 0 accepts.
            m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            m_pid = -1;
        }
        return m_nExit;
    }

private:
    pid_t m_pid = -1;
    int m_nExit = -1;
};

// One process installs many packages in one session while this one lists, asks the status,
// verifies and installs: every reading answers with a whole state, the changing one waits or
// gives up naming the holder, and nothing is refused with a number. The count of packages is
// modest by default; ZQINSTAL_TWO_PROCESS_PACKAGES raises it (the case is 200).
// An upgrade under way in another process: show and which --file answer with the family as it
// was before that session, its files read where the session keeps them until its close.
TEST_F(CliUpgradeTest, ShowAndWhichDuringAnotherProcesssUpgradeReadTheFamilyAsItWas) {
    Install(Motor(1, 0), "motor1");
    LiveSession other(Build(Motor(2, 1), "motor2"), true);
    ASSERT_TRUE(other.Started());
    // Sets the scene for the rest: the old files lie in ZZF_0105.ZZZ while FAM_0105 already holds
    // version 2.1. A command that read the usual directory would mix the old description with new
    // files.
    ASSERT_TRUE(fs::exists(m_lib.Library() / "ZZF_0105.ZZZ"));
    ASSERT_EQ(ReadText(Family("MOTOR.BIN")), "motor code 2");
    ProcessResult result = Zq({"show", "0105"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // The version comes from before the session, and the file line below must agree with it:
    // "motor code 1" has 12 bytes and its path leads into ZZF_0105.ZZZ.
    EXPECT_TRUE(Contains(result.strOut, "version     1.0\n")) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "state       being replaced: another process's session is "
                                        "replacing the family; shown as it was before that "
                                        "session\n"))
        << result.strOut;
    // sha256 of "motor code 1", the file before the upgrade.
    EXPECT_TRUE(Contains(result.strOut,
                         "MOTOR.BIN     12 bytes  sha256 "
                         "5e369deb23511ed5e167480b4b1ffc5a73596fbf566572eb9f257863f3b6c542  " +
                             (m_lib.Library() / "ZZF_0105.ZZZ" / "MOTOR.BIN").string()))
        << result.strOut;
    EXPECT_TRUE(Contains(result.strErr, "this answer is the library as it was before that session"))
        << result.strErr;
    result = Zq({"which", "--file", "motor.bin"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // The path printed is the one where the old file can be read now, not its usual place.
    EXPECT_EQ(result.strOut, "motor.bin  FAM_0105 Motor 1.0: ZZF_0105.ZZZ/MOTOR.BIN\n");
    // An export is of one state too: the old description with the old files.
    const fs::path exported = m_lib.Root() / "exported";
    result = Zq({"export", "0105", exported.string()});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    EXPECT_EQ(ReadText(exported / "MOTOR.BIN"), "motor code 1");
    EXPECT_TRUE(Contains(ReadText(exported / "FAMDESCR.FML"), "1.0"))
        << ReadText(exported / "FAMDESCR.FML");
    ASSERT_TRUE(other.Close());
    // Once it is closed, the new version and its own directory.
    result = Zq({"which", "--file", "motor.bin"});
    // The same query as before the close now gives version 2.1 and the ordinary directory.
    EXPECT_EQ(result.strOut, "motor.bin  FAM_0105 Motor 2.1: FAM_0105/MOTOR.BIN\n");
}

// A removal under way in another process: its families are shown as they were before that
// session (the saved rows, the files of their saved digest lists, each marked gone), never as
// damaged; one without a digest list is said to be going, with no files to tell.
TEST_F(CliUpgradeTest, ReadingCommandsDuringAnotherProcesssRemovalTellTheFamiliesAsTheyWere) {
    Install(Motor(1, 0), "motor1");
    Install(kPump, "pump");
    // As a family installed before digest lists.
    fs::remove(m_lib.Library() / "CONFAD" / "FAM_0200.SHA");
    // The vector's type is written out to pick the constructor that removes families rather than
    // the one that takes a package path.
    LiveSession other(std::vector<std::uint16_t>{0x0105, 0x0200});
    ASSERT_TRUE(other.Started());
    // The motor's directory is already gone, so whatever the commands tell about its files must
    // come from the records saved before the session.
    ASSERT_FALSE(fs::exists(m_lib.Library() / "FAM_0105"));
    const std::string strBefore = "this answer is the library as it was before that session";

    ProcessResult result = Zq({"show", "0105"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    EXPECT_TRUE(Contains(result.strOut, "state       being removed: another process's session is "
                                        "removing the family; shown as it was before that "
                                        "session\n"))
        << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "version     1.0\n")) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "  MOTSTART  1      1       0x0001  0x0002  8        "
                                        "(its comment file is gone)\n"))
        << result.strOut;
    // The digest of "motor code 1", from the digest list saved before the session.
    EXPECT_TRUE(Contains(result.strOut,
                         "MOTOR.BIN     gone  sha256 "
                         "5e369deb23511ed5e167480b4b1ffc5a73596fbf566572eb9f257863f3b6c542  " +
                             Family("MOTOR.BIN").string() + " (removed by that session"))
        << result.strOut;
    // "missing" is the word verify uses for a damaged family; files taken away by a running
    // session are called gone instead.
    EXPECT_FALSE(Contains(result.strOut + result.strErr, "missing")) << result.strOut;
    EXPECT_TRUE(Contains(result.strErr, strBefore)) << result.strErr;

    result = Zq({"--json", "show", "0105"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    EXPECT_TRUE(Contains(result.strOut, "\"being_removed\": true")) << result.strOut;
    // In JSON, the size of a file that is gone is null rather than 0, which would read as an empty
    // file.
    EXPECT_TRUE(Contains(result.strOut, "\"name\": \"MOTOR.BIN\",\n        \"size\": null,\n"
                                        "        \"gone\": true,"))
        << result.strOut;

    result = Zq({"show", "0200"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    EXPECT_TRUE(Contains(result.strOut, "state       being removed")) << result.strOut;
    // The pump was installed with two files, but without a digest list there is nothing left to
    // name them from, so the count is 0.
    EXPECT_TRUE(Contains(result.strOut, "files       0\n")) << result.strOut;

    result = Zq({"which", "--file", "motor.bin"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // The file counts as found, hence status 0, and the path is where it stood before the session.
    EXPECT_EQ(result.strOut, "motor.bin  FAM_0105 Motor 1.0: FAM_0105/MOTOR.BIN (gone: another "
                             "process's session is removing the family)\n");

    // Its files are going: nothing half is exported.
    result = Zq({"export", "0105", (m_lib.Root() / "out").string()});
    // Status 3, as for a change that meets a held library, since the hindrance is the other
    // session. The target directory must not even be created.
    EXPECT_EQ(result.nExitStatus, 3) << result.strOut << result.strErr;
    EXPECT_TRUE(Contains(result.strErr, "another process's session is removing it"))
        << result.strErr;
    EXPECT_FALSE(fs::exists(m_lib.Root() / "out"));

    // The other readings tell the state before the session, and no damage.
    result = Zq({"list"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "KIND  CODE      VERSION  NAME\n"
                             "0     FAM_0105  1.0      Motor\n"
                             "1     FAM_0200  1.4      Pump\n");
    result = Zq({"verify"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // Both families and all 4 functions are still counted, though the other process has removed
    // them.
    EXPECT_TRUE(Contains(result.strOut, "as it was before the running session is in order: 2 "
                                        "families, 4 functions"))
        << result.strOut;
    result = Zq({"status"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    EXPECT_TRUE(Contains(result.strOut, "a session of another process is running"))
        << result.strOut;
    EXPECT_FALSE(Contains(result.strOut, "interrupted")) << result.strOut;
    ASSERT_TRUE(other.Close());
    result = Zq({"show", "0105"});
    // Closing makes the removal final, and the code is then unknown to show.
    EXPECT_EQ(result.nExitStatus, 1) << result.strOut << result.strErr;
}

TEST_F(CliUpgradeTest, TwoProcessesShareTheLibrary) {
    const char* pszCount = std::getenv("ZQINSTAL_TWO_PROCESS_PACKAGES");
    // atoi gives 0 for text that is not a number, and max lifts that and negative values to 1.
    // Without the variable the count is 20.
    const int nPackages = pszCount != nullptr ? std::max(1, std::atoi(pszCount)) : 20;
    Install(Motor(1, 0), "motor1");
    // Background runs its list as it stands, without Zq, so the program and --quiet are given
    // here.
    std::vector<std::string> install = {ZQINSTAL_CLI_PATH, "--quiet", "install"};
    for (int i = 0; i < nPackages; ++i) {
        PackageSpec spec = kPump;
        // Codes run from 0x1000 upwards, 0x1013 for the last of 20, clear of the motor's 0x0105
        // and the pump's 0x0200.
        spec.nCode = 0x1000 + static_cast<unsigned>(i);
        spec.strName = "Many " + std::to_string(i);
        for (ElementSpec& element : spec.elements) {
            // The number keeps function names distinct between the packages: PUMPRUN becomes
            // M0PUMPRUN in the first and M19PUMPRUN in the twentieth.
            element.strName = "M" + std::to_string(i) + element.strName.substr(0, 8);
        }
        install.push_back(Build(spec, "many" + std::to_string(i)));
    }
    const std::string strLive = "a session of another process is running: another process, ";
    const std::string strPump = Build(kPump, "pump");
    // Started once all packages are built, so the loop below overlaps with the installation and
    // not with the preparation.
    Background big(install, m_lib.Root() / "big.txt");
    std::unique_ptr<Background> waiting;
    int nRounds = 0;
    int nLive = 0;
    // Ends when the installation does, or after 2000 rounds if it never should.
    while (big.Running() && nRounds < 2000) {
        ++nRounds;
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"list"}, {"status"}, {"verify"}}) {
            const ProcessResult r = Zq(args);
            // Must hold in every round, whether the other session has not begun, is under way or
            // has closed.
            EXPECT_EQ(r.nExitStatus, 0) << args[0] << "\n" << r.strOut << r.strErr;
            EXPECT_FALSE(Contains(r.strOut + r.strErr, "records an interrupted session"))
                << r.strOut << r.strErr;
            EXPECT_FALSE(Contains(r.strOut + r.strErr, "sharing violation")) << r.strErr;
            if (Contains(r.strErr, strLive)) {
                ++nLive;
                // Only the first sign of the other session starts the waiting install; later
                // rounds leave it alone.
                if (waiting == nullptr) {
                    // Started while the other session runs: it waits, then installs.
                    waiting = std::make_unique<Background>(
                        std::vector<std::string>{ZQINSTAL_CLI_PATH, "--quiet", "--wait", "600",
                                                 "install", strPump},
                        m_lib.Root() / "waiting.txt");
                }
            }
            if (args[0] == "list") {
                // A whole state: the motor, and the packages of the other session either not at
                // all or all of them.
                const std::size_t nLines = LineCount(r.strOut);
                // The heading and the motor make 2 lines. The other session adds all its packages
                // or none, and the waiting install may add the pump: with 20 packages that allows
                // 2, 22 or 23 lines.
                EXPECT_TRUE(nLines == 2 || nLines == 2 + static_cast<std::size_t>(nPackages) ||
                            nLines == 3 + static_cast<std::size_t>(nPackages))
                    << r.strOut;
            }
        }
        // A change that may not wait gives up with the holder's name, or runs when it is free.
        const ProcessResult r = Zq({"--wait", "0", "homonym", "NOTANAME"});
        // Either outcome is right, depending on whether the library is free at that moment, but
        // status 3 has to come with the message about the other process.
        EXPECT_TRUE(r.nExitStatus == 0 || (r.nExitStatus == 3 && Contains(r.strErr, "another "
                                                                                    "process")))
            << r.nExitStatus << "\n"
            << r.strErr;
        EXPECT_FALSE(Contains(r.strErr, "sharing violation")) << r.strErr;
    }
    // Returns the status Running() stored, or waits here when the loop stopped at its limit of
    // rounds.
    EXPECT_EQ(big.Wait(), 0) << ReadText(m_lib.Root() / "big.txt");
    // Stays null when no reading caught the other session at work; there is then no second install
    // to check.
    if (waiting != nullptr) {
        EXPECT_EQ(waiting->Wait(), 0) << ReadText(m_lib.Root() / "waiting.txt");
        EXPECT_TRUE(Contains(ReadText(m_lib.Root() / "waiting.txt"), "installed 1 of 1 package"));
    }
    const ProcessResult verify = Zq({"verify"});
    EXPECT_EQ(verify.nExitStatus, 0) << verify.strOut;
    // Only printed, not checked: a count of 0 tells that the two processes did not overlap in this
    // run.
    std::printf("[ sharing  ] %d packages, %d rounds, %d answers during the other's session\n",
                nPackages, nRounds, nLive);
}

#endif

} // namespace

} // namespace zq
