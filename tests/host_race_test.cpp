// The host's reads, copies and writes against a second process that swaps the entry they use
// in a loop (the package's owner acting while another user installs): whatever the timing,
// nothing outside is read into the copy or written, moved, deleted or changed in mode, and no
// call blocks. Each case runs with the swapper as the same user and, where the tests run as
// root, as a second user ("nobody") who owns the package. POSIX only: it forks.
// ZQINSTAL_RACE_ROUNDS scales the rounds.
#ifndef _WIN32

#include "package_description.h"
#include "platform/host_files.h"
#include "staged_package.h"

#include "support/package_builder.h"
#include "support/swapper.h"
#include "support/temp_library.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zq {

using platform::CopyPackageTree;
using platform::ReadRegularFile;
using platform::WriteNewFile;

namespace {

int Rounds() {
    return RaceRounds(300);
}

struct RaceUser {
    const char* pszName;
    bool bOther;
};

const RaceUser kRaceUsers[] = {{"SameUser", false}, {"SecondUser", true}};

void PrintTo(const RaceUser& user, std::ostream* pOut) {
    *pOut << user.pszName;
}

class HostRace : public ::testing::TestWithParam<RaceUser> {
protected:
    TempLibrary m_lib{false};
    fs::path m_pkg;
    fs::path m_outside;
    TreeSnapshot m_outsideBefore;
    uid_t m_owner = 0;

    void SetUp() override {
        if (GetParam().bOther && ::geteuid() != 0) {
            GTEST_SKIP() << "a second user needs the tests to run as root, to switch to nobody";
        }
        m_owner = GetParam().bOther ? kNobody : ::geteuid();
        // The second user must reach the package, and the outside beside it.
        fs::permissions(m_lib.Root(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
        m_pkg = m_lib.Root() / "pkg";
        m_outside = m_lib.Root() / "outside";
        fs::create_directories(m_pkg);
        fs::create_directories(m_outside / "dir");
        WriteText(m_outside / "secret.txt", "secret of another user");
        fs::permissions(m_outside / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
        WriteText(m_outside / "dir" / "keep.txt", "keep");
        WriteText(m_pkg / "FAMDESCR.FML", "description");
        m_outsideBefore = SnapshotTree(m_outside);
    }

    // A swapper that puts, under name in dir, a regular file and another entry in turn: each
    // swap is one rename, so the name is always one or the other. Its work directory is beside
    // dir, on the same file system, and the package's owner's.
    std::unique_ptr<Swapper> SwapEntry(const fs::path& dir, const std::string& strName,
                                       const std::function<void(const fs::path&)>& makeOther,
                                       const std::string& strRegular = "the package's own bytes") {
        const fs::path work = dir.parent_path() / (".swap-" + strName);
        fs::create_directories(work);
        if (GetParam().bOther) {
            GiveTo(work, m_owner);
            GiveTo(dir, m_owner);
        }
        const fs::path regular = work / "regular";
        const fs::path other = work / "other";
        const fs::path target = dir / strName;
        return std::make_unique<Swapper>(GetParam().bOther, [=] {
            std::error_code ec;
            fs::remove(regular, ec);
            WriteText(regular, strRegular);
            makeOther(other);
            ::rename(regular.c_str(), target.c_str());
            ::rename(other.c_str(), target.c_str());
        });
    }

    void ExpectOutsideUntouched() {
        EXPECT_TRUE(SnapshotTree(m_outside) == m_outsideBefore)
            << TreeDifferences(m_outsideBefore, SnapshotTree(m_outside));
        struct stat st {};
        ASSERT_EQ(::stat((m_outside / "secret.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }

    // No entry of the copy is a link, and no file holds what lies outside.
    static void ExpectNothingFromOutside(const fs::path& copy) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(copy, ec), end; !ec && it != end;
             it.increment(ec)) {
            ASSERT_FALSE(fs::is_symlink(it->symlink_status())) << it->path();
            ASSERT_NE(it->path().filename(), "keep.txt") << it->path();
            if (fs::is_regular_file(it->symlink_status())) {
                ASSERT_NE(ReadText(it->path()), "secret of another user") << it->path();
            }
        }
    }
};

// A package file swapped for a link to a file of another user: the staged copy holds the
// package's bytes or nothing, never the other file.
TEST_P(HostRace, AStagedCopyNeverTakesWhatALinkPointsTo) {
    const fs::path secret = m_outside / "secret.txt";
    const auto swapper = SwapEntry(m_pkg, "DATA.BIN", [&](const fs::path& other) {
        std::error_code ec;
        fs::create_symlink(secret, other, ec);
    });
    ASSERT_TRUE(swapper->IsRunning());
    int nCopied = 0;
    for (int i = 0; i < Rounds(); ++i) {
        const fs::path copy = m_lib.Root() / ("copy" + std::to_string(i));
        std::string strError;
        if (CopyPackageTree(m_pkg, copy, strError)) {
            ++nCopied;
        }
        ExpectNothingFromOutside(copy);
        fs::remove_all(copy);
    }
    ExpectOutsideUntouched();
    std::printf("[ race     ] %d of %d copies went through\n", nCopied, Rounds());
}

// The description file swapped for a FIFO: the read refuses it at once, never blocks.
TEST_P(HostRace, ADescriptionSwappedForAFifoNeverBlocks) {
    const auto swapper = SwapEntry(m_pkg, "FAMDESCR.FML",
                                   [](const fs::path& other) { ::mkfifo(other.c_str(), 0666); });
    ASSERT_TRUE(swapper->IsRunning());
    for (int i = 0; i < Rounds(); ++i) {
        std::string strBytes;
        bool bRead = false;
        ASSERT_TRUE(ReturnsWithin(20, [&] {
            bRead = ReadDescriptionBytes(m_pkg.string(), strBytes);
        })) << "the read blocks";
        // The package's own file, as it was or as the swapper writes it.
        if (bRead) {
            ASSERT_TRUE(strBytes == "the package's own bytes" || strBytes == "description")
                << strBytes;
        }
    }
    ExpectOutsideUntouched();
}

struct DescriptionSwap {
    const char* pszName;
    // Makes the entry that the swapper puts in the description's place, at other.
    void (*make)(const fs::path& other, const fs::path& outside);
};

const DescriptionSwap kDescriptionSwaps[] = {
    {"LinkToADescriptionOutside",
     [](const fs::path& other, const fs::path& outside) {
         std::error_code ec;
         fs::create_symlink(outside / "FAMDESCR.FML", other, ec);
     }},
    {"Fifo", [](const fs::path& other, const fs::path&) { ::mkfifo(other.c_str(), 0666); }},
    {"LinkToDevZero",
     [](const fs::path& other, const fs::path&) {
         std::error_code ec;
         fs::create_symlink("/dev/zero", other, ec);
     }},
    {"HugeFile",
     [](const fs::path& other, const fs::path&) {
         const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
         if (fd >= 0) {
             // Sparse, past the bound: a reader that trusted a size checked before would take
             // it all into memory.
             const int nDone = ::ftruncate(fd, 64 * 1024 * 1024);
             static_cast<void>(nDone);
             ::close(fd);
         }
     }},
};

// The description file swapped, in a loop, between the package's own and another entry: the
// host reads it once by the package's handle and parses only those bytes, so each read gives
// the package's own family or a clear refusal, never the description outside, never blocks,
// and never takes more than the bound into memory.
TEST_P(HostRace, ADescriptionReadGivesThePackagesOwnFamilyOrARefusal) {
    const PackageSpec own{0x0105, 1, 2, 0, "OWN", {{"OWN_A", 1, 1, "a", 8}}, {}};
    const PackageSpec outside{0x0999, 9, 9, 1, "OUTSIDE", {{"SECRET_NAME", 1, 1, "s", 8}}, {}};
    WriteText(m_outside / "FAMDESCR.FML", DescriptionText(outside));
    fs::permissions(m_outside / "FAMDESCR.FML", fs::perms::owner_read | fs::perms::owner_write);
    WriteText(m_pkg / "FAMDESCR.FML", DescriptionText(own));
    m_outsideBefore = SnapshotTree(m_outside);
    for (const DescriptionSwap& swap : kDescriptionSwaps) {
        SCOPED_TRACE(swap.pszName);
        const fs::path outsideDir = m_outside;
        const auto swapper = SwapEntry(
            m_pkg, "FAMDESCR.FML",
            [&swap, outsideDir](const fs::path& other) { swap.make(other, outsideDir); },
            DescriptionText(own));
        ASSERT_TRUE(swapper->IsRunning());
        int nRead = 0;
        int nRefused = 0;
        for (int i = 0; i < Rounds(); ++i) {
            PackageDescription description;
            DescriptionState state = DescriptionState::kAbsent;
            std::string strProblem;
            bool bRead = false;
            ASSERT_TRUE(ReturnsWithin(20, [&] {
                bRead = ReadPackageDescription(m_pkg.string(), description, state, strProblem);
            })) << "the read blocks";
            ASSERT_NE(description.wFamilyCode, outside.nCode);
            for (const std::string& strName : description.elementNames) {
                ASSERT_NE(strName, "SECRET_NAME");
            }
            if (bRead) {
                ++nRead;
                ASSERT_EQ(description.wFamilyCode, own.nCode);
                ASSERT_EQ(description.strName, "OWN");
            } else if (state == DescriptionState::kRefused) {
                ++nRefused;
                ASSERT_NE(strProblem.find("FAMDESCR.FML"), std::string::npos) << strProblem;
            }
        }
        std::printf("[ race     ] %s: %d read, %d refused of %d\n", swap.pszName, nRead, nRefused,
                    Rounds());
    }
    ExpectOutsideUntouched();
}

// The package directory itself exchanged with a link to a directory that holds another
// description: the read opens the package without following a link, so it gives the package's
// own family or nothing.
TEST_P(HostRace, ADescriptionReadNeverFollowsAPackageDirectorySwappedForALink) {
    const PackageSpec own{0x0105, 1, 2, 0, "OWN", {{"OWN_A", 1, 1, "a", 8}}, {}};
    const PackageSpec outside{0x0999, 9, 9, 1, "OUTSIDE", {{"SECRET_NAME", 1, 1, "s", 8}}, {}};
    fs::create_directories(m_outside / "other");
    WriteText(m_outside / "other" / "FAMDESCR.FML", DescriptionText(outside));
    m_outsideBefore = SnapshotTree(m_outside);
    const fs::path pkgs = m_lib.Root() / "pkgs";
    const fs::path pkg = pkgs / "pkg";
    const fs::path other = pkgs / "other";
    fs::create_directories(pkg);
    WriteText(pkg / "FAMDESCR.FML", DescriptionText(own));
    fs::create_directory_symlink(m_outside / "other", other);
    if (GetParam().bOther) {
        GiveTo(pkgs, m_owner);
    }
    const Swapper swapper(GetParam().bOther, [=] {
        ::renameat2(AT_FDCWD, pkg.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    ASSERT_TRUE(swapper.IsRunning());
    int nRead = 0;
    for (int i = 0; i < Rounds(); ++i) {
        PackageDescription description;
        DescriptionState state = DescriptionState::kAbsent;
        std::string strProblem;
        if (ReadPackageDescription(pkg.string(), description, state, strProblem)) {
            ++nRead;
            ASSERT_EQ(description.wFamilyCode, own.nCode);
        }
        ASSERT_NE(description.wFamilyCode, outside.nCode);
    }
    ExpectOutsideUntouched();
    std::printf("[ race     ] %d of %d reads went through\n", nRead, Rounds());
}

// A link planted where the host writes (the description put back, an exported file): the
// write fails, and the file the link names is neither created nor changed.
TEST_P(HostRace, AWriteNeverGoesThroughAPlantedLink) {
    const fs::path target = m_lib.Root() / "target";
    fs::create_directories(target);
    const fs::path secret = m_outside / "secret.txt";
    const fs::path created = m_outside / "created.txt";
    int nSwaps = 0; // counted in the child, which has its own copy
    const auto swapper = SwapEntry(target, "FAMDESCR.FML", [&](const fs::path& other) {
        std::error_code ec;
        fs::create_symlink(++nSwaps % 2 != 0 ? secret : created, other, ec);
    });
    ASSERT_TRUE(swapper->IsRunning());
    for (int i = 0; i < Rounds(); ++i) {
        std::string strError;
        std::error_code ec;
        // The swapper's own entry goes first, so that each round can create afresh.
        fs::remove(target / "FAMDESCR.FML", ec);
        WriteNewFile(target / "FAMDESCR.FML", "written by the host", strError);
        PutDescriptionBack(target.string(), "put back by the host");
        ASSERT_FALSE(fs::exists(created));
    }
    ExpectOutsideUntouched();
}

// The package directory itself swapped, by one atomic exchange, with a link to a directory
// outside: neither the copy nor the description put back ever reaches that directory.
TEST_P(HostRace, APackageDirectorySwappedForALinkGivesAndGetsNothingOutside) {
    const fs::path pkgs = m_lib.Root() / "pkgs";
    const fs::path pkg = pkgs / "pkg";
    const fs::path other = pkgs / "other";
    fs::create_directories(pkg);
    WriteText(pkg / "DATA.BIN", "the package's own bytes");
    fs::create_directory_symlink(m_outside / "dir", other);
    if (GetParam().bOther) {
        GiveTo(pkgs, m_owner);
    }
    // The real package directory, held to clear what the host put back into it.
    const int realFd = ::open(pkg.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(realFd, 0);
    const Swapper swapper(GetParam().bOther, [=] {
        ::renameat2(AT_FDCWD, pkg.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    ASSERT_TRUE(swapper.IsRunning());
    int nPutBack = 0;
    for (int i = 0; i < Rounds(); ++i) {
        const fs::path copy = m_lib.Root() / ("copy" + std::to_string(i));
        std::string strError;
        CopyPackageTree(pkg, copy, strError);
        ExpectNothingFromOutside(copy);
        fs::remove_all(copy);
        if (PutDescriptionBack(pkg.string(), "put back by the host")) {
            ++nPutBack;
        }
        ::unlinkat(realFd, "FAMDESCR.FML", 0);
        ASSERT_FALSE(fs::exists(m_outside / "dir" / "FAMDESCR.FML"));
    }
    ::close(realFd);
    ExpectOutsideUntouched();
    std::printf("[ race     ] %d of %d descriptions went back\n", nPutBack, Rounds());
}

INSTANTIATE_TEST_SUITE_P(Users, HostRace, ::testing::ValuesIn(kRaceUsers),
                         [](const auto& info) { return std::string(info.param.pszName); });

// What the second user tries against a staging directory of root's, as a child that reports
// each attempt that went through as a bit of its exit status.
int TryAsSecondUser(const fs::path& staging, const fs::path& copy) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(0x80);
        }
        int nDone = 0;
        if (::open(staging.c_str(), O_RDONLY | O_DIRECTORY) >= 0) {
            nDone |= 1; // entered and listed it
        }
        if (::open((staging / "planted").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0) {
            nDone |= 2; // put a file of theirs into it
        }
        if (::rename(copy.c_str(), (staging / "moved").c_str()) == 0) {
            nDone |= 4; // moved the copy aside
        }
        const std::string strAside = staging.string() + "-aside";
        if (::rename(staging.c_str(), strAside.c_str()) == 0) {
            nDone |= 8; // moved the staging directory away, to put theirs in its place
            ::rename(strAside.c_str(), staging.c_str());
        }
        ::_exit(nDone);
    }
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 0x100;
}

struct StagingCase {
    const char* pszName;
    // The mode of the directory beside the library that another user may write.
    fs::perms parentMode;
    // Whether the copy may be made there; else it goes to the fallback directory.
    bool bBeside;
};

const StagingCase kStagingCases[] = {
    {"PrivateParent", fs::perms::owner_all | fs::perms::others_exec, true},
    {"StickyWorldWritableParent", fs::perms::all | fs::perms::sticky_bit, true},
    {"WorldWritableParent", fs::perms::all, false},
};

void PrintTo(const StagingCase& staging, std::ostream* pOut) {
    *pOut << staging.pszName;
}

class HostStaging : public ::testing::TestWithParam<StagingCase> {};

// The staging directory holds the package copy that the library then consumes by its path: the
// second user may neither enter it, put anything into it, nor move it or the copy away (which
// would let them give the library a directory of theirs). A parent where they could rename it
// is not used.
TEST_P(HostStaging, RefusesTheSecondUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a second user needs the tests to run as root, to switch to nobody";
    }
    TempLibrary lib{false};
    fs::permissions(lib.Root(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path parent = lib.Root() / "shared";
    const fs::path fallback = lib.Root() / "state";
    fs::create_directories(parent / "LIB");
    fs::create_directories(fallback);
    fs::permissions(parent, GetParam().parentMode);
    const fs::path pkg = lib.Root() / "pkg";
    fs::create_directories(pkg);
    WriteText(pkg / "FAMDESCR.FML", "description");
    StagedPackage staged;
    std::string strError;
    ASSERT_TRUE(staged.Stage(pkg, parent / "LIB", fallback, strError)) << strError;
    const fs::path copy = staged.GetPath();
    EXPECT_EQ(copy.parent_path().parent_path(), GetParam().bBeside ? parent : fallback);
    struct stat st {};
    ASSERT_EQ(::stat(copy.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(TryAsSecondUser(copy.parent_path(), copy), 0);
    EXPECT_EQ(ReadText(copy / "FAMDESCR.FML"), "description");
    EXPECT_TRUE(staged.Remove());
    EXPECT_FALSE(fs::exists(copy.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostStaging, ::testing::ValuesIn(kStagingCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace

} // namespace zq

#endif
