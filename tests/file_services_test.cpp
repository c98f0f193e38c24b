#include "library/file_services.h"
#include "platform/file.h"
#include "support/file_fault_platform.h"
#include "support/raised.h"
#include "support/recording_platform.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <set>

// Array allocations can be made to fail, to drive the copy buffer's halving.

namespace {
int g_nFailingArrayAllocations = 0;
} // namespace

void* operator new[](std::size_t nSize) {
    if (g_nFailingArrayAllocations > 0) {
        --g_nFailingArrayAllocations;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(nSize != 0 ? nSize : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace zq {

namespace {

constexpr std::uint32_t kBuffer = 32768;

std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned nSeed) {
    std::mt19937 gen(nSeed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(gen());
    }
    return bytes;
}

// Bit by bit, straight from the polynomial: independent of the library's tables.
WORD BitwiseCrc(const std::vector<std::uint8_t>& bytes, WORD wCrc = 0xFFFF) {
    for (const std::uint8_t b : bytes) {
        wCrc = static_cast<WORD>(wCrc ^ (b << 8));
        for (int i = 0; i < 8; ++i) {
            wCrc = static_cast<WORD>((wCrc & 0x8000) != 0 ? (wCrc << 1) ^ 0x1021 : wCrc << 1);
        }
    }
    return wCrc;
}

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    }
    return names;
}

void MakeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool IsReadOnly(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

class FileServices : public ::testing::Test {
protected:
    // A failing allocation left over must not spill into the next test.
    void TearDown() override { g_nFailingArrayAllocations = 0; }

    std::string Path(const std::string& strName) const { return m_lib.In(strName); }

    TempLibrary m_lib;
    RecordingPlatform m_platform;
};

// ---- CopyOneFile ------------------------------------------------------------------------------

struct BlockCase {
    std::size_t nLength;
    int nReads;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.nLength << " bytes";
}

class CopyBlocks : public FileServices, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(CopyBlocks, ReadsEachBlockOnceAndCopiesEveryByte) {
    const BlockCase c = GetParam();
    const auto bytes = RandomBytes(c.nLength, 7);
    WriteBytes(Path("src.bin"), bytes);
    {
        ScopedPlatform scoped(m_platform);
        CopyOneFile(Path("src.bin"), Path("dst.bin"));
    }
    EXPECT_EQ(m_platform.m_reads[Path("src.bin")], c.nReads);
    EXPECT_EQ(m_platform.m_reads.count(Path("dst.bin")), 0u);
    EXPECT_EQ(ReadBytes(Path("dst.bin")), bytes);
    // No flush unless asked for.
    EXPECT_TRUE(m_platform.m_events.empty());
}

INSTANTIATE_TEST_SUITE_P(Lengths, CopyBlocks,
                         ::testing::Values(BlockCase{0, 0}, BlockCase{1, 1}, BlockCase{kBuffer, 1},
                                           BlockCase{kBuffer + 1, 2}, BlockCase{3 * kBuffer, 3},
                                           BlockCase{3 * kBuffer + 1, 4}),
                         [](const auto& info) { return std::to_string(info.param.nLength); });

TEST_F(FileServices, CopyReplacesALongerDestinationAndFlushesWhenAsked) {
    WriteText(Path("src.txt"), "new");
    WriteText(Path("dst.txt"), "a much longer old content");
    {
        ScopedPlatform scoped(m_platform);
        CopyOneFile(Path("src.txt"), Path("dst.txt"), Durability::kFlushed);
    }
    EXPECT_EQ(ReadText(Path("dst.txt")), "new");
    EXPECT_EQ(m_platform.m_events, std::vector<std::string>{"flush " + Path("dst.txt")});
}

struct SpaceCase {
    const char* pszName;
    std::size_t nLength;
    std::optional<std::uint64_t> freeSpace; // unset: the query fails
    int nType;                              // 0: the copy is made
};

void PrintTo(const SpaceCase& c, std::ostream* os) {
    *os << c.pszName;
}

class CopyFreeSpace : public FileServices, public ::testing::WithParamInterface<SpaceCase> {};

TEST_P(CopyFreeSpace, ChecksBeforeTouchingTheDestination) {
    const SpaceCase c = GetParam();
    const auto bytes = RandomBytes(c.nLength, 3);
    WriteBytes(Path("src.bin"), bytes);
    WriteText(Path("old.bin"), "old");
    m_platform.m_freeSpace = c.freeSpace;
    m_platform.m_bFreeSpaceFails = !c.freeSpace.has_value();
    ScopedPlatform scoped(m_platform);
    const auto raisedNew = RaiseOf([&] { CopyOneFile(Path("src.bin"), Path("new.bin")); });
    const auto raisedOld = RaiseOf([&] { CopyOneFile(Path("src.bin"), Path("old.bin")); });
    if (c.nType == 0) {
        EXPECT_EQ(raisedNew, std::nullopt);
        EXPECT_EQ(raisedOld, std::nullopt);
        EXPECT_EQ(ReadBytes(Path("new.bin")), bytes);
        EXPECT_EQ(ReadBytes(Path("old.bin")), bytes);
    } else {
        EXPECT_EQ(raisedNew, (Raised{fn::kCopyOneFile, c.nType, ""}));
        EXPECT_EQ(raisedOld, (Raised{fn::kCopyOneFile, c.nType, ""}));
        EXPECT_FALSE(fs::exists(Path("new.bin")));
        EXPECT_EQ(ReadText(Path("old.bin")), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyFreeSpace,
    ::testing::Values(SpaceCase{"Equal", 1000, 1000, 0},
                      SpaceCase{"OneShort", 1000, 999, err::kNotEnoughSpace},
                      SpaceCase{"EmptyOnFullDisk", 0, 0, 0},
                      SpaceCase{"FiveGiB", 1000, 5ull << 30, 0},
                      SpaceCase{"Unreadable", 1000, std::nullopt, err::kFreeSpaceUnknown},
                      SpaceCase{"EmptyButUnreadable", 0, std::nullopt, err::kFreeSpaceUnknown}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(FileServices, NetworkDestinationNamesNoDrive) {
    if (platform::kPathSeparator != '\\') {
        // Only a Windows path names a drive by its first character; POSIX asks the nearest
        // existing directory, so "//server/share" is an ordinary path there.
        GTEST_SKIP() << "a drive-letter rule of Windows";
    }
    WriteText(Path("src.txt"), "x");
    EXPECT_EQ(RaiseOf([&] { CopyOneFile(Path("src.txt"), "\\\\server\\share\\dst.txt"); }),
              (Raised{fn::kCopyOneFile, err::kFreeSpaceUnknown, ""}));
}

TEST_F(FileServices, OpenFailuresAreFileErrorsOfTheCopy) {
    WriteText(Path("src.txt"), "x");
    EXPECT_EQ(
        RaiseOf([&] { CopyOneFile(Path("missing.txt"), Path("dst.txt")); }),
        (Raised{fn::kCopyOneFile, err::FileError(platform::FileException::fileNotFound), ""}));
    EXPECT_EQ(RaiseOf([&] { CopyOneFile(Path("src.txt"), Path("no/such/dir/dst.txt")); }),
              (Raised{fn::kCopyOneFile, err::FileError(platform::FileException::badPath), ""}));
    // A writer holds the source: the copy never reads a file that is being changed.
    platform::File writer;
    ASSERT_TRUE(writer.Open(Path("src.txt"), platform::kModeReadWrite | platform::kShareExclusive));
    EXPECT_EQ(
        RaiseOf([&] { CopyOneFile(Path("src.txt"), Path("dst.txt")); }),
        (Raised{fn::kCopyOneFile, err::FileError(platform::FileException::sharingViolation), ""}));
    EXPECT_FALSE(fs::exists(Path("dst.txt")));
}

TEST_F(FileServices, CopyBufferHalvesWhenMemoryIsShort) {
    const auto bytes = RandomBytes(3 * 8192 + 1, 5);
    WriteBytes(Path("src.bin"), bytes);
    // 32768 and 16384 fail: the copy runs with 8192 bytes.
    m_platform.m_onOpened = [&](const std::string& strPath) {
        if (strPath == Path("dst.bin")) {
            g_nFailingArrayAllocations = 2;
        }
    };
    {
        ScopedPlatform scoped(m_platform);
        CopyOneFile(Path("src.bin"), Path("dst.bin"));
    }
    EXPECT_EQ(g_nFailingArrayAllocations, 0);
    EXPECT_EQ(m_platform.m_readSizes[Path("src.bin")],
              (std::vector<std::uint32_t>{8192, 8192, 8192, 8192}));
    EXPECT_EQ(ReadBytes(Path("dst.bin")), bytes);
}

TEST_F(FileServices, CopyOfOneByteBufferAndOutOfMemory) {
    WriteText(Path("src.txt"), "abcde");
    // Fifteen failures leave the last size, one byte.
    m_platform.m_onOpened = [&](const std::string& strPath) {
        if (strPath == Path("one.txt")) {
            g_nFailingArrayAllocations = 15;
        } else if (strPath == Path("none.txt")) {
            g_nFailingArrayAllocations = 16;
        }
    };
    ScopedPlatform scoped(m_platform);
    CopyOneFile(Path("src.txt"), Path("one.txt"));
    EXPECT_EQ(ReadText(Path("one.txt")), "abcde");
    EXPECT_EQ(m_platform.m_readSizes[Path("src.txt")], (std::vector<std::uint32_t>(5, 1)));
    // Not even one byte: the memory error goes on to the caller.
    EXPECT_THROW(CopyOneFile(Path("src.txt"), Path("none.txt")), std::bad_alloc);
    EXPECT_EQ(g_nFailingArrayAllocations, 0);
    EXPECT_EQ(ReadText(Path("none.txt")), "");
}

// ---- CopyDirectoryFiles -----------------------------------------------------------------------

class DirectoryCopy : public FileServices {
protected:
    void SetUp() override {
        fs::create_directory(m_src);
        WriteText(m_src / "A.TXT", "alpha");
        WriteText(m_src / "b.bin", "beta");
        WriteText(m_src / "RO.TXT", "read-only");
        MakeReadOnly(m_src / "RO.TXT");
        fs::create_directory(m_src / "SUB");
        WriteText(m_src / "SUB" / "inner.txt", "inner");
    }

    fs::path m_src = m_lib.Library() / "SRC";
    fs::path m_dst = m_lib.Library() / "DST";
};

TEST_F(DirectoryCopy, MoveLeavesOnlySubdirectoriesInTheSource) {
    CopyDirectoryFiles(m_src.string(), m_dst.string(), Transfer::kMove);
    EXPECT_EQ(Names(m_src), (std::set<std::string>{"SUB/"}));
    EXPECT_EQ(ReadText(m_src / "SUB" / "inner.txt"), "inner");
    EXPECT_EQ(Names(m_dst), (std::set<std::string>{"A.TXT", "b.bin", "RO.TXT"}));
    EXPECT_EQ(ReadText(m_dst / "A.TXT"), "alpha");
    EXPECT_EQ(ReadText(m_dst / "b.bin"), "beta");
    EXPECT_EQ(ReadText(m_dst / "RO.TXT"), "read-only");
}

TEST_F(DirectoryCopy, CopyKeepsTheSourceAndACopyAgainReplacesTheFiles) {
    for (int nRound = 0; nRound < 2; ++nRound) {
        CopyDirectoryFiles(m_src.string(), m_dst.string(), Transfer::kCopy);
        EXPECT_EQ(Names(m_src), (std::set<std::string>{"A.TXT", "b.bin", "RO.TXT", "SUB/"}));
        EXPECT_EQ(Names(m_dst), (std::set<std::string>{"A.TXT", "b.bin", "RO.TXT"}));
    }
}

TEST_F(DirectoryCopy, ExistingDestinationLosesItsPlainFilesButKeepsSubdirectories) {
    fs::create_directory(m_dst);
    WriteText(m_dst / "A.TXT", "old alpha that is longer");
    WriteText(m_dst / "STALE.DAT", "stale");
    fs::create_directory(m_dst / "KEEP");
    WriteText(m_dst / "KEEP" / "k.txt", "kept");
    CopyDirectoryFiles(m_src.string(), m_dst.string(), Transfer::kCopy);
    EXPECT_EQ(Names(m_dst), (std::set<std::string>{"A.TXT", "b.bin", "RO.TXT", "KEEP/"}));
    EXPECT_EQ(ReadText(m_dst / "A.TXT"), "alpha");
    EXPECT_EQ(ReadText(m_dst / "KEEP" / "k.txt"), "kept");
}

TEST_F(DirectoryCopy, ReadOnlyFileInTheDestinationStopsBeforeAnyCopy) {
    fs::create_directory(m_dst);
    WriteText(m_dst / "Z.TXT", "locked");
    MakeReadOnly(m_dst / "Z.TXT");
    EXPECT_EQ(RaiseOf([&] { CopyDirectoryFiles(m_src.string(), m_dst.string(), Transfer::kMove); }),
              (Raised{fn::kCopyDirectoryFiles,
                      err::FileError(platform::FileException::accessDenied), ""}));
    EXPECT_EQ(Names(m_dst), (std::set<std::string>{"Z.TXT"}));
    EXPECT_EQ(Names(m_src), (std::set<std::string>{"A.TXT", "b.bin", "RO.TXT", "SUB/"}));
}

TEST_F(DirectoryCopy, DestinationThatIsAFile) {
    WriteText(m_dst, "a file");
    EXPECT_EQ(RaiseOf([&] { CopyDirectoryFiles(m_src.string(), m_dst.string(), Transfer::kCopy); }),
              (Raised{fn::kCopyDirectoryFiles, err::kCopyTargetNotDirectory, ""}));
    EXPECT_EQ(ReadText(m_dst), "a file");
}

TEST_F(DirectoryCopy, MissingSourceLeavesTheDestinationCreatedOrEmptied) {
    const std::string strMissing = m_lib.In("NOWHERE");
    CopyDirectoryFiles(strMissing, m_dst.string(), Transfer::kMove);
    ASSERT_TRUE(fs::is_directory(m_dst));
    EXPECT_TRUE(Names(m_dst).empty());
    WriteText(m_dst / "x.txt", "x");
    CopyDirectoryFiles(strMissing, m_dst.string(), Transfer::kCopy);
    EXPECT_TRUE(Names(m_dst).empty());
}

TEST_F(DirectoryCopy, DestinationThatCannotBeCreated) {
    const std::string strDst = m_lib.In("NO_PARENT") + platform::kPathSeparator + "DST";
    EXPECT_EQ(
        RaiseOf([&] { CopyDirectoryFiles(m_src.string(), strDst, Transfer::kCopy); }),
        (Raised{fn::kCopyDirectoryFiles, err::kCannotCreateDirectory, std::to_string(ENOENT)}));
}

TEST_F(DirectoryCopy, CopyFailureInsideKeepsItsOwnFunction) {
    m_platform.m_freeSpace = 2; // "alpha" does not fit
    ScopedPlatform scoped(m_platform);
    EXPECT_EQ(RaiseOf([&] { CopyDirectoryFiles(m_src.string(), m_dst.string(), Transfer::kMove); }),
              (Raised{fn::kCopyOneFile, err::kNotEnoughSpace, ""}));
    EXPECT_TRUE(fs::exists(m_src / "A.TXT"));
}

TEST_F(DirectoryCopy, FlushedCopyFlushesEveryFileAndTheDirectory) {
    {
        ScopedPlatform scoped(m_platform);
        CopyDirectoryFiles(m_src.string(), m_dst.string(), Transfer::kCopy, Durability::kFlushed);
    }
    const std::string strDst = m_dst.string();
    std::set<std::string> flushed(m_platform.m_events.begin(), m_platform.m_events.end());
    EXPECT_EQ(flushed, (std::set<std::string>{
                           "flush " + strDst + platform::kPathSeparator + "A.TXT",
                           "flush " + strDst + platform::kPathSeparator + "b.bin",
                           "flush " + strDst + platform::kPathSeparator + "RO.TXT",
                           "flushdir " + strDst,
                           // the new directory's own entry
                           "flushdir " + m_lib.Library().string(),
                       }));
    EXPECT_EQ(m_platform.m_events.back(), "flushdir " + m_lib.Library().string());
}

// ---- DeleteDirectoryTree ----------------------------------------------------------------------

TEST_F(FileServices, DeletesATreeOfReadOnlyFiles) {
    const fs::path root = m_lib.Library() / "FAM_0001";
    fs::create_directories(root / "A" / "B");
    for (const fs::path& p : {root / "f1", root / "A" / "f2", root / "A" / "B" / "f3"}) {
        WriteText(p, "data");
        MakeReadOnly(p);
    }
    DeleteDirectoryTree(root.string());
    EXPECT_FALSE(fs::exists(root));
    // Nothing there any more: no effect, no error.
    EXPECT_EQ(RaiseOf([&] { DeleteDirectoryTree(root.string()); }), std::nullopt);
}

TEST_F(FileServices, DirectoryThatCannotBeRemoved) {
    const fs::path root = m_lib.Library() / "FAM_0001";
    fs::create_directories(root / "BUSY");
    WriteText(root / "BUSY" / "f", "x");
    WriteText(root / "g", "y");
    m_platform.m_strRefuseRemoveDirectory = (root / "BUSY").string();
    ScopedPlatform scoped(m_platform);
    EXPECT_EQ(
        RaiseOf([&] { DeleteDirectoryTree(root.string()); }),
        (Raised{fn::kDeleteDirectoryTree, err::kCannotRemoveDirectory, std::to_string(EBUSY)}));
    // What went before stays deleted.
    EXPECT_FALSE(fs::exists(root / "BUSY" / "f"));
    EXPECT_TRUE(fs::exists(root / "BUSY"));
}

#ifndef _WIN32
// A library reached through a link: the tree inside it goes whole, and the link stays.
TEST_F(FileServices, DeletesATreeInALibraryReachedThroughALink) {
    const fs::path real = m_lib.Root() / "real";
    fs::create_directories(real / "FAM_0001" / "SUB");
    WriteText(real / "FAM_0001" / "SUB" / "f", "data");
    MakeReadOnly(real / "FAM_0001" / "SUB" / "f");
    WriteText(real / "KEEP.TXT", "beside");
    const fs::path link = m_lib.Root() / "linked";
    fs::create_directory_symlink(real, link);
    EXPECT_EQ(RaiseOf([&] { DeleteDirectoryTree((link / "FAM_0001").string()); }), std::nullopt);
    EXPECT_FALSE(fs::exists(real / "FAM_0001"));
    EXPECT_EQ(ReadText(real / "KEEP.TXT"), "beside");
    EXPECT_TRUE(fs::is_symlink(link));
}
#endif

class DeleteWithLinks : public FileServices {
protected:
    void SetUp() override {
        fs::create_directories(m_outside / "deep");
        WriteText(m_outside / "keep.txt", "outside");
        WriteText(m_outside / "deep" / "keep2.txt", "outside too");
        MakeReadOnly(m_outside / "keep.txt");
        WriteText(m_outsideFile, "outside file");
        MakeReadOnly(m_outsideFile);
        fs::create_directories(m_family / "SUB");
        WriteText(m_family / "CMTGALZQ.FML", "comment");
        try {
            fs::create_directory_symlink(m_outside, m_family / "DIRLINK");
            fs::create_directory_symlink(m_outside, m_family / "SUB" / "DEEPLINK");
            fs::create_symlink(m_outsideFile, m_family / "FILELINK");
        } catch (const fs::filesystem_error& e) {
            GTEST_SKIP() << "symbolic links cannot be made here: " << e.what();
        }
    }

    void ExpectOutsideUntouched() const {
        EXPECT_EQ(ReadText(m_outside / "keep.txt"), "outside");
        EXPECT_EQ(ReadText(m_outside / "deep" / "keep2.txt"), "outside too");
        EXPECT_EQ(ReadText(m_outsideFile), "outside file");
        EXPECT_TRUE(IsReadOnly(m_outside / "keep.txt"));
        EXPECT_TRUE(IsReadOnly(m_outsideFile));
    }

    fs::path m_outside = m_lib.Root() / "outside";
    fs::path m_outsideFile = m_lib.Root() / "outside.txt";
    fs::path m_family = m_lib.Library() / "FAM_0042";
};

TEST_F(DeleteWithLinks, RemovesLinksAsEntriesAndNeverTheirTargets) {
    DeleteDirectoryTree(m_family.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_family)));
    ExpectOutsideUntouched();
}

TEST_F(DeleteWithLinks, TreeThatIsItselfALink) {
    const fs::path link = m_lib.Library() / "FAM_0043";
    fs::create_directory_symlink(m_outside, link);
    DeleteDirectoryTree(link.string());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    ExpectOutsideUntouched();
}

// ---- CRC --------------------------------------------------------------------------------------

TEST(Crc16, CheckValueAndTable) {
    const BYTE abyDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(UpdateCrc16(0xFFFF, abyDigits, 9), 0x29B1);
    EXPECT_EQ(UpdateCrc16Fast(0xFFFF, abyDigits, 9), 0x29B1);
    EXPECT_EQ(UpdateCrc16(0xFFFF, abyDigits, 0), 0xFFFF);
    // From zero, one byte i gives table entry i.
    const BYTE abyOne[] = {1};
    const BYTE abyLast[] = {0xFF};
    EXPECT_EQ(UpdateCrc16(0, abyOne, 1), 0x1021);
    EXPECT_EQ(UpdateCrc16(0, abyLast, 1), 0x1EF0);
}

TEST(Crc16, FastStepAgreesWithTheByteStep) {
    std::mt19937 gen(11);
    // Every length to 64, at every alignment to 8, from random registers.
    const auto pool = RandomBytes(64 + 8, 1);
    for (std::size_t nLength = 0; nLength <= 64; ++nLength) {
        for (std::size_t nOffset = 0; nOffset < 8; ++nOffset) {
            const WORD wStart = static_cast<WORD>(gen());
            const BYTE* p = pool.data() + nOffset;
            ASSERT_EQ(UpdateCrc16Fast(wStart, p, nLength),
                      UpdateCrc16(wStart, p, static_cast<WORD>(nLength)))
                << "length " << nLength << ", offset " << nOffset;
        }
    }
    for (const std::size_t nLength :
         {std::size_t{32768}, std::size_t{65535}, std::size_t{200003}}) {
        const auto bytes = RandomBytes(nLength, static_cast<unsigned>(nLength));
        WORD wSlow = 0xFFFF;
        for (std::size_t i = 0; i < nLength; i += 60000) {
            const WORD wCount = static_cast<WORD>(std::min<std::size_t>(60000, nLength - i));
            wSlow = UpdateCrc16(wSlow, bytes.data() + i, wCount);
        }
        EXPECT_EQ(UpdateCrc16Fast(0xFFFF, bytes.data(), nLength), wSlow) << nLength;
        EXPECT_EQ(wSlow, BitwiseCrc(bytes)) << nLength;
    }
}

TEST_F(FileServices, FileCrc) {
    WriteText(Path("empty"), "");
    WriteText(Path("digits"), "123456789");
    const auto bytes = RandomBytes(3 * kBuffer + 17, 9);
    WriteBytes(Path("large"), bytes);
    EXPECT_EQ(ComputeFileCrc(Path("empty")), 0xFFFF);
    EXPECT_EQ(ComputeFileCrc(Path("digits")), 0x29B1);
    EXPECT_EQ(ComputeFileCrc(Path("large")), BitwiseCrc(bytes));
    EXPECT_EQ(
        RaiseOf([&] { ComputeFileCrc(Path("missing")); }),
        (Raised{fn::kComputeFileCrc, err::FileError(platform::FileException::fileNotFound), ""}));
}

// A failing read goes on as the file error of its cause, which the interface maps (a full disk
// to 9), and the error log tells which call met it.
TEST_F(FileServices, FileCrcReadFailureGoesOnWithItsCauseAndIsLogged) {
    WriteText(Path("digits"), "123456789");
    for (const int nCause : {platform::FileException::hardIO, platform::FileException::diskFull}) {
        WriteText(m_lib.Root() / "ZQINSTAL.ERR", "");
        FileFaultPlatform faults;
        faults.nReadCause = nCause;
        ScopedPlatform scoped(faults);
        try {
            ComputeFileCrc(Path("digits"));
            ADD_FAILURE() << "a failing read gave a CRC";
        } catch (const platform::FileException& e) {
            EXPECT_EQ(e.m_cause, nCause);
        }
        const std::string strLog = m_lib.ErrorLog();
        EXPECT_NE(strLog.find(LoggedFunction(fn::kComputeFileCrc) +
                              " / Error = " + std::to_string(kErrorFieldLibrary) + " / " +
                              LoggedType(err::FileError(nCause))),
                  std::string::npos)
            << strLog;
    }
}

TEST_F(FileServices, FileCrcWithTheSmallestBuffer) {
    WriteText(Path("digits"), "123456789");
    const std::string strPath = Path("digits");
    ScopedPlatform scoped(m_platform);
    g_nFailingArrayAllocations = 15;
    EXPECT_EQ(ComputeFileCrc(strPath), 0x29B1);
    EXPECT_EQ(g_nFailingArrayAllocations, 0);
    // Nine bytes one at a time, then the read that finds the end.
    EXPECT_EQ(m_platform.m_readSizes[strPath], (std::vector<std::uint32_t>(10, 1)));
}

} // namespace

} // namespace zq
