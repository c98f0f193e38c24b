// Packages built to hurt and links planted in the library: each call answers its code in
// bounded time, and what it refuses leaves the library, the package and a sentinel directory
// beside them byte for byte as they were.
#include "platform/file_exception.h"
#include "platform/forwarding_file.h"
#include "support/file_fault_platform.h"
#include "support/library_fixture.h"
#include "support/raised.h"
#include "support/scoped_platform.h"
#include "support/test_platform.h"
#include "support/tree_snapshot.h"

#include <cstdlib>
#include <functional>
#include <optional>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace zq {

namespace {

// Where the link or FIFO cannot be made (Wine), the case is skipped with this reason.
constexpr char kCannotMake[] = "this system cannot make the entry the case needs";

// The error_code overload reports failure as a return value rather than an exception, so a case
// can skip itself where links are not available. The target need not exist, which the
// dangling-link case relies on.
bool MakeFileLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

// Kept apart from the file version because Windows distinguishes links to directories from links
// to files; on POSIX both calls make the same kind of entry.
bool MakeDirectoryLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    return !ec;
}

// Both elements carry class 5 and number 1 under different names, TWICEA and TWICEB, so each one
// is plausible alone and only the pair is wrong.
const PackageSpec kRepeated{
    0x0300, 1, 0, 0, "Twice", {{"TWICEA", 5, 1, "one"}, {"TWICEB", 5, 1, "two"}}, {{"T.BIN", "t"}}};

// The index files are derived data whose every rewrite advances a generation stamp (header
// bytes 24 to 27, the last eight bytes of each page, and the CRCs over them): the library is
// byte-identical when everything else is.
TreeSnapshot WithoutIndexStamps(TreeSnapshot snapshot) {
    // The snapshot came in by value, so blanking bytes through this reference changes the copy
    // that is returned and not the caller's.
    for (auto& [strName, entry] : snapshot) {
        // A name of four characters or fewer gets an empty extension and is skipped, which also
        // keeps the subtraction from wrapping below zero. The match is case-sensitive.
        const std::string strExt = strName.size() > 4 ? strName.substr(strName.size() - 4) : "";
        if (strExt != ".NAM" && strExt != ".FCO" && strExt != ".IDT" && strExt != ".ADR") {
            continue;
        }
        std::string& s = entry.strContent;
        // A file shorter than its 512-byte header is compared exactly as it stands, since the
        // offsets below would not exist in it.
        if (s.size() >= 512) {
            s.replace(24, 4, 4, '\0');
            s.replace(508, 4, 4, '\0');
        }
        // Pages of 4096 bytes follow the header, so the first one spans 512 to 4607 and its
        // blanked tail is 4600 to 4607. A trailing partial page fails the condition and keeps all
        // its bytes in the comparison.
        for (std::size_t nPage = 512; nPage + 4096 <= s.size(); nPage += 4096) {
            s.replace(nPage + 4088, 8, 8, '\0');
        }
    }
    return snapshot;
}

// The session's journal aside: like its status file, it records what a call of the session
// began, undone or not.
TreeSnapshot LibraryBytes(const fs::path& library) {
    // Use this where a call may have begun work and undone it, since the undoing can itself
    // rewrite index files. Tests of a refusal that comes before any change compare the plain
    // SnapshotTree instead, which is stricter.
    TreeSnapshot snapshot = WithoutIndexStamps(SnapshotTree(library));
    snapshot.erase("SESSION.JNL");
    return snapshot;
}

// Shared starting point: a library holding the families Motor and alpha, a modification session
// already open, and a sentinel tree beside the library that no call has any business touching.
// Tests add a package, take snapshots, install, and compare.
class HostileTest : public LibrarySession {
protected:
    // Lies under the temporary root but outside the library, so links planted in a package can aim
    // at it and any write through them shows up in its snapshot.
    fs::path m_sentinel;

    // The library is filled before the session under test opens. The sentinel holds a file with
    // the comment file's own name, so that a link from a package to it looks as natural as
    // possible, and a nested directory for the link to a directory.
    void SetUp() override {
        Open();
        Populate({kMotor, kAlpha});
        m_sentinel = m_lib.Root() / "sentinel";
        fs::create_directories(m_sentinel / "inner");
        WriteText(m_sentinel / "secret.txt", "keep me");
        WriteText(m_sentinel / "CMTGALZQ.FML", "not a comment file");
        WriteText(m_sentinel / "inner" / "deep.txt", "deep");
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
    }

    // Runs the installation under the guard of a bounded wait.
    uint16_t InstallWithin(const std::string& strPackage) {
        // The result is written through a reference to this local, and the handle is copied
        // because a lambda cannot capture a member by itself. The frame must therefore outlive the
        // call, which is another reason not to return while it is still blocked.
        uint16_t wCode = 0;
        const LZQ_HANDLE h = m_h;
        const bool bReturned = ReturnsWithin(20, [&wCode, h, strPackage] {
            wCode = LZQInstallFamilyInBiblio(h, strPackage.c_str());
        });
        EXPECT_TRUE(bReturned) << "the installation of " << strPackage << " blocks";
        if (!bReturned) {
            // _Exit runs no destructors and no exit handlers, so the process ends without any
            // cleanup that might wait for the blocked call.
            std::_Exit(1); // the blocked call holds the library; nothing after it can run
        }
        return wCode;
    }

    // Keeps the order in which Enumerate gives the families, and the tests compare that order too:
    // they expect "alpha" before "Motor", although Motor is populated first and a plain byte-wise
    // sort would put the capital letter first.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const Family& f : Enumerate(0)) {
            names.push_back(f.strName);
        }
        return names;
    }
};

// A package spoiled one way: answers the directory to install, or nothing when this system
// cannot make the spoiling entry.
using Spoil = std::function<std::optional<fs::path>(const fs::path& pkg, const fs::path& root,
                                                    const fs::path& lib)>;

// The spoil function runs before the test takes its snapshots, so whatever it does to the package
// or the library belongs to the state that must survive. The expected raise matters because the
// different refusals share one return code.
struct HostileCase {
    const char* pszName;
    Spoil spoil;
    int nType; // the raise the error log must hold
};

// Used by the cases that spoil the package in place; the others answer a different directory, and
// the package built for them is then just a bystander that must stay unchanged.
std::optional<fs::path> Same(const fs::path& pkg) {
    return pkg;
}

// Three groups: package entries that are not regular files, package paths that are or lead into
// the library, and library files that cannot be written. The arguments are the built package, the
// temporary root and the library directory.
const HostileCase kHostileCases[] = {
    {"FileIsLinkOutside",
     [](const fs::path& pkg, const fs::path& root, const fs::path&) -> std::optional<fs::path> {
         // The target is an ordinary, readable file, so a check that followed the link would
         // accept it. The refusal has to come from looking at the entry itself.
         if (!MakeFileLink(root / "sentinel" / "secret.txt", pkg / "LINKED.BIN")) {
             return std::nullopt;
         }
         return Same(pkg);
     },
     err::kNotRegularFile},
    {"DanglingLink",
     [](const fs::path& pkg, const fs::path& root, const fs::path&) -> std::optional<fs::path> {
         // Nothing exists at the target, so a check that followed the link would find no file at
         // all, yet the case expects the same raise as for a link that resolves.
         if (!MakeFileLink(root / "nowhere", pkg / "GONE.BIN")) {
             return std::nullopt;
         }
         return Same(pkg);
     },
     err::kNotRegularFile},
    {"LinkToDirectory",
     [](const fs::path& pkg, const fs::path& root, const fs::path&) -> std::optional<fs::path> {
         if (!MakeDirectoryLink(root / "sentinel", pkg / "SUBDIR")) {
             return std::nullopt;
         }
         return Same(pkg);
     },
     err::kNotRegularFile},
    {"CommentFileIsLink",
     [](const fs::path& pkg, const fs::path& root, const fs::path&) -> std::optional<fs::path> {
         // The installation writes a comment file of this name, so following the link could
         // overwrite the sentinel's file as well as read it.
         if (!MakeFileLink(root / "sentinel" / "CMTGALZQ.FML", pkg / "CMTGALZQ.FML")) {
             return std::nullopt;
         }
         return Same(pkg);
     },
     err::kNotRegularFile},
    {"DescriptionIsLinkToDevZero",
     [](const fs::path& pkg, const fs::path&, const fs::path&) -> std::optional<fs::path> {
         // The real description has to go first, because making a link fails when the name is
         // already taken.
         fs::remove(pkg / "FAMDESCR.FML");
         // A read of /dev/zero never reaches an end, so a reader that followed the link and read
         // to the end would not finish. The existence check turns the case into a skip on systems
         // without that device.
         if (!fs::exists("/dev/zero") || !MakeFileLink("/dev/zero", pkg / "FAMDESCR.FML")) {
             return std::nullopt;
         }
         return Same(pkg);
     },
     err::kNotRegularFile},
    {"FileIsFifo",
     [](const fs::path& pkg, const fs::path&, const fs::path&) -> std::optional<fs::path> {
         // Opening a FIFO for reading normally waits until a writer appears, and none ever does
         // here. A plain open would hang, which the bounded wait in InstallWithin would report.
         if (!MakeFifo(pkg / "PIPE.BIN")) {
             return std::nullopt;
         }
         return Same(pkg);
     },
     err::kNotRegularFile},
    {"DescriptionIsFifo",
     [](const fs::path& pkg, const fs::path&, const fs::path&) -> std::optional<fs::path> {
         fs::remove(pkg / "FAMDESCR.FML");
         if (!MakeFifo(pkg / "FAMDESCR.FML")) {
             return std::nullopt;
         }
         return Same(pkg);
     },
     err::kNotRegularFile},
    {"DescriptionIsDirectory",
     [](const fs::path& pkg, const fs::path&, const fs::path&) -> std::optional<fs::path> {
         fs::remove(pkg / "FAMDESCR.FML");
         fs::create_directory(pkg / "FAMDESCR.FML");
         return Same(pkg);
     },
     // Its opening fails, as a file that cannot be opened.
     err::FileError(platform::FileException::accessDenied)},
    {"PackageIsTheLibrary",
     [](const fs::path&, const fs::path&, const fs::path& lib) -> std::optional<fs::path> {
         return lib;
     },
     err::kPackageInLibrary},
    {"PackageIsAFamilyDirectory",
     [](const fs::path&, const fs::path&, const fs::path& lib) -> std::optional<fs::path> {
         return lib / "FAM_0105";
     },
     err::kPackageInLibrary},
    {"PackageIsALinkToTheLibrary",
     [](const fs::path&, const fs::path& root, const fs::path& lib) -> std::optional<fs::path> {
         // The path given to the installation lies outside the library and shares no prefix with
         // it; only resolving the link shows that it is the library, so comparing path strings
         // would not be enough.
         if (!MakeDirectoryLink(lib, root / "libalias")) {
             return std::nullopt;
         }
         return root / "libalias";
     },
     err::kPackageInLibrary},
    {"PackageInsideTheLibrary",
     [](const fs::path& pkg, const fs::path&, const fs::path& lib) -> std::optional<fs::path> {
         // The copy is made before the snapshot, so the "incoming" directory is part of the
         // expected library and must still be there, unchanged, after the refusal.
         fs::copy(pkg, lib / "incoming");
         return lib / "incoming";
     },
     err::kPackageInLibrary},
    {"ReadOnlyTable",
     [](const fs::path& pkg, const fs::path&, const fs::path& lib) -> std::optional<fs::path> {
         // Only the owner's write permission is removed; the table stays readable, so the refusal
         // concerns opening it for change.
         fs::permissions(lib / "BIBLIZQ.DBF", fs::perms::owner_write, fs::perm_options::remove);
         return Same(pkg);
     },
     err::kEngineOpenTable},
    {"ReadOnlyCatalog",
     [](const fs::path& pkg, const fs::path&, const fs::path& lib) -> std::optional<fs::path> {
         fs::permissions(lib / "FAMILLZQ.CAT", fs::perms::owner_write, fs::perm_options::remove);
         return Same(pkg);
     },
     err::FileError(platform::FileException::accessDenied)},
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, the
// struct would be shown as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.pszName;
}

// HostileTest is already a GoogleTest fixture, so only the parameter interface is added. Deriving
// from TestWithParam as well would bring in a second Test base.
class HostilePackages : public HostileTest, public ::testing::WithParamInterface<HostileCase> {};

// The order matters: spoil, then take the snapshots, then install. Taking the snapshots earlier
// would report the spoiling itself as a change.
TEST_P(HostilePackages, AreRefusedBeforeAnyChange) {
    const fs::path pkg = Package(kPump);
    const std::optional<fs::path> target = GetParam().spoil(pkg, m_lib.Root(), m_lib.Library());
    if (!target) {
        GTEST_SKIP() << kCannotMake;
    }
    // The plain snapshot is deliberate: index stamps and the session journal are compared as well,
    // so even an index rewritten with equal contents would count as a change.
    const TreeSnapshot libBefore = SnapshotTree(m_lib.Library());
    const TreeSnapshot pkgBefore = SnapshotTree(m_lib.Root() / "pkgs");
    const TreeSnapshot sentinelBefore = SnapshotTree(m_sentinel);

    EXPECT_EQ(InstallWithin(target->string()), LZQ_ERR_FAILURE);
    // LZQ_ERR_FAILURE alone would also fit a failure for an unrelated reason; the logged type ties
    // the refusal to the case.
    EXPECT_NE(m_lib.ErrorLog().find(LoggedType(GetParam().nType)), std::string::npos)
        << m_lib.ErrorLog();

    const TreeSnapshot libAfter = SnapshotTree(m_lib.Library());
    EXPECT_TRUE(libAfter == libBefore) << TreeDifferences(libBefore, libAfter);
    const TreeSnapshot pkgAfter = SnapshotTree(m_lib.Root() / "pkgs");
    EXPECT_TRUE(pkgAfter == pkgBefore) << TreeDifferences(pkgBefore, pkgAfter);
    EXPECT_TRUE(SnapshotTree(m_sentinel) == sentinelBefore);
    // Nothing was changed, so the session still has its first change ahead.
    EXPECT_FALSE(Exists("FAMILLZQ.TMP"));
    EXPECT_FALSE(Exists("ZFAMCATZ.ZZZ"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Motor"}));
}

// The names become part of the test names, so each pszName must be unique and hold only characters
// that GoogleTest accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, HostilePackages, ::testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(HostileTest, RepeatedClassAndNumberUnderTwoNamesIsRefusedWhole) {
    const fs::path pkg = Package(kRepeated);
    const TreeSnapshot libBefore = SnapshotTree(m_lib.Library());
    const TreeSnapshot pkgBefore = SnapshotTree(pkg);
    EXPECT_EQ(InstallWithin(pkg.string()), LZQ_ERR_FAILURE);
    EXPECT_NE(m_lib.ErrorLog().find(LoggedType(err::kFunctionUnderOtherName)), std::string::npos)
        << m_lib.ErrorLog();
    EXPECT_TRUE(SnapshotTree(m_lib.Library()) == libBefore);
    EXPECT_TRUE(SnapshotTree(pkg) == pkgBefore);
    // TWICEA comes first and would be acceptable by itself, so finding it here would mean that
    // elements were added one by one before the clash was noticed.
    EXPECT_FALSE(Homonym("TWICEA"));
}

// A package's comment file that is a hard link to a file elsewhere: the installation writes
// its own comment file afresh and the other file keeps its bytes.
TEST_F(HostileTest, CommentFileHardLinkIsNotWrittenThrough) {
    const fs::path pkg = Package(kPump);
    std::error_code ec;
    // Unlike a symbolic link, a hard link is a regular file in every respect, so the package is
    // not refused. The protection has to come from how the comment file is written, and the
    // installation is expected to succeed.
    fs::create_hard_link(m_sentinel / "CMTGALZQ.FML", pkg / "CMTGALZQ.FML", ec);
    if (ec) {
        GTEST_SKIP() << kCannotMake;
    }
    const TreeSnapshot sentinelBefore = SnapshotTree(m_sentinel);
    ASSERT_EQ(InstallWithin(pkg.string()), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_TRUE(SnapshotTree(m_sentinel) == sentinelBefore);
    // Also shows that the package's own version did not simply travel into the library along with
    // the other files.
    EXPECT_NE(ReadText(m_lib.Library() / "FAM_0200" / "CMTGALZQ.FML"), "not a comment file");
}

TEST_F(HostileTest, NotEnoughFreeSpaceIsRefusedBeforeAnyChange) {
    class NoRoom : public TestPlatform {
    public:
        // Only the free-space answer is replaced, with a success that reports 100 bytes; the other
        // calls behave as in TestPlatform, so any change made before the refusal would reach the
        // real files and be seen.
        platform::Result GetDiskFreeSpace(const std::string&, std::uint64_t& nFree) override {
            nFree = 100;
            return platform::Result();
        }
    } noRoom;
    const fs::path pkg = Package(kPump);
    const TreeSnapshot libBefore = SnapshotTree(m_lib.Library());
    uint16_t wCode = 0;
    {
        // The replacement lasts for this block alone, so the log and the snapshots below are read
        // through the normal platform.
        ScopedPlatform scoped(noRoom);
        wCode = InstallWithin(pkg.string());
    }
    EXPECT_EQ(wCode, LZQ_ERR_FAILURE);
    EXPECT_NE(m_lib.ErrorLog().find(LoggedType(err::kNotEnoughSpace)), std::string::npos)
        << m_lib.ErrorLog();
    const TreeSnapshot libAfter = SnapshotTree(m_lib.Library());
    EXPECT_TRUE(libAfter == libBefore) << TreeDifferences(libBefore, libAfter);
    EXPECT_TRUE(fs::exists(pkg / "FAMDESCR.FML"));
}

// A disk that fills up: a write that would make a file longer fails with a full disk once the
// budget of new bytes is spent; writes inside a file's length still succeed, as on a real disk.
class FillingDisk : public TestPlatform {
public:
    // Counts the bytes by which files may still grow. It can rise above its starting value,
    // because removed and shortened files add their room back.
    std::int64_t nBudget = 0;
    // Set at the first refused growth and not cleared again, so a test can tell a failure caused
    // by the disk from any other, even after the undoing has freed room.
    bool bFull = false;

    // The wrapped file keeps a reference to this disk, so the disk must outlive every file opened
    // through it. Exempting the log matters because the failure has to be recorded while the disk
    // is full, and the test reads it there.
    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override {
        const platform::Result result = m_inner.OpenFile(strPath, nFlags, pFile);
        // The error log is written in the working directory, on a disk of its own.
        const bool bLog = strPath.find("ZQINSTAL.ERR") != std::string::npos;
        if (result.Ok() && !bLog) {
            pFile = std::make_unique<File>(*this, std::move(pFile));
        }
        return result;
    }
    // A deleted file gives its room back.
    platform::Result RemoveFile(const std::string& strPath) override {
        // The size has to be asked before the removal, since afterwards there is nothing to
        // measure. If the search does not give exactly one entry, the size counts as 0 and no room
        // is credited.
        std::vector<platform::FindEntry> entries;
        const std::uint64_t nSize =
            m_inner.FindFiles(strPath, entries).Ok() && entries.size() == 1 ? entries[0].qwSize : 0;
        const platform::Result result = m_inner.RemoveFile(strPath);
        if (result.Ok()) {
            nBudget += static_cast<std::int64_t>(nSize);
        }
        return result;
    }
    // The same wrapping for files opened relative to a directory; without it, writes through that
    // route would escape the budget.
    platform::Result OpenFileAt(platform::PlatformDirectory& directory, const std::string& strName,
                                unsigned nFlags,
                                std::unique_ptr<platform::PlatformFile>& pFile) override {
        const platform::Result result = m_inner.OpenFileAt(directory, strName, nFlags, pFile);
        if (result.Ok()) {
            pFile = std::make_unique<File>(*this, std::move(pFile));
        }
        return result;
    }
    platform::Result RemoveFileAt(platform::PlatformDirectory& directory,
                                  const std::string& strName) override {
        // FindFiles takes a whole path, so one is put together from the directory's path and the
        // name just to learn the size. The removal itself still goes through the directory object.
        std::vector<platform::FindEntry> entries;
        const std::uint64_t nSize =
            m_inner.FindFiles(directory.Path() + platform::kPathSeparator + strName, entries)
                        .Ok() &&
                    entries.size() == 1
                ? entries[0].qwSize
                : 0;
        const platform::Result result = m_inner.RemoveFileAt(directory, strName);
        if (result.Ok()) {
            nBudget += static_cast<std::int64_t>(nSize);
        }
        return result;
    }

private:
    class File : public platform::ForwardingFile {
    public:
        File(FillingDisk& disk, std::unique_ptr<platform::PlatformFile> pInner)
            : platform::ForwardingFile(std::move(pInner)), m_disk(disk) {}
        // Charges only the part that extends the file. With length 100 and position 90, writing 30
        // bytes grows it by 90 + 30 - 100 = 20; from position 10 the same write ends at 40 and
        // costs nothing. A write that does not fit is refused whole, with no bytes passed on.
        platform::Result Write(const void* p, std::uint32_t n) override {
            std::uint64_t nPos = 0;
            std::uint64_t nLength = 0;
            // Moving by 0 from the current position leaves the file where it is and gives the
            // position back in nPos.
            m_pInner->Seek(0, platform::SeekOrigin::kCurrent, nPos);
            m_pInner->GetLength(nLength);
            const std::int64_t nGrowth =
                nPos + n > nLength ? static_cast<std::int64_t>(nPos + n - nLength) : 0;
            // Growth equal to the budget still fits, so a disk can be filled to its last byte.
            // With a budget of 0, writes inside the existing length go on succeeding.
            if (nGrowth > m_disk.nBudget) {
                m_disk.bFull = true;
                return platform::Result::Failure(platform::FileException::diskFull);
            }
            m_disk.nBudget -= nGrowth;
            return m_pInner->Write(p, n);
        }
        platform::Result SetLength(std::uint64_t n) override {
            std::uint64_t nLength = 0;
            m_pInner->GetLength(nLength);
            // The first test keeps the unsigned subtraction from wrapping when the file is being
            // cut. Cutting 100 bytes to 40 then adds 60 to the budget, through the signed
            // difference below.
            if (n > nLength && static_cast<std::int64_t>(n - nLength) > m_disk.nBudget) {
                m_disk.bFull = true;
                return platform::Result::Failure(platform::FileException::diskFull);
            }
            // Growth takes room, a cut gives it back.
            m_disk.nBudget -= static_cast<std::int64_t>(n) - static_cast<std::int64_t>(nLength);
            return m_pInner->SetLength(n);
        }

    private:
        FillingDisk& m_disk;
    };
};

// A package large enough that the disk can fill up in each step: the catalog record, the rows,
// the comment file, the files moved in.
PackageSpec BigPump() {
    PackageSpec spec = kPump;
    spec.elements.clear();
    // Numbers run from 1 to 40 within class 9 and the names differ too, so no pair repeats; a
    // repeated class and number would be refused before the disk could matter.
    for (unsigned i = 1; i <= 40; ++i) {
        spec.elements.push_back({"BIG" + std::to_string(i), 9, i, std::string(60, 'c')});
    }
    spec.files = {{"A.BIN", std::string(3000, 'a')}, {"B.BIN", std::string(3000, 'b')}};
    return spec;
}

TEST_F(HostileTest, AFullDiskAtAnyStepIsUndoneInsideTheCall) {
    // A first installation makes the session's saves, which a failed one then leaves alone.
    ASSERT_EQ(Install(kValve), LZQ_OK) << m_lib.ErrorLog();
    int nFailures = 0;
    // Each round offers 97 bytes more than the last, so the point of failure creeps through the
    // installation until one round succeeds. The rounds share one library and session, so every
    // failure must leave a state from which the next can start.
    for (std::int64_t nBudget = 0;; nBudget += 97) {
        // Ends the sweep after roughly two thousand rounds if no budget is ever enough, instead of
        // looping forever.
        ASSERT_LT(nBudget, 200000) << "the installation never succeeded";
        const fs::path pkg = Package(BigPump(), "big" + std::to_string(nBudget));
        // LibraryBytes and not SnapshotTree, because an installation that began and was undone may
        // leave newer index stamps and a longer journal behind.
        const TreeSnapshot libBefore = LibraryBytes(m_lib.Library());
        const TreeSnapshot pkgBefore = SnapshotTree(pkg);
        FillingDisk disk;
        disk.nBudget = nBudget;
        uint16_t wCode = 0;
        {
            ScopedPlatform scoped(disk);
            wCode = InstallWithin(pkg.string());
        }
        if (wCode == LZQ_OK) {
            // A success must not hide a refused write: the round that goes through is expected to
            // have had room for everything it wrote.
            EXPECT_FALSE(disk.bFull);
            break;
        }
        ++nFailures;
        ASSERT_TRUE(disk.bFull) << "failed without a full disk: " << m_lib.ErrorLog();
        EXPECT_EQ(wCode, LZQ_ERR_FAILURE) << "budget " << nBudget;
        // A full disk, as a file error or as the table engine's failed append.
        const std::string strLog = m_lib.ErrorLog();
        // The type depends on which layer met the full disk: direct file writes log the file
        // error, while the table engine reports its own append failure.
        EXPECT_TRUE(strLog.find(LoggedType(err::FileError(platform::FileException::diskFull))) !=
                        std::string::npos ||
                    strLog.find(LoggedType(err::kEngineAppend)) != std::string::npos)
            << "budget " << nBudget << "\n"
            << strLog;
        const TreeSnapshot libAfter = LibraryBytes(m_lib.Library());
        // Fatal on purpose, since later rounds would otherwise start from a library that is
        // already damaged and report misleading differences.
        ASSERT_TRUE(libAfter == libBefore)
            << "budget " << nBudget << ":" << TreeDifferences(libBefore, libAfter);
        const TreeSnapshot pkgAfter = SnapshotTree(pkg);
        ASSERT_TRUE(pkgAfter == pkgBefore)
            << "budget " << nBudget << ":" << TreeDifferences(pkgBefore, pkgAfter);
    }
    // Guards against a sweep that proves little: more than 10 failures means that at least the
    // budgets 0, 97 and so on up to 970 were refused and undone.
    EXPECT_GT(nFailures, 10);
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    // Pump appears once despite the many failed attempts before it. The kValve installation at the
    // start adds no name to the expected list.
    EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Motor", "Pump"}));
}

// A table damaged so that only its opening finds it: the catalog record already added goes
// again, and the package gets its description file back.
TEST_F(HostileTest, ADamagedTableIsFoundLateAndUndone) {
    ASSERT_EQ(Install(kValve), LZQ_OK) << m_lib.ErrorLog();
    std::vector<std::uint8_t> table = ReadBytes(m_lib.Library() / "BIBLIZQ.DBF");
    // Bytes 8 and 9 are changed next, so a table too short to have them must stop the test here.
    ASSERT_GT(table.size(), 12u);
    // A DBF header keeps its length in bytes 8 and 9, low byte first, so these two values give
    // 0x7FFF, or 32767.
    table[8] = 0xFF; // the header length now runs past the file
    table[9] = 0x7F;
    WriteBytes(m_lib.Library() / "BIBLIZQ.DBF", table);
    const fs::path pkg = Package(kPump);
    // Taken after the damage, so the expected result is the damaged table left exactly as it is,
    // neither repaired nor rewritten.
    const TreeSnapshot libBefore = LibraryBytes(m_lib.Library());
    const TreeSnapshot pkgBefore = SnapshotTree(pkg);
    EXPECT_EQ(InstallWithin(pkg.string()), LZQ_ERR_FAILURE);
    EXPECT_NE(m_lib.ErrorLog().find(LoggedType(err::kEngineOpenTable)), std::string::npos)
        << m_lib.ErrorLog();
    const TreeSnapshot libAfter = LibraryBytes(m_lib.Library());
    EXPECT_TRUE(libAfter == libBefore) << TreeDifferences(libBefore, libAfter);
    const TreeSnapshot pkgAfter = SnapshotTree(pkg);
    EXPECT_TRUE(pkgAfter == pkgBefore) << TreeDifferences(pkgBefore, pkgAfter);
}

// The fault-injecting platform's failures in each file the installation writes: each is undone.
TEST_F(HostileTest, AFailingWriteInEachFileIsUndone) {
    ASSERT_EQ(Install(kValve), LZQ_OK) << m_lib.ErrorLog();
    // Each row names a file by the end of its path, the cause its failing write reports, and the
    // text the log must then hold. The last row keeps only the first ten characters of the type,
    // so that related append errors match as well.
    const struct {
        const char* pszSuffix;
        int nCause;
        std::string strType; // in the error log
    } kFaults[] = {
        {"CMTGALZQ.FML", platform::FileException::diskFull,
         LoggedType(err::FileError(platform::FileException::diskFull))},
        {"A.BIN", platform::FileException::diskFull,
         LoggedType(err::FileError(platform::FileException::diskFull))},
        {"B.BIN", platform::FileException::hardIO,
         LoggedType(err::FileError(platform::FileException::hardIO))},
        {"FAMILLZQ.CAT", platform::FileException::diskFull,
         LoggedType(err::FileError(platform::FileException::diskFull))},
        // Any of the table engine's append failures.
        {"BIBLIZQ.NAM", platform::FileException::diskFull,
         LoggedType(err::kEngineBeginAppend).substr(0, 10)},
    };
    int n = 0;
    for (const auto& fault : kFaults) {
        const fs::path pkg = Package(BigPump(), "fault" + std::to_string(n++));
        const TreeSnapshot libBefore = LibraryBytes(m_lib.Library());
        const TreeSnapshot pkgBefore = SnapshotTree(pkg);
        // A new platform for each row, so that no budget or fault is carried over from the row
        // before.
        FileFaultPlatform faults;
        faults.strSuffix = fault.pszSuffix;
        faults.nWriteCause = fault.nCause;
        faults.nWriteBudget = 10;
        uint16_t wCode = 0;
        {
            ScopedPlatform scoped(faults);
            wCode = InstallWithin(pkg.string());
        }
        EXPECT_EQ(wCode, LZQ_ERR_FAILURE) << fault.pszSuffix;
        EXPECT_NE(m_lib.ErrorLog().find(fault.strType), std::string::npos)
            << fault.pszSuffix << "\n"
            << m_lib.ErrorLog();
        const TreeSnapshot libAfter = LibraryBytes(m_lib.Library());
        EXPECT_TRUE(libAfter == libBefore)
            << fault.pszSuffix << ":" << TreeDifferences(libBefore, libAfter);
        const TreeSnapshot pkgAfter = SnapshotTree(pkg);
        EXPECT_TRUE(pkgAfter == pkgBefore)
            << fault.pszSuffix << ":" << TreeDifferences(pkgBefore, pkgAfter);
    }
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    // No Pump here: every attempt to install it failed, and closing the session must not bring
    // back anything of them.
    EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "Motor"}));
}

// A real small filesystem under the library: a package too large for it is refused before any
// change, with the library byte for byte as it was; one that fits goes in.
TEST(RealSmallDisk, TooLargeAPackageIsRefusedAndOneThatFitsGoesIn) {
#ifdef _WIN32
    GTEST_SKIP() << "mounting a small filesystem needs a POSIX system run by root";
#else
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small filesystem needs root";
    }
    TempLibrary lib(false);
    const fs::path mount = lib.Root() / "small";
    fs::create_directories(mount);
    // The size option caps the filesystem at 256 * 1024 = 262144 bytes, so the free space comes
    // from the kernel and not from a test platform.
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "this system refuses a tmpfs mount: " << std::strerror(errno);
    }
    // Declared after the temporary library, so it is destroyed first and the mount is gone before
    // the directory around it is cleaned up. MNT_DETACH lets the unmount succeed even if an early
    // exit from the test leaves files open there.
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount};
    fs::create_directories(mount / "lib");
    // The configuration has to name the mounted directory before LZQInitInstallZQ runs, so that
    // the session works on the small filesystem.
    lib.WriteIni("[LIBRARIES]\nZQLibPath=" + (mount / "lib").string() + "\n");
    LZQ_HANDLE h = nullptr;
    ASSERT_EQ(LZQInitInstallZQ(&h), LZQ_OK) << lib.ErrorLog();
    ASSERT_EQ(LZQOpenBiblioModifSession(h, 1), LZQ_OK);
    ASSERT_EQ(LZQInstallFamilyInBiblio(h, BuildPackage(lib.Root() / "p1", kMotor).c_str()), LZQ_OK)
        << lib.ErrorLog();

    PackageSpec huge = kPump;
    // 400 * 1024 = 409600 bytes exceed the whole filesystem, so the package cannot fit however
    // little the library already uses. It is built outside the mount, where there is room for it.
    huge.files = {{"HUGE.BIN", std::string(400 * 1024, 'h')}};
    const std::string strHuge = BuildPackage(lib.Root() / "huge", huge);
    const TreeSnapshot libBefore = LibraryBytes(mount / "lib");
    const TreeSnapshot pkgBefore = SnapshotTree(strHuge);
    EXPECT_EQ(LZQInstallFamilyInBiblio(h, strHuge.c_str()), LZQ_ERR_FAILURE);
    EXPECT_NE(lib.ErrorLog().find(LoggedType(err::kNotEnoughSpace)), std::string::npos)
        << lib.ErrorLog();
    EXPECT_TRUE(LibraryBytes(mount / "lib") == libBefore);
    EXPECT_TRUE(SnapshotTree(strHuge) == pkgBefore);

    PackageSpec fits = kPump;
    // Installed in the same session as the refused package and under the same family, which shows
    // that the refusal left nothing in the way. Its 20480 bytes have to cross from one filesystem
    // to another, where a rename cannot carry them.
    fits.files = {{"FITS.BIN", std::string(20 * 1024, 'f')}};
    EXPECT_EQ(LZQInstallFamilyInBiblio(h, BuildPackage(lib.Root() / "fits", fits).c_str()), LZQ_OK)
        << lib.ErrorLog();
    EXPECT_EQ(LZQCloseBiblioModifSession(h), LZQ_OK) << lib.ErrorLog();
    EXPECT_EQ(LZQCloseInstallZQ(h), LZQ_OK);
    // Read after both the session and the handle are closed, so the size is that of the file as
    // finally left: 20480 bytes, with nothing cut off.
    EXPECT_EQ(ReadText(mount / "lib" / "FAM_0200" / "FITS.BIN").size(), 20u * 1024);
#endif
}

} // namespace

} // namespace zq
