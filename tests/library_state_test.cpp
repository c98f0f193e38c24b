// A library whose own entries are of the wrong type, or hold what another left there: each case
// is refused before any change with the raise it names, or handled, and the library opens again
// afterwards with its families.
#include "platform/file_exception.h"
#include "support/file_fault_platform.h"
#include "support/library_fixture.h"
#include "support/tree_snapshot.h"

#include "errors/codes.h"
#include "inspect/library_inspector.h"

#include <functional>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zq {

namespace {

constexpr char kCannotMake[] = "this system cannot make the entry the case needs";

// The session's own state aside: the status file and journal record what a call began.
TreeSnapshot WithoutSessionState(TreeSnapshot snapshot) {
    snapshot.erase("SESSION.JNL");
    snapshot.erase("STATUS.BIB");
    return snapshot;
}

struct StateCase {
    const char* pszName;
    // Spoils the library (lib) beside a sentinel directory; false: this system cannot.
    std::function<bool(const fs::path& lib, const fs::path& sentinel)> spoil;
    int nType; // the raise of a refusal; 0: the installation goes through
    // The close of the session fails too, as the manifest cannot be written; the session is
    // then dropped as a host that ends would, and the library must still open.
    bool bCloseFails = false;
};

const StateCase kStateCases[] = {
    {"FamilyDirectoryIsLinkOutside",
     [](const fs::path& lib, const fs::path& sentinel) {
         std::error_code ec;
         fs::create_directory_symlink(sentinel, lib / "FAM_0200", ec);
         return !ec;
     },
     err::kCopyTargetNotDirectory},
    {"FamilyDirectoryIsAFile",
     [](const fs::path& lib, const fs::path&) {
         WriteText(lib / "FAM_0200", "a file in the family directory's place");
         return true;
     },
     err::kCopyTargetNotDirectory},
    {"FamilyDirectoryIsAFifo",
     [](const fs::path& lib, const fs::path&) { return MakeFifo(lib / "FAM_0200"); },
     err::kCopyTargetNotDirectory},
    {"ConfigurationDirectoryIsAFile",
     [](const fs::path& lib, const fs::path&) {
         std::error_code ec;
         fs::remove_all(lib / "CONFAD", ec);
         WriteText(lib / "CONFAD", "a file where the manifest's directory goes");
         return true;
     },
     err::kCopyTargetNotDirectory, true},
    {"ConfigurationDirectoryIsLinkOutside",
     [](const fs::path& lib, const fs::path& sentinel) {
         std::error_code ec;
         fs::remove_all(lib / "CONFAD", ec);
         fs::create_directory_symlink(sentinel, lib / "CONFAD", ec);
         return !ec;
     },
     err::kCopyTargetNotDirectory},
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.pszName;
}

class LibraryStates : public LibrarySession, public ::testing::WithParamInterface<StateCase> {
protected:
    fs::path m_sentinel;

    void SetUp() override {
        Open();
        Populate({kMotor, kAlpha});
        m_sentinel = m_lib.Root() / "sentinel";
        fs::create_directories(m_sentinel);
        WriteText(m_sentinel / "secret.txt", "keep me");
    }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const Family& f : Enumerate(0)) {
            names.push_back(f.strName);
        }
        return names;
    }
};

TEST_P(LibraryStates, AreRefusedBeforeAnyChangeOrHandled) {
    const StateCase& c = GetParam();
    const std::string strPackage = Package(kPump);
    if (!c.spoil(m_lib.Library(), m_sentinel)) {
        GTEST_SKIP() << kCannotMake;
    }
    const TreeSnapshot libBefore = WithoutSessionState(SnapshotTree(m_lib.Library()));
    const TreeSnapshot pkgBefore = SnapshotTree(strPackage);
    const TreeSnapshot sentinelBefore = SnapshotTree(m_sentinel);

    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
    bool bInstalled = false;
    ASSERT_TRUE(ReturnsWithin(
        20, [&] { bInstalled = LZQInstallFamilyInBiblio(m_h, strPackage.c_str()) == LZQ_OK; }));
    if (c.nType != 0) {
        EXPECT_FALSE(bInstalled);
        EXPECT_NE(m_lib.ErrorLog().find("Type = " + std::to_string(c.nType)), std::string::npos)
            << m_lib.ErrorLog();
        // Refused before the first change: nothing saved, nothing of the library touched.
        EXPECT_FALSE(Exists("ZFAMCATZ.ZZZ"));
        const TreeSnapshot libAfter = WithoutSessionState(SnapshotTree(m_lib.Library()));
        EXPECT_TRUE(libAfter == libBefore) << TreeDifferences(libBefore, libAfter);
        EXPECT_TRUE(SnapshotTree(strPackage) == pkgBefore);
    } else {
        EXPECT_TRUE(bInstalled) << m_lib.ErrorLog();
    }
    if (c.bCloseFails) {
        EXPECT_NE(LZQCloseBiblioModifSession(m_h), LZQ_OK);
        SessionState::Process().bySessionKind = 0;
    } else {
        EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    }
    EXPECT_TRUE(SnapshotTree(m_sentinel) == sentinelBefore);

    // The library opens again, with what it held and whatever was kept.
    Close();
    Open();
    std::vector<std::string> expected = {"alpha", "Motor"};
    if (c.nType == 0) {
        expected.insert(expected.end() - 1, "Pump");
    }
    EXPECT_EQ(Names(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryStates, ::testing::ValuesIn(kStateCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A family directory that no catalogued family owns, holding a file: its stray files are set
// aside while the installation runs, and come back should it fail.
class StrayFamilyFiles : public LibrarySession {
protected:
    fs::path m_familyDir;

    void SetUp() override {
        Open();
        Populate({kMotor});
        m_familyDir = m_lib.Library() / "FAM_0200";
        fs::create_directories(m_familyDir / "inner");
        WriteText(m_familyDir / "STRAY.TXT", "left here by someone");
        WriteText(m_familyDir / "P.BIN", "a stray of the name the package brings");
        WriteText(m_familyDir / "inner" / "DEEP.TXT", "deep");
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
    }
};

TEST_F(StrayFamilyFiles, AFailedInstallationPutsThemBack) {
    const std::string strPackage = Package(kPump);
    const TreeSnapshot dirBefore = SnapshotTree(m_familyDir);
    const TreeSnapshot pkgBefore = SnapshotTree(strPackage);
    {
        // The copy of the package's file into the family directory fails for want of room.
        FileFaultPlatform fault;
        fault.strSuffix = "FAM_0200/P.BIN";
#ifdef _WIN32
        fault.strSuffix = "FAM_0200\\P.BIN";
#endif
        fault.nWriteCause = platform::FileException::diskFull;
        ScopedPlatform scope(fault);
        EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strPackage.c_str()), LZQ_ERR_FAILURE);
        EXPECT_GT(fault.nOpens, 0);
    }
    const TreeSnapshot dirAfter = SnapshotTree(m_familyDir);
    EXPECT_TRUE(dirAfter == dirBefore) << TreeDifferences(dirBefore, dirAfter);
    const TreeSnapshot pkgAfter = SnapshotTree(strPackage);
    EXPECT_TRUE(pkgAfter == pkgBefore) << TreeDifferences(pkgBefore, pkgAfter);
    EXPECT_FALSE(Exists("ZA0200.ZZZ"));
    EXPECT_FALSE(Exists("ZD0200.ZZZ"));
    EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
}

// Kept by the session, the installation owns the directory: its plain files are the package's,
// its subdirectories stay untouched, and nothing is left aside after the close.
TEST_F(StrayFamilyFiles, AKeptInstallationDropsThemAtTheClose) {
    ASSERT_EQ(Install(kPump), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_TRUE(Exists("ZA0200.ZZZ"));
    EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_EQ(ReadText(m_familyDir / "P.BIN"), "pump");
    EXPECT_FALSE(fs::exists(m_familyDir / "STRAY.TXT"));
    EXPECT_EQ(ReadText(m_familyDir / "inner" / "DEEP.TXT"), "deep");
    EXPECT_FALSE(Exists("ZA0200.ZZZ"));
    EXPECT_FALSE(Exists("ZD0200.ZZZ"));
}

// A package file that is a hard link to a read-only file outside: the installation copies it,
// and the file outside keeps its bytes and its mode.
TEST_F(StrayFamilyFiles, AFileWithAnotherLinkIsCopiedNeverMoved) {
    const fs::path outside = m_lib.Root() / "outside";
    fs::create_directories(outside);
    WriteText(outside / "SHARED.BIN", "shared bytes");
    fs::permissions(outside / "SHARED.BIN",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const fs::path pkg = Package(kPump);
    std::error_code ec;
    fs::create_hard_link(outside / "SHARED.BIN", pkg / "SHARED.BIN", ec);
    if (ec) {
        GTEST_SKIP() << kCannotMake;
    }
    const fs::perms before = fs::status(outside / "SHARED.BIN").permissions();
    ASSERT_EQ(LZQInstallFamilyInBiblio(m_h, pkg.string().c_str()), LZQ_OK) << m_lib.ErrorLog();
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_EQ(ReadText(m_familyDir / "SHARED.BIN"), "shared bytes");
    EXPECT_EQ(ReadText(outside / "SHARED.BIN"), "shared bytes");
    EXPECT_EQ(fs::status(outside / "SHARED.BIN").permissions(), before);
    EXPECT_TRUE(fs::exists(pkg / "SHARED.BIN"));
    EXPECT_FALSE(fs::exists(pkg / "P.BIN")); // a file of one name is moved
}

// The functions of a package, as the library holds them.
std::vector<inspect::InspectedFunction> FunctionsOf(WORD wFamilyCode) {
    inspect::LibraryInspector inspector;
    EXPECT_EQ(inspector.Locate(), 0);
    std::vector<inspect::InspectedFunction> functions;
    std::string strProblem;
    EXPECT_TRUE(inspector.ReadFunctions(
        [&](const inspect::InspectedFunction& f) { return f.wFamilyCode == wFamilyCode; },
        functions, strProblem))
        << strProblem;
    return functions;
}

class RepeatedElements : public LibrarySession {
protected:
    void SetUp() override {
        Open();
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
    }
};

// One class and number listed twice under one name, letter case aside: the later line updates
// the row in place.
TEST_F(RepeatedElements, SameNameUpdatesTheRowInPlace) {
    const PackageSpec spec{0x0300,
                           1,
                           0,
                           0,
                           "Twice",
                           {{"TWICE", 5, 1, "first", 8}, {"twice", 5, 1, "second", 16}},
                           {{"T.BIN", "t"}}};
    ASSERT_EQ(Install(spec), LZQ_OK) << m_lib.ErrorLog();
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_TRUE(Homonym("TWICE"));
    const std::vector<inspect::InspectedFunction> functions = FunctionsOf(0x0300);
    ASSERT_EQ(functions.size(), 1u);
    EXPECT_EQ(functions[0].byCharact, 16);
}

// Under two names the database would refuse the second line after the first change: the
// package is refused before it.
TEST_F(RepeatedElements, TwoNamesAreRefusedBeforeAnyChange) {
    const PackageSpec spec{
        0x0300,          1, 0, 0, "Twice", {{"TWICEA", 5, 1, "one", 8}, {"TWICEB", 5, 1, "two", 8}},
        {{"T.BIN", "t"}}};
    const std::string strPackage = Package(spec);
    const TreeSnapshot pkgBefore = SnapshotTree(strPackage);
    EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strPackage.c_str()), LZQ_ERR_FAILURE);
    EXPECT_NE(m_lib.ErrorLog().find("Type = " + std::to_string(err::kFunctionUnderOtherName)),
              std::string::npos)
        << m_lib.ErrorLog();
    EXPECT_FALSE(Exists("ZFAMCATZ.ZZZ"));
    EXPECT_FALSE(Exists("FAM_0300"));
    EXPECT_TRUE(SnapshotTree(strPackage) == pkgBefore);
    EXPECT_FALSE(Homonym("TWICEA"));
}

} // namespace

} // namespace zq
