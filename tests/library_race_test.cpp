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
#include "support/tree_snapshot.h"

#include "library/session_state.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zq {

namespace {

int LoopRounds() {
    const char* psz = std::getenv("ZQINSTAL_RACE_ROUNDS");
    const int n = psz != nullptr ? std::atoi(psz) : 0;
    return n > 0 ? n : 40;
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
class LoopSwapper {
public:
    explicit LoopSwapper(const RaceRound& round) {
        const std::string strPackage = round.Package().string();
        const std::string strMoved = round.Moved().string();
        const std::string strVictim = round.Victim().string();
        m_pid = ::fork();
        if (m_pid == 0) {
            for (;;) {
                ::rename(strPackage.c_str(), strMoved.c_str());
                ::symlink(strVictim.c_str(), strPackage.c_str());
                ::unlink(strPackage.c_str());
                ::rename(strMoved.c_str(), strPackage.c_str());
            }
        }
    }
    ~LoopSwapper() { Stop(); }
    LoopSwapper(const LoopSwapper&) = delete;
    LoopSwapper& operator=(const LoopSwapper&) = delete;

    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int nStatus = 0;
            ::waitpid(m_pid, &nStatus, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

TEST(LibraryRace, ALoopSwappingThePackageNeverReachesTheOtherDirectory) {
    for (int nRound = 0; nRound < LoopRounds(); ++nRound) {
        RaceRound round;
        round.OpenSession();
        LoopSwapper swapper(round);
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

} // namespace

} // namespace zq

#endif
