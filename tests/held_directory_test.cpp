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
#include <optional>

#ifndef _WIN32
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zq {

namespace {

using platform::FileException;

// A failed open is recorded without stopping the test, since a function that returns a value
// cannot use ASSERT. The caller then gets whatever the call left in the pointer, so each test
// asserts that it is not null before dereferencing it.
std::unique_ptr<platform::PlatformDirectory> Hold(const fs::path& path) {
    std::unique_ptr<platform::PlatformDirectory> pDirectory;
    const platform::Result result =
        platform::ActivePlatform().OpenDirectory(path.string(), pDirectory);
    EXPECT_TRUE(result.Ok()) << path << " cause " << result.Cause();
    return pDirectory;
}

// Keeps the order of the listing, so a comparison with a vector checks the order as well as the
// names. A listing that fails is recorded against the running test, which goes on with the entries
// the call left.
std::vector<std::string> NamesIn(platform::PlatformDirectory& directory) {
    std::vector<platform::FindEntry> entries;
    EXPECT_TRUE(platform::ActivePlatform().FindFilesAt(directory, entries).Ok());
    std::vector<std::string> names;
    for (const platform::FindEntry& entry : entries) {
        names.push_back(entry.strName);
    }
    return names;
}

// Two sibling directories hold a file of the same name with different contents: "held a" is 6
// bytes and "other a" is 7. A call that ends up in the wrong directory therefore still finds an
// A.BIN, and the text or the size gives it away.
class HeldDirectory : public ::testing::Test {
protected:
    // Must stay declared before the two paths: members are initialised in order of declaration,
    // and both paths are built from m_lib.Root().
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

// One kind of entry at the path to be opened. make gets that path and a directory a link may point
// to; bOpens says whether OpenDirectory must accept the result.
struct OpenCase {
    const char* pszName;
    // Makes the entry at path; false: this system cannot.
    std::function<bool(const fs::path& path, const fs::path& target)> make;
    bool bOpens;
};

// "Missing" makes nothing and still returns true, because false means that the case is to be
// skipped, while here the open of an absent path is the very thing to try.
const OpenCase kOpenCases[] = {
    {"PlainDirectory",
     [](const fs::path& path, const fs::path&) { return fs::create_directory(path); }, true},
    {"LinkToADirectory",
     [](const fs::path& path, const fs::path& target) {
         // The overload with an error code reports a refusal instead of throwing, so a system or
         // account that may not create links skips this case and goes on with the rest.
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
        // The case's name doubles as the entry's name, so the entries of the different cases do
        // not collide in the one temporary root.
        const fs::path path = m_lib.Root() / c.pszName;
        if (!c.make(path, m_other)) {
            continue; // no links here
        }
        std::unique_ptr<platform::PlatformDirectory> pDirectory;
        const platform::Result result =
            platform::ActivePlatform().OpenDirectory(path.string(), pDirectory);
        // Result and pointer must agree: a refused path gives a failure and no directory object,
        // so neither can be mistaken for the other.
        EXPECT_EQ(result.Ok(), c.bOpens);
        EXPECT_EQ(pDirectory != nullptr, c.bOpens);
    }
}

TEST_F(HeldDirectory, EveryRelativeCallTakesOneNameOnly) {
    const auto pDirectory = Hold(m_dir);
    ASSERT_NE(pDirectory, nullptr);
    platform::Platform& os = platform::ActivePlatform();
    // Climbs out of the held directory into its sibling, where A.BIN exists. A call that resolved
    // this name would thus find a real file, and its failure cannot be put down to a missing one.
    const std::string strEscape = std::string("..") + platform::kPathSeparator + "other";
    // The last two names differ where the platform's separator is not a slash: one ends in
    // "/A.BIN", the other uses the platform's own separator, and both have to be refused.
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
        // The source name is good and its file exists, so a failure here comes from the target
        // name. kKeepTarget is the mode that must not replace a file already there.
        EXPECT_TRUE(os.RenameAt(*pDirectory, "A.BIN", *pDirectory, strName,
                                platform::RenameMode::kKeepTarget)
                        .Failed());
    }
    // A failure reported after the damage is done would pass the checks above. The create call,
    // for one, would have emptied the sibling's A.BIN had the escaping name been resolved, so the
    // contents of both files are compared too.
    EXPECT_EQ(ReadText(m_other / "A.BIN"), "other a");
    EXPECT_EQ(ReadText(m_dir / "A.BIN"), "held a");
}

// NamesIn itself expects the listing to succeed, so this covers both halves: success, and no
// names, with no "." or ".." among them.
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
    // The search by path serves as the reference for both names and order. Its dot entries are
    // dropped below, since a "*" pattern may list them while the listing of a held directory must
    // not.
    ASSERT_TRUE(platform::ActivePlatform().FindFiles((m_dir / "*").string(), byPattern).Ok());
    std::vector<std::string> expected;
    for (const platform::FindEntry& entry : byPattern) {
        if (entry.strName != "." && entry.strName != "..") {
            expected.push_back(entry.strName);
        }
    }
    ASSERT_EQ(NamesIn(*pDirectory), expected);
    // Checks the entries from the first listing; NamesIn made a second one of its own. SUB is the
    // one directory among them, so the directory bit must be set there and clear on the files.
    for (const platform::FindEntry& entry : entries) {
        if (entry.strName == "SUB") {
            EXPECT_NE(entry.dwAttributes & platform::kAttrDirectory, 0u);
        } else {
            EXPECT_EQ(entry.dwAttributes & platform::kAttrDirectory, 0u) << entry.strName;
        }
        if (entry.strName == "A.BIN") {
            // The six bytes of "held a", written in SetUp.
            EXPECT_EQ(entry.qwSize, 6u);
        }
    }
}

// The names alone that a pattern matches: the names that a pattern search by path finds, in
// its order, and nothing matching is no failure.
TEST_F(HeldDirectory, ListsTheNamesAPatternMatchesAsASearchByPathFindsThem) {
    // The names mix upper and lower case, directories and files, and include a bare "ZZF", which
    // "ZZF_*" must not match because its underscore is missing.
    fs::create_directories(m_dir / "ZZF_0105.ZZZ");
    fs::create_directories(m_dir / "zzf_0106.DEL");
    WriteText(m_dir / "ZZF_0107.NEW", "a file");
    WriteText(m_dir / "b.txt", "b");
    WriteText(m_dir / "B.BIN", "B");
    WriteText(m_dir / "ZZF", "no underscore");
    const auto pDirectory = Hold(m_dir);
    ASSERT_NE(pDirectory, nullptr);
    for (const char* pszPattern : {"*", "*.*", "ZZF_*", "*.BIN", "b.*", "?.*", "ZZF_????.ZZZ"}) {
        SCOPED_TRACE(pszPattern);
        // Starts with a stale name so that a call which appends to the vector, rather than
        // replacing its contents, fails the comparison.
        std::vector<std::string> names{"left from before"};
        ASSERT_TRUE(platform::ActivePlatform().FindNamesAt(*pDirectory, pszPattern, names).Ok());
        std::vector<platform::FindEntry> byPath;
        ASSERT_TRUE(
            platform::ActivePlatform().FindFiles((m_dir / pszPattern).string(), byPath).Ok());
        std::vector<std::string> expected;
        for (const platform::FindEntry& entry : byPath) {
            if (entry.strName != "." && entry.strName != "..") {
                expected.push_back(entry.strName);
            }
        }
        EXPECT_EQ(names, expected);
    }
    // The loop compares two searches with each other, and both could be wrong in the same way;
    // this list is fixed. It shows that matching ignores case and so does the order: zzf_0106.DEL
    // stands between 0105 and 0107, where a plain byte order would put it after both.
    std::vector<std::string> names;
    ASSERT_TRUE(platform::ActivePlatform().FindNamesAt(*pDirectory, "ZZF_*", names).Ok());
    EXPECT_EQ(names, (std::vector<std::string>{"ZZF_0105.ZZZ", "zzf_0106.DEL", "ZZF_0107.NEW"}));
    // With nothing to match, the call must succeed and still clear the stale name.
    names = {"left from before"};
    EXPECT_TRUE(platform::ActivePlatform().FindNamesAt(*pDirectory, "*.NONE", names).Ok());
    EXPECT_TRUE(names.empty());
}

// One entry below the held directory, looked up by its names in one call: the entry a search by
// its whole path finds; a name that could climb out, or a pattern, is refused.
TEST_F(HeldDirectory, FindsOneEntryBelowItAsASearchByPathFindsIt) {
    // FAM_0105 holds a file and FAM_0106 a directory, so the last name of a relative path is tried
    // as either. FAM_0107, asked for below, is not created: a missing parent must give the same
    // answer as a missing last name.
    fs::create_directories(m_dir / "FAM_0105");
    WriteText(m_dir / "FAM_0105" / "CMTGALZQ.FML", "a comment");
    fs::create_directories(m_dir / "FAM_0106" / "SUB");
    const auto pDirectory = Hold(m_dir);
    ASSERT_NE(pDirectory, nullptr);
    platform::Platform& os = platform::ActivePlatform();
    const std::string sep(1, platform::kPathSeparator);
    // A relative path and the name expected in the entry found, which is the last component as it
    // stands on the disk and not the whole relative path.
    struct Case {
        std::string strRelative;
        const char* pszName; // the entry's name; null: not found
    };
    const Case kFound[] = {
        {"A.BIN", "A.BIN"},
        {"FAM_0105" + sep + "CMTGALZQ.FML", "CMTGALZQ.FML"},
        {"FAM_0106" + sep + "SUB", "SUB"},
        {"FAM_0105", "FAM_0105"},
        {"FAM_0105" + sep + "NONE.FML", nullptr},
        {"FAM_0107" + sep + "CMTGALZQ.FML", nullptr},
    };
    for (const Case& c : kFound) {
        SCOPED_TRACE(c.strRelative);
        platform::FindEntry entry;
        // Stale on purpose: when nothing is found, the entry must come back cleared and not hold
        // the name from an earlier search.
        entry.strName = "left from before";
        const platform::Result result = os.FindEntryAt(*pDirectory, c.strRelative, entry);
        std::vector<platform::FindEntry> byPath;
        // A pattern without wildcards should match one entry at most, so the search by path counts
        // as a find when it succeeds with exactly one.
        const bool bByPath =
            os.FindFiles((m_dir / fs::path(c.strRelative)).string(), byPath).Ok() &&
            byPath.size() == 1;
        // The two searches must also agree that there is nothing: not found here, and no single
        // match by path.
        if (c.pszName == nullptr) {
            EXPECT_EQ(result.Cause(), FileException::fileNotFound);
            EXPECT_TRUE(entry.strName.empty());
            EXPECT_FALSE(bByPath);
            continue;
        }
        ASSERT_TRUE(result.Ok()) << result.Cause();
        ASSERT_TRUE(bByPath);
        EXPECT_EQ(entry.strName, c.pszName);
        EXPECT_EQ(entry.strName, byPath[0].strName);
        EXPECT_EQ(entry.dwAttributes, byPath[0].dwAttributes);
        EXPECT_EQ(entry.qwSize, byPath[0].qwSize);
        EXPECT_EQ(entry.nLastWriteTime, byPath[0].nLastWriteTime);
    }
    // Fixed values beside the comparison above: "a comment" is 9 bytes, and the entry is a file.
    platform::FindEntry comment;
    ASSERT_TRUE(os.FindEntryAt(*pDirectory, "FAM_0105" + sep + "CMTGALZQ.FML", comment).Ok());
    EXPECT_EQ(comment.qwSize, 9u);
    EXPECT_EQ(comment.dwAttributes & platform::kAttrDirectory, 0u);
#ifndef _WIN32
    // A link as the last name is the link's own entry, as a search by path lists it.
    fs::create_symlink(m_other / "A.BIN", m_dir / "FAM_0105" / "LINK.FML");
    platform::FindEntry link;
    ASSERT_TRUE(os.FindEntryAt(*pDirectory, "FAM_0105/LINK.FML", link).Ok());
    EXPECT_NE(link.dwAttributes & platform::kAttrReparsePoint, 0u);
    // The link's target holds the 7 bytes of "other a"; a size of 7 here would mean that the link
    // had been followed.
    EXPECT_EQ(link.qwSize, 0u);
#endif

    // Leads to a file that exists, so the answer has to be badPath, the refusal of the name
    // itself, and not a search that merely found nothing.
    const std::string strEscape = ".." + sep + "other" + sep + "A.BIN";
    // Each component must be a plain name. A trailing, leading or doubled separator leaves an
    // empty one; "FAM_0105", "..", "A.BIN" would end at a file inside the held directory and is
    // refused all the same; wildcards and an absolute path are refused too.
    for (const std::string& strRelative :
         {std::string(), std::string("."), std::string(".."), strEscape,
          "FAM_0105" + sep + ".." + sep + "A.BIN", "FAM_0105" + sep, sep + "A.BIN",
          "FAM_0105" + sep + sep + "CMTGALZQ.FML", std::string("*.BIN"),
          "FAM_0105" + sep + "CMTGALZQ.?ML", (m_other / "A.BIN").string()}) {
        SCOPED_TRACE("name '" + strRelative + "'");
        platform::FindEntry entry;
        const platform::Result result = os.FindEntryAt(*pDirectory, strRelative, entry);
        EXPECT_EQ(result.Cause(), FileException::badPath);
        EXPECT_TRUE(entry.strName.empty());
    }
}

#ifndef _WIN32

// The case the held directory exists for: its path swapped for a link to another directory.
TEST_F(HeldDirectory, CallsReachTheDirectoryHeldAfterItsPathWasSwappedForALink) {
    // The names to be removed and moved exist in both directories with different contents. A call
    // that looked the path up again after the swap would thus succeed on the wrong file and show
    // up in the snapshot of the other directory.
    WriteText(m_dir / "GONE.BIN", "to remove");
    WriteText(m_dir / "MOVE.BIN", "to move");
    WriteText(m_other / "GONE.BIN", "other gone");
    WriteText(m_other / "MOVE.BIN", "other move");
    fs::create_directories(m_lib.Root() / "target");
    // Both directories must be opened before the rename below; opened afterwards, the path would
    // already be the link.
    const auto pHeld = Hold(m_dir);
    const auto pTarget = Hold(m_lib.Root() / "target");
    ASSERT_TRUE(pHeld != nullptr && pTarget != nullptr);
    const fs::path moved = m_lib.Root() / "held.real";
    fs::rename(m_dir, moved);
    fs::create_directory_symlink(m_other, m_dir);
    // Taken after the swap and before the first call through the held directory, so any difference
    // at the end is the work of those calls.
    const TreeSnapshot otherBefore = SnapshotTree(m_other);

    platform::Platform& os = platform::ActivePlatform();
    std::string strHeld;
    // The path is asked of the open directory, so it gives the new place, held.real, and not the
    // path it was opened by. The expected value is made canonical first, because the temporary
    // root may itself be reached through a link.
    ASSERT_TRUE(os.DirectoryPath(*pHeld, strHeld).Ok());
    std::string strMoved;
    ASSERT_TRUE(os.CanonicalPath(moved.string(), strMoved).Ok());
    EXPECT_EQ(strHeld, strMoved);
    EXPECT_EQ(NamesIn(*pHeld), (std::vector<std::string>{"A.BIN", "GONE.BIN", "MOVE.BIN"}));
    std::vector<std::string> names;
    EXPECT_TRUE(os.FindNamesAt(*pHeld, "*.BIN", names).Ok());
    EXPECT_EQ(names, (std::vector<std::string>{"A.BIN", "GONE.BIN", "MOVE.BIN"}));
    platform::FindEntry entry;
    EXPECT_TRUE(os.FindEntryAt(*pHeld, "A.BIN", entry).Ok());
    EXPECT_EQ(entry.qwSize, 6u); // "held a", not the other's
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
    // From here each kind of change is made once through the held directory. The checks further
    // down look for the results under the directory's new path.
    EXPECT_TRUE(os.RemoveFileAt(*pHeld, "GONE.BIN").Ok());
    EXPECT_TRUE(os.SetFileAttributesAt(*pHeld, "A.BIN", platform::kAttrReadOnly).Ok());
    EXPECT_TRUE(os.MakeDirectoryAt(*pHeld, "SUB").Ok());
    EXPECT_TRUE(os.RemoveDirectoryAt(*pHeld, "SUB").Ok());
    EXPECT_TRUE(
        os.RenameAt(*pHeld, "MOVE.BIN", *pTarget, "MOVE.BIN", platform::RenameMode::kKeepTarget)
            .Ok());
    EXPECT_TRUE(os.FlushDirectoryAt(*pHeld).Ok());

    // Nothing may have been added, removed or altered in the directory that the old path now
    // names.
    EXPECT_TRUE(SnapshotTree(m_other) == otherBefore)
        << TreeDifferences(otherBefore, SnapshotTree(m_other));
    EXPECT_EQ(ReadText(moved / "NEW.BIN"), "new");
    EXPECT_FALSE(fs::exists(moved / "GONE.BIN"));
    EXPECT_EQ(ReadText(m_lib.Root() / "target" / "MOVE.BIN"), "to move");
    struct stat st {};
    ASSERT_EQ(::stat((moved / "A.BIN").c_str(), &st), 0);
    // 0200 is the owner's write bit, which the read-only attribute set above must have taken away.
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
        // Opening a FIFO for reading normally waits until a writer appears, and none does here.
        // The call runs under a time limit so that a blocking open fails the test instead of
        // hanging the suite.
        ASSERT_TRUE(ReturnsWithin(10, [&] {
            bFailed = platform::ActivePlatform()
                          .OpenFileAt(*pHeld, pszName, platform::kModeRead, pFile)
                          .Failed();
        }));
        EXPECT_TRUE(bFailed);
    }
    // Written afresh: the link goes as an entry, and the file it stood for stays as it was.
    platform::File file;
    // Creating through the name of a link must replace the link itself. Were it followed, "mine"
    // would overwrite SECRET.TXT in the other directory.
    ASSERT_TRUE(
        file.OpenAt(*pHeld, "LINK.BIN",
                    platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive));
    file.Write("mine", 4);
    file.Close();
    EXPECT_EQ(ReadText(m_other / "SECRET.TXT"), "another user's secret");
    EXPECT_FALSE(fs::is_symlink(m_dir / "LINK.BIN"));
}

// Uses lstat, so a link gives its own mode and not that of its target. An entry that cannot be
// examined gives 0, which differs from the 0444 and 0644 the tests expect.
unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// Counts the names that share the file's bytes, again without following a link; 0 means that the
// entry could not be examined.
unsigned LinksOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_nlink) : 0u;
}

// An attribute change goes through the entry's own handle: a link is left as it is, and a file
// that shares its bytes with another name is never changed in place.
TEST_F(HeldDirectory, AnAttributeChangeLeavesLinksAndSharedFilesAlone) {
    WriteText(m_other / "RO.BIN", "read-only outside");
    ::chmod((m_other / "RO.BIN").c_str(), 0444);
    WriteText(m_dir / "PLAIN.BIN", "plain");
    ::chmod((m_dir / "PLAIN.BIN").c_str(), 0444);
    fs::create_directories(m_dir / "SUB");
    fs::create_symlink(m_other / "RO.BIN", m_dir / "LINK.BIN");
    fs::create_hard_link(m_other / "RO.BIN", m_dir / "HARD.BIN");
    const auto pHeld = Hold(m_dir);
    ASSERT_NE(pHeld, nullptr);
    // The file whose mode is checked need not be the one named in the call: for the two links it
    // is the file outside, which must keep its mode.
    struct Case {
        const char* pszName;
        bool bChanges; // the call succeeds
        fs::path changed;
        unsigned nModeAfter;
    };
    // Clearing read-only adds the owner's write bit and nothing else: 0444 | 0200 = 0644. A new
    // directory's mode depends on the process's umask, so the expected mode of SUB is worked out
    // from its present one, before any call runs. The symbolic link's call succeeds without
    // touching the target, while the hard link's is refused.
    const Case kCases[] = {
        {"PLAIN.BIN", true, m_dir / "PLAIN.BIN", 0644},
        {"SUB", true, m_dir / "SUB", ModeOf(m_dir / "SUB") | 0200},
        {"LINK.BIN", true, m_other / "RO.BIN", 0444},
        {"HARD.BIN", false, m_other / "RO.BIN", 0444},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const platform::Result result = platform::ActivePlatform().SetFileAttributesAt(
            *pHeld, c.pszName, platform::kAttrNormal);
        EXPECT_EQ(result.Ok(), c.bChanges);
        if (!c.bChanges) {
            EXPECT_EQ(result.Cause(), FileException::accessDenied);
        }
        EXPECT_EQ(ModeOf(c.changed), c.nModeAfter);
    }
    // By path too.
    EXPECT_TRUE(platform::ActivePlatform()
                    .SetFileAttributes((m_dir / "HARD.BIN").string(), platform::kAttrNormal)
                    .Failed());
    EXPECT_EQ(ModeOf(m_other / "RO.BIN"), 0444u);
    EXPECT_TRUE(fs::is_symlink(m_dir / "LINK.BIN"));
}

// A platform that lets a test swap an entry at a given moment of a tree's deletion or a move:
// after the named entry was examined (by name, in a held directory or by path), after a held
// directory was listed, or just before an attribute change of the named entry.
class SwappingPlatform : public TestPlatform {
public:
    // Each of these three holds a last name, not a path, and selects the moment of the swap:
    // examination, listing or attribute change. Calls that take a path are matched by its last
    // component.
    std::string strExamined;
    std::string strListed;
    std::string strAttributes;
    // Must be set before a matching call arrives, since calling an empty std::function throws.
    std::function<void()> swap;

    platform::Result GetFileAttributesAt(platform::PlatformDirectory& directory,
                                         const std::string& strName,
                                         std::uint32_t& dwAttributes) override {
        // The real answer is fetched first and the swap comes after it, so the caller goes on with
        // attributes of an entry that is no longer there.
        const platform::Result result =
            m_inner.GetFileAttributesAt(directory, strName, dwAttributes);
        Fire(strName == strExamined);
        return result;
    }
    platform::Result GetFileAttributes(const std::string& strPath,
                                       std::uint32_t& dwAttributes) override {
        const platform::Result result = m_inner.GetFileAttributes(strPath, dwAttributes);
        Fire(fs::path(strPath).filename() == strExamined);
        return result;
    }
    platform::Result FindFilesAt(platform::PlatformDirectory& directory,
                                 std::vector<platform::FindEntry>& entries) override {
        const platform::Result result = m_inner.FindFilesAt(directory, entries);
        Fire(fs::path(directory.Path()).filename() == strListed);
        return result;
    }
    platform::Result FindFiles(const std::string& strPattern,
                               std::vector<platform::FindEntry>& entries) override {
        const platform::Result result = m_inner.FindFiles(strPattern, entries);
        Fire(fs::path(strPattern).parent_path().filename() == strListed);
        return result;
    }
    platform::Result SetFileAttributesAt(platform::PlatformDirectory& directory,
                                         const std::string& strName,
                                         std::uint32_t dwAttributes) override {
        // Here the swap comes before the real call, the reverse of the examinations and listings:
        // the change of attributes itself must meet the entry that was put in.
        Fire(strName == strAttributes);
        return m_inner.SetFileAttributesAt(directory, strName, dwAttributes);
    }
    platform::Result SetFileAttributes(const std::string& strPath,
                                       std::uint32_t dwAttributes) override {
        Fire(fs::path(strPath).filename() == strAttributes);
        return m_inner.SetFileAttributes(strPath, dwAttributes);
    }

    // Lets a test assert that its moment came. Without that check, a run in which the name never
    // matched would pass without having tried anything.
    bool Swapped() const { return m_bSwapped; }

private:
    // Fires once, at the first match. The flag is set before swap runs, so a swap that itself came
    // back through this platform could not start a second one.
    void Fire(bool bNow) {
        if (bNow && !m_bSwapped) {
            m_bSwapped = true;
            swap();
        }
    }
    bool m_bSwapped = false;
};

// Whatever entry of a tree being deleted is swapped for a link (or a hard link) to something
// outside, at whichever moment, nothing outside is deleted or changed in mode.
TEST_F(HeldDirectory, ATreeDeletionNeverReachesOutsideThroughAnEntrySwappedIn) {
    const fs::path outside = m_lib.Root() / "outside";
    const fs::path tree = m_lib.Root() / "FAM_0042";
    const fs::path aside = m_lib.Root() / "aside";
    // The original is moved aside, not deleted, which frees its name for the link. The kind of
    // link follows the target: a hard link when asked for, otherwise a symbolic link made for a
    // directory or for a file.
    auto replaceByLink = [&](const fs::path& entry, const fs::path& target, bool bHard) {
        fs::create_directories(aside);
        fs::rename(entry, aside / entry.filename());
        if (bHard) {
            fs::create_hard_link(target, entry);
        } else if (fs::is_directory(target)) {
            fs::create_directory_symlink(target, entry);
        } else {
            fs::create_symlink(target, entry);
        }
    };
    // Each case names one moment, by exactly one of the examined, listed and attribute names, and
    // what is swapped then. For example, "SUB/RO.BIN" with target "RO.BIN" turns the tree's
    // read-only file into a link to outside/RO.BIN.
    struct Case {
        const char* pszName;
        const char* pszExamined;
        const char* pszListed;
        const char* pszAttributes;
        const char* pszSwapped; // relative to the tree
        const char* pszTarget;  // relative to outside
        bool bHard;
    };
    const Case kCases[] = {
        {"SubdirectoryAfterItsExamination", "SUB", "", "", "SUB", "", false},
        {"SubdirectoryAfterItsParentsListing", "", "FAM_0042", "", "SUB", "", false},
        {"DeepSubdirectoryAfterItsExamination", "DEEP", "", "", "SUB/DEEP", "", false},
        {"ReadOnlyFileForALinkAfterItsExamination", "RO.BIN", "", "", "SUB/RO.BIN", "RO.BIN",
         false},
        {"ReadOnlyFileForAHardLinkAfterItsExamination", "RO.BIN", "", "", "SUB/RO.BIN", "RO.BIN",
         true},
        {"ReadOnlyFileForALinkBeforeItsReset", "", "", "RO.BIN", "SUB/RO.BIN", "RO.BIN", false},
        {"ReadOnlyFileForAHardLinkBeforeItsReset", "", "", "RO.BIN", "SUB/RO.BIN", "RO.BIN", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.pszName);
        // Everything is built afresh for each case, since the one before may have left a tree half
        // deleted, with a link still in it. remove_all deletes a link as an entry and does not
        // descend through it.
        fs::remove_all(outside);
        fs::remove_all(tree);
        fs::remove_all(aside);
        fs::create_directories(outside / "inner");
        WriteText(outside / "KEEP.TXT", "outside");
        WriteText(outside / "inner" / "KEEP2.TXT", "outside too");
        WriteText(outside / "RO.BIN", "read-only outside");
        ::chmod((outside / "RO.BIN").c_str(), 0444);
        fs::create_directories(tree / "SUB" / "DEEP");
        WriteText(tree / "CMTGALZQ.FML", "comment");
        WriteText(tree / "SUB" / "RO.BIN", "read-only inside");
        ::chmod((tree / "SUB" / "RO.BIN").c_str(), 0444);
        WriteText(tree / "SUB" / "DEEP" / "F.BIN", "deep");
        const TreeSnapshot outsideBefore = SnapshotTree(outside);

        SwappingPlatform swapping;
        swapping.strExamined = c.pszExamined;
        swapping.strListed = c.pszListed;
        swapping.strAttributes = c.pszAttributes;
        // A case without a target name links to the outside directory itself; that is how the
        // subdirectory cases offer the deletion a whole tree to wander into.
        const fs::path target = *c.pszTarget != '\0' ? outside / c.pszTarget : outside;
        swapping.swap = [&] { replaceByLink(tree / c.pszSwapped, target, c.bHard); };
        std::optional<Raised> raised;
        {
            // The inner block ends the swapping platform's scope before the results are examined.
            ScopedPlatform scoped(swapping);
            raised = RaiseOf([&] { DeleteDirectoryTree(tree.string()); });
        }
        // Proves that the swap took place during the deletion; otherwise the comparisons below
        // would hold trivially.
        EXPECT_TRUE(swapping.Swapped());
        const TreeSnapshot outsideAfter = SnapshotTree(outside);
        EXPECT_TRUE(outsideAfter == outsideBefore) << TreeDifferences(outsideBefore, outsideAfter);
        EXPECT_EQ(ModeOf(outside / "RO.BIN"), 0444u);
        // Both endings are accepted: the deletion may stop with its own error, or finish with the
        // tree gone. symlink_status keeps a link left at the tree's path from being followed, so
        // even a dangling one counts as still there.
        if (raised) {
            EXPECT_EQ(raised->nFunction, fn::kDeleteDirectoryTree);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
        }
    }
}

// Reached relative to its parent, a tree whose names run past the system's path limit goes
// whole.
TEST_F(HeldDirectory, ATreeDeeperThanThePathLimitIsDeletedWhole) {
    const fs::path tree = m_lib.Root() / "FAM_0042";
    fs::create_directories(tree);
    // The tree is built by descriptors, one level at a time, because the system would refuse a
    // single path string of this length.
    int fd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::size_t nDepth = tree.string().size();
    const std::string strName(200, 'd');
    // nDepth is the length the full path would have; each level adds 201, the name and a
    // separator. With a PATH_MAX of 4096 and a tree path of 40 characters, the loop ends after 23
    // levels, at 4663.
    while (nDepth < PATH_MAX + 400) {
        ASSERT_EQ(::mkdirat(fd, strName.c_str(), 0755), 0);
        // A read-only file at each level makes the deletion deal with files and attributes at that
        // depth too, not just with directories.
        const int fdFile = ::openat(fd, "F.BIN", O_CREAT | O_WRONLY | O_CLOEXEC, 0444);
        ASSERT_GE(fdFile, 0);
        ::close(fdFile);
        const int fdNext = ::openat(fd, strName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(fdNext, 0);
        // The next level's descriptor replaces its parent's, which is already closed, so one
        // directory is open at a time however deep the tree goes.
        fd = fdNext;
        nDepth += strName.size() + 1;
    }
    ::close(fd);
    EXPECT_EQ(RaiseOf([&] { DeleteDirectoryTree(tree.string()); }), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
}

// The read-only original of a move is swapped for a hard link to a read-only file outside just
// before its attribute reset: the file outside keeps its mode, and the move fails.
TEST_F(HeldDirectory, AMovesAttributeResetNeverReachesAHardLinkSwappedIn) {
    fs::create_directories(m_lib.Root() / "dest");
    WriteText(m_dir / "RO.BIN", "held read-only");
    ::chmod((m_dir / "RO.BIN").c_str(), 0444);
    WriteText(m_other / "VICTIM.BIN", "read-only outside");
    ::chmod((m_other / "VICTIM.BIN").c_str(), 0444);
    SwappingPlatform swapping;
    swapping.strAttributes = "RO.BIN";
    swapping.swap = [&] {
        fs::remove(m_dir / "RO.BIN");
        fs::create_hard_link(m_other / "VICTIM.BIN", m_dir / "RO.BIN");
    };
    ScopedPlatform scoped(swapping);
    const auto pSource = Hold(m_dir);
    const auto pDestination = Hold(m_lib.Root() / "dest");
    ASSERT_TRUE(pSource != nullptr && pDestination != nullptr);
    // The move has to fail at the reset of the attributes. Success would mean that the read-only
    // bit had been cleared through the hard link, on the bytes that VICTIM.BIN shares.
    EXPECT_EQ(RaiseOf([&] {
                  CopyDirectoryFiles(*pSource, *pDestination, Transfer::kMove,
                                     Durability::kFlushed);
              }),
              (Raised{fn::kCopyDirectoryFiles, err::kCannotResetAttributes, ""}));
    EXPECT_TRUE(swapping.Swapped());
    EXPECT_EQ(ModeOf(m_other / "VICTIM.BIN"), 0444u);
    EXPECT_EQ(ReadText(m_other / "VICTIM.BIN"), "read-only outside");
    EXPECT_EQ(LinksOf(m_other / "VICTIM.BIN"), 2u); // the package's name stays, as it was put
    // The copy was made before the reset and so before the swap; it holds the original's bytes and
    // not those of the file linked in afterwards.
    EXPECT_EQ(ReadText(m_lib.Root() / "dest" / "RO.BIN"), "held read-only");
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
    // Gives C.BIN a second name outside the source directory, the case in which the move must copy
    // the file and leave the original. If the file system refuses hard links, bLinked stays false
    // and C.BIN is expected to move like the others.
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
    // IndexOf gives an operation's position in the recorded sequence, or -1 if it did not occur.
    // The flush of the destination directory is the point around which the other positions are
    // compared.
    const int nDirFlush = recording.IndexOf("flushdir " + pDestination->Path());
    ASSERT_GE(nDirFlush, 0);
    EXPECT_EQ(copied, (std::vector<std::string>{"A.BIN", "B.BIN", "C.BIN"}));
    // For A.BIN the order must be: flush of the copy, flush of the destination directory, removal
    // of the original. An interruption at any point then leaves the file reachable on the disk
    // under at least one of its two names.
    for (const std::string& strName : copied) {
        SCOPED_TRACE(strName);
        const int nFlush = recording.IndexOf("flush " + pDestination->Path() + strSep + strName);
        const int nRemove = recording.IndexOf("remove " + pSource->Path() + strSep + strName);
        EXPECT_GE(nFlush, 0);
        EXPECT_LT(nFlush, nDirFlush);
        if (bLinked && strName == "C.BIN") {
            // No removal may be recorded at all for the file with a second name, and its original
            // must still be readable.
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
        // Converts the ASCII letters alone, without regard to the locale, so that "pkgs" and
        // "PKGS" both match the search below.
        for (char& ch : strPath) {
            ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
        }
        const bool bPackage = strPath.find("PKGS") != std::string::npos;
        // The failure is made up here without asking the real platform, and the entries are
        // cleared so that the caller has nothing partial to work with.
        if (bPackage && bListingFails) {
            entries.clear();
            return platform::Result::Failure(FileException::hardIO);
        }
        const platform::Result result = m_inner.FindFilesAt(directory, entries);
        for (platform::FindEntry& entry : entries) {
            if (bPackage && entry.strName == strEntry) {
                // The reset wipes size, time and name together, so the name has to be put back
                // after it. What remains is an entry known by name alone, with the attributes
                // marked invalid.
                entry = platform::FindEntry();
                entry.strName = strEntry;
                entry.dwAttributes = platform::kAttrInvalid;
            }
        }
        return result;
    }
};

// The tests start from an open library populated with kMotor, so a refused installation is
// compared against a library that already has something to lose.
class UnexaminedEntries : public LibrarySession {
protected:
    void SetUp() override {
        Open();
        Populate({kMotor});
    }
};

TEST_F(UnexaminedEntries, RefuseThePackageBeforeAnyChange) {
    // The logged type differs by cause: an entry without attributes has an error code of its own,
    // while a failed listing passes on the file error, here hardIO.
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
        // Taken before the session opens and compared after it closes, so whatever a session keeps
        // in the library while it is open does not count as a difference.
        TreeSnapshot libBefore = SnapshotTree(m_lib.Library());
        UnexaminedEntryPlatform unexamined;
        unexamined.strEntry = c.pszEntry;
        unexamined.bListingFails = c.bListingFails;
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_INSTALL), LZQ_OK);
        {
            // The altered platform covers the installation call alone; the session is opened and
            // closed outside its scope.
            ScopedPlatform scoped(unexamined);
            EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strPackage.c_str()), LZQ_ERR_FAILURE);
        }
        // The call returns just a general failure. The log tells which error it was, and the next
        // check that it was raised by the check of the package's entries and not by a later step.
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
    // Installs the same family in a new session after both refusals, which shows that they left
    // nothing behind to stand in its way.
    EXPECT_EQ(Install(kPump), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
}

#ifndef _WIN32

// A name that takes the package's whole path past the system's limit: reached relative to the
// held directory, it is installed with the rest, never left behind unseen.
TEST_F(UnexaminedEntries, ANameBeyondThePathLimitIsMovedWithTheRest) {
    fs::path deep = m_lib.Root() / "pkgs";
    const std::string strLong(200, 'L');
    // Each step adds 101 characters. With a PATH_MAX of 4096 the loop ends between 3896 and 3996;
    // "/pump" makes that 3901 to 4001, still a usable path, while a separator and the
    // 200-character name bring it to at least 4102, past the limit.
    while (deep.string().size() < PATH_MAX - strLong.size()) {
        deep /= std::string(100, 'd');
    }
    fs::create_directories(deep);
    const std::string strPackage = BuildPackage(deep / "pump", kPump);
    ASSERT_GT(strPackage.size() + 1 + strLong.size(), static_cast<std::size_t>(PATH_MAX));
    const int fd = ::open(strPackage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The file is created by its name alone, relative to the open package directory, since its
    // whole path would be refused as too long.
    const int fdFile = ::openat(fd, strLong.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fdFile, 0);
    ASSERT_EQ(::write(fdFile, "long", 4), 4);
    ::close(fdFile);

    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_INSTALL), LZQ_OK);
    EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strPackage.c_str()), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
    // In the library the path is short enough again for the file to be read in the ordinary way.
    EXPECT_EQ(ReadText(m_lib.Library() / "FAM_0200" / strLong), "long");
    // Asked through the descriptor opened before the installation, which still refers to the
    // package directory whatever became of its path. A result other than 0 means that the name is
    // gone from there, so the file was moved and not just copied.
    EXPECT_NE(::faccessat(fd, strLong.c_str(), F_OK, AT_SYMLINK_NOFOLLOW), 0);
    ::close(fd);
}

#endif

} // namespace

} // namespace zq
