/*
 * Exercises saving, restoring and dropping the copies a library keeps of its catalog, its table
 * and its configuration directory. Tests lay out small files in a temporary library, call the
 * functions under test and compare directory contents as name-to-text maps, so an unexpected or
 * missing file shows up as well as a wrong one. Failures are captured by RaiseOf and compared as
 * values of function, error and detail. A RecordingPlatform takes effect only while a
 * ScopedPlatform holds it, and then either records flushes and renames or forces a failure. The
 * Linux part mounts a real file system to measure whether a saved table shares its blocks.
 */
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/library_saves.h"
#include "platform/file_exception.h"
#include "support/raised.h"
#include "support/recording_platform.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#ifdef __linux__
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace zq {

namespace {

// Plain files of a directory and their contents; subdirectories end with a slash.
std::map<std::string, std::string> Contents(const fs::path& dir) {
    // An ordered map makes two snapshots comparable whatever order the directory iterator yields,
    // which the standard leaves unspecified.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string strName = entry.path().filename().string();
        if (entry.is_directory()) {
            // What lies inside a subdirectory is not read, so a test that cares about it has to
            // call Contents on that directory too.
            files[strName + "/"] = "";
        } else {
            files[strName] = ReadText(entry.path());
        }
    }
    return files;
}

// On POSIX systems the directory's permissions, not the file's, decide whether a file may be
// replaced or deleted. The tests that expect accessDenied after this call therefore depend on the
// file's own write bits being respected.
void MakeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

// GoogleTest builds a new fixture for each test, so files and recorded events do not carry over
// from one test to another.
class Saves : public ::testing::Test {
protected:
    fs::path At(const std::string& strName) const { return m_lib.Library() / strName; }
    // A name may contain a slash: "CONFAD/OTHER.CFG" first creates CONFAD. For a plain name the
    // parent is the library directory itself.
    void Put(const std::string& strName, const std::string& strContent) const {
        fs::create_directories(At(strName).parent_path());
        WriteText(At(strName), strContent);
    }
    std::map<std::string, std::string> Library() const { return Contents(m_lib.Library()); }

    // A library in use: catalog, table, index file, configuration directory.
    void PutWorkingLibrary() const {
        Put("FAMILLZQ.CAT", "catalog v2");
        Put("BIBLIZQ.DBF", "table v2");
        Put("BIBLIZQ.NAM", "index");
        Put("CONFAD/1399233.95L", "manifest v2");
        Put("CONFAD/OTHER.CFG", "other v2");
    }

    // Paths as the library forms them, for the recorded events.
    std::string LibPath(const std::string& strName) const {
        // The name is appended directly, which relies on GetLibraryPath ending with a separator.
        // Events are matched as whole strings, so the path must be spelled exactly as the library
        // spells it.
        std::string strLibrary = GetLibraryPath();
        return strLibrary + strName;
    }
    std::string LibDir() const {
        std::string strLibrary = GetLibraryPath();
        // Drops that trailing separator, because the flushdir events name the directory without
        // it.
        strLibrary.pop_back();
        return strLibrary;
    }

    TempLibrary m_lib;
    // Has no effect until a test passes it to a ScopedPlatform; its events stay readable after
    // that scope ends.
    RecordingPlatform m_platform;
};

// With nothing to save, a save is a quiet no-op. With nothing saved, a restore passes for argument
// 1 and raises kInconsistentLibrary for 0.
TEST_F(Saves, EmptyLibrarySavesNothingAndRestoresOnlyWhenAllowed) {
    SaveCatalogAndFunctions();
    SaveConfigDirectory();
    EXPECT_TRUE(Library().empty());
    RestoreCatalogAndFunctions(1);
    RestoreConfigDirectory(1);
    EXPECT_TRUE(Library().empty());
    EXPECT_EQ(RaiseOf([] { RestoreCatalogAndFunctions(0); }),
              (Raised{fn::kRestoreCatalogAndFunctions, err::kInconsistentLibrary, ""}));
    EXPECT_EQ(RaiseOf([] { RestoreConfigDirectory(0); }),
              (Raised{fn::kRestoreConfigDirectory, err::kInconsistentLibrary, ""}));
}

TEST_F(Saves, SavedCopiesAreCompleteAndNoTemporaryStays) {
    PutWorkingLibrary();
    const auto before = Library();
    SaveCatalogAndFunctions();
    SaveConfigDirectory();
    // The expected state is the earlier one plus three entries, so the comparison also proves that
    // the working files are unchanged, that no .TMP name remains and that BIBLIZQ.NAM gets no
    // copy.
    auto expected = before;
    expected["ZFAMCATZ.ZZZ"] = "catalog v2";
    expected["ZFCTCATZ.ZZZ"] = "table v2";
    expected["ZZCONFADZ.ZZZ/"] = "";
    EXPECT_EQ(Library(), expected);
    // The library snapshot shows the saved directory by name only, so its files are compared here.
    EXPECT_EQ(Contents(At("ZZCONFADZ.ZZZ")), Contents(At("CONFAD")));
}

TEST_F(Saves, OldSavesAndLeftOverTemporariesAreReplaced) {
    PutWorkingLibrary();
    Put("ZFAMCATZ.ZZZ", "catalog v1");
    Put("ZFCTCATZ.ZZZ", "table v1");
    Put("ZZCONFADZ.ZZZ/1399233.95L", "manifest v1");
    // Absent from CONFAD, so it must disappear: the directory save is replaced as a whole, not
    // merged with the older one.
    Put("ZZCONFADZ.ZZZ/GONE.CFG", "stale");
    // An interrupted save left longer, partial temporaries behind.
    Put("FAMILLZQ.TMP", "catalog v2 and half of something else");
    // The leftovers exceed the new contents: "catalog v2" is 10 bytes. A copy written over one
    // without truncating it would carry the old tail into the save.
    Put("BIBLIZQ.TMP", "table v2 and half of something else");
    Put("ZZCONFADZ.TMP/1399233.95L", "manifest v2 and more");
    // Would end up in the new save if the temporary directory were reused without being emptied
    // first.
    Put("ZZCONFADZ.TMP/LEFTOVER.CFG", "no longer in CONFAD");
    SaveCatalogAndFunctions();
    SaveConfigDirectory();
    EXPECT_EQ(ReadText(At("ZFAMCATZ.ZZZ")), "catalog v2");
    EXPECT_EQ(ReadText(At("ZFCTCATZ.ZZZ")), "table v2");
    EXPECT_EQ(Contents(At("ZZCONFADZ.ZZZ")), Contents(At("CONFAD")));
    EXPECT_FALSE(fs::exists(At("FAMILLZQ.TMP")));
    EXPECT_FALSE(fs::exists(At("BIBLIZQ.TMP")));
    EXPECT_FALSE(fs::exists(At("ZZCONFADZ.TMP")));
}

// Each item is saved on its own. The absent catalog and CONFAD keep their v1 copies, and the
// absent catalog does not stop the table from being saved.
TEST_F(Saves, MissingWorkingFileKeepsItsEarlierSave) {
    Put("BIBLIZQ.DBF", "table v2");
    Put("ZFAMCATZ.ZZZ", "catalog v1");
    Put("ZZCONFADZ.ZZZ/1399233.95L", "manifest v1");
    SaveCatalogAndFunctions();
    SaveConfigDirectory();
    EXPECT_EQ(ReadText(At("ZFAMCATZ.ZZZ")), "catalog v1");
    EXPECT_EQ(ReadText(At("ZFCTCATZ.ZZZ")), "table v2");
    EXPECT_EQ(ReadText(At("ZZCONFADZ.ZZZ/1399233.95L")), "manifest v1");
}

TEST_F(Saves, CopyThatDoesNotFitLeavesTheEarlierSaveWhole) {
    PutWorkingLibrary();
    Put("ZFAMCATZ.ZZZ", "catalog v1");
    // Three bytes are reported free against the 10 of "catalog v2". The copy is refused before the
    // rename, so the old save is never touched.
    m_platform.m_freeSpace = 3;
    ScopedPlatform scoped(m_platform);
    EXPECT_EQ(RaiseOf([] { SaveCatalogAndFunctions(); }),
              (Raised{fn::kCopyOneFile, err::kNotEnoughSpace, ""}));
    EXPECT_EQ(ReadText(At("ZFAMCATZ.ZZZ")), "catalog v1");
}

// Each temporary copy is on the disk before its rename, and each rename before the next step.
TEST_F(Saves, FlushesAroundEveryRename) {
    PutWorkingLibrary();
    {
        ScopedPlatform scoped(m_platform);
        SaveCatalogAndFunctions();
        SaveConfigDirectory();
    }
    const auto& events = m_platform.m_events;
    // Checks that the events occur in this order, with others allowed between them. For A, B
    // against the events A, x, B, nLast goes from -1 to 0 to 2.
    const auto ExpectOrder = [&](const std::vector<std::string>& order) {
        int nLast = -1;
        for (const std::string& strEvent : order) {
            int nAt = -1;
            // Starting just after the previous match means one recorded event cannot satisfy two
            // expected ones, which matters for the library flush that is listed twice.
            for (std::size_t i = static_cast<std::size_t>(nLast + 1); i < events.size(); ++i) {
                if (events[i] == strEvent) {
                    nAt = static_cast<int>(i);
                    break;
                }
            }
            // A missing event leaves nAt at -1, which is never greater than nLast, so it fails
            // even as the first of the list.
            EXPECT_GT(nAt, nLast) << strEvent << " missing or out of order";
            // After a miss this goes back to -1, so the next event is searched for from the
            // beginning and can still be reported on its own.
            nLast = nAt;
        }
    };
    const std::string strFlushLib = "flushdir " + LibDir();
    ExpectOrder({"flush " + LibPath("FAMILLZQ.TMP"),
                 "rename " + LibPath("FAMILLZQ.TMP") + " " + LibPath("ZFAMCATZ.ZZZ"), strFlushLib,
                 "flush " + LibPath("BIBLIZQ.TMP"),
                 "rename " + LibPath("BIBLIZQ.TMP") + " " + LibPath("ZFCTCATZ.ZZZ"), strFlushLib});
    const std::string strTemp = LibPath("ZZCONFADZ.TMP");
    // The temporary directory is flushed after its files and before its rename, so its entries are
    // on the disk by the time it takes the saved name.
    ExpectOrder({"flush " + strTemp + platform::kPathSeparator + "1399233.95L",
                 "flush " + strTemp + platform::kPathSeparator + "OTHER.CFG", "flushdir " + strTemp,
                 "rename " + strTemp + " " + LibPath("ZZCONFADZ.ZZZ"), strFlushLib});
    EXPECT_EQ(events.back(), strFlushLib);
}

TEST_F(Saves, SaveFailures) {
    PutWorkingLibrary();
    {
        // A platform local to the block keeps the forced failure from reaching the next case.
        RecordingPlatform platform;
        platform.m_nRenameFileCause = platform::FileException::accessDenied;
        ScopedPlatform scoped(platform);
        EXPECT_EQ(RaiseOf([] { SaveCatalogAndFunctions(); }),
                  (Raised{fn::kSaveCatalogAndFunctions,
                          err::FileError(platform::FileException::accessDenied), ""}));
    }
    {
        RecordingPlatform platform;
        // The directory rename reports an errno, which comes back as text in the third field of
        // Raised. The file rename above reports a FileException cause, which is folded into the
        // error code and leaves that field empty.
        platform.m_nRenameErrno = EACCES;
        ScopedPlatform scoped(platform);
        EXPECT_EQ(RaiseOf([] { SaveConfigDirectory(); }),
                  (Raised{fn::kSaveConfigDirectory, err::kRenameFailed, std::to_string(EACCES)}));
    }
    Put("ZFAMCATZ.ZZZ", "catalog v1");
    // No platform is substituted here: a write-protected earlier save is itself enough to make the
    // save fail, and its content must survive.
    MakeReadOnly(At("ZFAMCATZ.ZZZ"));
    EXPECT_EQ(RaiseOf([] { SaveCatalogAndFunctions(); }),
              (Raised{fn::kSaveCatalogAndFunctions,
                      err::FileError(platform::FileException::accessDenied), ""}));
    EXPECT_EQ(ReadText(At("ZFAMCATZ.ZZZ")), "catalog v1");
}

// Dropping returns the library to its state before the saves, and dropping again with no copies
// left is not an error.
TEST_F(Saves, DropsRemoveEverySavedCopy) {
    PutWorkingLibrary();
    const auto working = Library();
    SaveCatalogAndFunctions();
    SaveConfigDirectory();
    DropCatalogAndFunctionsSaves();
    DropConfigDirectorySave();
    EXPECT_EQ(Library(), working);
    // Nothing left to drop.
    DropCatalogAndFunctionsSaves();
    DropConfigDirectorySave();
    EXPECT_EQ(Library(), working);

    Put("ZFAMCATZ.ZZZ", "catalog v1");
    MakeReadOnly(At("ZFAMCATZ.ZZZ"));
    EXPECT_EQ(RaiseOf([] { DropCatalogAndFunctionsSaves(); }),
              (Raised{fn::kDropCatalogAndFunctionsSaves,
                      err::FileError(platform::FileException::accessDenied), ""}));
}

struct RestoreCase {
    bool bCatalogSaved;
    bool bTableSaved;
    // An int rather than a flag, since the value 2 is tested as well: for the catalog and table, 2
    // does not excuse a missing save.
    int bAllowNoSave;
    bool bPasses;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RestoreCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const RestoreCase& c, std::ostream* os) {
    *os << "catalog saved " << c.bCatalogSaved << ", table saved " << c.bTableSaved << ", argument "
        << c.bAllowNoSave;
}

// Adds GetParam to the fixture's helpers, which TEST_P needs.
class RestoreCatalog : public Saves, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreCatalog, NeedsBothSavedCopiesOrNeitherWhenAllowed) {
    const RestoreCase c = GetParam();
    Put("FAMILLZQ.CAT", "catalog v2");
    Put("BIBLIZQ.DBF", "table v2");
    Put("BIBLIZQ.NAM", "index");
    if (c.bCatalogSaved) {
        Put("ZFAMCATZ.ZZZ", "catalog v1");
    }
    if (c.bTableSaved) {
        Put("ZFCTCATZ.ZZZ", "table v1");
    }
    const auto before = Library();
    const auto raised = RaiseOf([&] { RestoreCatalogAndFunctions(c.bAllowNoSave); });
    // A refusal must come before the first deletion, so the working files are compared as well as
    // the error.
    if (!c.bPasses) {
        EXPECT_EQ(raised, (Raised{fn::kRestoreCatalogAndFunctions, err::kInconsistentLibrary, ""}));
        EXPECT_EQ(Library(), before);
        return;
    }
    EXPECT_EQ(raised, std::nullopt);
    // Stays empty when neither copy exists and the restore is allowed: the working catalog, table
    // and index are all deleted with nothing to put back.
    std::map<std::string, std::string> expected;
    // Testing one flag is enough here, because a passing case has either both copies or neither.
    if (c.bCatalogSaved) {
        expected = {{"FAMILLZQ.CAT", "catalog v1"},
                    {"BIBLIZQ.DBF", "table v1"},
                    {"ZFAMCATZ.ZZZ", "catalog v1"},
                    {"ZFCTCATZ.ZZZ", "table v1"}};
    }
    EXPECT_EQ(Library(), expected);
}

// Half a save fails for both 0 and 1, no save passes for 1 alone, and a complete pair passes for
// 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreCatalog,
    ::testing::Values(RestoreCase{true, false, 1, false}, RestoreCase{true, false, 0, false},
                      RestoreCase{false, true, 1, false}, RestoreCase{false, true, 0, false},
                      RestoreCase{false, false, 1, true}, RestoreCase{false, false, 0, false},
                      RestoreCase{false, false, 2, false}, RestoreCase{true, true, 0, true},
                      RestoreCase{true, true, 1, true}, RestoreCase{true, true, 2, true}));

// The restore deletes files with the stem BIBLIZQ and an extension before copying back. The
// lower-case biblizq.old goes too, so case is ignored, while a bare BIBLIZQ and the longer stem
// BIBLIZQX stay.
TEST_F(Saves, RestoreDeletesEveryDatabaseFileAndCanRunAgain) {
    Put("ZFAMCATZ.ZZZ", "catalog v1");
    Put("ZFCTCATZ.ZZZ", "table v1");
    Put("FAMILLZQ.CAT", "catalog v2, partly changed");
    for (const char* pszName : {"BIBLIZQ.DBF", "BIBLIZQ.NAM", "BIBLIZQ.FCO", "BIBLIZQ.IDT",
                                "BIBLIZQ.ADR", "BIBLIZQ.TMP", "biblizq.old"}) {
        Put(pszName, pszName);
    }
    Put("BIBLIZQ", "no extension: not a database file");
    Put("BIBLIZQX.DAT", "another stem");
    const std::map<std::string, std::string> expected = {
        {"FAMILLZQ.CAT", "catalog v1"},
        {"BIBLIZQ.DBF", "table v1"},
        {"ZFAMCATZ.ZZZ", "catalog v1"},
        {"ZFCTCATZ.ZZZ", "table v1"},
        {"BIBLIZQ", "no extension: not a database file"},
        {"BIBLIZQX.DAT", "another stem"}};
    {
        ScopedPlatform scoped(m_platform);
        RestoreCatalogAndFunctions(0);
    }
    EXPECT_EQ(Library(), expected);
    // The recovery clears the status file next: the restored files are on the disk.
    const auto& events = m_platform.m_events;
    // IndexOf gives -1 for an event that was not recorded.
    EXPECT_NE(m_platform.IndexOf("flush " + LibPath("FAMILLZQ.CAT")), -1);
    EXPECT_NE(m_platform.IndexOf("flush " + LibPath("BIBLIZQ.DBF")), -1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "flushdir " + LibDir());
    // Interrupted and run again from the start.
    Put("FAMILLZQ.CAT", "half");
    // The second run can succeed because the first one left both saved copies in place; the
    // half-written catalog is simply replaced.
    RestoreCatalogAndFunctions(1);
    EXPECT_EQ(Library(), expected);
}

// A working file that cannot be deleted stops the restore, but both saved copies stay intact, so
// the restore can be repeated.
TEST_F(Saves, RestoreDeleteFailure) {
    Put("ZFAMCATZ.ZZZ", "catalog v1");
    Put("ZFCTCATZ.ZZZ", "table v1");
    Put("BIBLIZQ.DBF", "table v2");
    MakeReadOnly(At("BIBLIZQ.DBF"));
    EXPECT_EQ(RaiseOf([] { RestoreCatalogAndFunctions(0); }),
              (Raised{fn::kRestoreCatalogAndFunctions,
                      err::FileError(platform::FileException::accessDenied), ""}));
    EXPECT_EQ(ReadText(At("ZFAMCATZ.ZZZ")), "catalog v1");
    EXPECT_EQ(ReadText(At("ZFCTCATZ.ZZZ")), "table v1");
}

TEST_F(Saves, RestoreConfigurationDirectory) {
    Put("ZZCONFADZ.ZZZ/1399233.95L", "manifest v1");
    Put("ZZCONFADZ.ZZZ/A.CFG", "a v1");
    Put("CONFAD/1399233.95L", "manifest v2");
    Put("CONFAD/NEW.CFG", "new");
    // A nested directory must go as well. The saved copy has no SUB/ entry, so the comparison of
    // CONFAD with it would fail if SUB remained.
    Put("CONFAD/SUB/deep.cfg", "deep");
    const auto saved = Contents(At("ZZCONFADZ.ZZZ"));
    {
        ScopedPlatform scoped(m_platform);
        RestoreConfigDirectory(0);
    }
    EXPECT_EQ(Contents(At("CONFAD")), saved);
    EXPECT_EQ(Contents(At("ZZCONFADZ.ZZZ")), saved);
    const std::string strConfig = LibPath("CONFAD");
    EXPECT_NE(m_platform.IndexOf("flush " + strConfig + platform::kPathSeparator + "A.CFG"), -1);
    EXPECT_NE(m_platform.IndexOf("flushdir " + strConfig), -1);
    // Run again, as after an interruption.
    RestoreConfigDirectory(1);
    EXPECT_EQ(Contents(At("CONFAD")), saved);
}

TEST_F(Saves, RestoreConfigurationWithoutSavedCopy) {
    Put("CONFAD/1399233.95L", "manifest v2");
    EXPECT_EQ(RaiseOf([] { RestoreConfigDirectory(0); }),
              (Raised{fn::kRestoreConfigDirectory, err::kInconsistentLibrary, ""}));
    EXPECT_EQ(ReadText(At("CONFAD/1399233.95L")), "manifest v2");
    // Here 2 allows a restore without a saved copy, unlike in the catalog restore, and the effect
    // is that CONFAD is removed.
    RestoreConfigDirectory(2);
    EXPECT_FALSE(fs::exists(At("CONFAD")));
    // The previous call deleted the directory, so it is put back to give argument 1 something to
    // remove.
    Put("CONFAD/1399233.95L", "manifest v2");
    RestoreConfigDirectory(1);
    EXPECT_FALSE(fs::exists(At("CONFAD")));
}

#ifdef __linux__

// An XFS file system made with reflink=1 in an image file, mounted over a directory for the
// life of the object where the machine allows it.
class ReflinkMount {
public:
    // Each unmet requirement ends construction early with a reason in m_strWhyNot and m_bMounted
    // still false, so callers must check Mounted() before relying on the file system. The
    // directory at must already exist, and whatever it held is hidden while the mount lasts.
    ReflinkMount(const fs::path& image, const fs::path& at) : m_at(at) {
        if (::geteuid() != 0) {
            m_strWhyNot = "mounting a file system needs root";
            return;
        }
        if (std::system("command -v mkfs.xfs >/dev/null 2>&1") != 0) {
            m_strWhyNot = "mkfs.xfs (Debian package xfsprogs) is not installed";
            return;
        }
        // Sparse: only what the file system writes takes room.
        std::ofstream(image, std::ios::binary).close();
        // 512ull << 20 is 536,870,912 bytes, ample for the table of about 52 million bytes, its
        // clone and one full copy.
        fs::resize_file(image, 512ull << 20);
        if (std::system(
                ("mkfs.xfs -q -m reflink=1 '" + image.string() + "' >/dev/null 2>&1").c_str()) !=
            0) {
            m_strWhyNot = "mkfs.xfs -m reflink=1 failed";
            return;
        }
        if (std::system(
                ("mount -o loop '" + image.string() + "' '" + at.string() + "' >/dev/null 2>&1")
                    .c_str()) != 0) {
            m_strWhyNot = "this machine does not allow a loop mount";
            return;
        }
        m_bMounted = true;
    }
    // Unmounts only what this object mounted; after an early return there is nothing to undo.
    ~ReflinkMount() {
        if (m_bMounted) {
            std::system(("umount '" + m_at.string() + "' >/dev/null 2>&1").c_str());
        }
    }
    // A copy would unmount the same directory a second time.
    ReflinkMount(const ReflinkMount&) = delete;
    ReflinkMount& operator=(const ReflinkMount&) = delete;

    bool Mounted() const { return m_bMounted; }
    const std::string& WhyNot() const { return m_strWhyNot; }

    // After its writes reach the disk, which is when a copy's blocks are counted.
    std::uint64_t FreeBytes() const {
        // syncfs accepts a descriptor of any file on the file system, so the mount point itself
        // serves.
        const int fd = ::open(m_at.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
        struct statvfs st {};
        // f_bavail counts blocks of f_frsize bytes. The cast comes before the multiplication so
        // that the product is computed in 64 bits. A failed statvfs yields 0.
        return ::statvfs(m_at.c_str(), &st) == 0
                   ? static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize
                   : 0;
    }

private:
    fs::path m_at;
    bool m_bMounted = false;
    std::string m_strWhyNot;
};

// Whether filefrag reports every extent of the file as shared with another file.
bool AllExtentsShared(const fs::path& path) {
    // The listing is written next to the examined file, so it takes room on the same file system
    // until it is removed below.
    const fs::path out = path.string() + ".extents";
    if (std::system(
            ("filefrag -v '" + path.string() + "' > '" + out.string() + "' 2>&1").c_str()) != 0) {
        return false;
    }
    std::ifstream in(out);
    std::string strLine;
    int nExtents = 0;
    int nShared = 0;
    while (std::getline(in, strLine)) {
        // Extent lines start with their number and a colon.
        const std::size_t nColon = strLine.find(':');
        // Only spaces and digits may precede the first colon. In "   0:" both searches give 4, so
        // the line counts; in "Filesystem type is:" the first other character is at 0, so it is
        // skipped.
        if (nColon == std::string::npos || strLine.find_first_not_of(" 0123456789") != nColon) {
            continue;
        }
        ++nExtents;
        nShared += strLine.find("shared") != std::string::npos ? 1 : 0;
    }
    fs::remove(out);
    // A listing without extents does not count as shared; otherwise 0 == 0 would pass.
    return nExtents > 0 && nShared == nExtents;
}

// The save of a table of a million rows on a file system that clones shares the table's
// blocks: the saved copy holds the same bytes and takes no room of its own. A copy through a
// buffer of the same file takes its own, which shows the measure tells the two apart.
TEST(SavesOnAFileSystemThatClones, TheSaveOfAMillionRowTableSharesItsBlocks) {
    TempLibrary lib;
    // Declared after lib and so destroyed before it: the file system is unmounted while the
    // directory beneath it still belongs to a live TempLibrary.
    ReflinkMount mount(lib.Root() / "reflink.img", lib.Library());
    if (!mount.Mounted()) {
        // A machine that cannot mount reports a skip with the reason, not a failure.
        GTEST_SKIP() << mount.WhyNot();
    }
    // The functions table's size at a million rows of 52 bytes, with a pattern of rows.
    constexpr std::size_t kRows = 1000000;
    constexpr std::size_t kRowLength = 52;
    // The table comes to 353 + 1,000,000 * 52 + 1 = 52,000,354 bytes.
    std::string strTable(353, 'H');
    strTable.reserve(strTable.size() + kRows * kRowLength + 1);
    for (std::size_t i = 0; i < kRows; ++i) {
        char szRow[kRowLength + 1];
        // The widths add up to one row: 2 characters, 7 digits and 43 digits make 52, and the
        // buffer has one more for the terminator, which append leaves out. The row number makes
        // every row different.
        std::snprintf(szRow, sizeof szRow, " F%07zu%043zu", i, i * 7919);
        strTable.append(szRow, kRowLength);
    }
    strTable += '\x1A';
    WriteText(lib.Library() / "BIBLIZQ.DBF", strTable);
    WriteText(lib.Library() / "FAMILLZQ.CAT", "catalog");
    // Measured once the working files are written, so their own blocks are already taken off and
    // only the cost of the save shows.
    const std::uint64_t qwBefore = mount.FreeBytes();

    SaveCatalogAndFunctions();
    const std::uint64_t qwAfter = mount.FreeBytes();
    const fs::path saved = lib.Library() / "ZFCTCATZ.ZZZ";
    // EXPECT_TRUE on the comparison keeps a mismatch from printing two strings of 52 million
    // characters.
    EXPECT_TRUE(ReadText(saved) == strTable);
    EXPECT_EQ(ReadText(lib.Library() / "ZFAMCATZ.ZZZ"), "catalog");
    EXPECT_TRUE(AllExtentsShared(saved));
    // Taking the minimum first keeps the unsigned subtraction from wrapping: if free space grew,
    // the difference is 0. The limit of 1,048,576 bytes leaves room for the catalog copy and
    // bookkeeping, yet is far below the table's size.
    EXPECT_LT(qwBefore - std::min(qwBefore, qwAfter), 1u << 20) << qwBefore << " " << qwAfter;

    const fs::path buffered = lib.Library() / "BUFFERED.CPY";
    CopyOneFile((lib.Library() / "BIBLIZQ.DBF").string(), buffered.string(), Durability::kFlushed);
    EXPECT_FALSE(AllExtentsShared(buffered));
    // The buffered copy must use more than 26,000,177 bytes, half the table, measured from the
    // free space left after the save.
    EXPECT_GT(qwAfter - std::min(qwAfter, mount.FreeBytes()), strTable.size() / 2);
}

#endif

} // namespace

} // namespace zq
