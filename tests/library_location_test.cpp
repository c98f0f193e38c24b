/*
 * Checks how the library's directory is found from an INI file, and how the paths and names inside
 * it are built and parsed. LocateLibrary reads ZQLibPath, trims its trailing separators, looks for
 * the directory and then for STATUS.BIB, answering 0 on success and 1, 2 or 3 for the failures
 * tested here. The location it finds is held in SessionState::Process(), where the path builders'
 * results come from, so a test must have a library located before it calls them.
 * ReleaseLibraryLocation clears that shared state. The LocateTest cases write their own INI file,
 * while the tests of names at the end work from tables of expected results.
 */
#include "errors/install_exception.h"
#include "library/library_names.h"
#include "library/session_state.h"
#include "platform/platform.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

namespace zq {

namespace {

// Marker values that no test here expects as a result, so an output left alone can be told from
// one set to 0.
constexpr BYTE kKindUntouched = 0xEE;
constexpr DWORD kSubjectUntouched = 0xDEADBEEF;

struct Located {
    WORD wCode;
    BYTE byKind;
    DWORD dwSubject;
};

// Each field starts at a marker, so the result shows which outputs LocateLibrary wrote as well as
// what it returned. An exception passes through and the partly filled result is lost with it.
Located Locate() {
    Located r{0xFFFF, kKindUntouched, kSubjectUntouched};
    r.wCode = LocateLibrary(&r.byKind, &r.dwSubject);
    return r;
}

// The library directory with its final separator, as the builders see it.
std::string LibraryPath(const TempLibrary& lib) {
    return lib.Library().string() + platform::kPathSeparator;
}

class LocateTest : public ::testing::Test {
protected:
    // Writes an INI text holding just this section and key; the value goes in as given, without
    // quotes or trimming.
    void WriteLibPath(const std::string& strValue) const {
        m_lib.WriteIni("[LIBRARIES]\nZQLibPath=" + strValue + "\n");
    }
    // Built with false, unlike the default TempLibrary of the name tests, because each test here
    // sets up its own INI file and calls Locate itself.
    TempLibrary m_lib{false};
};

TEST_F(LocateTest, NothingConfiguredGives1) {
    const char* const texts[] = {
        "",                                  // empty file
        "[OTHER]\nZQLibPath=/tmp\n",         // no section
        "[LIBRARIES]\nOtherKey=/tmp\n",      // no key
        "[LIBRARIES]\nZQLibPath=\n",         // empty value
        "[LIBRARIES]\nZQLibPath=  \"\"  \n", // empty once the quotes go
        "[LIBRARIES]\n;ZQLibPath=/tmp\n",    // commented out
    };
    for (const char* pszText : texts) {
        m_lib.WriteIni(pszText);
        const Located r = Locate();
        EXPECT_EQ(r.wCode, 1) << pszText;
        EXPECT_EQ(r.byKind, kKindUntouched) << pszText;
        EXPECT_EQ(r.dwSubject, kSubjectUntouched) << pszText;
    }
    // With the INI file gone altogether the answer is the same as for a missing section, key or
    // value.
    fs::remove(m_lib.Root() / "sys" / "RQ4SYS.INI");
    EXPECT_EQ(Locate().wCode, 1);
}

TEST_F(LocateTest, MissingDirectoryGives2) {
    WriteLibPath((m_lib.Root() / "absent").string());
    Located r = Locate();
    EXPECT_EQ(r.wCode, 2);
    EXPECT_EQ(r.byKind, kKindUntouched);
    EXPECT_EQ(r.dwSubject, kSubjectUntouched);
    // Two missing levels and a final separator still give 2, the same as one missing directory.
    WriteLibPath((m_lib.Root() / "absent" / "deeper").string() + platform::kPathSeparator);
    EXPECT_EQ(Locate().wCode, 2);
}

TEST_F(LocateTest, OnlySeparatorsGives2) {
    // Trimming leaves an empty path, which is refused with 2, although a lone separator names the
    // existing root directory on POSIX.
    for (const std::string& strValue :
         {std::string(1, platform::kPathSeparator), std::string(4, platform::kPathSeparator)}) {
        WriteLibPath(strValue);
        const Located r = Locate();
        EXPECT_EQ(r.wCode, 2) << strValue;
        EXPECT_EQ(r.byKind, kKindUntouched);
        // The trimmed path is stored even though the call failed: a non-null pLibPath does not
        // mean that a library was located. The assertion also guards the dereference below.
        ASSERT_NE(SessionState::Process().pLibPath, nullptr);
        EXPECT_EQ(*SessionState::Process().pLibPath, "");
    }
}

TEST_F(LocateTest, TrailingSeparatorsBecomeExactlyOne) {
    const std::string strDir = m_lib.Library().string();
    // Zero, one and three trailing separators must end as exactly one, because the builders append
    // file names straight to the stored path.
    for (const std::string& strValue : {strDir, strDir + platform::kPathSeparator,
                                        strDir + std::string(3, platform::kPathSeparator)}) {
        WriteLibPath(strValue);
        const Located r = Locate();
        ASSERT_EQ(r.wCode, 0) << strValue;
        std::string strPath = GetLibraryPath();
        EXPECT_EQ(strPath, LibraryPath(m_lib)) << strValue;
        strPath = GetStatusFilePath();
        EXPECT_EQ(strPath, LibraryPath(m_lib) + "STATUS.BIB");
    }
}

TEST_F(LocateTest, QuotedAndBlankValueIsTheSamePath) {
    // Section and key are in lower case, with blanks around the value, quotes and CRLF line ends;
    // none of these may change the path that is found.
    m_lib.WriteIni("[libraries]\r\n  zqlibpath =  \"" + m_lib.Library().string() + "\"  \r\n");
    ASSERT_EQ(Locate().wCode, 0);
    std::string strPath = GetLibraryPath();
    EXPECT_EQ(strPath, LibraryPath(m_lib));
}

TEST_F(LocateTest, NoStatusFileGivesKind0AndLeavesTheSubject) {
    WriteLibPath(m_lib.Library().string());
    const Located r = Locate();
    EXPECT_EQ(r.wCode, 0);
    EXPECT_EQ(r.byKind, 0);
    // With no status file the kind is set to 0 but the subject is not written, so a caller must
    // give the subject a value beforehand.
    EXPECT_EQ(r.dwSubject, kSubjectUntouched);
    // Reading creates nothing.
    EXPECT_FALSE(fs::exists(m_lib.Library() / "STATUS.BIB"));
}

// Once a status file is read, both outputs are written, even when they are 0; this is what sets a
// closed session apart from a missing file, where the subject keeps its marker.
TEST_F(LocateTest, StatusFileGivesKindAndSubject) {
    WriteLibPath(m_lib.Library().string());
    WriteBytes(m_lib.Library() / "STATUS.BIB",
               {0x03, 0x00, 0x01, 0x12, 0x00, 0x00, 0x00, 0xFC, 0xED});
    Located r = Locate();
    EXPECT_EQ(r.wCode, 0);
    EXPECT_EQ(r.byKind, 1);
    EXPECT_EQ(r.dwSubject, 0x12u);
    // A closed session: kind 0, the subject written all the same.
    WriteBytes(m_lib.Library() / "STATUS.BIB",
               {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFD, 0xFF});
    r = Locate();
    EXPECT_EQ(r.wCode, 0);
    EXPECT_EQ(r.byKind, 0);
    EXPECT_EQ(r.dwSubject, 0u);
}

// An old status file is reported by return code, not by an exception. Neither output is written,
// and the file must keep its bytes: it is not converted on reading.
TEST_F(LocateTest, OldStatusVersionGives3) {
    WriteLibPath(m_lib.Library().string());
    const std::vector<std::uint8_t> bytes = {0x02, 0x00, 0x01, 0x12, 0x00, 0x00, 0x00, 0xFD, 0xED};
    WriteBytes(m_lib.Library() / "STATUS.BIB", bytes);
    const Located r = Locate();
    EXPECT_EQ(r.wCode, 3);
    EXPECT_EQ(r.byKind, kKindUntouched);
    EXPECT_EQ(r.dwSubject, kSubjectUntouched);
    EXPECT_EQ(ReadBytes(m_lib.Library() / "STATUS.BIB"), bytes);
}

TEST_F(LocateTest, DamagedStatusFilePassesItsRaiseThrough) {
    WriteLibPath(m_lib.Library().string());
    // Differs from the accepted file of StatusFileGivesKindAndSubject in the last byte alone, 0xEE
    // instead of 0xED.
    const std::vector<std::uint8_t> bytes = {0x03, 0x00, 0x01, 0x12, 0x00, 0x00, 0x00, 0xFC, 0xEE};
    WriteBytes(m_lib.Library() / "STATUS.BIB", bytes);
    BYTE byKind = kKindUntouched;
    DWORD dwSubject = kSubjectUntouched;
    // LocateLibrary is called directly because Locate's local result would be lost in the throw,
    // and the outputs have to be checked after it.
    try {
        LocateLibrary(&byKind, &dwSubject);
        FAIL() << "a damaged status file was accepted";
    } catch (const InstallException& e) {
        EXPECT_EQ(e.m_nType, err::kStatusChecksum);
        EXPECT_EQ(e.m_nFunction, fn::kStatusOpen);
        EXPECT_EQ(e.m_strComment, (m_lib.Library() / "STATUS.BIB").string());
    }
    EXPECT_EQ(byKind, kKindUntouched);
    EXPECT_EQ(dwSubject, kSubjectUntouched);
    EXPECT_EQ(ReadBytes(m_lib.Library() / "STATUS.BIB"), bytes);
}

// Release leaves a null pointer behind, and a second call must accept that state; locating again
// then builds the path anew.
TEST_F(LocateTest, ReleaseTwiceIsHarmless) {
    WriteLibPath(m_lib.Library().string());
    ASSERT_EQ(Locate().wCode, 0);
    ReleaseLibraryLocation();
    EXPECT_EQ(SessionState::Process().pLibPath, nullptr);
    ReleaseLibraryLocation();
    EXPECT_EQ(SessionState::Process().pLibPath, nullptr);
    // And the library can be located again.
    ASSERT_EQ(Locate().wCode, 0);
    std::string strPath = GetLibraryPath();
    EXPECT_EQ(strPath, LibraryPath(m_lib));
}

// Only the end of the path is trimmed: inner and leading separators stay. A path made of nothing
// but separators becomes empty, the result OnlySeparatorsGives2 relies on.
TEST(StripTrailingBackslashes, Table) {
    const std::string s(1, platform::kPathSeparator);
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {s, ""},
        {s + s + s, ""},
        {"a" + s + "b", "a" + s + "b"},
        {"a" + s + "b" + s, "a" + s + "b"},
        {"a" + s + "b" + s + s + s, "a" + s + "b"},
        {s + "a", s + "a"},
    };
    for (const auto& c : cases) {
        std::string strPath = c.first;
        StripTrailingBackslashes(strPath);
        EXPECT_EQ(strPath, c.second) << c.first;
    }
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(LibraryNames, EveryBuilder) {
    // Nothing in this test calls LocateLibrary, so the builders depend on the location that comes
    // with the default TempLibrary, which must outlive their calls.
    TempLibrary lib;
    const std::string L = LibraryPath(lib);
    const std::string s(1, platform::kPathSeparator);
    std::string strOut;
    std::string strOther;
    // L already ends with a separator, so the names follow it directly. GetDescriptionFileName is
    // the exception among these: it gives a bare name without the library's path.
    const std::pair<std::string (*)(), std::string> cases[] = {
        {GetStatusFilePath, L + "STATUS.BIB"},       {GetCatalogPath, L + "FAMILLZQ.CAT"},
        {GetCatalogTempPath, L + "FAMILLZQ.TMP"},    {GetCatalogSavePath, L + "ZFAMCATZ.ZZZ"},
        {GetFunctionsBasePath, L + "BIBLIZQ"},       {GetFunctionsTempPath, L + "BIBLIZQ.TMP"},
        {GetFunctionsSavePath, L + "ZFCTCATZ.ZZZ"},  {GetConfigDirPath, L + "CONFAD"},
        {GetConfigDirTempPath, L + "ZZCONFADZ.TMP"}, {GetConfigDirSavePath, L + "ZZCONFADZ.ZZZ"},
        {GetDescriptionFileName, "FAMDESCR.FML"},    {GetLibraryPath, L},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.first(), c.second);
    }
    // This builder takes its directory from the caller and adds the separator itself, so its
    // result does not involve the located library.
    strOut = GetStatusFilePathIn("dir");
    EXPECT_EQ(strOut, "dir" + s + "STATUS.BIB");
    strOut = GetFamilyDirPath(0x00A5);
    EXPECT_EQ(strOut, L + "FAM_00A5");
    strOut = GetFamilyCommentPath(0x00A5);
    EXPECT_EQ(strOut, L + "FAM_00A5" + s + "CMTGALZQ.FML");
    // Two outputs: the search pattern, and the directory with its final separator, to which a
    // matched name can be appended.
    GetFamilyDirPattern(strOut, strOther);
    EXPECT_EQ(strOut, L + "FAM_*");
    EXPECT_EQ(strOther, L);
}

// The code is written as four upper-case hexadecimal digits, padded with zeros: 0x00A5 gives
// FAM_00A5.
TEST(LibraryNames, FamilyDirName) {
    const std::pair<WORD, const char*> cases[] = {
        {0x00A5, "FAM_00A5"}, {0xFFFF, "FAM_FFFF"}, {0x0000, "FAM_0000"},
        {0xABCD, "FAM_ABCD"}, {0x1234, "FAM_1234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFamilyDirName(c.first), c.second);
    }
}

// At least one hexadecimal digit must follow the prefix; at most four are read and the rest is
// ignored, so FAM_12345 gives 0x1234 and FAM_ab.x stops at the dot with 0x00AB. A blank or a sign
// is refused, though strtoul would accept it. Parsing is thus looser than GetFamilyDirName: FAM_1
// and FAM_0001 both mean code 1, so a parsed name need not be the one the builder gives.
TEST(LibraryNames, ParseFamilyDirName) {
    struct Case {
        const char* pszName;
        BOOL bOk;
        WORD wCode;
    };
    const Case cases[] = {
        {"FAM_00a5", TRUE, 0x00A5},
        {"FAM_00A5", TRUE, 0x00A5},
        {"FAM_12345", TRUE, 0x1234},
        {"FAM_FFFF", TRUE, 0xFFFF},
        {"FAM_0000", TRUE, 0x0000},
        {"FAM_1", TRUE, 0x0001},
        {"FAM_ab.x", TRUE, 0x00AB},
        {"FAM_XYZ", FALSE, 0},
        {"FAM_", FALSE, 0},
        {"FAM", FALSE, 0},
        {"", FALSE, 0},
        {"XFAM_0001", FALSE, 0},
        {"FAM_ 12", FALSE, 0},
        {"FAM_-001", FALSE, 0},
    };
    for (const Case& c : cases) {
        // The marker shows that a refused name leaves wCode alone, and tells that apart from
        // FAM_0000, which succeeds with code 0.
        WORD wCode = 0x5A5A;
        EXPECT_EQ(ParseFamilyDirName(c.pszName, &wCode), c.bOk) << c.pszName;
        EXPECT_EQ(wCode, c.bOk ? c.wCode : 0x5A5A) << c.pszName;
    }
}

// The second number is padded to at least two digits but never cut: 5 gives 05 and 255 stays 255.
// The first is printed unsigned and unpadded; as a signed value, 4294967295 would come out as -1.
TEST(LibraryNames, ConfigFileName) {
    const std::tuple<DWORD, BYTE, const char*> cases[] = {
        {7, 5, "7.05L"},
        {100, 12, "100.12L"},
        {0, 0, "0.00L"},
        {1, 255, "1.255L"},
        {4294967295u, 9, "4294967295.09L"},
    };
    for (const auto& c : cases) {
        std::string strOut = GetConfigFileName(std::get<0>(c), std::get<1>(c));
        EXPECT_EQ(strOut, std::get<2>(c));
    }
}

} // namespace

} // namespace zq
