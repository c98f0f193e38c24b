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

namespace {

class Win32PlatformTest : public ::testing::Test {
protected:
    Win32PlatformTest() : m_temp(false) {}

    std::string PathOf(const std::string& strName) const {
        return (m_temp.Root() / strName).string();
    }
    std::string Write(const std::string& strName, const std::string& strText) const {
        WriteText(m_temp.Root() / strName, strText);
        return PathOf(strName);
    }
    std::vector<std::string> Names(const std::string& strPattern) const {
        std::vector<FindEntry> entries;
        Platform().FindFiles(strPattern, entries);
        std::vector<std::string> names;
        for (const FindEntry& entry : entries) {
            names.push_back(entry.strName);
        }
        return names;
    }

    IPlatform& m_platform = NativePlatform();
    TempLibrary m_temp;
};

struct SharingCase {
    const char* pszName;
    unsigned nFirst;
    unsigned nSecond;
    int nExpected;
};

const SharingCase kSharingCases[] = {
    {"exclusive refuses a reader", kModeRead | kShareExclusive, kModeRead | kShareDenyNone,
     CFileException::sharingViolation},
    {"compatibility mode is exclusive", kModeRead | kShareCompat, kModeRead | kShareDenyNone,
     CFileException::sharingViolation},
    {"two deny-write readers", kModeRead | kShareDenyWrite, kModeRead | kShareDenyWrite,
     CFileException::none},
    {"deny-write refuses a writer", kModeRead | kShareDenyWrite, kModeWrite | kShareDenyNone,
     CFileException::sharingViolation},
    {"a writer refuses a deny-write reader", kModeReadWrite | kShareDenyNone,
     kModeRead | kShareDenyWrite, CFileException::sharingViolation},
    {"deny-read refuses a reader", kModeWrite | kShareDenyRead, kModeRead | kShareDenyNone,
     CFileException::sharingViolation},
    {"deny-read lets a writer in", kModeWrite | kShareDenyRead, kModeWrite | kShareDenyNone,
     CFileException::none},
    {"deny-none with deny-none", kModeReadWrite | kShareDenyNone, kModeReadWrite | kShareDenyNone,
     CFileException::none},
};

TEST_F(Win32PlatformTest, SharingModesOfTwoOpens) {
    const std::string strPath = Write("shared.bin", "data");
    for (const SharingCase& c : kSharingCases) {
        SCOPED_TRACE(c.pszName);
        std::unique_ptr<IPlatformFile> pFirst;
        ASSERT_EQ(m_platform.OpenFile(strPath, c.nFirst, pFirst), CFileException::none);
        std::unique_ptr<IPlatformFile> pSecond;
        EXPECT_EQ(m_platform.OpenFile(strPath, c.nSecond, pSecond), c.nExpected);
        EXPECT_EQ(pSecond != nullptr, c.nExpected == CFileException::none);
        if (pSecond != nullptr) {
            EXPECT_EQ(pSecond->Close(), CFileException::none);
        }
        ASSERT_EQ(pFirst->Close(), CFileException::none);
        // Once the first is closed its sharing mode is gone.
        std::unique_ptr<IPlatformFile> pAfter;
        EXPECT_EQ(m_platform.OpenFile(strPath, c.nSecond, pAfter), CFileException::none);
    }
}

TEST_F(Win32PlatformTest, RefusedCreateLeavesTheDataAlone) {
    const std::string strPath = Write("held.bin", "keep me");
    std::unique_ptr<IPlatformFile> pReader;
    ASSERT_EQ(m_platform.OpenFile(strPath, kModeRead | kShareDenyWrite, pReader),
              CFileException::none);
    std::unique_ptr<IPlatformFile> pWriter;
    EXPECT_EQ(m_platform.OpenFile(strPath, kModeCreate | kModeWrite | kShareExclusive, pWriter),
              CFileException::sharingViolation);
    EXPECT_EQ(pWriter, nullptr);
    ASSERT_EQ(pReader->Close(), CFileException::none);
    EXPECT_EQ(ReadText(strPath), "keep me");
}

TEST_F(Win32PlatformTest, FileOperations) {
    const std::string strPath = PathOf("ops.bin");
    std::unique_ptr<IPlatformFile> pFile;
    ASSERT_EQ(m_platform.OpenFile(strPath, kModeCreate | kModeReadWrite | kShareExclusive, pFile),
              CFileException::none);
    EXPECT_EQ(pFile->Write("0123456789", 10), CFileException::none);
    std::uint64_t nPosition = 0;
    EXPECT_EQ(pFile->Seek(-4, 2, nPosition), CFileException::none);
    EXPECT_EQ(nPosition, 6u);
    char buffer[16] = {};
    std::uint32_t nRead = 0;
    EXPECT_EQ(pFile->Read(buffer, sizeof buffer, nRead), CFileException::none);
    EXPECT_EQ(std::string(buffer, nRead), "6789");
    // Shortening keeps the position where it was, as on POSIX.
    EXPECT_EQ(pFile->Seek(8, 0, nPosition), CFileException::none);
    EXPECT_EQ(pFile->SetLength(3), CFileException::none);
    std::uint64_t nLength = 0;
    EXPECT_EQ(pFile->GetLength(nLength), CFileException::none);
    EXPECT_EQ(nLength, 3u);
    EXPECT_EQ(pFile->Seek(0, 1, nPosition), CFileException::none);
    EXPECT_EQ(nPosition, 8u);
    EXPECT_EQ(pFile->Seek(-1, 0, nPosition), CFileException::badSeek);
    EXPECT_EQ(pFile->Flush(), CFileException::none);
    EXPECT_EQ(pFile->Close(), CFileException::none);
    EXPECT_EQ(ReadText(strPath), "012");

    // Create without truncation keeps the content.
    ASSERT_EQ(m_platform.OpenFile(strPath, kModeCreate | kModeNoTruncate | kModeWrite, pFile),
              CFileException::none);
    EXPECT_EQ(pFile->Close(), CFileException::none);
    EXPECT_EQ(ReadText(strPath), "012");

    // A handle opened for reading cannot write.
    ASSERT_EQ(m_platform.OpenFile(strPath, kModeRead | kShareDenyWrite, pFile),
              CFileException::none);
    EXPECT_EQ(pFile->Write("x", 1), CFileException::accessDenied);
    EXPECT_EQ(pFile->Close(), CFileException::none);
}

TEST_F(Win32PlatformTest, OpenFailuresGiveTheFrameworkCauses) {
    std::unique_ptr<IPlatformFile> pFile;
    EXPECT_EQ(m_platform.OpenFile(PathOf("absent.bin"), kModeRead, pFile),
              CFileException::fileNotFound);
    EXPECT_EQ(m_platform.OpenFile(PathOf("nodir\\absent.bin"), kModeRead, pFile),
              CFileException::badPath);
    EXPECT_EQ(m_platform.OpenFile(m_temp.Library().string(), kModeRead, pFile),
              CFileException::accessDenied);
    EXPECT_EQ(pFile, nullptr);
    EXPECT_EQ(m_platform.RemoveFile(PathOf("absent.bin")), CFileException::fileNotFound);
    EXPECT_EQ(m_platform.RemoveFile(m_temp.Library().string()), CFileException::accessDenied);
}

TEST(Win32Causes, ErrorCodesMapAsTheFrameworkDid) {
    const struct {
        unsigned long dwError;
        int nCause;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, CFileException::fileNotFound},
        {ERROR_PATH_NOT_FOUND, CFileException::badPath},
        {ERROR_TOO_MANY_OPEN_FILES, CFileException::tooManyOpenFiles},
        {ERROR_ACCESS_DENIED, CFileException::accessDenied},
        {ERROR_INVALID_HANDLE, CFileException::invalidFile},
        {ERROR_CURRENT_DIRECTORY, CFileException::removeCurrentDir},
        {ERROR_SHARING_VIOLATION, CFileException::sharingViolation},
        {ERROR_LOCK_VIOLATION, CFileException::lockViolation},
        {ERROR_HANDLE_DISK_FULL, CFileException::diskFull},
        {ERROR_DISK_FULL, CFileException::diskFull},
        {ERROR_HANDLE_EOF, CFileException::endOfFile},
        {ERROR_ALREADY_EXISTS, CFileException::accessDenied},
        {ERROR_FILE_EXISTS, CFileException::accessDenied},
        {ERROR_NEGATIVE_SEEK, CFileException::badSeek},
        {ERROR_SEEK, CFileException::badSeek},
        {ERROR_NOT_ENOUGH_MEMORY, CFileException::generic},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CauseFromLastError(c.dwError), c.nCause) << "error " << c.dwError;
    }
}

TEST_F(Win32PlatformTest, AttributeWordsOfFilesAndDirectories) {
    const std::string strFile = Write("plain.txt", "abc");
    const std::string strDir = m_temp.Library().string();
    EXPECT_EQ(m_platform.GetFileAttributes(strFile), kAttrArchive);
    EXPECT_EQ(m_platform.GetFileAttributes(strDir), kAttrDirectory);
    EXPECT_EQ(m_platform.GetFileAttributes(PathOf("absent")), kAttrInvalid);

    std::vector<FindEntry> entries;
    ASSERT_TRUE(m_platform.FindFiles(strFile, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dwAttributes, kAttrArchive);
    EXPECT_EQ(entries[0].strName, "plain.txt");
    EXPECT_EQ(entries[0].qwSize, 3u);
    ASSERT_TRUE(m_platform.FindFiles(strDir, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].dwAttributes, kAttrDirectory);
    EXPECT_EQ(entries[0].qwSize, 0u);

    // A read-only file refuses writes and deletion until its attributes are reset.
    ASSERT_TRUE(m_platform.SetFileAttributes(strFile, kAttrReadOnly));
    const std::uint32_t dwReadOnly = m_platform.GetFileAttributes(strFile);
    EXPECT_NE(dwReadOnly & kAttrReadOnly, 0u);
    EXPECT_EQ(dwReadOnly & kAttrDirectory, 0u);
    std::unique_ptr<IPlatformFile> pFile;
    EXPECT_EQ(m_platform.OpenFile(strFile, kModeWrite, pFile), CFileException::accessDenied);
    EXPECT_EQ(m_platform.OpenFile(strFile, kModeCreate | kModeRead, pFile),
              CFileException::accessDenied);
    EXPECT_EQ(pFile, nullptr);
    EXPECT_EQ(m_platform.RemoveFile(strFile), CFileException::accessDenied);
    EXPECT_EQ(ReadText(strFile), "abc");
    ASSERT_EQ(m_platform.OpenFile(strFile, kModeRead | kShareDenyWrite, pFile),
              CFileException::none);
    EXPECT_EQ(pFile->Close(), CFileException::none);
    ASSERT_TRUE(m_platform.SetFileAttributes(strFile, kAttrNormal));
    EXPECT_EQ(m_platform.GetFileAttributes(strFile) & kAttrReadOnly, 0u);
    EXPECT_EQ(m_platform.RemoveFile(strFile), CFileException::none);
    EXPECT_FALSE(m_platform.SetFileAttributes(strFile, kAttrNormal));
}

TEST_F(Win32PlatformTest, ListingIsSortedLikeNtfsAndMatchesLongNames) {
    const std::string strDir = m_temp.Library().string();
    for (const char* pszName :
         {"b.txt", "_x", "Zeta.DBF", "A.dat", "c", "BIBLIZQ", "report.texts", "bibliZQ.NAM"}) {
        WriteText(m_temp.Library() / pszName, "x");
    }
    fs::create_directory(m_temp.Library() / "sub");

    EXPECT_EQ(Names(strDir + "\\*.*"),
              (std::vector<std::string>{".", "..", "A.dat", "b.txt", "BIBLIZQ", "bibliZQ.NAM", "c",
                                        "report.texts", "sub", "Zeta.DBF", "_x"}));
    // Without regard to case; ".*" also takes the name without an extension.
    EXPECT_EQ(Names(strDir + "\\biblizq.*"), (std::vector<std::string>{"BIBLIZQ", "bibliZQ.NAM"}));
    EXPECT_EQ(Names(strDir + "\\*.dbf"), (std::vector<std::string>{"Zeta.DBF"}));
    // "report.texts" has an 8.3 alias ending in ".TEX"; only long names count.
    EXPECT_TRUE(Names(strDir + "\\*.TEX").empty());

    std::vector<FindEntry> entries;
    EXPECT_FALSE(m_platform.FindFiles(strDir + "\\*.none", entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(m_platform.FindFiles(PathOf("absent\\*.*"), entries));
}

TEST_F(Win32PlatformTest, ListingGivesSecondsSince1970) {
    const std::string strFile = Write("dated.bin", "12345");
    // 2001-09-09 01:46:40.5 UTC as a FILETIME.
    const std::uint64_t qwTime = 116444736000000000ULL + 1000000000ULL * 10000000ULL + 5000000ULL;
    HANDLE hFile = ::CreateFileA(strFile.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(qwTime & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(qwTime >> 32);
    ASSERT_TRUE(::SetFileTime(hFile, nullptr, nullptr, &ft));
    ::CloseHandle(hFile);

    std::vector<FindEntry> entries;
    ASSERT_TRUE(m_platform.FindFiles(m_temp.Root().string() + "\\dated.*", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nLastWriteTime, 1000000000);
    EXPECT_EQ(entries[0].qwSize, 5u);

    std::tm tmLocal{};
    ASSERT_TRUE(m_platform.LocalTime(entries[0].nLastWriteTime, tmLocal));
    EXPECT_EQ(tmLocal.tm_year, 101);
    EXPECT_EQ(tmLocal.tm_mon, 8);
    EXPECT_EQ(tmLocal.tm_sec, 40);
}

TEST_F(Win32PlatformTest, FreeSpaceOfTheDrive) {
    std::uint64_t nFree = 0;
    ASSERT_TRUE(m_platform.GetDiskFreeSpace(PathOf("target.bin"), nFree));
    EXPECT_GT(nFree, 0u);

    // A network path names no drive; nor does an empty one or a drive that is not there.
    EXPECT_FALSE(m_platform.GetDiskFreeSpace("\\\\server\\share\\target.bin", nFree));
    EXPECT_FALSE(m_platform.GetDiskFreeSpace("", nFree));
    const DWORD dwDrives = ::GetLogicalDrives();
    for (char c = 'Z'; c >= 'D'; --c) {
        if ((dwDrives & (1u << (c - 'A'))) == 0) {
            EXPECT_FALSE(m_platform.GetDiskFreeSpace(std::string(1, c) + ":\\x", nFree)) << c;
            break;
        }
    }
}

TEST_F(Win32PlatformTest, IniValueFromTheWindowsDirectory) {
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

    const std::string strLong(300, 'p');
    m_temp.WriteIni("[LIBRARIES]\nZQLibPath=" + strLong + "\n");
    EXPECT_EQ(m_platform.GetPrivateProfileString("LIBRARIES", "ZQLibPath", "", "RQ4SYS.INI", 256),
              strLong.substr(0, 255));
}

TEST_F(Win32PlatformTest, RunTimeCallsAnswerErrno) {
    const std::string strDir = PathOf("made");
    EXPECT_FALSE(m_platform.PathExists(strDir));
    EXPECT_EQ(m_platform.MakeDirectory(strDir), 0);
    EXPECT_TRUE(m_platform.PathExists(strDir));
    EXPECT_EQ(m_platform.MakeDirectory(strDir), EEXIST);
    EXPECT_EQ(m_platform.MakeDirectory(PathOf("no\\parent")), ENOENT);

    const std::string strOld = Write("old.txt", "old");
    const std::string strNew = Write("new.txt", "new");
    // An existing target is never replaced.
    EXPECT_EQ(m_platform.Rename(strOld, strNew), EACCES);
    EXPECT_EQ(ReadText(strOld), "old");
    EXPECT_EQ(ReadText(strNew), "new");
    EXPECT_EQ(m_platform.RenameFile(strOld, strNew), CFileException::accessDenied);
    EXPECT_EQ(m_platform.Rename(PathOf("absent.txt"), PathOf("other.txt")), ENOENT);
    EXPECT_EQ(m_platform.Rename(strOld, strDir + "\\moved.txt"), 0);
    EXPECT_EQ(ReadText(strDir + "\\moved.txt"), "old");

    EXPECT_NE(m_platform.RemoveDirectory(strDir), 0); // not empty
    EXPECT_TRUE(m_platform.PathExists(strDir + "\\moved.txt"));
    EXPECT_EQ(m_platform.RemoveFile(strDir + "\\moved.txt"), CFileException::none);
    EXPECT_EQ(m_platform.RemoveDirectory(strDir), 0);
    EXPECT_EQ(m_platform.RemoveDirectory(strDir), ENOENT);
    EXPECT_EQ(m_platform.FlushDirectory(m_temp.Root().string()), 0);
}

TEST_F(Win32PlatformTest, RemovingADirectoryLinkKeepsItsTarget) {
    const fs::path target = m_temp.Root() / "target";
    fs::create_directory(target);
    WriteText(target / "kept.txt", "kept");
    const fs::path link = m_temp.Root() / "link";
    // Wine answers success without making the link; only a link that is there is tested.
    if (!::CreateSymbolicLinkA(link.string().c_str(), target.string().c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        ::GetFileAttributesA(link.string().c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "this system makes no directory link here (error " << ::GetLastError()
                     << ")";
    }
    EXPECT_NE(m_platform.GetFileAttributes(link.string()) & kAttrReparsePoint, 0u);
    EXPECT_EQ(m_platform.RemoveDirectory(link.string()), 0);
    EXPECT_FALSE(m_platform.PathExists(link.string()));
    EXPECT_EQ(ReadText(target / "kept.txt"), "kept");
}

} // namespace

#else

TEST(Win32Platform, NeedsWindows) {
    GTEST_SKIP() << "the Win32 platform is built and tested only for Windows";
}

#endif
