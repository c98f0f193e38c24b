/*
 * Checks the platform layer against Windows file conventions, from pattern matching and INI lookup
 * up to the File and StdioFile classes. Rules that come down to input and expected answer sit in
 * parameter tables, while behaviour that depends on a sequence of steps has its own fixture tests.
 * The fixtures work in a temporary directory of their own and mostly confirm results by reading
 * the disk directly, not through the class being tested. Listing, link and cross-process lock
 * tests are built only off Windows, since they rely on POSIX calls and permissions.
 */
#include "platform/file.h"
#include "platform/ini_reader.h"
#include "platform/pattern_match.h"
#include "platform/platform.h"
#include "platform/stdio_file.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include "support/lock_holder.h"

#include <sys/stat.h>
#include <sys/time.h>
#endif

namespace zq {

namespace {

// Shortens the conversion that the platform calls need, as they take std::string and not fs::path.
std::string P(const fs::path& path) {
    return path.string();
}

// ---------------------------------------------------------------------------------------------
// Patterns

struct PatternCase {
    const char* pszName;
    const char* pszPattern;
    bool bMatch;
};

// Shows the name and the pattern together when a row fails, since neither explains the failure
// alone.
void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << '"' << c.pszName << "\" against \"" << c.pszPattern << '"';
}

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, Matches) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(platform::MatchesFilePattern(c.pszName, c.pszPattern), c.bMatch)
        << c.pszName << " against " << c.pszPattern;
}

// The less obvious rows follow Windows: "*.*" matches a name without a dot, and "BIBLIZQ.*"
// matches plain BIBLIZQ but not BIBLIZQX. "abcabd" against "*abd" needs the star to grow again:
// with the star empty, "ab" fits and then c fails against d, so the match succeeds only once the
// star has taken "abc".
INSTANTIATE_TEST_SUITE_P(
    WindowsRules, PatternTest,
    ::testing::Values(
        PatternCase{"BIBLIZQ.DBF", "*", true}, PatternCase{"NODOT", "*", true},
        PatternCase{"BIBLIZQ.DBF", "*.*", true}, PatternCase{"NODOT", "*.*", true},
        PatternCase{".hidden", "*.*", true}, PatternCase{"A", "?", true},
        PatternCase{"AB", "?", false}, PatternCase{"", "?", false},
        PatternCase{"FAM_00A5", "FAM_????", true}, PatternCase{"FAM_00A", "FAM_????", false},
        PatternCase{"biblizq.dbf", "BIBLIZQ.DBF", true},
        PatternCase{"BIBLIZQ.DBF", "BIBLIZQ.*", true},
        PatternCase{"biblizq.nam", "BIBLIZQ.*", true}, PatternCase{"BIBLIZQ", "BIBLIZQ.*", true},
        PatternCase{"BIBLIZQ.TMP", "BIBLIZQ.*", true},
        PatternCase{"BIBLIZQX.DBF", "BIBLIZQ.*", false},
        PatternCase{"BIBLIZQX", "BIBLIZQ.*", false}, PatternCase{"XBIBLIZQ", "BIBLIZQ.*", false},
        PatternCase{"FAM_00A5", "FAM_*", true}, PatternCase{"fam_xyz", "FAM_*", true},
        PatternCase{"FAM_", "FAM_*", true}, PatternCase{"FAMILLZQ.CAT", "FAM_*", false},
        PatternCase{"XFAM_0001", "FAM_*", false}, PatternCase{"a.b.c", "*.c", true},
        PatternCase{"a.b.c", "*.b", false}, PatternCase{"abcabd", "*abd", true},
        PatternCase{"aXbXc", "a*b*c", true}, PatternCase{"aXbX", "a*b*c", false},
        // A name that holds a pattern character is still matched by the pattern's rules.
        PatternCase{"*ABX", "*X", true}, PatternCase{"a*b", "*b", true},
        PatternCase{"x?y", "x?y", true}, PatternCase{"?y", "*y", true}));

// ---------------------------------------------------------------------------------------------
// INI reading

struct IniCase {
    const char* pszLabel;
    const char* pszText;
    const char* pszSection;
    const char* pszKey;
    const char* pszExpected;
};

void PrintTo(const IniCase& c, std::ostream* os) {
    *os << c.pszLabel;
}

class IniTest : public ::testing::TestWithParam<IniCase> {};

// "DEF" is the default passed in every row, so a row that expects DEF says that the key was not
// found. An empty expected value means that the key was found with nothing after the equals sign.
TEST_P(IniTest, FindsValue) {
    const IniCase& c = GetParam();
    EXPECT_EQ(platform::FindIniValue(c.pszText, c.pszSection, c.pszKey, "DEF", 256), c.pszExpected)
        << c.pszLabel;
}

// Blanks around keys, values and section names are dropped, but blanks inside quotes stay. One
// matching pair of quotes is removed at most: K=""/q"" gives "/q" with a pair still on it, and an
// unbalanced quote is kept. A line without an equals sign is passed over, so the K=/x after a bare
// K still counts.
INSTANTIATE_TEST_SUITE_P(
    WindowsRules, IniTest,
    ::testing::Values(
        IniCase{"plain", "[LIBRARIES]\nZQLibPath=/x\n", "LIBRARIES", "ZQLibPath", "/x"},
        IniCase{"case", "[libraries]\nzqlibpath=/x\n", "LIBRARIES", "ZQLIBPATH", "/x"},
        IniCase{"blanks", "[LIBRARIES]\n  ZQLibPath \t=  /x y \t\n", "LIBRARIES", "ZQLibPath",
                "/x y"},
        IniCase{"section blanks", "  [ LIBRARIES ]  \nZQLibPath=/x\n", "LIBRARIES", "ZQLibPath",
                "/x"},
        IniCase{"double quotes", "[L]\nK=\" /q \"\n", "L", "K", " /q "},
        IniCase{"single quotes", "[L]\nK='/q'\n", "L", "K", "/q"},
        IniCase{"one pair only", "[L]\nK=\"\"/q\"\"\n", "L", "K", "\"/q\""},
        IniCase{"unbalanced quote kept", "[L]\nK=\"/q\n", "L", "K", "\"/q"},
        IniCase{"empty value", "[L]\nK=\n", "L", "K", ""},
        IniCase{"equals in value", "[L]\nK=a=b\n", "L", "K", "a=b"},
        IniCase{"comment", "[L]\n;K=/c\nK=/x\n", "L", "K", "/x"},
        IniCase{"indented comment", "[L]\n   ;K=/c\n", "L", "K", "DEF"},
        IniCase{"first wins", "[L]\nK=/1\nK=/2\n", "L", "K", "/1"},
        IniCase{"other section", "[M]\nK=/m\n[L]\nK=/l\n", "L", "K", "/l"},
        IniCase{"key before section", "K=/0\n[L]\nJ=1\n", "L", "K", "DEF"},
        IniCase{"section ends", "[L]\nJ=1\n[M]\nK=/m\n", "L", "K", "DEF"},
        IniCase{"crlf", "[L]\r\nJ=1\r\nK=/x \r\n", "L", "K", "/x"},
        IniCase{"no final newline", "[L]\nK=/x", "L", "K", "/x"},
        IniCase{"line without equals", "[L]\nK\nK=/x\n", "L", "K", "/x"},
        IniCase{"longer key", "[L]\nKK=/k\n", "L", "K", "DEF"},
        IniCase{"missing section", "[M]\nK=/x\n", "L", "K", "DEF"},
        IniCase{"missing key", "[L]\nJ=/x\n", "L", "K", "DEF"},
        IniCase{"empty text", "", "L", "K", "DEF"}),
    [](const ::testing::TestParamInfo<IniCase>& info) {
        // GoogleTest allows only letters, digits and underscores in a parameter name, so the
        // blanks of the labels are replaced.
        std::string s = info.param.pszLabel;
        std::replace(s.begin(), s.end(), ' ', '_');
        return s;
    });

// The size counts the terminator, as in the Windows call: 256 leaves 255 characters, and 1 leaves
// none. A value of exactly 255 passes uncut, and the default is cut by the same rule as a found
// value.
TEST(IniReader, ValueAndDefaultAreCutToTheBufferLess1) {
    const std::string strLong(300, 'v');
    EXPECT_EQ(platform::FindIniValue("[L]\nK=" + strLong + "\n", "L", "K", "", 256),
              std::string(255, 'v'));
    EXPECT_EQ(platform::FindIniValue("[L]\nK=" + std::string(255, 'w') + "\n", "L", "K", "", 256),
              std::string(255, 'w'));
    EXPECT_EQ(platform::FindIniValue("", "L", "K", strLong, 256), std::string(255, 'v'));
    EXPECT_EQ(platform::FindIniValue("[L]\nK=abc\n", "L", "K", "", 1), "");
}

// The same key stands first in [Other] with a wrong value, so a lookup that ignored sections would
// give "/wrong". The quotes go but the trailing slash stays. An absent section, key or file, and
// an empty file, all lead to the default.
TEST(IniReader, FileInTheSystemDirectory) {
    TempLibrary lib(false);
    lib.WriteIni("; host settings\r\n[Other]\r\nZQLibPath=/wrong\r\n[LIBRARIES]\r\n"
                 "ZQLibPath = \"/some/lib/\"\r\n");
    EXPECT_EQ(platform::ActivePlatform().GetPrivateProfileString("LIBRARIES", "ZQLibPath", "",
                                                                 "RQ4SYS.INI", 256),
              "/some/lib/");
    EXPECT_EQ(platform::ActivePlatform().GetPrivateProfileString("LIBRARIES", "Missing", "d",
                                                                 "RQ4SYS.INI", 256),
              "d");
    EXPECT_EQ(platform::ActivePlatform().GetPrivateProfileString("NOPE", "ZQLibPath", "d",
                                                                 "RQ4SYS.INI", 256),
              "d");
    EXPECT_EQ(platform::ActivePlatform().GetPrivateProfileString("LIBRARIES", "ZQLibPath", "d",
                                                                 "ABSENT.INI", 256),
              "d");
    lib.WriteIni("");
    EXPECT_EQ(platform::ActivePlatform().GetPrivateProfileString("LIBRARIES", "ZQLibPath", "d",
                                                                 "RQ4SYS.INI", 256),
              "d");
}

// ---------------------------------------------------------------------------------------------
// Listing and attributes (POSIX conventions)

#ifndef _WIN32

void SetModificationTime(const fs::path& path, long nSeconds) {
    // The two entries are the access time and the modification time. lutimes changes a link itself
    // and does not follow it to its target.
    const struct timeval times[2] = {{nSeconds, 0}, {nSeconds, 0}};
    ASSERT_EQ(::lutimes(path.c_str(), times), 0) << std::strerror(errno);
}

// Prepares one directory with a plain file, a read-only file, an empty file, a subdirectory and
// three links, one of them dangling. Tests that add entries must allow for these, as "*.*" lists
// them too.
class ListingTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = m_lib.Root() / "list";
        fs::create_directory(m_dir);
        fs::create_directory(m_dir / "Sub");
        WriteText(m_dir / "b.txt", "12345");
        WriteText(m_dir / "A.DAT", "xy");
        // Taking away all three write bits is what makes this file show as read-only; the tests
        // expect the extra 0x01 from it.
        fs::permissions(m_dir / "A.DAT",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        WriteText(m_dir / "a1", "");
        WriteText(m_dir / "_z", "1");
        // The targets are relative, so they resolve from the directory that holds the link and not
        // from the working directory.
        fs::create_symlink("b.txt", m_dir / "lnk");
        fs::create_directory_symlink("Sub", m_dir / "dlnk");
        fs::create_symlink("missing", m_dir / "dangling");
        // Set after everything has been created, because a later write to the file, or a new entry
        // in the directory, would move the time again.
        SetModificationTime(m_dir / "b.txt", 1000000000);
        SetModificationTime(m_dir / "Sub", 1200000000);
    }

    // Lists m_dir by pattern without the "." and ".." entries. The answer of FindFiles is not
    // checked, so the tests that care about a failed search call it directly.
    std::vector<platform::FindEntry> List(const std::string& strPattern) {
        std::vector<platform::FindEntry> entries;
        platform::ActivePlatform().FindFiles(P(m_dir / strPattern), entries);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const platform::FindEntry& e) {
                                         return e.strName == "." || e.strName == "..";
                                     }),
                      entries.end());
        return entries;
    }

    TempLibrary m_lib{false};
    fs::path m_dir;
};

TEST_F(ListingTest, AttributesSizesTimesAndOrder) {
    const std::vector<platform::FindEntry> entries = List("*.*");
    std::vector<std::string> names;
    for (const platform::FindEntry& e : entries) {
        names.push_back(e.strName);
    }
    // Names compared upper-cased, as NTFS orders them: "_" comes after the letters.
    EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "a1", "b.txt", "dangling", "dlnk", "lnk",
                                               "Sub", "_z"}));
    // Dereferences the search result without a check, so it may be asked only for names that are
    // in the listing.
    auto find = [&](const std::string& strName) {
        return *std::find_if(entries.begin(), entries.end(),
                             [&](const platform::FindEntry& e) { return e.strName == strName; });
    };
    // The attribute bits add up. A directory has 0x10 and a plain file 0x20; a file without write
    // permission adds 0x01, giving 0x21. A link has 0x400 instead of 0x20, and a link to a
    // directory gives 0x400 + 0x10 = 0x410. A link's size is 0, not that of its target.
    EXPECT_EQ(find("Sub").dwAttributes, 0x10u);
    EXPECT_EQ(find("Sub").qwSize, 0u);
    EXPECT_EQ(find("Sub").nLastWriteTime, 1200000000);
    EXPECT_EQ(find("b.txt").dwAttributes, 0x20u);
    EXPECT_EQ(find("b.txt").qwSize, 5u);
    EXPECT_EQ(find("b.txt").nLastWriteTime, 1000000000);
    EXPECT_EQ(find("A.DAT").dwAttributes, 0x21u);
    EXPECT_EQ(find("A.DAT").qwSize, 2u);
    EXPECT_EQ(find("a1").qwSize, 0u);
    EXPECT_EQ(find("lnk").dwAttributes, 0x400u);
    EXPECT_EQ(find("lnk").qwSize, 0u);
    EXPECT_EQ(find("dlnk").dwAttributes, 0x410u);
    EXPECT_EQ(find("dangling").dwAttributes, 0x400u);
}

// Needs a case-sensitive file system, as the seven names are separate files there. Upper-cased
// names are compared first and ties are settled by the bytes: "Ab", "aB" and "ab" all become "AB",
// then "A" sorts before "a", and "aB" before "ab" since B is below b.
TEST_F(ListingTest, NamesDifferingOnlyInCaseComeInAFixedOrder) {
    fs::create_directory(m_dir / "case");
    for (const char* pszName : {"b", "a", "B", "A", "ab", "Ab", "aB"}) {
        WriteText(m_dir / "case" / pszName, "");
    }
    std::vector<platform::FindEntry> entries;
    ASSERT_TRUE(platform::ActivePlatform().FindFiles(P(m_dir / "case" / "?*"), entries).Ok());
    std::vector<std::string> names;
    for (const platform::FindEntry& e : entries) {
        if (e.strName != "." && e.strName != "..") {
            names.push_back(e.strName);
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "Ab", "aB", "ab", "B", "b"}));
}

// The pattern ignores case and lets the extension be missing, so three of the four files match and
// BIBLIZQX.DBF does not. A name without wildcards is a search as well and gives its single entry.
TEST_F(ListingTest, PatternsAndSingleNames) {
    WriteText(m_dir / "BIBLIZQ.DBF", "d");
    WriteText(m_dir / "biblizq.nam", "n");
    WriteText(m_dir / "BIBLIZQ", "b");
    WriteText(m_dir / "BIBLIZQX.DBF", "x");
    std::vector<std::string> names;
    for (const platform::FindEntry& e : List("BIBLIZQ.*")) {
        names.push_back(e.strName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"BIBLIZQ", "BIBLIZQ.DBF", "biblizq.nam"}));

    std::vector<platform::FindEntry> entries;
    EXPECT_TRUE(platform::ActivePlatform().FindFiles(P(m_dir / "b.txt"), entries).Ok());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].strName, "b.txt");
    EXPECT_EQ(entries[0].qwSize, 5u);
    // entries still holds b.txt from the search before, so the emptiness check that follows proves
    // that a failed search also clears the caller's vector.
    EXPECT_FALSE(platform::ActivePlatform().FindFiles(P(m_dir / "nothing.*"), entries).Ok());
    EXPECT_TRUE(entries.empty());
    EXPECT_FALSE(platform::ActivePlatform().FindFiles(P(m_dir / "absent"), entries).Ok());
    EXPECT_FALSE(platform::ActivePlatform().FindFiles(P(m_dir / "nodir" / "*.*"), entries).Ok());
}

// Asks for one path at a time and must agree with the listing. Links answer for themselves, and a
// missing path gives kAttrInvalid instead of an error.
TEST_F(ListingTest, GetFileAttributes) {
    EXPECT_EQ(platform::AttributesOf(P(m_dir / "Sub")), 0x10u);
    EXPECT_EQ(platform::AttributesOf(P(m_dir / "b.txt")), 0x20u);
    EXPECT_EQ(platform::AttributesOf(P(m_dir / "A.DAT")), 0x21u);
    EXPECT_EQ(platform::AttributesOf(P(m_dir / "lnk")), 0x400u);
    EXPECT_EQ(platform::AttributesOf(P(m_dir / "dlnk")), 0x410u);
    EXPECT_EQ(platform::AttributesOf(P(m_dir / "absent")), platform::kAttrInvalid);
}

// The attributes are mapped to write permission and read back from it, so what is read is not what
// was set: kAttrReadOnly comes back as 0x21 and kAttrNormal as 0x20. The permission bits are
// checked too, to show that the change is really on the disk.
TEST_F(ListingTest, SetAndResetAttributes) {
    const std::string strFile = P(m_dir / "b.txt");
    ASSERT_TRUE(
        platform::ActivePlatform().SetFileAttributes(strFile, platform::kAttrReadOnly).Ok());
    EXPECT_EQ(platform::AttributesOf(strFile), 0x21u);
    EXPECT_EQ(fs::status(strFile).permissions() & fs::perms::owner_write, fs::perms::none);
    ASSERT_TRUE(platform::ActivePlatform().SetFileAttributes(strFile, platform::kAttrNormal).Ok());
    EXPECT_EQ(platform::AttributesOf(strFile), 0x20u);
    EXPECT_NE(fs::status(strFile).permissions() & fs::perms::owner_write, fs::perms::none);

    // The read-only file becomes writable and deletable again.
    const std::string strReadOnly = P(m_dir / "A.DAT");
    ASSERT_TRUE(
        platform::ActivePlatform().SetFileAttributes(strReadOnly, platform::kAttrNormal).Ok());
    EXPECT_EQ(platform::AttributesOf(strReadOnly), 0x20u);
    // The removal succeeds only because the read-only attribute was taken off just before;
    // RemoveFile refuses a file that still has it.
    EXPECT_EQ(platform::ActivePlatform().RemoveFile(strReadOnly).Cause(), 0);

    EXPECT_FALSE(platform::ActivePlatform()
                     .SetFileAttributes(P(m_dir / "absent"), platform::kAttrNormal)
                     .Ok());
}

// An ordinary chmod follows links, so these calls would change the target unless the platform
// holds back. Their answers are left unchecked, because what matters is that the target's
// permissions stay as they were. Both directions are tried, since setting read-only on a file that
// has it already would show nothing.
TEST_F(ListingTest, SettingAttributesOnALinkLeavesItsTarget) {
    const fs::perms before = fs::status(m_dir / "b.txt").permissions();
    platform::ActivePlatform().SetFileAttributes(P(m_dir / "lnk"), platform::kAttrReadOnly);
    EXPECT_EQ(fs::status(m_dir / "b.txt").permissions(), before);

    const fs::perms beforeReadOnly = fs::status(m_dir / "A.DAT").permissions();
    fs::create_symlink("A.DAT", m_dir / "rolnk");
    platform::ActivePlatform().SetFileAttributes(P(m_dir / "rolnk"), platform::kAttrNormal);
    EXPECT_EQ(fs::status(m_dir / "A.DAT").permissions(), beforeReadOnly);
    EXPECT_EQ(platform::AttributesOf(P(m_dir / "A.DAT")), 0x21u);

    const fs::perms beforeDir = fs::status(m_dir / "Sub").permissions();
    platform::ActivePlatform().SetFileAttributes(P(m_dir / "dlnk"), platform::kAttrReadOnly);
    EXPECT_EQ(fs::status(m_dir / "Sub").permissions(), beforeDir);
}

// POSIX decides a deletion by the rights on the directory, not on the file, so unlink alone would
// remove A.DAT. The refusal has to come from the platform's own look at the attribute.
TEST_F(ListingTest, ReadOnlyFileRefusesDeletion) {
    EXPECT_EQ(platform::ActivePlatform().RemoveFile(P(m_dir / "A.DAT")).Cause(),
              platform::FileException::accessDenied);
    EXPECT_TRUE(fs::exists(m_dir / "A.DAT"));
    // File::Remove reports the same refusal by throwing. FAIL leaves the test at once if nothing
    // is thrown.
    try {
        platform::File::Remove(P(m_dir / "A.DAT"));
        FAIL() << "removed a read-only file";
    } catch (const platform::FileException& e) {
        EXPECT_EQ(e.m_cause, platform::FileException::accessDenied);
    }
    EXPECT_TRUE(fs::exists(m_dir / "A.DAT"));
    // A link to it is removed as an entry of its own.
    fs::create_symlink("A.DAT", m_dir / "rolnk");
    EXPECT_EQ(platform::ActivePlatform().RemoveFile(P(m_dir / "rolnk")).Cause(), 0);
    // fs::exists would follow the link and find A.DAT; only the link's own status tells whether
    // the link is gone.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(m_dir / "rolnk")));
    EXPECT_TRUE(fs::exists(m_dir / "A.DAT"));
}

// POSIX rmdir refuses a link with ENOTDIR, whereas the Windows convention expected here removes
// the link as if it were the directory. The file inside Sub shows that the target and its content
// survive.
TEST_F(ListingTest, RemoveDirectoryOnALinkRemovesOnlyTheLink) {
    WriteText(m_dir / "Sub" / "keep.txt", "k");
    EXPECT_EQ(platform::ActivePlatform().RemoveDirectory(P(m_dir / "dlnk")).Errno(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_dir / "dlnk")));
    EXPECT_TRUE(fs::is_directory(m_dir / "Sub"));
    EXPECT_EQ(ReadText(m_dir / "Sub" / "keep.txt"), "k");
    // A real directory that is not empty stays.
    EXPECT_EQ(platform::ActivePlatform().RemoveDirectory(P(m_dir / "Sub")).Errno(), ENOTEMPTY);
    fs::remove(m_dir / "Sub" / "keep.txt");
    EXPECT_EQ(platform::ActivePlatform().RemoveDirectory(P(m_dir / "Sub")).Errno(), 0);
    EXPECT_FALSE(fs::exists(m_dir / "Sub"));
}

#endif // _WIN32

// ---------------------------------------------------------------------------------------------
// Directories, rename, free space

class DirTest : public ::testing::Test {
protected:
    TempLibrary m_lib{false};
    // Relies on m_lib being declared first, since members are initialized in declaration order.
    fs::path m_dir = m_lib.Root();
};

// POSIX rename replaces an existing target file silently, so kKeepTarget must detect the target
// itself. The answer is EACCES, as the Windows run-time library gives, and not EEXIST. Both
// contents are read afterwards to prove that the refusal moved nothing.
TEST_F(DirTest, RunTimeRenameRefusesAnExistingTarget) {
    WriteText(m_dir / "a", "A");
    WriteText(m_dir / "b", "B");
    EXPECT_EQ(platform::ActivePlatform()
                  .Rename(P(m_dir / "a"), P(m_dir / "b"), platform::RenameMode::kKeepTarget)
                  .Errno(),
              EACCES);
    EXPECT_EQ(ReadText(m_dir / "a"), "A");
    EXPECT_EQ(ReadText(m_dir / "b"), "B");
    fs::create_directory(m_dir / "d");
    EXPECT_EQ(platform::ActivePlatform()
                  .Rename(P(m_dir / "a"), P(m_dir / "d"), platform::RenameMode::kKeepTarget)
                  .Errno(),
              EACCES);
    EXPECT_EQ(ReadText(m_dir / "a"), "A");
    EXPECT_EQ(platform::ActivePlatform()
                  .Rename(P(m_dir / "absent"), P(m_dir / "c"), platform::RenameMode::kKeepTarget)
                  .Errno(),
              ENOENT);
    EXPECT_EQ(platform::ActivePlatform()
                  .Rename(P(m_dir / "a"), P(m_dir / "c"), platform::RenameMode::kKeepTarget)
                  .Errno(),
              0);
    EXPECT_EQ(ReadText(m_dir / "c"), "A");
    EXPECT_FALSE(fs::exists(m_dir / "a"));
    // Directories move the same way.
    EXPECT_EQ(platform::ActivePlatform()
                  .Rename(P(m_dir / "d"), P(m_dir / "e"), platform::RenameMode::kKeepTarget)
                  .Errno(),
              0);
    EXPECT_TRUE(fs::is_directory(m_dir / "e"));
}

// The same rules through File::Rename, which throws instead of returning an errno: the EACCES of
// an existing target becomes accessDenied and the ENOENT of a missing source becomes fileNotFound.
TEST_F(DirTest, FileRenameRefusesAnExistingTarget) {
    WriteText(m_dir / "a", "A");
    WriteText(m_dir / "b", "B");
    try {
        platform::File::Rename(P(m_dir / "a"), P(m_dir / "b"));
        FAIL() << "renamed over an existing file";
    } catch (const platform::FileException& e) {
        EXPECT_EQ(e.m_cause, platform::FileException::accessDenied);
    }
    EXPECT_EQ(ReadText(m_dir / "a"), "A");
    EXPECT_EQ(ReadText(m_dir / "b"), "B");
    try {
        platform::File::Rename(P(m_dir / "absent"), P(m_dir / "c"));
        FAIL() << "renamed a missing file";
    } catch (const platform::FileException& e) {
        EXPECT_EQ(e.m_cause, platform::FileException::fileNotFound);
    }
    platform::File::Rename(P(m_dir / "a"), P(m_dir / "c"));
    EXPECT_EQ(ReadText(m_dir / "c"), "A");
}

// Only the last part of a path is created: "x/y" without "x" gives ENOENT. Making a directory
// twice gives EEXIST, and removing it twice gives ENOENT.
TEST_F(DirTest, MakeAndRemoveDirectory) {
    EXPECT_EQ(platform::ActivePlatform().MakeDirectory(P(m_dir / "n")).Errno(), 0);
    EXPECT_TRUE(platform::ActivePlatform().PathExists(P(m_dir / "n")));
    EXPECT_EQ(platform::ActivePlatform().MakeDirectory(P(m_dir / "n")).Errno(), EEXIST);
    EXPECT_EQ(platform::ActivePlatform().MakeDirectory(P(m_dir / "x" / "y")).Errno(), ENOENT);
    EXPECT_EQ(platform::ActivePlatform().RemoveDirectory(P(m_dir / "n")).Errno(), 0);
    EXPECT_FALSE(platform::ActivePlatform().PathExists(P(m_dir / "n")));
    EXPECT_EQ(platform::ActivePlatform().RemoveDirectory(P(m_dir / "n")).Errno(), ENOENT);
}

// None of a, b and c exists, so the answer has to come from the nearest directory above that does,
// here m_dir. It is compared with what the standard library reports for that directory.
TEST_F(DirTest, FreeSpaceOfAPathNotYetCreated) {
    std::uint64_t nFree = 0;
    ASSERT_TRUE(platform::ActivePlatform()
                    .GetDiskFreeSpace(P(m_dir / "a" / "b" / "c" / "file.dat"), nFree)
                    .Ok());
    std::uint64_t nFreeHere = 0;
    ASSERT_TRUE(platform::ActivePlatform().GetDiskFreeSpace(P(m_dir / "file.dat"), nFreeHere).Ok());
    const std::uint64_t nAvailable = fs::space(m_dir).available;
    EXPECT_GT(nFree, 0u);
    // Both answers come from the same file system; others may write meanwhile.
    const std::uint64_t nSlack = std::uint64_t(1) << 30;
    // The larger value comes first in the subtraction because the numbers are unsigned; the other
    // way round a small difference would wrap to a huge one. The slack of 1 << 30 bytes is 1 GiB.
    EXPECT_LT(nFree > nAvailable ? nFree - nAvailable : nAvailable - nFree, nSlack);
    EXPECT_LT(nFree > nFreeHere ? nFree - nFreeHere : nFreeHere - nFree, nSlack);
#ifndef _WIN32
    // A relative path with no directory part is measured where we stand (Windows measures the
    // drive that the first character names).
    ASSERT_TRUE(platform::ActivePlatform().GetDiskFreeSpace("file.dat", nFreeHere).Ok());
    EXPECT_LT(nFree > nFreeHere ? nFree - nFreeHere : nFreeHere - nFree, nSlack);
#endif
}

// ---------------------------------------------------------------------------------------------
// File: open modes and causes

struct OpenCase {
    const char* pszLabel;
    const char* pszPath; // relative to the temporary directory
    unsigned nFlags;
    // Also says whether the open succeeds: 0 stands for success, and any other value is the cause
    // expected in the error object.
    int nCause;
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.pszLabel;
}

// Supplies the directory, the read-only file and the plain file that the paths in the table name.
// Everything is set up anew for each row, so a row that opens a file for writing cannot affect the
// next.
class OpenCauseTest : public ::testing::TestWithParam<OpenCase> {
protected:
    void SetUp() override {
        fs::create_directory(m_lib.Root() / "dir");
        WriteText(m_lib.Root() / "dir" / "ro.txt", "read only");
        // Replaces the whole mode with owner read, after the content is written; in the other
        // order the write itself would be refused.
        fs::permissions(m_lib.Root() / "dir" / "ro.txt", fs::perms::owner_read,
                        fs::perm_options::replace);
        WriteText(m_lib.Root() / "dir" / "plain.txt", "plain");
    }
    TempLibrary m_lib{false};
};

// The error object is compared on success too, so a successful open must leave its cause at 0. On
// failure the object must also carry the full path, and the File must not count as open.
TEST_P(OpenCauseTest, ReportsTheCause) {
    const OpenCase& c = GetParam();
    const std::string strPath = P(m_lib.Root() / c.pszPath);
    platform::File file;
    platform::FileException error;
    const bool bOpen = file.Open(strPath, c.nFlags, &error);
    EXPECT_EQ(bOpen, c.nCause == 0) << c.pszLabel;
    EXPECT_EQ(error.m_cause, c.nCause) << c.pszLabel;
    EXPECT_EQ(file.IsOpen(), bOpen);
    if (!bOpen) {
        EXPECT_EQ(error.m_strFileName, strPath);
    }
    // Nothing failed changes the read-only file.
    EXPECT_EQ(ReadText(m_lib.Root() / "dir" / "ro.txt"), "read only");
}

// A missing file gives 2 and a missing parent gives 3, as does a parent that is really a file. A
// directory gives 5 in any mode. The read-only file gives 5 for every open that could write,
// including a create that would truncate it, but opens normally for reading.
INSTANTIATE_TEST_SUITE_P(
    Causes, OpenCauseTest,
    ::testing::Values(
        OpenCase{"missing_file", "dir/absent.txt", platform::kModeRead | platform::kShareDenyWrite,
                 2},
        OpenCase{"missing_file_write", "dir/absent.txt",
                 platform::kModeReadWrite | platform::kShareExclusive, 2},
        OpenCase{"missing_parent", "nodir/absent.txt",
                 platform::kModeRead | platform::kShareDenyWrite, 3},
        OpenCase{"missing_parent_create", "nodir/new.txt",
                 platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive, 3},
        OpenCase{"parent_is_a_file", "dir/plain.txt/x",
                 platform::kModeRead | platform::kShareDenyWrite, 3},
        OpenCase{"directory_read", "dir", platform::kModeRead | platform::kShareDenyWrite, 5},
        OpenCase{"directory_write", "dir", platform::kModeReadWrite | platform::kShareExclusive, 5},
        OpenCase{"directory_create", "dir",
                 platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive, 5},
        OpenCase{"read_only_for_write", "dir/ro.txt",
                 platform::kModeWrite | platform::kShareExclusive, 5},
        OpenCase{"read_only_for_read_write", "dir/ro.txt",
                 platform::kModeReadWrite | platform::kShareDenyWrite, 5},
        OpenCase{"read_only_create", "dir/ro.txt",
                 platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive, 5},
        OpenCase{"read_only_for_read", "dir/ro.txt",
                 platform::kModeRead | platform::kShareDenyWrite, 0},
        OpenCase{"plain_for_write", "dir/plain.txt",
                 platform::kModeReadWrite | platform::kShareExclusive, 0}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.pszLabel; });

// Each test starts with an empty temporary directory; Path only builds a name in it and creates
// nothing.
class FileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& strName) const { return P(m_lib.Root() / strName); }
    TempLibrary m_lib{false};
};

// One File object is opened three times, so Close must leave it ready for another Open.
TEST_F(FileTest, CreateTruncatesAndNoTruncateKeeps) {
    const std::string strPath = Path("f.bin");
    platform::File file;
    ASSERT_TRUE(file.Open(strPath, platform::kModeCreate | platform::kModeWrite |
                                       platform::kShareExclusive));
    file.Write("abcdef", 6);
    file.Close();
    EXPECT_EQ(ReadText(strPath), "abcdef");

    // kModeNoTruncate turns the create into an open that keeps the six bytes. Writing X at offset
    // 2 then overwrites just the c, which gives "abXdef".
    ASSERT_TRUE(file.Open(strPath, platform::kModeCreate | platform::kModeNoTruncate |
                                       platform::kModeReadWrite | platform::kShareExclusive));
    EXPECT_EQ(file.GetLength(), 6u);
    file.Seek(2, platform::File::begin);
    file.Write("X", 1);
    file.Close();
    EXPECT_EQ(ReadText(strPath), "abXdef");

    // Without kModeNoTruncate the same create empties the file already at the open, before any
    // write.
    ASSERT_TRUE(file.Open(strPath, platform::kModeCreate | platform::kModeWrite |
                                       platform::kShareExclusive));
    EXPECT_EQ(file.GetLength(), 0u);
    file.Close();
    EXPECT_EQ(ReadText(strPath), "");
}

// Follows the position through the calls: reading 4 bytes leaves it at 4, and seeking 2 back from
// the end of 10 gives 8. A read of 16 there returns the 2 bytes left, and the next returns 0,
// which is how the end is told; it is not an error.
TEST_F(FileTest, ReadSeekLengthAndEnd) {
    const std::string strPath = Path("f.bin");
    WriteText(strPath, "0123456789");
    platform::File file;
    ASSERT_TRUE(file.Open(strPath, platform::kModeReadWrite | platform::kShareExclusive));
    char sz[16] = {};
    EXPECT_EQ(file.Read(sz, 4), 4u);
    EXPECT_EQ(std::string(sz, 4), "0123");
    EXPECT_EQ(file.GetPosition(), 4u);
    EXPECT_EQ(file.Seek(-2, platform::File::end), 8u);
    EXPECT_EQ(file.Read(sz, 16), 2u);
    EXPECT_EQ(file.Read(sz, 16), 0u);
    EXPECT_EQ(file.SeekToEnd(), 10u);
    // Shortens the file while the position stands at 10, beyond the new end.
    file.SetLength(3);
    EXPECT_EQ(file.GetLength(), 3u);
    // A seek to before the start throws badSeek.
    try {
        file.Seek(-20, platform::File::begin);
        FAIL() << "seek before the start";
    } catch (const platform::FileException& e) {
        EXPECT_EQ(e.m_cause, platform::FileException::badSeek);
    }
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadText(strPath), "012");
    // Using a File after Close throws invalidFile; it does not read as an empty file.
    try {
        file.Read(sz, 1);
        FAIL() << "read on a closed file";
    } catch (const platform::FileException& e) {
        EXPECT_EQ(e.m_cause, platform::FileException::invalidFile);
    }
}

// The failure must come at the write itself, or at the latest before Close, and leave the content
// alone.
TEST_F(FileTest, WriteToAFileOpenedForReadingFails) {
    const std::string strPath = Path("f.bin");
    WriteText(strPath, "abc");
    platform::File file;
    ASSERT_TRUE(file.Open(strPath, platform::kModeRead | platform::kShareDenyWrite));
    EXPECT_THROW(file.Write("x", 1), platform::FileException);
    file.Close();
    EXPECT_EQ(ReadText(strPath), "abc");
}

// ---------------------------------------------------------------------------------------------
// Sharing modes

struct ShareCase {
    const char* pszLabel;
    // Flags of the open that comes first and stays open while the second is tried.
    unsigned nHolder;
    unsigned nOpener;
    // False means that the second open must fail with sharingViolation.
    bool bCoexist;
};

// The access half of each name says what the open does itself, the sharing half what it forbids to
// the others. Both halves count when two opens meet.
constexpr unsigned kReaderDenyWrite = platform::kModeRead | platform::kShareDenyWrite;
constexpr unsigned kReaderDenyNone = platform::kModeRead | platform::kShareDenyNone;
constexpr unsigned kWriterExclusive = platform::kModeReadWrite | platform::kShareExclusive;
constexpr unsigned kWriterDenyNone = platform::kModeWrite | platform::kShareDenyNone;
constexpr unsigned kWriterDenyWrite = platform::kModeReadWrite | platform::kShareDenyWrite;
constexpr unsigned kReaderExclusive = platform::kModeRead | platform::kShareExclusive;
constexpr unsigned kCreateExclusive =
    platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive;
constexpr unsigned kCreateDenyWrite =
    platform::kModeCreate | platform::kModeReadWrite | platform::kShareDenyWrite;

// Two opens coexist only if neither denies what the other does, whichever came first. A sharing
// writer denies nothing, yet a deny-write reader that follows it is refused, because the writing
// it forbids is already going on. The rows that coexist are all pairs of readers.
const ShareCase kShareCases[] = {
    {"two_deny_write_readers", kReaderDenyWrite, kReaderDenyWrite, true},
    {"deny_write_reader_then_plain_reader", kReaderDenyWrite, kReaderDenyNone, true},
    {"plain_reader_then_deny_write_reader", kReaderDenyNone, kReaderDenyWrite, true},
    {"reader_then_exclusive_writer", kReaderDenyWrite, kWriterExclusive, false},
    {"reader_then_sharing_writer", kReaderDenyWrite, kWriterDenyNone, false},
    {"reader_then_deny_write_writer", kReaderDenyWrite, kWriterDenyWrite, false},
    {"reader_then_create", kReaderDenyWrite, kCreateExclusive, false},
    {"exclusive_then_deny_write_reader", kWriterExclusive, kReaderDenyWrite, false},
    {"exclusive_then_plain_reader", kWriterExclusive, kReaderDenyNone, false},
    {"exclusive_then_exclusive", kWriterExclusive, kWriterExclusive, false},
    {"exclusive_then_sharing_writer", kWriterExclusive, kWriterDenyNone, false},
    {"exclusive_reader_then_reader", kReaderExclusive, kReaderDenyWrite, false},
    {"plain_reader_then_exclusive", kReaderDenyNone, kWriterExclusive, false},
    {"sharing_writer_then_deny_write_reader", kWriterDenyNone, kReaderDenyWrite, false},
};

void PrintTo(const ShareCase& c, std::ostream* os) {
    *os << c.pszLabel;
}

// Runs one table row in two settings, with the holder in this process and, off Windows, in another
// one.
class ShareTest : public ::testing::TestWithParam<ShareCase> {
protected:
    void SetUp() override { WriteText(m_strPath, "content"); }
    // Tries the second open while the holder still has the file. Close is called after a refused
    // open as well, so it must accept a File that never opened.
    void ExpectSecondOpen(bool bCoexist) {
        platform::File second;
        platform::FileException error;
        const bool bOpen = second.Open(m_strPath, GetParam().nOpener, &error);
        EXPECT_EQ(bOpen, bCoexist);
        EXPECT_EQ(error.m_cause, bCoexist ? 0 : platform::FileException::sharingViolation);
        second.Close();
    }
    // A refused open never touched the content, even one that would truncate; read once the
    // holder is gone, since Windows lets no one read beside an exclusive holder.
    void ExpectContentKept() {
        // Only rows that refuse the second open are checked; there the file must still hold what
        // SetUp wrote.
        if (!GetParam().bCoexist) {
            EXPECT_EQ(ReadText(m_strPath), "content");
        }
    }
    TempLibrary m_lib{false};
    // Uses m_lib in its initializer and so must stay declared after it.
    std::string m_strPath = P(m_lib.Root() / "shared.bin");
};

// POSIX record locks held by one process do not conflict with each other, so a conflict inside one
// process is a case of its own and not implied by the test with another process.
TEST_P(ShareTest, InOneProcess) {
    platform::File first;
    ASSERT_TRUE(first.Open(m_strPath, GetParam().nHolder));
    ExpectSecondOpen(GetParam().bCoexist);
    first.Close();
    // Has to come before the next open, because an opener with kModeCreate truncates the file once
    // it is let in.
    ExpectContentKept();
    // Once the first is closed, the second gets in.
    platform::File second;
    EXPECT_TRUE(second.Open(m_strPath, GetParam().nOpener));
}

#ifndef _WIN32
// The same row with the lock held elsewhere. The holder is asserted first, since without its lock
// the second open would succeed for the wrong reason. Again the content is checked before the
// final open, which may truncate.
TEST_P(ShareTest, FromAnotherProcess) {
    LockHolder holder(m_strPath, GetParam().nHolder);
    ASSERT_TRUE(holder.Held()) << holder.Cause();
    ExpectSecondOpen(GetParam().bCoexist);
    holder.Release();
    ExpectContentKept();
    platform::File second;
    EXPECT_TRUE(second.Open(m_strPath, GetParam().nOpener));
}

// Opening with the system's own truncate flag would empty the file before the lock is even asked
// for. The content is therefore read right after each refused create, while the reader still holds
// the file.
TEST(ShareCreate, TruncatesOnlyOnceTheLockIsTaken) {
    TempLibrary lib(false);
    const std::string strPath = P(lib.Root() / "held.bin");
    WriteText(strPath, "precious");
    {
        LockHolder holder(strPath, kReaderDenyWrite);
        ASSERT_TRUE(holder.Held());
        for (const unsigned nFlags : {kCreateExclusive, kCreateDenyWrite}) {
            platform::File file;
            platform::FileException error;
            EXPECT_FALSE(file.Open(strPath, nFlags, &error));
            EXPECT_EQ(error.m_cause, platform::FileException::sharingViolation);
            EXPECT_EQ(ReadText(strPath), "precious");
        }
    }
    // The holder went away at the end of the block, so now the same create gets in and does
    // truncate.
    platform::File file;
    ASSERT_TRUE(file.Open(strPath, kCreateExclusive));
    file.Close();
    EXPECT_EQ(ReadText(strPath), "");
}
#endif

// Every row runs through each TEST_P of the fixture. The labels serve as test names unchanged, so
// they must keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, ShareTest, ::testing::ValuesIn(kShareCases),
                         [](const ::testing::TestParamInfo<ShareCase>& info) {
                             return info.param.pszLabel;
                         });

// ---------------------------------------------------------------------------------------------
// StdioFile: text reading and writing

class TextTest : public ::testing::Test {
protected:
    // Every line ReadString gives with a buffer of nMax.
    std::vector<std::string> Lines(const std::string& strContent, std::uint32_t nMax = 1024) {
        // Writes the bytes raw, so the line endings in the argument reach the disk just as given.
        WriteText(m_strPath, strContent);
        platform::StdioFile file;
        EXPECT_TRUE(file.Open(m_strPath, platform::kModeRead | platform::kShareDenyWrite));
        std::vector<std::string> lines;
        // One byte longer than the size given to ReadString. A reader that put nMax characters
        // before the terminator would still fit, and the length check in the loop would then catch
        // it.
        std::vector<char> buffer(nMax + 1, '#');
        while (file.ReadString(buffer.data(), nMax) != nullptr) {
            lines.emplace_back(buffer.data());
            EXPECT_LT(lines.back().size(), nMax);
        }
        // The end stays the end.
        EXPECT_EQ(file.ReadString(buffer.data(), nMax), nullptr);
        return lines;
    }
    // Writes the pieces through StdioFile and returns the raw bytes from the disk. The file is
    // closed first, so that text still pending is included.
    std::string Written(const std::vector<std::string>& pieces) {
        platform::StdioFile file;
        EXPECT_TRUE(file.Open(m_strPath, platform::kModeCreate | platform::kModeWrite |
                                             platform::kShareExclusive));
        for (const std::string& s : pieces) {
            file.WriteString(s);
        }
        file.Close();
        return ReadText(m_strPath);
    }
    using Lines_t = std::vector<std::string>;
    TempLibrary m_lib{false};
    std::string m_strPath = P(m_lib.Root() / "text.txt");
};

// A last line without a line feed is given without one, and an empty file gives no line at all,
// not one empty line.
TEST_F(TextTest, CrLfBecomesLf) {
    EXPECT_EQ(Lines("a\r\nb\r\n"), (Lines_t{"a\n", "b\n"}));
    EXPECT_EQ(Lines("a\nb"), (Lines_t{"a\n", "b"}));
    EXPECT_EQ(Lines("\r\n\r\nx"), (Lines_t{"\n", "\n", "x"}));
    EXPECT_EQ(Lines(""), Lines_t{});
}

// Only a CR directly before an LF is dropped. In "a\r\r\n" the first CR stays and the second goes,
// which leaves "a\r\n"; a CR that ends the file stays too.
TEST_F(TextTest, LoneCrIsKept) {
    EXPECT_EQ(Lines("a\rb\r\n"), (Lines_t{"a\rb\n"}));
    EXPECT_EQ(Lines("a\r\r\nb\r"), (Lines_t{"a\r\n", "b\r"}));
}

// With 16383 characters before it, the CR is byte 16384, the last of a 16384-byte buffer, so its
// fate depends on the first byte of the next. It is dropped before an LF and kept before z, before
// another CR or at the end of the file. The limit of 20000 lets each line come in one call.
TEST_F(TextTest, CrAtTheBufferBoundary) {
    const std::string strFill(16383, 'x');
    EXPECT_EQ(Lines(strFill + "\r\nnext\r\n", 20000), (Lines_t{strFill + "\n", "next\n"}));
    EXPECT_EQ(Lines(strFill + "\rz\r\n", 20000), (Lines_t{strFill + "\rz\n"}));
    EXPECT_EQ(Lines(strFill + "\r", 20000), (Lines_t{strFill + "\r"}));
    EXPECT_EQ(Lines(strFill + "\r\r\n", 20000), (Lines_t{strFill + "\r\n"}));
    // The boundary falls in the second buffer as well.
    const std::string strTwo(2 * 16384 - 1, 'y');
    EXPECT_EQ(Lines(strTwo + "\r\n", 40000), (Lines_t{strTwo + "\n"}));
}

// Ctrl-Z hides everything after it, as in Windows text mode, and is not returned itself. The
// literals are split because a hex escape takes in every hex digit that follows, so the letters c
// and abc would otherwise join the \x1A.
TEST_F(TextTest, CtrlZEndsTheText) {
    EXPECT_EQ(Lines("a\r\nb\x1A"
                    "c\r\nd\r\n"),
              (Lines_t{"a\n", "b"}));
    EXPECT_EQ(Lines("\x1A"
                    "abc"),
              Lines_t{});
    // Here the Ctrl-Z is the first byte after a full block of 16384, so the end must also be seen
    // at the start of a newly read buffer.
    const std::string strFill(16384, 'x');
    EXPECT_EQ(Lines(strFill + "\x1A"
                              "tail",
                    20000),
              (Lines_t{strFill}));
}

TEST_F(TextTest, LimitLikeFgets) {
    // The line feed fits: it is kept.
    EXPECT_EQ(Lines("abc\r\nd", 5), (Lines_t{"abc\n", "d"}));
    // It does not fit: the next call gives it.
    EXPECT_EQ(Lines("abc\r\nd", 4), (Lines_t{"abc", "\n", "d"}));
    // A limit of 3 gives two characters a call, so six letters come in three pieces and the line
    // feed follows alone.
    EXPECT_EQ(Lines("abcdef\n", 3), (Lines_t{"ab", "cd", "ef", "\n"}));
}

// Positions count bytes of the file, not translated characters: "abc\r\n" is 5 bytes, so after
// reading 5 more the position is 10, and the final "ghi" brings it to 13. The plain read returns
// the CR untranslated.
TEST_F(TextTest, PositionAndBinaryReadAfterLines) {
    WriteText(m_strPath, "abc\r\ndef\r\nghi");
    platform::StdioFile file;
    ASSERT_TRUE(file.Open(m_strPath, platform::kModeRead | platform::kShareDenyWrite));
    char sz[64];
    ASSERT_NE(file.ReadString(sz, sizeof sz), nullptr);
    EXPECT_STREQ(sz, "abc\n");
    // What the line reader has read ahead is not lost to a plain read.
    char raw[8] = {};
    EXPECT_EQ(file.Read(raw, 5), 5u);
    EXPECT_EQ(std::string(raw, 5), "def\r\n");
    EXPECT_EQ(file.GetPosition(), 10u);
    ASSERT_NE(file.ReadString(sz, sizeof sz), nullptr);
    EXPECT_STREQ(sz, "ghi");
    EXPECT_EQ(file.GetPosition(), 13u);
    // Seeking back must drop the text already read ahead, or the next line would not be the first
    // one.
    file.SeekToBegin();
    ASSERT_NE(file.ReadString(sz, sizeof sz), nullptr);
    EXPECT_STREQ(sz, "abc\n");
}

// Each LF gets its CR, also when two follow each other, and nothing is added after text that ends
// without one.
TEST_F(TextTest, LfBecomesCrLf) {
    EXPECT_EQ(Written({"a\nb\n", "c"}), "a\r\nb\r\nc");
    EXPECT_EQ(Written({"\n\n"}), "\r\n\r\n");
    EXPECT_EQ(Written({}), "");
}

// Compares a long mixed output with a translation made character by character in the test, so that
// a line feed lost or doubled where a buffer is flushed shows up.
TEST_F(TextTest, WritingAcrossBufferBoundaries) {
    std::vector<std::string> pieces;
    std::string strExpected;
    // Pieces of uneven length, so that flushes fall anywhere, with lines across them.
    for (int i = 0; i < 5000; ++i) {
        // For i = 1 this gives "7919 q" and for i = 3 "23757\nqqq"; the lengths vary so that the
        // line feeds land at many different buffer offsets.
        std::string s = std::to_string(i * 7919) + (i % 3 == 0 ? "\n" : " ") +
                        std::string(static_cast<std::size_t>(i % 11), 'q');
        for (const char c : s) {
            if (c == '\n') {
                strExpected += '\r';
            }
            strExpected += c;
        }
        pieces.push_back(s);
    }
    // Two runs of 40000 around one line feed, each longer than several internal blocks of 16384
    // would hold in one piece.
    const std::string strBig(40000, 'z');
    pieces.push_back(strBig + "\n" + strBig);
    strExpected += strBig + "\r\n" + strBig;
    EXPECT_EQ(Written(pieces), strExpected);
    // And it reads back line by line as it was written.
    platform::StdioFile file;
    ASSERT_TRUE(file.Open(m_strPath, platform::kModeRead | platform::kShareDenyWrite));
    std::string strBack;
    // Lines longer than 99 characters come back in parts. Joining the parts still gives the
    // original text, because ReadString turns each CR LF back into LF and leaves nothing out.
    std::vector<char> buffer(100);
    while (file.ReadString(buffer.data(), 100) != nullptr) {
        strBack += buffer.data();
    }
    std::string strPlain;
    for (const std::string& s : pieces) {
        strPlain += s;
    }
    EXPECT_EQ(strBack, strPlain);
}

// Write takes the same path as WriteString: the 3 bytes passed become 4 on the disk, and the two
// calls can be mixed without losing their order.
TEST_F(TextTest, BinaryWriteIsTranslatedToo) {
    platform::StdioFile file;
    ASSERT_TRUE(file.Open(m_strPath, platform::kModeCreate | platform::kModeWrite |
                                         platform::kShareExclusive));
    file.Write("x\ny", 3);
    file.WriteString("\n");
    file.Close();
    EXPECT_EQ(ReadText(m_strPath), "x\r\ny\r\n");
}

// The five characters count as 6 because the CR is included, even though the text may still be
// waiting in memory. Length and position therefore agree with what the file holds after Close.
TEST_F(TextTest, LengthCountsTextNotYetFlushed) {
    platform::StdioFile file;
    ASSERT_TRUE(file.Open(m_strPath, platform::kModeCreate | platform::kModeReadWrite |
                                         platform::kShareExclusive));
    file.WriteString("ab\ncd");
    EXPECT_EQ(file.GetLength(), 6u);
    EXPECT_EQ(file.GetPosition(), 6u);
    file.Close();
    EXPECT_EQ(ReadText(m_strPath), "ab\r\ncd");
}

TEST_F(TextTest, FlushPutsPendingTextOnDisk) {
    platform::StdioFile file;
    // Readers are let in, so that the flushed text can be read while the file is open.
    ASSERT_TRUE(file.Open(m_strPath, platform::kModeCreate | platform::kModeWrite |
                                         platform::kShareDenyWrite));
    // Too short to fill a buffer, so only the Flush that follows, and not a full buffer, can
    // account for the text being on the disk while the file is still open.
    file.WriteString("line\n");
    file.Flush();
    EXPECT_EQ(ReadText(m_strPath), "line\r\n");
    file.Close();
}

} // namespace

} // namespace zq
