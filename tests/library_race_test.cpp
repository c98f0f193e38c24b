// The package's owner swaps the package directory for a link to another directory (one whose
// files they may not touch) while the library installs the package: the library works in the
// directory it opened at the check, so the other directory's files stay where they are, as they
// were, whenever the swap comes. First at each step of the installation in turn, then from a
// second process in a loop. POSIX only: it forks, and the steps are counted by the crash
// platform. ZQINSTAL_RACE_ROUNDS raises the loop's rounds.
#ifndef _WIN32

#include "support/crash_platform.h"
#include "support/library_fixture.h"
#include "support/scoped_platform.h"
#include "support/swapper.h"
#include "support/tree_snapshot.h"

#include "library/session_state.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zq {

namespace {

int LoopRounds() {
    return RaceRounds(40);
}

// One name shared with the other directory, so that a mix-up of the two shows in the bytes.
const PackageSpec kPackage{0x0200,
                           1,
                           0,
                           0,
                           "Pump",
                           {{"PUMPRUN", 4, 1, "Run"}},
                           {{"P.BIN", "the package's pump"}, {"DATA.BIN", "the package's data"}}};
const char* const kFamilyDir = "FAM_0200";

// A fresh library, the package, and the directory of another user's files beside them.
class RaceRound {
public:
    RaceRound() {
        m_package = BuildPackage(m_lib.Root() / "pkgs" / "Pump", kPackage);
        m_moved = m_lib.Root() / "pkgs" / "Pump.real";
        m_victim = m_lib.Root() / "victim";
        fs::create_directories(m_victim);
        WriteText(m_victim / "P.BIN", "the other user's pump");
        WriteText(m_victim / "SECRET.TXT", "the other user's secret");
        WriteText(m_victim / "RO.BIN", "read-only, and must stay so");
        ::chmod((m_victim / "SECRET.TXT").c_str(), 0600);
        ::chmod((m_victim / "RO.BIN").c_str(), 0444);
        m_victimBefore = SnapshotTree(m_victim);
        m_modesBefore = Modes();
    }
    ~RaceRound() {
        if (m_h != nullptr) {
            LZQCloseBiblioModifSession(m_h);
            if (LZQCloseInstallZQ(m_h) == LZQ_ERR_SESSION_STILL_OPEN) {
                SessionState::Process().bySessionKind = 0;
                LZQCloseInstallZQ(m_h);
            }
        }
    }
    RaceRound(const RaceRound&) = delete;
    RaceRound& operator=(const RaceRound&) = delete;

    const fs::path& Root() const { return m_lib.Root(); }
    // Watches the round's files from its start to its end (its flushes are modelled, not
    // made: thousands of real syncs would prove nothing here).
    crash::CrashPlatform& Platform() { return m_platform; }
    const fs::path& Package() const { return m_package; }
    const fs::path& Moved() const { return m_moved; }
    const fs::path& Victim() const { return m_victim; }

    void OpenSession() {
        ASSERT_EQ(LZQInitInstallZQ(&m_h), LZQ_OK) << m_lib.ErrorLog();
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_INSTALL), LZQ_OK);
    }
    // Its steps are numbered from 1.
    std::uint16_t Install() {
        m_platform.StartCounting();
        return LZQInstallFamilyInBiblio(m_h, m_package.c_str());
    }

    // The package's name now stands for the other directory; the package itself is beside.
    void SwapPackageForLink() const {
        ASSERT_EQ(::rename(m_package.c_str(), m_moved.c_str()), 0);
        ASSERT_EQ(::symlink(m_victim.c_str(), m_package.c_str()), 0);
    }

    void ExpectVictimUntouched(const std::string& strWhen) const {
        const TreeSnapshot after = SnapshotTree(m_victim);
        EXPECT_TRUE(after == m_victimBefore)
            << strWhen << ": " << TreeDifferences(m_victimBefore, after);
        EXPECT_EQ(Modes(), m_modesBefore) << strWhen;
    }

    // Every file of the package is whole in the package (under either name) or in the family
    // directory, and the family directory holds nothing of the other directory.
    void ExpectPackageFilesKept(const std::string& strWhen) const {
        const fs::path family = m_lib.Library() / kFamilyDir;
        for (const auto& [strName, strBytes] : kPackage.files) {
            bool bFound = false;
            for (const fs::path& dir : {family, m_moved, m_package}) {
                const fs::path file = dir / strName;
                std::error_code ec;
                if (!fs::is_symlink(dir, ec) && fs::is_regular_file(file, ec) &&
                    ReadText(file) == strBytes) {
                    bFound = true;
                }
            }
            EXPECT_TRUE(bFound) << strWhen << ": " << strName << " is lost";
        }
        std::error_code ec;
        if (!fs::is_directory(family, ec)) {
            return;
        }
        for (const auto& entry : fs::directory_iterator(family)) {
            const std::string strName = entry.path().filename().string();
            EXPECT_TRUE(kPackage.files.count(strName) != 0 || strName == "CMTGALZQ.FML")
                << strWhen << ": " << strName << " came into the library";
            if (strName == "P.BIN") {
                EXPECT_EQ(ReadText(entry.path()), "the package's pump") << strWhen;
            }
        }
    }

private:
    std::map<std::string, unsigned> Modes() const {
        std::map<std::string, unsigned> modes;
        for (const auto& entry : fs::directory_iterator(m_victim)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            modes[entry.path().filename().string()] = st.st_mode & 07777;
        }
        return modes;
    }

    TempLibrary m_lib{false};
    crash::CrashPlatform m_platform{m_lib.Root().string()};
    ScopedPlatform m_scoped{m_platform};
    LZQ_HANDLE m_h = nullptr;
    fs::path m_package;
    fs::path m_moved;
    fs::path m_victim;
    TreeSnapshot m_victimBefore;
    std::map<std::string, unsigned> m_modesBefore;
};

// The steps of one installation, as the crash platform numbers its operations.
int CountSteps() {
    RaceRound round;
    round.OpenSession();
    EXPECT_EQ(round.Install(), LZQ_OK);
    return round.Platform().Operations();
}

TEST(LibraryRace, ThePackageSwappedForALinkAtAnyStepLeavesTheOtherDirectoryAlone) {
    const int nSteps = CountSteps();
    ASSERT_GT(nSteps, 10);
    int nInstalled = 0;
    for (int nStep = 1; nStep <= nSteps; ++nStep) {
        RaceRound round;
        round.OpenSession();
        crash::CrashPlatform& swapping = round.Platform();
        bool bSwapped = false;
        swapping.m_onOperation = [&](int n, const char*) {
            if (n == nStep && !bSwapped) {
                bSwapped = true;
                round.SwapPackageForLink();
            }
        };
        const std::uint16_t wCode = round.Install();
        const std::string strWhen = "swapped before step " + std::to_string(nStep);
        ASSERT_TRUE(bSwapped) << strWhen;
        round.ExpectVictimUntouched(strWhen);
        round.ExpectPackageFilesKept(strWhen);
        nInstalled += wCode == LZQ_OK ? 1 : 0;
        if (HasFailure()) {
            break;
        }
    }
    // Once the package is held, its installation goes on in it: a swap after the opening does
    // not stop it.
    EXPECT_GT(nInstalled, nSteps / 2);
}

// A second process that swaps the package's name between the package and a link to the other
// directory until it is stopped; each step is one call, so the name is one, the other or
// (for a moment) neither.
Swapper SwapPackageInLoop(const RaceRound& round) {
    const std::string strPackage = round.Package().string();
    const std::string strMoved = round.Moved().string();
    const std::string strVictim = round.Victim().string();
    return Swapper(false, [=] {
        ::rename(strPackage.c_str(), strMoved.c_str());
        ::symlink(strVictim.c_str(), strPackage.c_str());
        ::unlink(strPackage.c_str());
        ::rename(strMoved.c_str(), strPackage.c_str());
    });
}

TEST(LibraryRace, ALoopSwappingThePackageNeverReachesTheOtherDirectory) {
    for (int nRound = 0; nRound < LoopRounds(); ++nRound) {
        RaceRound round;
        round.OpenSession();
        Swapper swapper = SwapPackageInLoop(round);
        bool bReturned = false;
        EXPECT_TRUE(ReturnsWithin(60, [&] {
            round.Install();
            bReturned = true;
        }));
        swapper.Stop();
        ASSERT_TRUE(bReturned);
        const std::string strWhen = "round " + std::to_string(nRound);
        round.ExpectVictimUntouched(strWhen);
        round.ExpectPackageFilesKept(strWhen);
        if (HasFailure()) {
            break;
        }
    }
}

// ---- A second user ------------------------------------------------------------------------
// The package belongs to another user ("nobody"), who swaps its entries from a process of their
// own while root installs, replaces or removes: the package directory for a link to a directory
// of root's, a package file for a link to a file of root's they cannot read or for a hard link
// to a read-only file of root's, and, in a family directory they may write, entries of the tree
// being deleted. Nothing of root's is ever read into the library, written, moved, deleted or
// changed in mode, and no call hangs. Runs where the tests run as root, to switch to nobody.
// A hard link is a name of the package: its bytes may come in as the package's, which the
// system allows only for a file its maker could read and write (protected_hardlinks); the
// test makes it as root to reach a file of root's, and checks that file's mode and bytes.

int SecondUserRounds() {
    return RaceRounds(12);
}

const char* const kSecret = "root's secret, never to be read by the library";

const PackageSpec kSecondPackage{
    0x0200,
    1,
    0,
    0,
    "Pump",
    {{"PUMPRUN", 4, 1, "Run"}},
    {{"P.BIN", "the package's pump"}, {"RO.BIN", "the package's read-only file"}}};
const PackageSpec kSecondUpgrade{
    0x0200,
    1,
    1,
    0,
    "Pump",
    {{"PUMPRUN", 4, 1, "Run faster"}},
    {{"P.BIN", "the package's new pump"}, {"RO.BIN", "the package's new read-only file"}}};

// A library of root's, the package of nobody's in a directory of theirs, nobody's own work
// directory beside it, and a directory of root's files.
class SecondUserRound {
public:
    SecondUserRound() {
        fs::permissions(m_lib.Root(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
        m_pkgs = m_lib.Root() / "pkgs";
        m_work = m_lib.Root() / "work";
        m_victim = m_lib.Root() / "victim";
        fs::create_directories(m_pkgs);
        fs::create_directories(m_work);
        fs::create_directories(m_victim / "inner");
        WriteText(m_victim / "SECRET.TXT", kSecret);
        WriteText(m_victim / "RO.BIN", "root's read-only file");
        WriteText(m_victim / "inner" / "KEEP.TXT", "root's inner file");
        ::chmod((m_victim / "SECRET.TXT").c_str(), 0600);
        ::chmod((m_victim / "RO.BIN").c_str(), 0444);
        // Made by root: the system would not let nobody link a file they cannot write.
        fs::create_hard_link(m_victim / "RO.BIN", m_work / "HARD.BIN");
        m_victimBefore = SnapshotTree(m_victim);
        m_modesBefore = Modes();
    }
    ~SecondUserRound() { End(); }
    SecondUserRound(const SecondUserRound&) = delete;
    SecondUserRound& operator=(const SecondUserRound&) = delete;

    fs::path Package(const PackageSpec& spec, const std::string& strName) {
        const fs::path package = BuildPackage(m_pkgs / strName, spec);
        ::chmod((package / "RO.BIN").c_str(), 0444);
        GiveTo(m_pkgs, kNobody);
        GiveTo(m_work, kNobody);
        return package;
    }
    const fs::path& Work() const { return m_work; }
    const fs::path& Victim() const { return m_victim; }
    fs::path FamilyDir() const { return m_lib.Library() / "FAM_0200"; }
    std::string ErrorLog() const { return m_lib.ErrorLog(); }

    std::uint16_t Open(std::uint8_t bySessionKind) {
        if (m_h == nullptr && LZQInitInstallZQ(&m_h) != LZQ_OK) {
            m_h = nullptr;
            return LZQ_ERR_FAILURE;
        }
        return LZQOpenBiblioModifSession(m_h, bySessionKind);
    }
    LZQ_HANDLE Handle() const { return m_h; }
    void End() {
        if (m_h != nullptr) {
            LZQCloseBiblioModifSession(m_h);
            if (LZQCloseInstallZQ(m_h) == LZQ_ERR_SESSION_STILL_OPEN) {
                SessionState::Process().bySessionKind = 0;
                LZQCloseInstallZQ(m_h);
            }
            m_h = nullptr;
        }
    }

    void ExpectNothingOfRootsTouched(const std::string& strWhen) const {
        const TreeSnapshot after = SnapshotTree(m_victim);
        EXPECT_TRUE(after == m_victimBefore)
            << strWhen << ": " << TreeDifferences(m_victimBefore, after);
        EXPECT_EQ(Modes(), m_modesBefore) << strWhen;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_lib.Library(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (fs::is_regular_file(it->symlink_status())) {
                EXPECT_FALSE(Contains(ReadText(it->path()), kSecret))
                    << strWhen << ": " << it->path() << " holds root's secret";
            }
        }
    }

private:
    std::map<std::string, unsigned> Modes() const {
        std::map<std::string, unsigned> modes;
        for (const auto& entry : fs::recursive_directory_iterator(m_victim)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            modes[entry.path().string()] = st.st_mode & 07777;
        }
        return modes;
    }

    TempLibrary m_lib{false};
    crash::CrashPlatform m_platform{m_lib.Root().string()};
    ScopedPlatform m_scoped{m_platform};
    LZQ_HANDLE m_h = nullptr;
    fs::path m_pkgs;
    fs::path m_work;
    fs::path m_victim;
    TreeSnapshot m_victimBefore;
    std::map<std::string, unsigned> m_modesBefore;
};

// One swap of nobody's, each step one call, so that a name is one entry or the other (or for a
// moment none): the entry at strName swapped for what fnPlace puts there.
struct SecondUserSwap {
    const char* pszName;
    // The operation swapped against: an installation, a replacement or a removal.
    enum class Call { kInstall, kReplace, kRemove } call;
    // The loop's step, given the package, nobody's work directory, the family directory and
    // the directory of root's.
    std::function<void(const fs::path&, const fs::path&, const fs::path&, const fs::path&)> step;
};

void SwapForSymlink(const fs::path& entry, const fs::path& keep, const fs::path& target) {
    ::rename(entry.c_str(), keep.c_str());
    ::symlink(target.c_str(), entry.c_str());
    ::unlink(entry.c_str());
    ::rename(keep.c_str(), entry.c_str());
}

void SwapForEntry(const fs::path& entry, const fs::path& keep, const fs::path& other) {
    ::rename(entry.c_str(), keep.c_str());
    ::rename(other.c_str(), entry.c_str());
    ::rename(entry.c_str(), other.c_str());
    ::rename(keep.c_str(), entry.c_str());
}

const SecondUserSwap kSecondUserSwaps[] = {
    {"PackageDirectoryForALinkWhileInstalling", SecondUserSwap::Call::kInstall,
     [](const fs::path& pkg, const fs::path& work, const fs::path&, const fs::path& victim) {
         SwapForSymlink(pkg, work / "pkg.keep", victim);
     }},
    {"PackageDirectoryForALinkWhileReplacing", SecondUserSwap::Call::kReplace,
     [](const fs::path& pkg, const fs::path& work, const fs::path&, const fs::path& victim) {
         SwapForSymlink(pkg, work / "pkg.keep", victim);
     }},
    {"PackageFileForALinkToAFileTheyCannotRead", SecondUserSwap::Call::kInstall,
     [](const fs::path& pkg, const fs::path& work, const fs::path&, const fs::path& victim) {
         SwapForSymlink(pkg / "P.BIN", work / "P.keep", victim / "SECRET.TXT");
     }},
    {"ReadOnlyPackageFileForAHardLinkToARootFile", SecondUserSwap::Call::kInstall,
     [](const fs::path& pkg, const fs::path& work, const fs::path&, const fs::path&) {
         SwapForEntry(pkg / "RO.BIN", work / "RO.keep", work / "HARD.BIN");
     }},
    {"ReadOnlyPackageFileForAHardLinkWhileReplacing", SecondUserSwap::Call::kReplace,
     [](const fs::path& pkg, const fs::path& work, const fs::path&, const fs::path&) {
         SwapForEntry(pkg / "RO.BIN", work / "RO.keep", work / "HARD.BIN");
     }},
    {"FamilySubdirectoryForALinkWhileRemoving", SecondUserSwap::Call::kRemove,
     [](const fs::path&, const fs::path& work, const fs::path& family, const fs::path& victim) {
         SwapForSymlink(family / "SUB", work / "SUB.keep", victim);
         SwapForSymlink(family / "SUB" / "DEEP", work / "DEEP.keep", victim / "inner");
     }},
    {"FamilyFileForAHardLinkWhileRemoving", SecondUserSwap::Call::kRemove,
     [](const fs::path&, const fs::path& work, const fs::path& family, const fs::path&) {
         SwapForEntry(family / "RO.BIN", work / "FRO.keep", work / "HARD.BIN");
         SwapForEntry(family / "SUB" / "F.BIN", work / "F.keep", work / "HARD.BIN");
     }},
};

class LibraryRaceSecondUser : public ::testing::TestWithParam<SecondUserSwap> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a second user needs the tests to run as root, to switch to nobody";
        }
    }
};

void PrintTo(const SecondUserSwap& swap, std::ostream* pOut) {
    *pOut << swap.pszName;
}

// The family installed, then opened to nobody with a tree of theirs inside, as a library shared
// with a group would leave it.
void PrepareFamilyForRemoval(SecondUserRound& round) {
    const fs::path package = round.Package(kSecondPackage, "first");
    ASSERT_EQ(round.Open(LZQ_SESSION_INSTALL), LZQ_OK);
    ASSERT_EQ(LZQInstallFamilyInBiblio(round.Handle(), package.c_str()), LZQ_OK)
        << round.ErrorLog();
    ASSERT_EQ(LZQCloseBiblioModifSession(round.Handle()), LZQ_OK);
    const fs::path family = round.FamilyDir();
    fs::create_directories(family / "SUB" / "DEEP");
    WriteText(family / "SUB" / "F.BIN", "nobody's file");
    ::chmod((family / "SUB" / "F.BIN").c_str(), 0444);
    WriteText(family / "SUB" / "DEEP" / "G.BIN", "nobody's deeper file");
    ::chmod((family / "RO.BIN").c_str(), 0444);
    GiveTo(family, kNobody);
}

// The call of the case, which must return; its answer is whatever the timing made it.
void RunSwappedCall(SecondUserRound& round, const SecondUserSwap& swap,
                    const std::string& strWhen) {
    fs::path package;
    std::uint8_t bySession = LZQ_SESSION_INSTALL;
    if (swap.call == SecondUserSwap::Call::kRemove) {
        PrepareFamilyForRemoval(round);
        bySession = LZQ_SESSION_REMOVE_FAMILIES;
    } else if (swap.call == SecondUserSwap::Call::kReplace) {
        const fs::path first = round.Package(kSecondPackage, "first");
        ASSERT_EQ(round.Open(LZQ_SESSION_INSTALL), LZQ_OK);
        ASSERT_EQ(LZQInstallFamilyInBiblio(round.Handle(), first.c_str()), LZQ_OK)
            << round.ErrorLog();
        ASSERT_EQ(LZQCloseBiblioModifSession(round.Handle()), LZQ_OK);
        package = round.Package(kSecondUpgrade, "Pump");
        bySession = LZQ_SESSION_INSTALL_AND_REMOVE_FAMILIES;
    } else {
        package = round.Package(kSecondPackage, "Pump");
    }
    ASSERT_EQ(round.Open(bySession), LZQ_OK) << strWhen;
    const fs::path family = round.FamilyDir();
    Swapper nobody(true, [&] { swap.step(package, round.Work(), family, round.Victim()); });
    ASSERT_TRUE(nobody.IsRunning()) << strWhen;
    bool bReturned = false;
    EXPECT_TRUE(ReturnsWithin(60, [&] {
        switch (swap.call) {
        case SecondUserSwap::Call::kInstall:
            LZQInstallFamilyInBiblio(round.Handle(), package.c_str());
            break;
        case SecondUserSwap::Call::kReplace:
            LZQReplaceFamilyInBiblio(round.Handle(), package.c_str());
            break;
        case SecondUserSwap::Call::kRemove:
            LZQRemoveFamily(round.Handle(), 0x0200);
            break;
        }
        LZQCloseBiblioModifSession(round.Handle());
        bReturned = true;
    })) << strWhen;
    nobody.Stop();
    ASSERT_TRUE(bReturned) << strWhen;
    // Opened again: the repair of whatever the failure left must not reach root's files either.
    round.End();
    ASSERT_EQ(round.Open(LZQ_SESSION_INSTALL), LZQ_OK) << strWhen << ": " << round.ErrorLog();
    round.End();
}

TEST_P(LibraryRaceSecondUser, NothingOfRootsIsReachedWhateverNobodySwaps) {
    const SecondUserSwap& swap = GetParam();
    for (int nRound = 0; nRound < SecondUserRounds(); ++nRound) {
        const std::string strWhen = std::string(swap.pszName) + ", round " + std::to_string(nRound);
        SecondUserRound round;
        RunSwappedCall(round, swap, strWhen);
        round.ExpectNothingOfRootsTouched(strWhen);
        if (HasFailure()) {
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Swaps, LibraryRaceSecondUser, ::testing::ValuesIn(kSecondUserSwaps),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace

} // namespace zq

#endif
