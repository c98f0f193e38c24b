// The platform's opens meet links, FIFOs, devices and hard links: a write never goes through
// a link, a file written anew is created afresh, nothing blocks, and only regular files are
// read. Two names of one directory resolve to one canonical path.
#include "platform/file_exception.h"
#include "platform/platform.h"
#include "support/temp_library.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zq {

namespace {

// What stands at ENTRY.DAT when the open comes. Device is the exception: nothing is made for it
// and the open goes to /dev/null itself.
enum class Entry { LinkToFile, DanglingLink, LinkToDirectory, HardLink, Fifo, Device };

// One open against one kind of entry. A row with bFreshFile set must also open for writing,
// because the test then expects to read back the bytes it wrote.
struct OpenCase {
    const char* pszName;
    Entry entry;
    unsigned nFlags;
    int nCause;      // what the open answers
    bool bFreshFile; // after it, the entry is a regular file of its own
};

constexpr unsigned kCreate =
    platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive;
constexpr unsigned kUpdate = platform::kModeReadWrite | platform::kShareExclusive;
constexpr unsigned kRead = platform::kModeRead | platform::kShareDenyWrite;

// A truncating create takes the place of the link, so it succeeds even where the link dangles or
// names a directory. With kModeNoTruncate the old content would have to be kept, which means
// writing into the target, so the same create answers accessDenied, as an update does. Reading may
// follow a link, but only to a regular file.
const OpenCase kOpenCases[] = {
    {"CreateOverLinkToFile", Entry::LinkToFile, kCreate, platform::FileException::none, true},
    {"CreateOverDanglingLink", Entry::DanglingLink, kCreate, platform::FileException::none, true},
    {"CreateOverHardLink", Entry::HardLink, kCreate, platform::FileException::none, true},
    {"CreateOverLinkToDirectory", Entry::LinkToDirectory, kCreate, platform::FileException::none,
     true},
    {"UpdateThroughLink", Entry::LinkToFile, kUpdate, platform::FileException::accessDenied, false},
    {"CreateKeepingThroughLink", Entry::LinkToFile, kCreate | platform::kModeNoTruncate,
     platform::FileException::accessDenied, false},
    {"ReadThroughLinkToFile", Entry::LinkToFile, kRead, platform::FileException::none, false},
    {"ReadThroughLinkToDirectory", Entry::LinkToDirectory, kRead,
     platform::FileException::accessDenied, false},
    {"ReadFifo", Entry::Fifo, kRead, platform::FileException::accessDenied, false},
    {"WriteFifo", Entry::Fifo, kUpdate, platform::FileException::accessDenied, false},
    {"ReadDevice", Entry::Device, kRead, platform::FileException::accessDenied, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.pszName;
}

class PlatformOpens : public ::testing::TestWithParam<OpenCase> {
protected:
    TempLibrary m_lib{false};
};

// Builds the entry, opens it under a time limit, writes where the mode allows it, and then
// compares the directory outside the library with a snapshot. Anything that reached a link's
// target shows up as a difference there.
TEST_P(PlatformOpens, NeverWriteThroughNorBlock) {
    const OpenCase& c = GetParam();
    const fs::path outside = m_lib.Root() / "outside";
    fs::create_directories(outside / "dir");
    WriteText(outside / "target.txt", "keep me");
    const fs::path path = m_lib.Library() / "ENTRY.DAT";
    // The error_code overloads report a refused link here instead of throwing, so a system that
    // lacks the right or the entry kind ends in a skip, not a failure.
    std::error_code ec;
    switch (c.entry) {
    case Entry::LinkToFile:
        fs::create_symlink(outside / "target.txt", path, ec);
        break;
    case Entry::DanglingLink:
        fs::create_symlink(outside / "made-through-link", path, ec);
        break;
    case Entry::LinkToDirectory:
        fs::create_directory_symlink(outside / "dir", path, ec);
        break;
    case Entry::HardLink:
        fs::create_hard_link(outside / "target.txt", path, ec);
        break;
    case Entry::Fifo:
#ifdef _WIN32
        ec = std::make_error_code(std::errc::not_supported);
#else
        if (::mkfifo(path.c_str(), 0666) != 0) {
            ec = std::make_error_code(std::errc::not_supported);
        }
#endif
        break;
    case Entry::Device:
        if (!fs::exists("/dev/null")) {
            ec = std::make_error_code(std::errc::not_supported);
        }
        break;
    }
    if (ec) {
        GTEST_SKIP() << "this system cannot make the entry: " << ec.message();
    }
    const std::string strPath = c.entry == Entry::Device ? "/dev/null" : path.string();
    // Taken after the entry is made, so that making a hard link to target.txt cannot itself count
    // as a change.
    const TreeSnapshot before = SnapshotTree(outside);

    int nCause = -1;
    std::unique_ptr<platform::PlatformFile> pFile;
    // A plain POSIX open of a FIFO for reading waits until a writer arrives, and none ever does
    // here; without the limit a blocking open would hang the whole run.
    ASSERT_TRUE(ReturnsWithin(10, [&] {
        nCause = platform::ActivePlatform().OpenFile(strPath, c.nFlags, pFile).Cause();
    })) << "the open blocks";
    EXPECT_EQ(nCause, c.nCause);
    // The low two bits of the flags are compared with kModeRead, so the write is tried only on
    // files opened for writing. Its bytes are the ones a fresh file must hold at the end.
    if (pFile && (c.nFlags & 0x3) != platform::kModeRead) {
        EXPECT_EQ(pFile->Write("new", 3).Cause(), 0);
    }
    if (pFile) {
        EXPECT_EQ(pFile->Close().Cause(), 0);
    }
    const TreeSnapshot after = SnapshotTree(outside);
    EXPECT_TRUE(after == before) << TreeDifferences(before, after);
    EXPECT_FALSE(fs::exists(outside / "made-through-link"));
    if (c.bFreshFile) {
        // symlink_status does not follow links. A plain status would also accept a surviving link
        // to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(ReadText(path), "new");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformOpens, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST(PlatformCanonicalPath, NamesOfOneDirectoryMeetAndOthersDoNot) {
    TempLibrary lib(false);
    fs::create_directories(lib.Library() / "sub");
    std::string strA;
    std::string strB;
    std::string strC;
    ASSERT_TRUE(platform::ActivePlatform().CanonicalPath(lib.Library().string(), strA).Ok());
    // Spells the same directory as "sub/.." with a trailing separator, so both the dots and the
    // final separator must vanish for the two results to be equal.
    const std::string strDotted =
        (lib.Library() / "sub" / "..").string() + static_cast<char>(fs::path::preferred_separator);
    ASSERT_TRUE(platform::ActivePlatform().CanonicalPath(strDotted, strB).Ok());
    EXPECT_EQ(strA, strB);
    ASSERT_TRUE(
        platform::ActivePlatform().CanonicalPath((lib.Library() / "sub").string(), strC).Ok());
    EXPECT_NE(strA, strC);
    EXPECT_FALSE(
        platform::ActivePlatform().CanonicalPath((lib.Library() / "missing").string(), strC).Ok());
    if (fs::path::preferred_separator == '\\') {
        // Windows names ignore case.
        std::string strUpper = lib.Library().string();
        for (char& ch : strUpper) {
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        }
        ASSERT_TRUE(platform::ActivePlatform().CanonicalPath(strUpper, strC).Ok());
        EXPECT_EQ(strA, strC);
    }

    // Where the link cannot be made, this last check is passed over and the rest of the test still
    // counts.
    std::error_code ec;
    fs::create_directory_symlink(lib.Library(), lib.Root() / "alias", ec);
    if (!ec) {
        ASSERT_TRUE(
            platform::ActivePlatform().CanonicalPath((lib.Root() / "alias").string(), strC).Ok());
        EXPECT_EQ(strA, strC);
    }
}

} // namespace

} // namespace zq
