// The undo of a replacement within its call, and a family replaced twice in one session: what
// a failed replacement leaves, and what each package gets back.
#include "zqinstal.h"

#include "errors/codes.h"
#include "library/session_state.h"
#include "platform/file_exception.h"
#include "support/file_fault_platform.h"
#include "support/library_fixture.h"
#include "support/raised.h"
#include "support/scoped_platform.h"
#include "support/tree_snapshot.h"
#include "xbase/context.h"
#include "xbase/index.h"
#include "xbase/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace zq {

namespace {

const PackageSpec kOne{0x0101,
                       1,
                       0,
                       0,
                       "One",
                       {{"ONEA", 1, 1, "one a"}, {"ONEB", 1, 2, "one b"}},
                       {{"ONE.BIN", "one"}}};
const PackageSpec kTwo{0x0102,
                       1,
                       0,
                       0,
                       "Two",
                       {{"TWOA", 2, 1, "two a"}, {"TWOB", 2, 2, "two b"}, {"TWOX", 2, 9, "x"}},
                       {{"TWO.BIN", "two 1.0"}, {"README.TXT", "two docs"}}};
const PackageSpec kThree{
    0x0104, 1, 0, 0, "Three", {{"THREEA", 3, 1, "three"}}, {{"THREE.BIN", "three"}}};
// Later versions of Two: an element kept, one renamed, files changed, gone and new.
const PackageSpec kTwoV2{0x0102,
                         2,
                         0,
                         0,
                         "Two",
                         {{"TWOA", 2, 1, "two a, 2.0"}, {"TWOC", 2, 3, "two c"}},
                         {{"TWO.BIN", "two 2.0"}, {"NEW.TXT", "new in 2.0"}}};
const PackageSpec kTwoV3{0x0102,
                         3,
                         0,
                         0,
                         "Two",
                         {{"TWOA", 2, 1, "two a, 3.0"}, {"TWOD", 2, 4, "two d"}},
                         {{"TWO.BIN", "two 3.0"}, {"LAST.TXT", "new in 3.0"}}};
const PackageSpec kThreeV2{
    0x0104, 2, 0, 0, "Three", {{"THREEB", 3, 2, "three b"}}, {{"THREE.BIN", "three 2.0"}}};
// A family that the session itself installs first.
const PackageSpec kPump{0x0200, 1, 0, 1, "Pump", {{"PUMPRUN", 4, 1, "Run"}}, {{"P.BIN", "pump"}}};
const PackageSpec kPumpV2{
    0x0200, 2, 0, 1, "Pump", {{"PUMPSTOP", 4, 2, "Stop"}}, {{"P.BIN", "pump 2.0"}}};

std::string InLibrary(const std::string& strRelative) {
#ifdef _WIN32
    std::string str = strRelative;
    std::replace(str.begin(), str.end(), '/', '\\');
    return str;
#else
    return strRelative;
#endif
}

class Replacement : public LibrarySession {
protected:
    void SetUp() override {
        Open();
        Populate({kOne, kTwo, kThree});
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 4), LZQ_OK);
    }

    uint16_t Replace(const std::string& strPackage) {
        return LZQReplaceFamilyInBiblio(m_h, strPackage.c_str());
    }

    // The catalog, the table, the index files as their tags read them, the digest list and the
    // family directory of Two.
    struct Stores {
        std::vector<uint8_t> catalog;
        std::vector<uint8_t> table;
        std::vector<std::vector<std::uint32_t>> tags;
        std::string strDigestList;
        TreeSnapshot family;
    };
    Stores Read() {
        Stores s;
        s.catalog = ReadBytes(m_lib.Library() / "FAMILLZQ.CAT");
        s.table = ReadBytes(m_lib.Library() / "BIBLIZQ.DBF");
        s.strDigestList = ReadText(m_lib.Library() / "CONFAD" / "FAM_0102.SHA");
        s.family = SnapshotTree(m_lib.Library() / "FAM_0102");
        // Each index file walked in its tag's order: the row numbers it gives.
        xbase::Context context;
        EXPECT_EQ(context.Init(xbase::kXbVersion), xbase::kXbSuccess);
        xbase::Table* pTable = context.OpenTable(m_lib.In("BIBLIZQ"));
        EXPECT_NE(pTable, nullptr);
        if (pTable == nullptr) {
            return s;
        }
        for (const char* pszIndex : {"BIBLIZQ.NAM", "BIBLIZQ.FCO", "BIBLIZQ.IDT", "BIBLIZQ.ADR"}) {
            xbase::Index* pIndex = pTable->OpenIndex(m_lib.In(pszIndex));
            EXPECT_NE(pIndex, nullptr) << pszIndex;
            if (pIndex == nullptr) {
                continue;
            }
            EXPECT_EQ(pTable->SelectTag(pIndex->GetTag()), xbase::kXbSuccess);
            std::vector<std::uint32_t> rows;
            for (int n = pTable->Top(); n == xbase::kXbSuccess; n = pTable->Skip(1)) {
                rows.push_back(pTable->RecordNumber());
            }
            s.tags.push_back(rows);
        }
        EXPECT_EQ(pTable->Close(), xbase::kXbSuccess);
        return s;
    }
    void ExpectSame(const Stores& before, const Stores& after, const std::string& strWhat) {
        EXPECT_TRUE(after.catalog == before.catalog) << strWhat << ": the catalog's bytes";
        EXPECT_TRUE(after.table == before.table) << strWhat << ": the table's bytes";
        EXPECT_EQ(after.tags, before.tags) << strWhat << ": the index files' order";
        EXPECT_EQ(after.strDigestList, before.strDigestList) << strWhat;
        EXPECT_TRUE(after.family == before.family)
            << strWhat << ": " << TreeDifferences(before.family, after.family);
    }

    // Ends the process's part in the session as a kill would, and opens the library again: the
    // opening repairs the session.
    void Interrupt() {
        SessionState::Process().bySessionKind = 0;
        ASSERT_EQ(LZQCloseInstallZQ(m_h), LZQ_OK);
        m_h = nullptr;
        Open();
    }
};

// A replacement that fails after it took the old family away puts the catalog, the table and
// its index files back as they were, not merely the same families: the old record in its place
// among the others, the rows in theirs. Where the call failed decides what it has to undo.
constexpr int kDiskFull = err::kFileErrorBase + platform::FileException::diskFull;

struct FailurePoint {
    const char* pszWhat;
    const char* pszSuffix; // of the file whose writes fail
    int nLogged;           // the type the error log gives
};

const FailurePoint kFailurePoints[] = {
    {"the new record's append to the catalog", "FAMILLZQ.CAT", kDiskFull},
    {"the comment file, after the rows", "CMTGALZQ.FML", kDiskFull},
    {"a file moved into the family directory", "FAM_0102/TWO.BIN", kDiskFull},
    {"the digest list, the last step of the installation", "FAM_0102.TMP", kDiskFull},
    // The table engine reports its own status.
    {"the pack of the replaced rows", "BIBLIZQ.PCK", err::kEnginePack},
};

class FailedReplacement : public Replacement,
                          public ::testing::WithParamInterface<std::tuple<FailurePoint, bool>> {};

TEST_P(FailedReplacement, PutsTheCatalogTheTableAndTheIndexesBackAsTheyWere) {
    const FailurePoint& point = std::get<0>(GetParam());
    // Another family replaced first in the same session: its rows were packed away before.
    if (std::get<1>(GetParam())) {
        ASSERT_EQ(Replace(Package(kThreeV2, "Three2")), LZQ_OK) << m_lib.ErrorLog();
    }
    const Stores before = Read();
    const std::vector<Family> families = Enumerate(0);
    const std::string strPackage = Package(kTwoV2, "Two2");
    const TreeSnapshot package = SnapshotTree(strPackage);
    {
        FileFaultPlatform fault;
        fault.strSuffix = InLibrary(point.pszSuffix);
        fault.nWriteCause = platform::FileException::diskFull;
        fault.bWriteFailsOnce = true;
        ScopedPlatform scope(fault);
        EXPECT_EQ(Replace(strPackage), LZQ_ERR_FAILURE) << point.pszWhat;
        EXPECT_GT(fault.nOpens, 0) << point.pszWhat << ": the failure was never met";
    }
    EXPECT_NE(m_lib.ErrorLog().find(LoggedType(point.nLogged)), std::string::npos)
        << point.pszWhat << "\n"
        << m_lib.ErrorLog();
    ExpectSame(before, Read(), point.pszWhat);
    const TreeSnapshot packageAfter = SnapshotTree(strPackage);
    EXPECT_TRUE(packageAfter == package) << TreeDifferences(package, packageAfter);
    EXPECT_EQ(Enumerate(0), families);
    EXPECT_TRUE(Homonym("TWOB"));
    EXPECT_TRUE(Homonym("TWOX"));
    EXPECT_FALSE(Homonym("TWOC"));
    // The session goes on: the same package replaces the family now.
    ASSERT_EQ(Replace(strPackage), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_FALSE(Homonym("TWOB"));
    EXPECT_TRUE(Homonym("TWOC"));
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    ExpectQuiet();
}

INSTANTIATE_TEST_SUITE_P(Points, FailedReplacement,
                         ::testing::Combine(::testing::ValuesIn(kFailurePoints), ::testing::Bool()),
                         [](const auto& info) {
                             std::string str = std::get<0>(info.param).pszSuffix;
                             str.erase(std::remove_if(str.begin(), str.end(),
                                                      [](char c) { return !std::isalnum(c); }),
                                       str.end());
                             return str + (std::get<1>(info.param) ? "_AfterAnother" : "_First");
                         });

// Replaced twice in one session: the first package gets its files and its description file
// back before the second replacement takes the family away, and keeps them whatever follows.
TEST_F(Replacement, ASecondReplacementGivesTheFirstPackageItsFilesBack) {
    const std::string strFirst = Package(kTwoV2, "Two2");
    const TreeSnapshot first = SnapshotTree(strFirst);
    ASSERT_EQ(Replace(strFirst), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_TRUE(fs::is_empty(strFirst));
    const std::string strSecond = Package(kTwoV3, "Two3");
    ASSERT_EQ(Replace(strSecond), LZQ_OK) << m_lib.ErrorLog();
    const TreeSnapshot firstBack = SnapshotTree(strFirst);
    EXPECT_TRUE(firstBack == first) << TreeDifferences(first, firstBack);
    EXPECT_TRUE(fs::is_empty(strSecond));
    EXPECT_EQ(ReadText(m_lib.Library() / "FAM_0102" / "TWO.BIN"), "two 3.0");
    EXPECT_TRUE(Exists("FAM_0102/LAST.TXT"));
    EXPECT_FALSE(Exists("FAM_0102/NEW.TXT"));
    EXPECT_TRUE(Exists("FAM_0102/CMTGALZQ.FML"));
    EXPECT_TRUE(Homonym("TWOD"));
    EXPECT_FALSE(Homonym("TWOC"));
    EXPECT_FALSE(Homonym("TWOB"));
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    ExpectQuiet();
    EXPECT_EQ(Enumerate(0),
              (std::vector<Family>{
                  {"One", 0x0101, 1, 0}, {"Three", 0x0104, 1, 0}, {"Two", 0x0102, 3, 0}}));
    const TreeSnapshot firstKept = SnapshotTree(strFirst);
    EXPECT_TRUE(firstKept == first) << TreeDifferences(first, firstKept);
}

// A second replacement that fails leaves the family as the first one left it: its directory
// with the first package's files, its record, rows and digest list; the session can still keep
// the first replacement.
TEST_F(Replacement, AFailedSecondReplacementLeavesTheFirstOneInPlace) {
    const std::string strFirst = Package(kTwoV2, "Two2");
    ASSERT_EQ(Replace(strFirst), LZQ_OK) << m_lib.ErrorLog();
    const Stores afterFirst = Read();
    const TreeSnapshot firstConsumed = SnapshotTree(strFirst);
    const std::string strSecond = Package(kTwoV3, "Two3");
    const TreeSnapshot second = SnapshotTree(strSecond);
    for (const char* pszSuffix : {"FAM_0102/TWO.BIN", "FAM_0102.TMP", "BIBLIZQ.PCK"}) {
        FileFaultPlatform fault;
        fault.strSuffix = InLibrary(pszSuffix);
        fault.nWriteCause = platform::FileException::diskFull;
        fault.bWriteFailsOnce = true;
        ScopedPlatform scope(fault);
        EXPECT_EQ(Replace(strSecond), LZQ_ERR_FAILURE) << pszSuffix;
        EXPECT_GT(fault.nOpens, 0) << pszSuffix;
    }
    ExpectSame(afterFirst, Read(), "after the failed second replacements");
    const TreeSnapshot firstAfter = SnapshotTree(strFirst);
    EXPECT_TRUE(firstAfter == firstConsumed) << TreeDifferences(firstConsumed, firstAfter);
    const TreeSnapshot secondAfter = SnapshotTree(strSecond);
    EXPECT_TRUE(secondAfter == second) << TreeDifferences(second, secondAfter);
    EXPECT_TRUE(Homonym("TWOC"));
    EXPECT_FALSE(Homonym("TWOD"));
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    ExpectQuiet();
    EXPECT_EQ(ReadText(m_lib.Library() / "FAM_0102" / "TWO.BIN"), "two 2.0");
    EXPECT_EQ(Enumerate(0),
              (std::vector<Family>{
                  {"One", 0x0101, 1, 0}, {"Three", 0x0104, 1, 0}, {"Two", 0x0102, 2, 0}}));
}

// The whole session undone by the repair: the family at its version before the session, and
// both packages whole, the first one included.
TEST_F(Replacement, AnInterruptedSessionOfTwoReplacementsLeavesBothPackagesWhole) {
    const TreeSnapshot family = SnapshotTree(m_lib.Library() / "FAM_0102");
    const std::string strFirst = Package(kTwoV2, "Two2");
    const TreeSnapshot first = SnapshotTree(strFirst);
    const std::string strSecond = Package(kTwoV3, "Two3");
    const TreeSnapshot second = SnapshotTree(strSecond);
    ASSERT_EQ(Replace(strFirst), LZQ_OK) << m_lib.ErrorLog();
    ASSERT_EQ(Replace(strSecond), LZQ_OK) << m_lib.ErrorLog();
    Interrupt();
    EXPECT_EQ(Enumerate(0),
              (std::vector<Family>{
                  {"One", 0x0101, 1, 0}, {"Three", 0x0104, 1, 0}, {"Two", 0x0102, 1, 0}}));
    const TreeSnapshot familyAfter = SnapshotTree(m_lib.Library() / "FAM_0102");
    EXPECT_TRUE(familyAfter == family) << TreeDifferences(family, familyAfter);
    const TreeSnapshot firstAfter = SnapshotTree(strFirst);
    EXPECT_TRUE(firstAfter == first) << TreeDifferences(first, firstAfter);
    const TreeSnapshot secondAfter = SnapshotTree(strSecond);
    EXPECT_TRUE(secondAfter == second) << TreeDifferences(second, secondAfter);
    EXPECT_TRUE(Homonym("TWOB"));
    EXPECT_FALSE(Homonym("TWOC"));
    EXPECT_FALSE(Homonym("TWOD"));
}

// A family that the session installed and then replaces: the installation's package gets its
// files back, in the session and after its repair.
TEST_F(Replacement, AnInstallationReplacedInItsSessionGoesBackToItsPackage) {
    const std::string strFirst = Package(kPump);
    const TreeSnapshot first = SnapshotTree(strFirst);
    const std::string strSecond = Package(kPumpV2, "Pump2");
    const TreeSnapshot second = SnapshotTree(strSecond);
    ASSERT_EQ(LZQInstallFamilyInBiblio(m_h, strFirst.c_str()), LZQ_OK) << m_lib.ErrorLog();
    ASSERT_EQ(Replace(strSecond), LZQ_OK) << m_lib.ErrorLog();
    const TreeSnapshot firstBack = SnapshotTree(strFirst);
    EXPECT_TRUE(firstBack == first) << TreeDifferences(first, firstBack);
    EXPECT_EQ(ReadText(m_lib.Library() / "FAM_0200" / "P.BIN"), "pump 2.0");
    Interrupt();
    EXPECT_TRUE(Enumerate(1).empty());
    EXPECT_FALSE(Exists("FAM_0200"));
    const TreeSnapshot firstAfter = SnapshotTree(strFirst);
    EXPECT_TRUE(firstAfter == first) << TreeDifferences(first, firstAfter);
    const TreeSnapshot secondAfter = SnapshotTree(strSecond);
    EXPECT_TRUE(secondAfter == second) << TreeDifferences(second, secondAfter);
}

// Where the first package can no longer take its files back, the second replacement is refused
// before any change, and says why.
struct Obstacle {
    const char* pszWhat;
    std::function<void(const fs::path&)> apply; // to the first package's directory
};

const Obstacle kObstacles[] = {
    {"the package directory is gone", [](const fs::path& dir) { fs::remove_all(dir); }},
    {"another file took the name of one of its files",
     [](const fs::path& dir) { WriteText(dir / "TWO.BIN", "someone else's"); }},
    {"a description file is back in it",
     [](const fs::path& dir) { WriteText(dir / "FAMDESCR.FML", "someone else's"); }},
    {"a file stands where the directory was",
     [](const fs::path& dir) {
         fs::remove_all(dir);
         WriteText(dir, "a file");
     }},
};

TEST_F(Replacement, ASecondReplacementWhoseFirstPackageCannotTakeItsFilesBackIsRefused) {
    const std::string strFirst = Package(kTwoV2, "Two2");
    ASSERT_EQ(Replace(strFirst), LZQ_OK) << m_lib.ErrorLog();
    const Stores afterFirst = Read();
    const std::string strSecond = Package(kTwoV3, "Two3");
    const TreeSnapshot second = SnapshotTree(strSecond);
    for (const Obstacle& obstacle : kObstacles) {
        obstacle.apply(strFirst);
        const TreeSnapshot first = SnapshotTree(fs::path(strFirst).parent_path());
        fs::remove(m_lib.Root() / "ZQINSTAL.ERR");
        EXPECT_EQ(Replace(strSecond), LZQ_ERR_FAILURE) << obstacle.pszWhat;
        EXPECT_NE(m_lib.ErrorLog().find(LoggedType(err::kOwnInstallationHeld)), std::string::npos)
            << obstacle.pszWhat << "\n"
            << m_lib.ErrorLog();
        ExpectSame(afterFirst, Read(), obstacle.pszWhat);
        const TreeSnapshot firstAfter = SnapshotTree(fs::path(strFirst).parent_path());
        EXPECT_TRUE(firstAfter == first)
            << obstacle.pszWhat << ": " << TreeDifferences(first, firstAfter);
        const TreeSnapshot secondAfter = SnapshotTree(strSecond);
        EXPECT_TRUE(secondAfter == second)
            << obstacle.pszWhat << ": " << TreeDifferences(second, secondAfter);
        fs::remove_all(strFirst);
        fs::create_directories(strFirst);
    }
    // The first replacement stays, and the session keeps it.
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    ExpectQuiet();
    EXPECT_EQ(ReadText(m_lib.Library() / "FAM_0102" / "TWO.BIN"), "two 2.0");
}

} // namespace

} // namespace zq
