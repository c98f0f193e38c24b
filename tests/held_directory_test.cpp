// Directories held open and the calls relative to them: they reach the directory that was
// opened, whatever its path names later, take one name and never follow a link; a move between
// two of them removes no original before its copy is listed on the disk; and an installation
// whose package holds an entry that cannot be examined, or cannot be listed, is refused before
// any change.
#include "support/library_fixture.h"
#include "support/raised.h"
#include "support/recording_platform.h"
#include "support/scoped_platform.h"
#include "support/test_platform.h"
#include "support/tree_snapshot.h"

#include "errors/codes.h"
#include "library/file_services.h"
#include "platform/file.h"
#include "platform/file_exception.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zq {

namespace {

using platform::FileException;

std::unique_ptr<platform::PlatformDirectory> Hold(const fs::path& path) {
    std::unique_ptr<platform::PlatformDirectory> pDirectory;
    const platform::Result result =
        platform::ActivePlatform().OpenDirectory(path.string(), pDirectory);
    EXPECT_TRUE(result.Ok()) << path << " cause " << result.Cause();
    return pDirectory;
}

std::vector<std::string> NamesIn(platform::PlatformDirectory& directory) {
    std::vector<platform::FindEntry> entries;
    EXPECT_TRUE(platform::ActivePlatform().FindFilesAt(directory, entries).Ok());
    std::vector<std::string> names;
    for (const platform::FindEntry& entry : entries) {
        names.push_back(entry.strName);
    }
    return names;
}

class HeldDirectory : public ::testing::Test {
protected:
    TempLibrary m_lib{false};
    fs::path m_dir = m_lib.Root() / "held";
    fs::path m_other = m_lib.Root() / "other";

    void SetUp() override {
        fs::create_directories(m_dir);
        fs::create_directories(m_other);
        WriteText(m_dir / "A.BIN", "held a");
        WriteText(m_other / "A.BIN", "other a");
    }
};

struct OpenCase {
    const char* pszName;
    // Makes the entry at path; false: this system cannot.
    std::function<bool(const fs::path& path, const fs::path& target)> make;
    bool bOpens;
};

const OpenCase kOpenCases[] = {
    {"PlainDirectory",
     [](const fs::path& path, const fs::path&) { return fs::create_directory(path); }, true},
    {"LinkToADirectory",
     [](const fs::path& path, const fs::path& target) {
         std::error_code ec;
         fs::create_directory_symlink(target, path, ec);
         return !ec;
     },
     false},
    {"File",
     [](const fs::path& path, const fs::path&) {
         WriteText(path, "a file");
         return true;
     },
     false},
    {"Missing", [](const fs::path&, const fs::path&) { return true; }, false},
};

TEST_F(HeldDirectory, OpensAPlainDirectoryOnly) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.pszName);
        const fs::path path = m_lib.Root() / c.pszName;
        if (!c.make(path, m_other)) {
            continue; // no links here
        }
        std::unique_ptr<platform::PlatformDirectory> pDirectory;
        const platform::Result result =
            platform::ActivePlatform().OpenDirectory(path.string(), pDirectory);
        EXPECT_EQ(result.Ok(), c.bOpens);
        EXPECT_EQ(pDirectory != nullptr, c.bOpens);
    }
}

TEST_F(HeldDirectory, EveryRelativeCallTakesOneNameOnly) {
    const auto pDirectory = Hold(m_dir);
    ASSERT_NE(pDirectory, nullptr);
    platform::Platform& os = platform::ActivePlatform();
    const std::string strEscape = std::string("..") + platform::kPathSeparator + "other";
    for (const std::string& strName :
         {std::string(), std::string("."), std::string(".."), strEscape + "/A.BIN",
          strEscape + platform::kPathSeparator + "A.BIN"}) {
        SCOPED_TRACE("name '" + strName + "'");
        std::unique_ptr<platform::PlatformFile> pFile;
        EXPECT_TRUE(os.OpenFileAt(*pDirectory, strName, platform::kModeRead, pFile).Failed());
        EXPECT_TRUE(
            os.OpenFileAt(*pDirectory, strName, platform::kModeCreate | platform::kModeWrite, pFile)
                .Failed());
        std::uint32_t dw = 0;
        EXPECT_TRUE(os.GetFileAttributesAt(*pDirectory, strName, dw).Failed());
        EXPECT_TRUE(os.SetFileAttributesAt(*pDirectory, strName, platform::kAttrReadOnly).Failed());
        EXPECT_TRUE(os.RemoveFileAt(*pDirectory, strName).Failed());
        EXPECT_TRUE(os.MakeDirectoryAt(*pDirectory, strName).Failed());
        EXPECT_TRUE(os.RemoveDirectoryAt(*pDirectory, strName).Failed());
        EXPECT_TRUE(os.RenameAt(*pDirectory, "A.BIN", *pDirectory, strName,
                                platform::RenameMode::kKeepTarget)
                        .Failed());
    }
    EXPECT_EQ(ReadText(m_other / "A.BIN"), "other a");
    EXPECT_EQ(ReadText(m_dir / "A.BIN"), "held a");
}

TEST_F(HeldDirectory, AnEmptyDirectoryListsNothingAndIsNoFailure) {
    fs::create_directories(m_lib.Root() / "empty");
    const auto pDirectory = Hold(m_lib.Root() / "empty");
    ASSERT_NE(pDirectory, nullptr);
    EXPECT_TRUE(NamesIn(*pDirectory).empty());
}

TEST_F(HeldDirectory, ListsEveryEntryButDotsSortedWithTheirAttributes) {
    fs::create_directories(m_dir / "SUB");
    WriteText(m_dir / "b.txt", "b");
    const auto pDirectory = Hold(m_dir);
    ASSERT_NE(pDirectory, nullptr);
    std::vector<platform::FindEntry> entries;
    ASSERT_TRUE(platform::ActivePlatform().FindFilesAt(*pDirectory, entries).Ok());
    std::vector<platform::FindEntry> byPattern;
    ASSERT_TRUE(platform::ActivePlatform().FindFiles((m_dir / "*").string(), byPattern).Ok());
    std::vector<std::string> expected;
    for (const platform::FindEntry& entry : byPattern) {
        if (entry.strName != "." && entry.strName != "..") {
            expected.push_back(entry.strName);
        }
    }
    ASSERT_EQ(NamesIn(*pDirectory), expected);
    for (const platform::FindEntry& entry : entries) {
        if (entry.strName == "SUB") {
            EXPECT_NE(entry.dwAttributes & platform::kAttrDirectory, 0u);
        } else {
            EXPECT_EQ(entry.dwAttributes & platform::kAttrDirectory, 0u) << entry.strName;
        }
        if (entry.strName == "A.BIN") {
            EXPECT_EQ(entry.qwSize, 6u);
        }
    }
}

#ifndef _WIN32

// The case the held directory exists for: its path swapped for a link to another directory.
TEST_F(HeldDirectory, CallsReachTheDirectoryHeldAfterItsPathWasSwappedForALink) {
    WriteText(m_dir / "GONE.BIN", "to remove");
    WriteText(m_dir / "MOVE.BIN", "to move");
    WriteText(m_other / "GONE.BIN", "other gone");
    WriteText(m_other / "MOVE.BIN", "other move");
    fs::create_directories(m_lib.Root() / "target");
    const auto pHeld = Hold(m_dir);
    const auto pTarget = Hold(m_lib.Root() / "target");
    ASSERT_TRUE(pHeld != nullptr && pTarget != nullptr);
    const fs::path moved = m_lib.Root() / "held.real";
    fs::rename(m_dir, moved);
    fs::create_directory_symlink(m_other, m_dir);
    const TreeSnapshot otherBefore = SnapshotTree(m_other);

    platform::Platform& os = platform::ActivePlatform();
    std::string strHeld;
    ASSERT_TRUE(os.DirectoryPath(*pHeld, strHeld).Ok());
    std::string strMoved;
    ASSERT_TRUE(os.CanonicalPath(moved.string(), strMoved).Ok());
    EXPECT_EQ(strHeld, strMoved);
    EXPECT_EQ(NamesIn(*pHeld), (std::vector<std::string>{"A.BIN", "GONE.BIN", "MOVE.BIN"}));
    platform::File file;
    ASSERT_TRUE(file.OpenAt(*pHeld, "A.BIN", platform::kModeRead | platform::kShareDenyWrite));
    char sz[6] = {};
    EXPECT_EQ(file.Read(sz, sizeof sz), 6u);
    EXPECT_EQ(std::string(sz, 6), "held a");
    file.Close();
    ASSERT_TRUE(
        file.OpenAt(*pHeld, "NEW.BIN",
                    platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive));
    file.Write("new", 3);
    file.Close();
    EXPECT_TRUE(os.RemoveFileAt(*pHeld, "GONE.BIN").Ok());
    EXPECT_TRUE(os.SetFileAttributesAt(*pHeld, "A.BIN", platform::kAttrReadOnly).Ok());
    EXPECT_TRUE(os.MakeDirectoryAt(*pHeld, "SUB").Ok());
    EXPECT_TRUE(os.RemoveDirectoryAt(*pHeld, "SUB").Ok());
    EXPECT_TRUE(
        os.RenameAt(*pHeld, "MOVE.BIN", *pTarget, "MOVE.BIN", platform::RenameMode::kKeepTarget)
            .Ok());
    EXPECT_TRUE(os.FlushDirectoryAt(*pHeld).Ok());

    EXPECT_TRUE(SnapshotTree(m_other) == otherBefore)
        << TreeDifferences(otherBefore, SnapshotTree(m_other));
    EXPECT_EQ(ReadText(moved / "NEW.BIN"), "new");
    EXPECT_FALSE(fs::exists(moved / "GONE.BIN"));
    EXPECT_EQ(ReadText(m_lib.Root() / "target" / "MOVE.BIN"), "to move");
    struct stat st {};
    ASSERT_EQ(::stat((moved / "A.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0200, 0u);
}

// A link in the directory is never a way out of it, for a read either; a FIFO does not block.
TEST_F(HeldDirectory, OpenFileAtNeverFollowsALinkNorBlocks) {
    WriteText(m_other / "SECRET.TXT", "another user's secret");
    fs::create_symlink(m_other / "SECRET.TXT", m_dir / "LINK.BIN");
    ASSERT_TRUE(MakeFifo(m_dir / "FIFO.BIN"));
    const auto pHeld = Hold(m_dir);
    ASSERT_NE(pHeld, nullptr);
    for (const char* pszName : {"LINK.BIN", "FIFO.BIN"}) {
        SCOPED_TRACE(pszName);
        std::unique_ptr<platform::PlatformFile> pFile;
        bool bFailed = false;
        ASSERT_TRUE(ReturnsWithin(10, [&] {
            bFailed = platform::ActivePlatform()
                          .OpenFileAt(*pHeld, pszName, platform::kModeRead, pFile)
                          .Failed();
        }));
        EXPECT_TRUE(bFailed);
    }
    // Written afresh: the link goes as an entry, and the file it stood for stays as it was.
    platform::File file;
    ASSERT_TRUE(
        file.OpenAt(*pHeld, "LINK.BIN",
                    platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive));
    file.Write("mine", 4);
    file.Close();
    EXPECT_EQ(ReadText(m_other / "SECRET.TXT"), "another user's secret");
    EXPECT_FALSE(fs::is_symlink(m_dir / "LINK.BIN"));
}

#endif

// A move between held directories: each copy is flushed, then the destination's entries, and
// only then does an original go; a file with another name elsewhere is copied and stays.
TEST_F(HeldDirectory, AMoveRemovesNoOriginalBeforeItsCopyIsListedOnTheDisk) {
    fs::create_directories(m_lib.Root() / "dest");
    WriteText(m_dir / "B.BIN", "held b");
    WriteText(m_dir / "C.BIN", "held c");
    bool bLinked = false;
#ifndef _WIN32
    std::error_code ec;
    fs::create_hard_link(m_dir / "C.BIN", m_other / "C-LINK.BIN", ec);
    bLinked = !ec;
#endif
    RecordingPlatform recording;
    ScopedPlatform scoped(recording);
    const auto pSource = Hold(m_dir);
    const auto pDestination = Hold(m_lib.Root() / "dest");
    ASSERT_TRUE(pSource != nullptr && pDestination != nullptr);
    std::vector<std::string> copied;
    CopyDirectoryFiles(*pSource, *pDestination, Transfer::kMove, Durability::kFlushed, &copied);

    const std::string strSep(1, platform::kPathSeparator);
    const int nDirFlush = recording.IndexOf("flushdir " + pDestination->Path());
    ASSERT_GE(nDirFlush, 0);
    EXPECT_EQ(copied, (std::vector<std::string>{"A.BIN", "B.BIN", "C.BIN"}));
    for (const std::string& strName : copied) {
        SCOPED_TRACE(strName);
        const int nFlush = recording.IndexOf("flush " + pDestination->Path() + strSep + strName);
        const int nRemove = recording.IndexOf("remove " + pSource->Path() + strSep + strName);
        EXPECT_GE(nFlush, 0);
        EXPECT_LT(nFlush, nDirFlush);
        if (bLinked && strName == "C.BIN") {
            EXPECT_EQ(nRemove, -1);
            EXPECT_EQ(ReadText(m_dir / strName), "held c");
        } else {
            EXPECT_GT(nRemove, nDirFlush);
            EXPECT_FALSE(fs::exists(m_dir / strName));
        }
        EXPECT_EQ(ReadText(m_lib.Root() / "dest" / strName),
                  strName == "A.BIN" ? "held a" : (strName == "B.BIN" ? "held b" : "held c"));
    }
}

// A platform whose listing of the package cannot examine one entry, or fails whole.
class UnexaminedEntryPlatform : public TestPlatform {
public:
    std::string strEntry;       // listed with no attributes
    bool bListingFails = false; // the package's listing fails

    platform::Result FindFilesAt(platform::PlatformDirectory& directory,
                                 std::vector<platform::FindEntry>& entries) override {
        // Named by its canonical path, which Windows gives in capitals.
        std::string strPath = directory.Path();
        for (char& ch : strPath) {
            ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
        const bool bPackage = strPath.find("PKGS") != std::string::npos;
        if (bPackage && bListingFails) {
            entries.clear();
            return platform::Result::Failure(FileException::hardIO);
        }
        const platform::Result result = m_inner.FindFilesAt(directory, entries);
        for (platform::FindEntry& entry : entries) {
            if (bPackage && entry.strName == strEntry) {
                entry = platform::FindEntry();
                entry.strName = strEntry;
                entry.dwAttributes = platform::kAttrInvalid;
            }
        }
        return result;
    }
};

class UnexaminedEntries : public LibrarySession {
protected:
    void SetUp() override {
        Open();
        Populate({kMotor});
    }
};

TEST_F(UnexaminedEntries, RefuseThePackageBeforeAnyChange) {
    struct Case {
        const char* pszName;
        const char* pszEntry;
        bool bListingFails;
        int nType;
    };
    const Case kCases[] = {
        {"AnEntryThatCannotBeExamined", "P.BIN", false, err::kEntryNotExamined},
        {"AListingThatFails", "", true, err::FileError(FileException::hardIO)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string strPackage = Package(kPump, std::string("pump-") + c.pszName);
        const TreeSnapshot pkgBefore = SnapshotTree(strPackage);
        TreeSnapshot libBefore = SnapshotTree(m_lib.Library());
        UnexaminedEntryPlatform unexamined;
        unexamined.strEntry = c.pszEntry;
        unexamined.bListingFails = c.bListingFails;
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_INSTALL), LZQ_OK);
        {
            ScopedPlatform scoped(unexamined);
            EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strPackage.c_str()), LZQ_ERR_FAILURE);
        }
        EXPECT_NE(m_lib.ErrorLog().find(LoggedType(c.nType)), std::string::npos)
            << m_lib.ErrorLog();
        EXPECT_NE(m_lib.ErrorLog().find(LoggedFunction(fn::kCheckPackageEntries)),
                  std::string::npos)
            << m_lib.ErrorLog();
        EXPECT_TRUE(SnapshotTree(strPackage) == pkgBefore);
        EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
        const TreeSnapshot libAfter = SnapshotTree(m_lib.Library());
        EXPECT_TRUE(libAfter == libBefore) << TreeDifferences(libBefore, libAfter);
    }
    // Listed whole again, the package installs.
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_INSTALL), LZQ_OK);
    EXPECT_EQ(Install(kPump), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
}

#ifndef _WIN32

// A name that takes the package's whole path past the system's limit: reached relative to the
// held directory, it is installed with the rest, never left behind unseen.
TEST_F(UnexaminedEntries, ANameBeyondThePathLimitIsMovedWithTheRest) {
    fs::path deep = m_lib.Root() / "pkgs";
    const std::string strLong(200, 'L');
    while (deep.string().size() < PATH_MAX - strLong.size()) {
        deep /= std::string(100, 'd');
    }
    fs::create_directories(deep);
    const std::string strPackage = BuildPackage(deep / "pump", kPump);
    ASSERT_GT(strPackage.size() + 1 + strLong.size(), static_cast<std::size_t>(PATH_MAX));
    const int fd = ::open(strPackage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const int fdFile = ::openat(fd, strLong.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fdFile, 0);
    ASSERT_EQ(::write(fdFile, "long", 4), 4);
    ::close(fdFile);

    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_INSTALL), LZQ_OK);
    EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strPackage.c_str()), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
    EXPECT_EQ(ReadText(m_lib.Library() / "FAM_0200" / strLong), "long");
    EXPECT_NE(::faccessat(fd, strLong.c_str(), F_OK, AT_SYMLINK_NOFOLLOW), 0);
    ::close(fd);
}

#endif

} // namespace

} // namespace zq
