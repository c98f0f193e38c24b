#include "library/manifest_writer.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "support/file_fault_platform.h"
#include "support/raised.h"
#include "support/recording_platform.h"
#include "support/temp_library.h"
#include "xbase/scratch_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <list>

namespace zq {

namespace {

const char kFirstLine[] = "#ADL# 1399233 95 15  A 03 00 RQ4_ZQLIB #F#\r\n";

// Bit by bit from the polynomial, independent of the library's tables.
unsigned BitwiseCrc(const std::string& strBytes) {
    unsigned crc = 0xFFFF;
    for (const char c : strBytes) {
        crc ^= static_cast<unsigned>(static_cast<unsigned char>(c)) << 8;
        for (int i = 0; i < 8; ++i) {
            crc = ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1) & 0xFFFF;
        }
    }
    return crc;
}

// A local time on the fifth of a month.
std::time_t FifthOfMarch() {
    std::tm tm{};
    tm.tm_year = 2021 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 5;
    tm.tm_hour = 9;
    tm.tm_min = 7;
    tm.tm_sec = 3;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::string DateText(std::time_t t) {
    char sz[64];
    std::strftime(sz, sizeof sz, "%a %b %d %H:%M:%S %Y", std::localtime(&t));
    return sz;
}

// Moves the file's last-write time to t by the difference that the listing shows, which
// needs no conversion between the file clock and the system clock.
void SetWriteTime(const fs::path& path, std::time_t t) {
    std::vector<platform::FindEntry> entries;
    ASSERT_TRUE(platform::NativePlatform().FindFiles(path.string(), entries).Ok()) << path;
    const auto delta = std::chrono::seconds(t - entries.front().nLastWriteTime);
    fs::last_write_time(path, fs::last_write_time(path) + delta);
    ASSERT_TRUE(platform::NativePlatform().FindFiles(path.string(), entries).Ok());
    ASSERT_EQ(entries.front().nLastWriteTime, static_cast<std::int64_t>(t));
}

class Manifest : public ::testing::Test {
protected:
    // A library file with the fixed date.
    void Put(const fs::path& path, const std::string& strContent) {
        WriteText(path, strContent);
        SetWriteTime(path, m_time);
    }

    // The line the manifest gives a file of this name and content.
    std::string Line(const std::string& strShownName, const std::string& strContent) const {
        std::string strCrc = std::to_string(BitwiseCrc(strContent));
        strCrc.insert(0, 5 - strCrc.size(), ' ');
        return strShownName + ", " + std::to_string(strContent.size()) + " bytes, " +
               DateText(m_time) + ", CRC " + strCrc + "\r\n";
    }

    std::string Written() const { return ReadText(m_manifest); }

    TempLibrary m_lib;
    std::time_t m_time = FifthOfMarch();
    fs::path m_manifest = m_lib.Library() / "CONFAD" / "1399233.95L";
    ManifestWriter m_writer;
};

TEST_F(Manifest, ListsCatalogDatabaseAndFamilyCommentFiles) {
    Put(m_lib.Library() / "FAMILLZQ.CAT", "catalog bytes");
    Put(m_lib.Library() / "BIBLIZQ.DBF", "table rows");
    Put(m_lib.Library() / "BIBLIZQ.NAM", "");
    fs::create_directory(m_lib.Library() / "BIBLIZQ.OLD");
    Put(m_lib.Library() / "OTHER.TXT", "not listed");
    fs::create_directory(m_lib.Library() / "FAM_00A5");
    Put(m_lib.Library() / "FAM_00A5" / "CMTGALZQ.FML", "comments of A5");
    Put(m_lib.Library() / "FAM_00A5" / "BLOCK.DAT", "not listed");
    fs::create_directory(m_lib.Library() / "FAM_0012"); // no comment file
    fs::create_directory(m_lib.Library() / "FAM_FFFF");
    Put(m_lib.Library() / "FAM_FFFF" / "CMTGALZQ.FML", "ffff");

    std::list<WORD> codes{0x00A5, 0x0012, 0x0100, 0xFFFF};
    RecordingPlatform platform;
    {
        ScopedPlatform scoped(platform);
        m_writer.WriteManifest(codes);
    }
    EXPECT_TRUE(codes.empty());
    // Written whole under its temporary name and on the disk before it replaces the old one;
    // then the entries, the directory being new, its own too.
    const fs::path temp = m_lib.Library() / "CONFAD" / "1399233.TMP";
    EXPECT_EQ(platform.m_events,
              (std::vector<std::string>{"flush " + temp.string(),
                                        "replace " + temp.string() + " " + m_manifest.string(),
                                        "flushdir " + (m_lib.Library() / "CONFAD").string(),
                                        "flushdir " + m_lib.Library().string()}));
    EXPECT_FALSE(fs::exists(temp));

    EXPECT_EQ(Written(), kFirstLine + Line("FAMILLZQ.CAT", "catalog bytes") +
                             Line("BIBLIZQ.DBF", "table rows") + Line("BIBLIZQ.NAM", "") +
                             Line("FAM_00A5\\CMTGALZQ.FML", "comments of A5") +
                             Line("FAM_FFFF\\CMTGALZQ.FML", "ffff"));
}

// Each family's comment file is the one its path reaches, whatever the dates of the others; what
// is no file there is left out. The close that keeps the lines of the files it did not write
// gives the same bytes.
TEST_F(Manifest, EachCommentFileAsItsPathReachesIt) {
    const fs::path lib = m_lib.Library();
    const std::time_t later = m_time + 100 * 24 * 3600; // another season, another offset maybe
    struct Family {
        WORD wCode;
        const char* pszComment; // null: no comment file
        bool bLater;            // its time is the later one
    };
    const Family kFamilies[] = {
        {1, "first", false},
        {2, "second, later", true},
        {3, "third", false},
        {4, "", false},
    };
    for (const Family& f : kFamilies) {
        const fs::path dir = lib / ("FAM_000" + std::to_string(f.wCode));
        fs::create_directory(dir);
        WriteText(dir / "CMTGALZQ.FML", f.pszComment);
        SetWriteTime(dir / "CMTGALZQ.FML", f.bLater ? later : m_time);
    }
    fs::create_directories(lib / "FAM_0005" / "CMTGALZQ.FML"); // a directory of that name
    std::list<WORD> codes{1, 2, 3, 4, 5, 6};
    std::string strExpected = kFirstLine;
    for (const Family& f : kFamilies) {
        const std::time_t saved = m_time;
        m_time = f.bLater ? later : m_time;
        strExpected += Line("FAM_000" + std::to_string(f.wCode) + "\\CMTGALZQ.FML", f.pszComment);
        m_time = saved;
    }
#ifndef _WIN32
    // A family directory that is a link: the path reaches its target's comment file.
    fs::create_directories(m_lib.Root() / "elsewhere");
    Put(m_lib.Root() / "elsewhere" / "CMTGALZQ.FML", "reached");
    fs::create_directory_symlink(m_lib.Root() / "elsewhere", lib / "FAM_0007");
    codes.push_back(7);
    strExpected += Line("FAM_0007\\CMTGALZQ.FML", "reached");
#endif
    const std::list<WORD> all = codes;
    m_writer.WriteManifest(codes);
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(Written(), strExpected);
    for (const bool bFamiliesWritten : {false, true}) {
        SCOPED_TRACE(bFamiliesWritten ? "written" : "kept");
        ManifestWriter::Written written;
        if (bFamiliesWritten) {
            written.families.insert(all.begin(), all.end());
        }
        codes = all;
        m_writer.WriteManifest(codes, written);
        EXPECT_EQ(Written(), strExpected);
    }
}

TEST_F(Manifest, LeavesOutWhatAKilledIndexRewriteLeftBesideTheTable) {
    Put(m_lib.Library() / "BIBLIZQ.DBF", "table rows");
    Put(m_lib.Library() / "BIBLIZQ.NAM", "name tag");
    for (const char* pszIndex : {"BIBLIZQ.NAM", "BIBLIZQ.FCO", "BIBLIZQ.IDT", "BIBLIZQ.ADR"}) {
        for (int i = 1; i <= xbase::ScratchFile::kNames; ++i) {
            const std::string strIndex = (m_lib.Library() / pszIndex).string();
            Put(xbase::ScratchFile::NameOf(strIndex, i), "half a run");
        }
    }
    std::list<WORD> codes;
    m_writer.WriteManifest(codes);
    EXPECT_EQ(Written(),
              kFirstLine + Line("BIBLIZQ.DBF", "table rows") + Line("BIBLIZQ.NAM", "name tag"));
}

TEST_F(Manifest, FieldsOfALine) {
    // Two bytes whose CRC is 42, for the right-aligned number.
    std::string strSmallCrc;
    for (unsigned n = 0; n < 65536 && strSmallCrc.empty(); ++n) {
        const std::string str{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
        if (BitwiseCrc(str) == 42) {
            strSmallCrc = str;
        }
    }
    ASSERT_EQ(strSmallCrc.size(), 2u);
    Put(m_lib.Library() / "FAMILLZQ.CAT", strSmallCrc);
    Put(m_lib.Library() / "BIBLIZQ.DBF", "");
    std::list<WORD> codes;
    m_writer.WriteManifest(codes);
    const std::string strDate = DateText(m_time);
    ASSERT_EQ(strDate.substr(4, 7), "Mar 05 ");
    EXPECT_EQ(Written(), std::string(kFirstLine) + "FAMILLZQ.CAT, 2 bytes, " + strDate +
                             ", CRC    42\r\nBIBLIZQ.DBF, 0 bytes, " + strDate + ", CRC 65535\r\n");
}

TEST_F(Manifest, WithoutCatalogOrFamilies) {
    Put(m_lib.Library() / "BIBLIZQ.DBF", "rows");
    std::list<WORD> codes;
    m_writer.WriteManifest(codes);
    EXPECT_EQ(Written(), kFirstLine + Line("BIBLIZQ.DBF", "rows"));

    fs::remove(m_lib.Library() / "BIBLIZQ.DBF");
    m_writer.WriteManifest(codes);
    EXPECT_EQ(Written(), kFirstLine);
}

TEST_F(Manifest, ReplacesAnExistingManifest) {
    fs::create_directory(m_lib.Library() / "CONFAD");
    WriteText(m_manifest, std::string(5000, 'x'));
    WriteText(m_lib.Library() / "CONFAD" / "OTHER.CFG", "kept");
    Put(m_lib.Library() / "FAMILLZQ.CAT", "c");
    std::list<WORD> codes;
    m_writer.WriteManifest(codes);
    EXPECT_EQ(Written(), kFirstLine + Line("FAMILLZQ.CAT", "c"));
    EXPECT_EQ(ReadText(m_lib.Library() / "CONFAD" / "OTHER.CFG"), "kept");
}

TEST_F(Manifest, ConfigurationDirectoryThatCannotBeCreated) {
    RecordingPlatform platform;
    platform.m_nMakeDirectoryErrno = EACCES;
    ScopedPlatform scoped(platform);
    std::list<WORD> codes{1};
    EXPECT_EQ(RaiseOf([&] { m_writer.WriteManifest(codes); }),
              (Raised{fn::kManifestPrepareConfigDir, err::kCannotCreateDirectory,
                      std::to_string(EACCES)}));
    EXPECT_FALSE(fs::exists(m_manifest));
}

TEST_F(Manifest, ConfigurationPathThatIsAFile) {
    WriteText(m_lib.Library() / "CONFAD", "a file");
    std::list<WORD> codes;
    const auto raised = RaiseOf([&] { m_writer.WriteManifest(codes); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(raised->nFunction, fn::kManifestWrite);
    EXPECT_GE(raised->nType, err::FileError(platform::FileException::none));
    EXPECT_LE(raised->nType, err::FileError(platform::FileException::endOfFile));
    EXPECT_EQ(ReadText(m_lib.Library() / "CONFAD"), "a file");
}

TEST_F(Manifest, ListedFileThatCannotBeRead) {
    fs::create_directory(m_lib.Library() / "FAM_0001");
    Put(m_lib.Library() / "FAM_0001" / "CMTGALZQ.FML", "comment");
    platform::File writer;
    ASSERT_TRUE(writer.Open((m_lib.Library() / "FAM_0001" / "CMTGALZQ.FML").string(),
                            platform::kModeReadWrite | platform::kShareExclusive));
    std::list<WORD> codes{1};
    EXPECT_EQ(RaiseOf([&] { m_writer.WriteManifest(codes); }),
              (Raised{fn::kComputeFileCrc,
                      err::FileError(platform::FileException::sharingViolation), ""}));
}

// A write that fails half-way (a full disk) leaves the old manifest whole, and the next write,
// meeting the temporary file it left, replaces both.
TEST_F(Manifest, AFailedWriteLeavesTheOldManifestWhole) {
    fs::create_directory(m_lib.Library() / "CONFAD");
    Put(m_manifest, "the old manifest\r\n");
    Put(m_lib.Library() / "FAMILLZQ.CAT", "catalog bytes");
    const fs::path temp = m_lib.Library() / "CONFAD" / "1399233.TMP";
    {
        FileFaultPlatform faults;
        faults.strSuffix = "1399233.TMP";
        faults.nWriteCause = platform::FileException::diskFull;
        faults.nWriteBudget = 50;
        ScopedPlatform scoped(faults);
        std::list<WORD> codes;
        const auto e = RaiseOf([&] { m_writer.WriteManifest(codes); });
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->nType, err::FileError(platform::FileException::diskFull));
    }
    EXPECT_EQ(Written(), "the old manifest\r\n");
    EXPECT_TRUE(fs::exists(temp));
    std::list<WORD> codes;
    m_writer.WriteManifest(codes);
    EXPECT_EQ(
        Written().rfind("#ADL# 1399233 95 15  A 03 00 RQ4_ZQLIB #F#\r\nFAMILLZQ.CAT, 13 bytes", 0),
        0u);
    EXPECT_FALSE(fs::exists(temp));
}

// The close of a session reads the files it wrote and keeps the previous line of every other
// file whose size and time still match. A file rewritten with bytes of the same length and
// its time put back shows which: a kept line still has the old CRC.
TEST_F(Manifest, ALineIsKeptOnlyForAFileNotWrittenOfTheSameSizeAndTime) {
    const fs::path catalog = m_lib.Library() / "FAMILLZQ.CAT";
    const fs::path comment = m_lib.Library() / "FAM_0001" / "CMTGALZQ.FML";
    struct Case {
        const char* pszWhat;
        bool bPrevious;         // a previous manifest lists the files
        bool bStoresWritten;    // the session wrote the catalog
        bool bFamilyWritten;    // the session wrote family 1
        const char* pszComment; // family 1's new content
        int nSecondsLater;      // its time moved; -1: the previous manifest's time is theirs
        const char* pszDamage;  // written over the previous manifest's comment line's CRC
        bool bCatalogKept;
        bool bCommentKept;
    };
    const Case cases[] = {
        {"nothing written", true, false, false, "new comment", 0, nullptr, true, true},
        {"the family written", true, false, true, "new comment", 0, nullptr, true, false},
        {"the stores written", true, true, false, "new comment", 0, nullptr, false, true},
        {"another size", true, false, false, "new comment!", 0, nullptr, true, false},
        {"another time", true, false, false, "new comment", 1, nullptr, true, false},
        {"the manifest's own second", true, false, false, "new comment", -1, nullptr, false, false},
        {"a CRC that is no number", true, false, false, "new comment", 0, "  4x2", true, false},
        {"a CRC above 16 bits", true, false, false, "new comment", 0, "99999", true, false},
        {"no previous manifest", false, false, false, "new comment", 0, nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        fs::remove_all(m_lib.Library() / "CONFAD");
        fs::create_directories(comment.parent_path());
        Put(catalog, "old catalog");
        Put(comment, "old comment");
        std::list<WORD> codes{1};
        if (c.bPrevious) {
            m_writer.WriteManifest(codes);
            if (c.pszDamage != nullptr) {
                std::string str = Written();
                const std::size_t nAt = str.find("CMTGALZQ.FML");
                const std::size_t nEnd = str.find("\r\n", nAt);
                str.replace(nEnd - 5, 5, c.pszDamage);
                std::vector<platform::FindEntry> entries;
                ASSERT_TRUE(
                    platform::NativePlatform().FindFiles(m_manifest.string(), entries).Ok());
                WriteText(m_manifest, str);
                SetWriteTime(m_manifest, static_cast<std::time_t>(entries.front().nLastWriteTime));
            }
        }
        if (c.bPrevious && c.nSecondsLater < 0) {
            SetWriteTime(m_manifest, m_time);
        }
        WriteText(catalog, "new catalog");
        SetWriteTime(catalog, m_time);
        WriteText(comment, c.pszComment);
        const std::time_t commentTime = m_time + (c.nSecondsLater > 0 ? c.nSecondsLater : 0);
        SetWriteTime(comment, commentTime);

        ManifestWriter::Written written;
        written.bStores = c.bStoresWritten;
        if (c.bFamilyWritten) {
            written.families.insert(1);
        }
        codes = {1};
        m_writer.WriteManifest(codes, written);
        EXPECT_TRUE(codes.empty());
        const std::string strCatalog =
            Line("FAMILLZQ.CAT", c.bCatalogKept ? "old catalog" : "new catalog");
        const std::time_t saved = m_time;
        m_time = commentTime;
        const std::string strComment =
            Line("FAM_0001\\CMTGALZQ.FML", c.bCommentKept ? "old comment" : c.pszComment);
        m_time = saved;
        EXPECT_EQ(Written(), kFirstLine + strCatalog + strComment);
    }
}

} // namespace

} // namespace zq
