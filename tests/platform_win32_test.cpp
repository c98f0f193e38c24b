// The Win32 platform: sharing modes, attribute words, listings, free space, the INI file and the
// run-time calls, as the library relies on them.
#include <gtest/gtest.h>

#ifdef _WIN32

#include "platform/file_exception.h"
#include "platform/platform.h"
#include "platform/win32/win32_causes.h"
#include "platform/win32/windows_api.h"
#include "support/temp_library.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace zq {

namespace {

// GoogleTest builds a new fixture object for each TEST_F, so a test sets up its own files under
// m_temp and shares none of its state with the others through this class.
class Win32PlatformTest : public ::testing::Test {
protected:
    Win32PlatformTest() : m_temp(false) {}

    std::string PathOf(const std::string& strName) const {
        return (m_temp.Root() / strName).string();
    }
    // Creates the file through WriteText and not through m_platform, so the starting content does
    // not depend on the platform code under test. Returning the full path lets a caller create a
    // file and name it in one step.
    std::string Write(const std::string& strName, const std::string& strText) const {
        WriteText(m_temp.Root() / strName, strText);
        return PathOf(strName);
    }
    // Keeps the order in which FindFiles delivers the entries, so callers can check the sorting
    // too. The result of the call is dropped, which means a failed search and one without matches
    // can look the same here; tests that care about the difference call FindFiles themselves. The
    // search goes through ActivePlatform(), while the other helpers and tests use m_platform.
    std::vector<std::string> Names(const std::string& strPattern) const {
        std::vector<platform::FindEntry> entries;
        platform::ActivePlatform().FindFiles(strPattern, entries);
        std::vector<std::string> names;
        for (const platform::FindEntry& entry : entries) {
            names.push_back(entry.strName);
        }
        return names;
    }

    // A reference only: the fixture neither creates nor destroys the platform object.
    platform::Platform& m_platform = platform::NativePlatform();
    TempLibrary m_temp;
};

// Two opens of one file, the second made while the first is still held. nExpected is the cause the
// second open must give; the first must succeed in every case.
struct SharingCase {
    const char* pszName;
    unsigned nFirst;
    unsigned nSecond;
    int nExpected;
};

// Win32 checks sharing in both directions: the access of the second open must be allowed by the
// first one's sharing mode, and the access the first already holds must be allowed by the second
// one's. The fourth and fifth cases are such a pair. In the fifth, the first open denies nothing,
// yet the second is refused because it denies writing to a file that is already open for writing.
const SharingCase kSharingCases[] = {
    {"exclusive refuses a reader", platform::kModeRead | platform::kShareExclusive,
     platform::kModeRead | platform::kShareDenyNone, platform::FileException::sharingViolation},
    {"compatibility mode is exclusive", platform::kModeRead | platform::kShareCompat,
     platform::kModeRead | platform::kShareDenyNone, platform::FileException::sharingViolation},
    {"two deny-write readers", platform::kModeRead | platform::kShareDenyWrite,
     platform::kModeRead | platform::kShareDenyWrite, platform::FileException::none},
    {"deny-write refuses a writer", platform::kModeRead | platform::kShareDenyWrite,
     platform::kModeWrite | platform::kShareDenyNone, platform::FileException::sharingViolation},
    {"a writer refuses a deny-write reader", platform::kModeReadWrite | platform::kShareDenyNone,
     platform::kModeRead | platform::kShareDenyWrite, platform::FileException::sharingViolation},
    {"deny-read refuses a reader", platform::kModeWrite | platform::kShareDenyRead,
     platform::kModeRead | platform::kShareDenyNone, platform::FileException::sharingViolation},
    {"deny-read lets a writer in", platform::kModeWrite | platform::kShareDenyRead,
     platform::kModeWrite | platform::kShareDenyNone, platform::FileException::none},
    {"deny-none with deny-none", platform::kModeReadWrite | platform::kShareDenyNone,
     platform::kModeReadWrite | platform::kShareDenyNone, platform::FileException::none},
};

TEST_F(Win32PlatformTest, SharingModesOfTwoOpens) {
    const std::string strPath = Write("shared.bin", "data");
    // All cases use the same file, so no handle may outlive its round. pAfter is not closed
    // explicitly, so the next round depends on its destructor releasing the file: the second case
    // opens exclusively and would fail on a reader left over from the first.
    for (const SharingCase& c : kSharingCases) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<platform::PlatformFile> pFirst;
        // An assertion that ends the test, because the second open proves nothing unless the first
        // one really holds the file.
        ASSERT_EQ(m_platform.OpenFile(strPath, c.nFirst, pFirst).Cause(),
                  platform::FileException::none);
        std::unique_ptr<platform::PlatformFile> pSecond;
        EXPECT_EQ(m_platform.OpenFile(strPath, c.nSecond, pSecond).Cause(), c.nExpected);
        // The pointer must agree with the cause: an object on success, null on refusal.
        EXPECT_EQ(pSecond != nullptr, c.nExpected == platform::FileException::none);
        if (pSecond != nullptr) {
            EXPECT_EQ(pSecond->Close().Cause(), platform::FileException::none);
        }
        ASSERT_EQ(pFirst->Close().Cause(), platform::FileException::none);
        // Once the first is closed its sharing mode is gone.
        std::unique_ptr<platform::PlatformFile> pAfter;
        // This repeats the mode of the second open. Where that was refused before, success now
        // shows that the first handle was the only obstacle.
        EXPECT_EQ(m_platform.OpenFile(strPath, c.nSecond, pAfter).Cause(),
                  platform::FileException::none);
    }
}

// Creating a file without kModeNoTruncate empties an existing one. The test shows that the sharing
// check comes before the truncation, so a refused open costs no data.
TEST_F(Win32PlatformTest, RefusedCreateLeavesTheDataAlone) {
    const std::string strPath = Write("held.bin", "keep me");
    std::unique_ptr<platform::PlatformFile> pReader;
    ASSERT_EQ(m_platform.OpenFile(strPath, platform::kModeRead | platform::kShareDenyWrite, pReader)
                  .Cause(),
              platform::FileException::none);
    std::unique_ptr<platform::PlatformFile> pWriter;
    EXPECT_EQ(
        m_platform
            .OpenFile(strPath,
                      platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive,
                      pWriter)
            .Cause(),
        platform::FileException::sharingViolation);
    EXPECT_EQ(pWriter, nullptr);
    // The reader is closed before the content is compared, so its sharing mode cannot get in the
    // way of ReadText.
    ASSERT_EQ(pReader->Close().Cause(), platform::FileException::none);
    EXPECT_EQ(ReadText(strPath), "keep me");
}

TEST_F(Win32PlatformTest, FileOperations) {
    const std::string strPath = PathOf("ops.bin");
    std::unique_ptr<platform::PlatformFile> pFile;
    ASSERT_EQ(
        m_platform
            .OpenFile(strPath,
                      platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive,
                      pFile)
            .Cause(),
        platform::FileException::none);
    EXPECT_EQ(pFile->Write("0123456789", 10).Cause(), platform::FileException::none);
    std::uint64_t nPosition = 0;
    // Four bytes back from the end of ten gives position 6, so the read that follows starts at the
    // digit 6.
    EXPECT_EQ(pFile->Seek(-4, platform::SeekOrigin::kEnd, nPosition).Cause(),
              platform::FileException::none);
    EXPECT_EQ(nPosition, 6u);
    char buffer[16] = {};
    std::uint32_t nRead = 0;
    // Asks for 16 bytes where 4 are left. A short read at the end of the file is a success, and
    // nRead tells how much of the buffer counts.
    EXPECT_EQ(pFile->Read(buffer, sizeof buffer, nRead).Cause(), platform::FileException::none);
    EXPECT_EQ(std::string(buffer, nRead), "6789");
    // Shortening keeps the position where it was, as on POSIX.
    EXPECT_EQ(pFile->Seek(8, platform::SeekOrigin::kBegin, nPosition).Cause(),
              platform::FileException::none);
    // Win32 sets the end of a file at the current file pointer, so shortening may have to move the
    // pointer to 3 and back. Length 3 together with position 8 below shows that the caller's
    // position survives, even past the new end.
    EXPECT_EQ(pFile->SetLength(3).Cause(), platform::FileException::none);
    std::uint64_t nLength = 0;
    EXPECT_EQ(pFile->GetLength(nLength).Cause(), platform::FileException::none);
    EXPECT_EQ(nLength, 3u);
    // A move of zero from the current position changes nothing and serves to read the position.
    EXPECT_EQ(pFile->Seek(0, platform::SeekOrigin::kCurrent, nPosition).Cause(),
              platform::FileException::none);
    EXPECT_EQ(nPosition, 8u);
    // A target before the start of the file is refused with badSeek.
    EXPECT_EQ(pFile->Seek(-1, platform::SeekOrigin::kBegin, nPosition).Cause(),
              platform::FileException::badSeek);
    EXPECT_EQ(pFile->Flush().Cause(), platform::FileException::none);
    EXPECT_EQ(pFile->Close().Cause(), platform::FileException::none);
    // Nothing was written after the shortening, so the position of 8 past the end has not made the
    // file grow again.
    EXPECT_EQ(ReadText(strPath), "012");

    // Create without truncation keeps the content.
    ASSERT_EQ(
        m_platform
            .OpenFile(strPath,
                      platform::kModeCreate | platform::kModeNoTruncate | platform::kModeWrite,
                      pFile)
            .Cause(),
        platform::FileException::none);
    EXPECT_EQ(pFile->Close().Cause(), platform::FileException::none);
    EXPECT_EQ(ReadText(strPath), "012");

    // A handle opened for reading cannot write.
    ASSERT_EQ(m_platform.OpenFile(strPath, platform::kModeRead | platform::kShareDenyWrite, pFile)
                  .Cause(),
              platform::FileException::none);
    // The refusal comes from the access asked for at the open and not from the file, which was
    // opened for writing just before.
    EXPECT_EQ(pFile->Write("x", 1).Cause(), platform::FileException::accessDenied);
    EXPECT_EQ(pFile->Close().Cause(), platform::FileException::none);
}

// The causes separate a missing file from a missing directory on the way to it: the first gives
// fileNotFound, the second badPath. A directory given where a file is expected answers
// accessDenied, both for opening and for removal.
TEST_F(Win32PlatformTest, OpenFailuresGiveTheFrameworkCauses) {
    std::unique_ptr<platform::PlatformFile> pFile;
    EXPECT_EQ(m_platform.OpenFile(PathOf("absent.bin"), platform::kModeRead, pFile).Cause(),
              platform::FileException::fileNotFound);
    EXPECT_EQ(m_platform.OpenFile(PathOf("nodir\\absent.bin"), platform::kModeRead, pFile).Cause(),
              platform::FileException::badPath);
    EXPECT_EQ(m_platform.OpenFile(m_temp.Library().string(), platform::kModeRead, pFile).Cause(),
              platform::FileException::accessDenied);
    // Checked once after three failed opens, since any of them could have left an object behind.
    EXPECT_EQ(pFile, nullptr);
    EXPECT_EQ(m_platform.RemoveFile(PathOf("absent.bin")).Cause(),
              platform::FileException::fileNotFound);
    EXPECT_EQ(m_platform.RemoveFile(m_temp.Library().string()).Cause(),
              platform::FileException::accessDenied);
}

TEST(Win32Causes, ErrorCodesMapAsTheFrameworkDid) {
    // Several Win32 codes share one cause: both disk-full codes give diskFull and both seek errors
    // give badSeek. The two codes for a file that already exists become accessDenied, so a caller
    // cannot tell them from a real denial by the cause alone.
    const struct {
        unsigned long dwError;
        int nCause;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, platform::FileException::fileNotFound},
        {ERROR_PATH_NOT_FOUND, platform::FileException::badPath},
        {ERROR_TOO_MANY_OPEN_FILES, platform::FileException::tooManyOpenFiles},
        {ERROR_ACCESS_DENIED, platform::FileException::accessDenied},
        {ERROR_INVALID_HANDLE, platform::FileException::invalidFile},
        {ERROR_CURRENT_DIRECTORY, platform::FileException::removeCurrentDir},
        {ERROR_SHARING_VIOLATION, platform::FileException::sharingViolation},
        {ERROR_LOCK_VIOLATION, platform::FileException::lockViolation},
        {ERROR_HANDLE_DISK_FULL, platform::FileException::diskFull},
        {ERROR_DISK_FULL, platform::FileException::diskFull},
        {ERROR_HANDLE_EOF, platform::FileException::endOfFile},
        {ERROR_ALREADY_EXISTS, platform::FileException::accessDenied},
        {ERROR_FILE_EXISTS, platform::FileException::accessDenied},
        {ERROR_NEGATIVE_SEEK, platform::FileException::badSeek},
        {ERROR_SEEK, platform::FileException::badSeek},
        {ERROR_NOT_ENOUGH_MEMORY, platform::FileException::generic},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CauseFromLastError(c.dwError), c.nCause) << "error " << c.dwError;
    }
}

TEST_F(Win32PlatformTest, AttributeWordsOfFilesAndDirectories) {
    const std::string strFile = Write("plain.txt", "abc");
    const std::string strDir = m_temp.Library().string();
    // Compared for equality and not by mask: a newly written file must carry the archive bit and
    // no other.
    EXPECT_EQ(platform::AttributesOf(strFile), platform::kAttrArchive);
    EXPECT_EQ(platform::AttributesOf(strDir), platform::kAttrDirectory);
    EXPECT_EQ(platform::AttributesOf(PathOf("absent")), platform::kAttrInvalid);

    std::vector<platform::FindEntry> entries;
    // A path without wildcards finds exactly the one file it names.
    ASSERT_TRUE(m_platform.FindFiles(strFile, entries).Ok());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dwAttributes, platform::kAttrArchive);
    EXPECT_EQ(entries[0].strName, "plain.txt");
    EXPECT_EQ(entries[0].qwSize, 3u);
    // The same vector is used again and must hold one entry afterwards, so FindFiles replaces
    // earlier results and does not append to them. A directory path without a pattern yields the
    // directory itself, not its contents.
    ASSERT_TRUE(m_platform.FindFiles(strDir, entries).Ok());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dwAttributes, platform::kAttrDirectory);
    EXPECT_EQ(entries[0].qwSize, 0u);

    // A read-only file refuses writes and deletion until its attributes are reset.
    ASSERT_TRUE(m_platform.SetFileAttributes(strFile, platform::kAttrReadOnly).Ok());
    // Only the two bits of interest are tested, which leaves room for other bits in the word.
    const std::uint32_t dwReadOnly = platform::AttributesOf(strFile);
    EXPECT_NE(dwReadOnly & platform::kAttrReadOnly, 0u);
    EXPECT_EQ(dwReadOnly & platform::kAttrDirectory, 0u);
    std::unique_ptr<platform::PlatformFile> pFile;
    EXPECT_EQ(m_platform.OpenFile(strFile, platform::kModeWrite, pFile).Cause(),
              platform::FileException::accessDenied);
    // Creating would empty the existing file, so it is refused on a read-only file even when only
    // read access is asked for.
    EXPECT_EQ(
        m_platform.OpenFile(strFile, platform::kModeCreate | platform::kModeRead, pFile).Cause(),
        platform::FileException::accessDenied);
    EXPECT_EQ(pFile, nullptr);
    EXPECT_EQ(m_platform.RemoveFile(strFile).Cause(), platform::FileException::accessDenied);
    EXPECT_EQ(ReadText(strFile), "abc");
    // The attribute blocks changes only; opening for reading still works.
    ASSERT_EQ(m_platform.OpenFile(strFile, platform::kModeRead | platform::kShareDenyWrite, pFile)
                  .Cause(),
              platform::FileException::none);
    EXPECT_EQ(pFile->Close().Cause(), platform::FileException::none);
    // Setting the normal attribute clears the read-only bit, and the removal below succeeds only
    // because of it.
    ASSERT_TRUE(m_platform.SetFileAttributes(strFile, platform::kAttrNormal).Ok());
    EXPECT_EQ(platform::AttributesOf(strFile) & platform::kAttrReadOnly, 0u);
    EXPECT_EQ(m_platform.RemoveFile(strFile).Cause(), platform::FileException::none);
    // The file is gone by now, so setting its attributes has to fail.
    EXPECT_FALSE(m_platform.SetFileAttributes(strFile, platform::kAttrNormal).Ok());
}

TEST_F(Win32PlatformTest, ListingIsSortedLikeNtfsAndMatchesLongNames) {
    const std::string strDir = m_temp.Library().string();
    // The names mix upper and lower case, lack extensions or start with an underscore, so that a
    // plain byte order and a case-blind order give different lists.
    for (const char* pszName :
         {"b.txt", "_x", "Zeta.DBF", "A.dat", "c", "BIBLIZQ", "report.texts", "bibliZQ.NAM"}) {
        WriteText(m_temp.Library() / pszName, "x");
    }
    fs::create_directory(m_temp.Library() / "sub");

    // NTFS compares names in upper case. The underscore (0x5F) comes after Z (0x5A) but before a
    // (0x61), so "_x" is last here and would move ahead of the letters if names were folded to
    // lower case. "*.*" also takes names without a dot, such as "c" and "sub". The whole list is
    // compared, so the directory must hold nothing else.
    EXPECT_EQ(Names(strDir + "\\*.*"),
              (std::vector<std::string>{".", "..", "A.dat", "b.txt", "BIBLIZQ", "bibliZQ.NAM", "c",
                                        "report.texts", "sub", "Zeta.DBF", "_x"}));
    // Without regard to case; ".*" also takes the name without an extension.
    EXPECT_EQ(Names(strDir + "\\biblizq.*"), (std::vector<std::string>{"BIBLIZQ", "bibliZQ.NAM"}));
    EXPECT_EQ(Names(strDir + "\\*.dbf"), (std::vector<std::string>{"Zeta.DBF"}));
    // "report.texts" has an 8.3 alias ending in ".TEX"; only long names count.
    EXPECT_TRUE(Names(strDir + "\\*.TEX").empty());

    std::vector<platform::FindEntry> entries;
    // A pattern without matches counts as a failure and not as an empty success. Code that lists
    // files must expect this for a directory that merely has no such file.
    EXPECT_FALSE(m_platform.FindFiles(strDir + "\\*.none", entries).Ok());
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(m_platform.FindFiles(PathOf("absent\\*.*"), entries).Ok());
}

TEST_F(Win32PlatformTest, ListingGivesSecondsSince1970) {
    // The half second in the time set below checks that fractions are cut off, not rounded up.
    const std::string strFile = Write("dated.bin", "12345");
    // 2001-09-09 01:46:40.5 UTC as a FILETIME.
    const std::uint64_t qwTime = 116444736000000000ULL + 1000000000ULL * 10000000ULL + 5000000ULL;
    // The right to write attributes is all that SetFileTime needs; the data is not opened for
    // access.
    HANDLE hFile = ::CreateFileA(strFile.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    FILETIME ft;
    // A FILETIME holds the 64-bit tick count as two 32-bit halves, low half first.
    ft.dwLowDateTime = static_cast<DWORD>(qwTime & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(qwTime >> 32);
    // The null pointers leave the creation and last-access times as they are; only the last-write
    // time is set.
    ASSERT_TRUE(::SetFileTime(hFile, nullptr, nullptr, &ft));
    ::CloseHandle(hFile);

    std::vector<platform::FindEntry> entries;
    ASSERT_TRUE(m_platform.FindFiles(m_temp.Root().string() + "\\dated.*", entries).Ok());
    ASSERT_EQ(entries.size(), 1u);
    // A FILETIME counts units of 100 nanoseconds from 1601. Taking off the offset to 1970 and
    // dividing by 10000000 leaves 1000000000.5, and the fraction is dropped.
    EXPECT_EQ(entries[0].nLastWriteTime, 1000000000);
    EXPECT_EQ(entries[0].qwSize, 5u);

    std::tm tmLocal{};
    ASSERT_TRUE(m_platform.LocalTime(entries[0].nLastWriteTime, tmLocal).Ok());
    // std::tm counts years from 1900 and months from 0, so 101 and 8 mean September 2001. Day,
    // hour and minute are left out because they depend on the time zone of the machine.
    EXPECT_EQ(tmLocal.tm_year, 101);
    EXPECT_EQ(tmLocal.tm_mon, 8);
    EXPECT_EQ(tmLocal.tm_sec, 40);
}

TEST_F(Win32PlatformTest, FreeSpaceOfTheDrive) {
    std::uint64_t nFree = 0;
    // The file named here does not exist; the path serves only to tell the drive.
    ASSERT_TRUE(m_platform.GetDiskFreeSpace(PathOf("target.bin"), nFree).Ok());
    EXPECT_GT(nFree, 0u);

    // A network path names no drive; nor does an empty one or a drive that is not there.
    EXPECT_FALSE(m_platform.GetDiskFreeSpace("\\\\server\\share\\target.bin", nFree).Ok());
    EXPECT_FALSE(m_platform.GetDiskFreeSpace("", nFree).Ok());
    const DWORD dwDrives = ::GetLogicalDrives();
    // Bit 0 of the mask stands for drive A, so Z is bit 25. The loop takes the highest letter not
    // in use, tries that one and stops; if D to Z are all taken, this check is left out.
    for (char c = 'Z'; c >= 'D'; --c) {
        if ((dwDrives & (1u << (c - 'A'))) == 0) {
            EXPECT_FALSE(m_platform.GetDiskFreeSpace(std::string(1, c) + ":\\x", nFree).Ok()) << c;
            break;
        }
    }
}

TEST_F(Win32PlatformTest, IniValueFromTheWindowsDirectory) {
    // The cases fix the reading rules: section and key match without regard to case, blanks around
    // the value go while inner ones stay, and enclosing quotes are removed. The first of two equal
    // keys wins, a key in another section does not count, and a missing key or section gives the
    // default.
    const struct {
        const char* pszText;
        const char* pszExpected;
    } cases[] = {
        {"[LIBRARIES]\r\nZQLibPath=C:\\lib\r\n", "C:\\lib"},
        {"[libraries]\nzqlibpath  =   C:\\lib two  \n", "C:\\lib two"},
        {"[LIBRARIES]\nZQLibPath=\"C:\\quoted\"\n", "C:\\quoted"},
        {"[LIBRARIES]\nZQLibPath=C:\\first\nZQLibPath=C:\\second\n", "C:\\first"},
        {"[OTHER]\nZQLibPath=C:\\other\n[LIBRARIES]\nZQLibPath=C:\\mine\n", "C:\\mine"},
        {"[LIBRARIES]\nOtherKey=1\n", "none"},
        {"", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszText);
        m_temp.WriteIni(c.pszText);
        EXPECT_EQ(
            m_platform.GetPrivateProfileString("LIBRARIES", "ZQLibPath", "none", "RQ4SYS.INI", 256),
            c.pszExpected);
    }

    // The size of 256 includes the terminating null, so a value of 300 characters is cut to 255
    // without an error.
    const std::string strLong(300, 'p');
    m_temp.WriteIni("[LIBRARIES]\nZQLibPath=" + strLong + "\n");
    EXPECT_EQ(m_platform.GetPrivateProfileString("LIBRARIES", "ZQLibPath", "", "RQ4SYS.INI", 256),
              strLong.substr(0, 255));
}

TEST_F(Win32PlatformTest, RunTimeCallsAnswerErrno) {
    const std::string strDir = PathOf("made");
    EXPECT_FALSE(m_platform.PathExists(strDir));
    EXPECT_EQ(m_platform.MakeDirectory(strDir).Errno(), 0);
    EXPECT_TRUE(m_platform.PathExists(strDir));
    EXPECT_EQ(m_platform.MakeDirectory(strDir).Errno(), EEXIST);
    // Only the last part of a path is created; a missing parent is an error.
    EXPECT_EQ(m_platform.MakeDirectory(PathOf("no\\parent")).Errno(), ENOENT);

    const std::string strOld = Write("old.txt", "old");
    const std::string strNew = Write("new.txt", "new");
    // An existing target is never replaced.
    EXPECT_EQ(m_platform.Rename(strOld, strNew, platform::RenameMode::kKeepTarget).Errno(), EACCES);
    EXPECT_EQ(ReadText(strOld), "old");
    EXPECT_EQ(ReadText(strNew), "new");
    // The same refused rename is repeated to look at its other face: one result answers both
    // Errno() and Cause(), and the two must agree.
    EXPECT_EQ(m_platform.Rename(strOld, strNew, platform::RenameMode::kKeepTarget).Cause(),
              platform::FileException::accessDenied);
    EXPECT_EQ(
        m_platform
            .Rename(PathOf("absent.txt"), PathOf("other.txt"), platform::RenameMode::kKeepTarget)
            .Errno(),
        ENOENT);
    // With a free target name, a rename also moves the file into another directory.
    EXPECT_EQ(m_platform.Rename(strOld, strDir + "\\moved.txt", platform::RenameMode::kKeepTarget)
                  .Errno(),
              0);
    EXPECT_EQ(ReadText(strDir + "\\moved.txt"), "old");

    // Only failure is required here, not a particular errno. The file inside must survive the
    // attempt.
    EXPECT_NE(m_platform.RemoveDirectory(strDir).Errno(), 0); // not empty
    EXPECT_TRUE(m_platform.PathExists(strDir + "\\moved.txt"));
    // The directory has to be emptied first, or the removal that follows would fail as it did
    // above.
    EXPECT_EQ(m_platform.RemoveFile(strDir + "\\moved.txt").Cause(), platform::FileException::none);
    EXPECT_EQ(m_platform.RemoveDirectory(strDir).Errno(), 0);
    EXPECT_EQ(m_platform.RemoveDirectory(strDir).Errno(), ENOENT);
    EXPECT_EQ(m_platform.FlushDirectory(m_temp.Root().string()).Errno(), 0);
}

// Removing a link to a directory must take away the link alone and not reach through it to the
// files behind.
TEST_F(Win32PlatformTest, RemovingADirectoryLinkKeepsItsTarget) {
    const fs::path target = m_temp.Root() / "target";
    fs::create_directory(target);
    WriteText(target / "kept.txt", "kept");
    const fs::path link = m_temp.Root() / "link";
    // Wine answers success without making the link; only a link that is there is tested.
    if (!::CreateSymbolicLinkA(link.string().c_str(), target.string().c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        ::GetFileAttributesA(link.string().c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Creating symbolic links can need a privilege or a system setting, so a refusal skips the
        // test and does not fail it. GTEST_SKIP leaves the test at this point.
        GTEST_SKIP() << "this system makes no directory link here (error " << ::GetLastError()
                     << ")";
    }
    // The reparse bit shows that AttributesOf describes the link itself and not the directory it
    // points to.
    EXPECT_NE(platform::AttributesOf(link.string()) & platform::kAttrReparsePoint, 0u);
    // The target is not empty, so a removal that followed the link could not succeed as a plain
    // directory removal.
    EXPECT_EQ(m_platform.RemoveDirectory(link.string()).Errno(), 0);
    EXPECT_FALSE(m_platform.PathExists(link.string()));
    EXPECT_EQ(ReadText(target / "kept.txt"), "kept");
}

} // namespace

} // namespace zq

#else

// Stands in for the tests above where _WIN32 is not defined, so the run reports a skipped test and
// not silence.
TEST(Win32Platform, NeedsWindows) {
    GTEST_SKIP() << "the Win32 platform is built and tested only for Windows";
}

#endif
