// The host's reads, copies and writes against a second process that swaps the entry they use
// in a loop (the package's owner acting while another user installs): whatever the timing,
// nothing outside is read into the copy or written, and no call blocks. POSIX only: it forks.
// ZQINSTAL_RACE_ROUNDS scales the rounds.
#ifndef _WIN32

#include "platform/host_files.h"

#include "support/temp_library.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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
    const char* psz = std::getenv("ZQINSTAL_RACE_ROUNDS");
    const int n = psz != nullptr ? std::atoi(psz) : 0;
    return n > 0 ? n : 300;
}

// A child that swaps "name" in dir between a regular file and another entry until it is
// stopped: each swap is one rename, so the name is always one or the other.
class Swapper {
public:
    Swapper(const fs::path& dir, const std::string& strName,
            const std::function<void(const fs::path&)>& makeOther) {
        // Made beside, on the same file system, so that the directory holds the name alone.
        const fs::path work = dir.parent_path() / (".swap-" + strName);
        fs::create_directories(work);
        const fs::path regular = work / "regular";
        const fs::path other = work / "other";
        m_pid = ::fork();
        if (m_pid == 0) {
            const fs::path target = dir / strName;
            for (;;) {
                WriteText(regular, "the package's own bytes");
                makeOther(other);
                ::rename(regular.c_str(), target.c_str());
                ::rename(other.c_str(), target.c_str());
            }
        }
    }
    ~Swapper() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int nStatus = 0;
            ::waitpid(m_pid, &nStatus, 0);
        }
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

private:
    pid_t m_pid = -1;
};

class HostRace : public ::testing::Test {
protected:
    TempLibrary m_lib{false};
    fs::path m_pkg;
    fs::path m_outside;
    TreeSnapshot m_outsideBefore;

    void SetUp() override {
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

    void ExpectOutsideUntouched() {
        EXPECT_TRUE(SnapshotTree(m_outside) == m_outsideBefore);
        struct stat st {};
        ASSERT_EQ(::stat((m_outside / "secret.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
};

// A package file swapped for a link to a file of another user: the staged copy holds the
// package's bytes or nothing, never the other file.
TEST_F(HostRace, AStagedCopyNeverTakesWhatALinkPointsTo) {
    const fs::path secret = m_outside / "secret.txt";
    const Swapper swapper(m_pkg, "DATA.BIN",
                          [&](const fs::path& other) { fs::create_symlink(secret, other); });
    int nCopied = 0;
    for (int i = 0; i < Rounds(); ++i) {
        const fs::path copy = m_lib.Root() / ("copy" + std::to_string(i));
        std::string strError;
        if (CopyPackageTree(m_pkg, copy, strError)) {
            ++nCopied;
        }
        for (const auto& entry : fs::recursive_directory_iterator(copy)) {
            ASSERT_FALSE(fs::is_symlink(entry.symlink_status())) << entry.path();
            if (fs::is_regular_file(entry.symlink_status())) {
                ASSERT_NE(ReadText(entry.path()), "secret of another user") << entry.path();
            }
        }
        fs::remove_all(copy);
    }
    ExpectOutsideUntouched();
    std::printf("[ race     ] %d of %d copies went through\n", nCopied, Rounds());
}

// The description file swapped for a FIFO: the read refuses it at once, never blocks.
TEST_F(HostRace, ADescriptionSwappedForAFifoNeverBlocks) {
    const Swapper swapper(m_pkg, "FAMDESCR.FML",
                          [](const fs::path& other) { ::mkfifo(other.c_str(), 0666); });
    for (int i = 0; i < Rounds(); ++i) {
        std::string strBytes;
        bool bRead = false;
        ASSERT_TRUE(ReturnsWithin(20, [&] {
            bRead = ReadRegularFile(m_pkg / "FAMDESCR.FML", 1 << 20, strBytes, false);
        })) << "the read blocks";
        // The package's own file, as it was or as the swapper writes it.
        if (bRead) {
            ASSERT_TRUE(strBytes == "the package's own bytes" || strBytes == "description")
                << strBytes;
        }
    }
}

// A link planted where the host writes (the description put back, an exported file): the
// write fails, and the file the link names is neither created nor changed.
TEST_F(HostRace, AWriteNeverGoesThroughAPlantedLink) {
    const fs::path target = m_lib.Root() / "target";
    fs::create_directories(target);
    const fs::path secret = m_outside / "secret.txt";
    const fs::path created = m_outside / "created.txt";
    int nSwaps = 0; // counted in the child, which has its own copy
    const Swapper swapper(target, "FAMDESCR.FML", [&](const fs::path& other) {
        fs::create_symlink(++nSwaps % 2 != 0 ? secret : created, other);
    });
    for (int i = 0; i < Rounds(); ++i) {
        std::string strError;
        std::error_code ec;
        // The swapper's own file goes first, so that each round can create afresh.
        fs::remove(target / "FAMDESCR.FML", ec);
        WriteNewFile(target / "FAMDESCR.FML", "written by the host", strError);
        ASSERT_FALSE(fs::exists(created));
    }
    ExpectOutsideUntouched();
}

} // namespace

} // namespace zq

#endif
