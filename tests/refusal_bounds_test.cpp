// Where a protection meets sound input, the library answers what its rules answer; where it
// meets the fault it guards against, it refuses before any change and logs what the step that
// would have met the fault logs. One row per protection and input.
#include "zqinstal.h"

#include "platform/file_exception.h"
#include "platform/platform.h"
#include "support/library_fixture.h"
#include "support/raised.h"
#include "support/scoped_platform.h"
#include "support/test_platform.h"
#include "support/tree_snapshot.h"

#include <functional>
#include <optional>
#include <regex>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zq {

namespace {

using platform::FileException;

// The latest entry of the error log, or nothing when the log is empty.
std::optional<Raised> LoggedRaise(const std::string& strLog) {
    std::smatch m;
    static const std::regex entry(R"(Function = (\d+) / Error = \d+ / Type = (\d+) / )"
                                  R"(Line = \d+\r\n\rFile = [^\r]*\r\n\rComment =( (.*))?$)");
    if (!std::regex_search(strLog, m, entry)) {
        return std::nullopt;
    }
    return Raised{std::stoi(m[1]), std::stoi(m[2]), m[4]};
}

// Free space that a test sets, on every drive.
class FixedFreeSpace : public TestPlatform {
public:
    std::uint64_t qwFree = 0;
    platform::Result GetDiskFreeSpace(const std::string&, std::uint64_t& nFreeBytes) override {
        nFreeBytes = qwFree;
        return platform::Result();
    }
};

// Attributes of the files whose path ends so cannot be reset.
class StuckAttributes : public TestPlatform {
public:
    std::string strSuffix;
    platform::Result SetFileAttributes(const std::string& strPath,
                                       std::uint32_t dwAttributes) override {
        if (strPath.size() >= strSuffix.size() &&
            strPath.compare(strPath.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0) {
            return platform::Result::Failure(FileException::accessDenied);
        }
        return TestPlatform::SetFileAttributes(strPath, dwAttributes);
    }
    platform::Result SetFileAttributesAt(platform::PlatformDirectory& directory,
                                         const std::string& strName,
                                         std::uint32_t dwAttributes) override {
        if (strName.size() >= strSuffix.size() &&
            strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0) {
            return platform::Result::Failure(FileException::accessDenied);
        }
        return TestPlatform::SetFileAttributesAt(directory, strName, dwAttributes);
    }
};

bool MakeFileLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

bool MakeReadOnly(const fs::path& path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove, ec);
    return !ec && (platform::AttributesOf(path.string()) & platform::kAttrReadOnly) != 0;
}

// A directory with a further attribute: read-only where the system keeps that mark on a
// directory, else hidden (Windows); false where it keeps neither.
bool MarkDirectory(const fs::path& path) {
    if (MakeReadOnly(path)) {
        return true;
    }
    platform::ActivePlatform().SetFileAttributes(path.string(),
                                                 platform::kAttrDirectory | platform::kAttrHidden);
    return platform::AttributesOf(path.string()) != platform::kAttrDirectory;
}

PackageSpec Other(unsigned nCode = 0x0300) {
    return {nCode, 1, 0, 0, "Other", {{"OTHER1", 6, 1, "one"}}, {{"O.BIN", "other code"}}};
}

class RefusalBounds;

// One input and the answer it must get. Prepare spoils or shapes the library and returns the
// call to make, or nothing when this system cannot make the input; a refused call must leave
// the library and the package byte for byte as they were.
struct BoundCase {
    const char* pszName;
    std::function<std::optional<std::function<uint16_t()>>(RefusalBounds&)> prepare;
    uint16_t wCode;
    std::optional<Raised> logged; // the call's error log entry; nothing: it logs nothing
    bool bRefusedUnchanged;
    std::function<void(RefusalBounds&)> check; // what the call leaves, for an accepted input
};

class RefusalBounds : public LibrarySession, public ::testing::WithParamInterface<BoundCase> {
public:
    void SetUp() override {
        Open();
        Populate({kMotor, kAlpha, kValve});
    }

    fs::path Lib() const { return m_lib.Library(); }
    fs::path PackageDir(const PackageSpec& spec) { return Package(spec); }
    LZQ_HANDLE Handle() const { return m_h; }

    std::function<uint16_t()> InstallIn(uint8_t bySession, const fs::path& pkg) {
        return [this, bySession, pkg] {
            if (LZQOpenBiblioModifSession(m_h, bySession) != LZQ_OK) {
                return uint16_t{0xEEEE};
            }
            return LZQInstallFamilyInBiblio(m_h, pkg.string().c_str());
        };
    }
    std::function<uint16_t()> RemoveIn(uint8_t bySession, uint16_t wCode) {
        return [this, bySession, wCode] {
            if (LZQOpenBiblioModifSession(m_h, bySession) != LZQ_OK) {
                return uint16_t{0xEEEE};
            }
            return bySession == LZQ_SESSION_REMOVE_KIND
                       ? LZQRemoveFamiliesOfSpecifiedKind(m_h, static_cast<uint8_t>(wCode))
                       : LZQRemoveFamily(m_h, wCode);
        };
    }

    std::vector<uint16_t> Codes(uint8_t byKind) {
        std::vector<uint16_t> codes;
        for (const Family& f : Enumerate(byKind)) {
            codes.push_back(f.wCode);
        }
        return codes;
    }

    // The session ends and the handle closes, as the host would; the library opens again.
    void ExpectClosesAndReopens() {
        EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
        EXPECT_EQ(LZQCloseInstallZQ(m_h), LZQ_OK);
        m_h = nullptr;
        ASSERT_EQ(LZQInitInstallZQ(&m_h), LZQ_OK) << m_lib.ErrorLog();
        ExpectQuiet();
    }

    const TempLibrary& Temp() const { return m_lib; }
    void CloseHandle() {
        EXPECT_EQ(LZQCloseInstallZQ(m_h), LZQ_OK);
        m_h = nullptr;
    }
    void Adopt(LZQ_HANDLE h) { m_h = h; }
};

// A description file whose element lines alone pass a mebibyte.
PackageSpec ManyLongElements() {
    PackageSpec spec{0x0400, 1, 0, 0, "Many", {}, {{"M.BIN", "m"}}};
    for (unsigned i = 0; i < 6200; ++i) {
        spec.elements.push_back(
            {"E" + std::to_string(i), i / 256, i % 256, std::string(150, 'c'), 8});
    }
    return spec;
}

const std::function<void(RefusalBounds&)> kNothing = [](RefusalBounds&) {};

const BoundCase kCases[] =
    {
        // A description file is read up to its last element line, whatever follows.
        {"DescriptionOverAMebibyteInstalls",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             const fs::path pkg = t.PackageDir(ManyLongElements());
             EXPECT_GT(fs::file_size(pkg / "FAMDESCR.FML"), std::uintmax_t{1} << 20);
             return t.InstallIn(LZQ_SESSION_INSTALL, pkg);
         },
         LZQ_OK, std::nullopt, false,
         [](RefusalBounds& t) {
             EXPECT_TRUE(fs::exists(t.Lib() / "FAM_0400" / "M.BIN"));
             int32_t bExists = 0;
             EXPECT_EQ(LZQExistHomonymInBiblio(t.Handle(), "E6199", &bExists), LZQ_OK);
             EXPECT_EQ(bExists, 1);
         }},
        {"DescriptionWithALongUnreadTailInstalls",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             const fs::path pkg = t.PackageDir(kPump);
             WriteText(pkg / "FAMDESCR.FML",
                       ReadText(pkg / "FAMDESCR.FML") + std::string(1200 * 1024, 't'));
             return t.InstallIn(LZQ_SESSION_INSTALL, pkg);
         },
         LZQ_OK, std::nullopt, false,
         [](RefusalBounds& t) {
             EXPECT_EQ(t.Codes(0), (std::vector<uint16_t>{0x0012, 0x0105, 0x0200}));
             EXPECT_FALSE(fs::exists(t.Temp().Root() / "pkgs" / "Pump" / "FAMDESCR.FML"));
         }},
        {"DescriptionThatIsAFifoIsRefused",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             const fs::path pkg = t.PackageDir(kPump);
             fs::remove(pkg / "FAMDESCR.FML");
             if (!MakeFifo(pkg / "FAMDESCR.FML")) {
                 return std::nullopt;
             }
             return t.InstallIn(LZQ_SESSION_INSTALL, pkg);
         },
         LZQ_ERR_FAILURE, Raised{fn::kCheckPackageEntries, err::kNotRegularFile, "FAMDESCR.FML"},
         true, kNothing},

        // A plain subdirectory stays in the package; one with a further attribute is copied as a
        // file, which fails, and the installation is refused before it changes anything.
        {"PlainSubdirectoryStaysInThePackage",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             const fs::path pkg = t.PackageDir(kPump);
             fs::create_directory(pkg / "DOCS");
             WriteText(pkg / "DOCS" / "D.TXT", "docs");
             return t.InstallIn(LZQ_SESSION_INSTALL, pkg);
         },
         LZQ_OK, std::nullopt, false,
         [](RefusalBounds& t) {
             EXPECT_EQ(ReadText(t.Temp().Root() / "pkgs" / "Pump" / "DOCS" / "D.TXT"), "docs");
             EXPECT_FALSE(fs::exists(t.Lib() / "FAM_0200" / "DOCS"));
             EXPECT_TRUE(fs::exists(t.Lib() / "FAM_0200" / "P.BIN"));
         }},
        {"MarkedSubdirectoryIsRefused",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             const fs::path pkg = t.PackageDir(kPump);
             fs::create_directory(pkg / "DOCS");
             if (!MarkDirectory(pkg / "DOCS")) {
                 return std::nullopt;
             }
             return t.InstallIn(LZQ_SESSION_INSTALL, pkg);
         },
         LZQ_ERR_FAILURE, Raised{fn::kCopyOneFile, err::FileError(FileException::accessDenied), ""},
         true, kNothing},
        {"PlainSubdirectoryInTheConfigurationDirectoryStays",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             fs::create_directory(t.Lib() / "CONFAD" / "KEEP");
             return t.InstallIn(LZQ_SESSION_INSTALL, t.PackageDir(kPump));
         },
         LZQ_OK, std::nullopt, false,
         [](RefusalBounds& t) {
             t.ExpectClosesAndReopens();
             EXPECT_TRUE(fs::is_directory(t.Lib() / "CONFAD" / "KEEP"));
             EXPECT_EQ(t.Codes(0), (std::vector<uint16_t>{0x0012, 0x0105, 0x0200}));
         }},

        {"MarkedSubdirectoryInTheConfigurationDirectoryRefusesTheFirstChange",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             fs::create_directory(t.Lib() / "CONFAD" / "KEEP");
             if (!MarkDirectory(t.Lib() / "CONFAD" / "KEEP")) {
                 return std::nullopt;
             }
             return t.InstallIn(LZQ_SESSION_INSTALL, t.PackageDir(kPump));
         },
         LZQ_ERR_FAILURE, Raised{fn::kCopyOneFile, err::FileError(FileException::accessDenied), ""},
         false,
         [](RefusalBounds& t) {
             // The save at the first change failed: nothing of the library or the package changed.
             EXPECT_EQ(t.Codes(0), (std::vector<uint16_t>{0x0012, 0x0105}));
             EXPECT_FALSE(fs::exists(t.Lib() / "FAM_0200"));
             EXPECT_TRUE(fs::exists(t.Temp().Root() / "pkgs" / "Pump" / "FAMDESCR.FML"));
             EXPECT_TRUE(fs::exists(t.Temp().Root() / "pkgs" / "Pump" / "P.BIN"));
         }},

        // A removal deletes the family's directory as a tree, its comment file with it.
        {"CommentFileThatIsADirectoryGoesWithTheTree",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             fs::remove(t.Lib() / "FAM_0105" / "CMTGALZQ.FML");
             fs::create_directories(t.Lib() / "FAM_0105" / "CMTGALZQ.FML" / "INNER");
             WriteText(t.Lib() / "FAM_0105" / "CMTGALZQ.FML" / "INNER" / "X", "x");
             return t.RemoveIn(LZQ_SESSION_REMOVE_FAMILIES, 0x0105);
         },
         LZQ_OK, std::nullopt, false,
         [](RefusalBounds& t) {
             EXPECT_FALSE(fs::exists(t.Lib() / "FAM_0105"));
             t.ExpectClosesAndReopens();
             EXPECT_EQ(t.Codes(0), (std::vector<uint16_t>{0x0012}));
         }},

        // A removal that fails before its first change leaves nothing for the close to finish.
        {"RemovalOnADamagedTableChangesNothingAndCloses",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             std::vector<std::uint8_t> table = ReadBytes(t.Lib() / "BIBLIZQ.DBF");
             table[0] = 0x00; // no longer a dBASE III table
             WriteBytes(t.Lib() / "BIBLIZQ.DBF", table);
             return t.RemoveIn(LZQ_SESSION_REMOVE_FAMILIES, 0x0105);
         },
         LZQ_ERR_FAILURE, Raised{fn::kDatabaseOpenTable, err::kEngineOpenTable, "-200"}, false,
         [](RefusalBounds& t) {
             EXPECT_TRUE(fs::exists(t.Lib() / "FAM_0105" / "MOTOR.BIN"));
             t.ExpectClosesAndReopens();
             EXPECT_EQ(t.Codes(0), (std::vector<uint16_t>{0x0012, 0x0105}));
         }},
        {"RemovalOfAKindOnADamagedTableChangesNothingAndCloses",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             std::vector<std::uint8_t> table = ReadBytes(t.Lib() / "BIBLIZQ.DBF");
             table[0] = 0x00;
             WriteBytes(t.Lib() / "BIBLIZQ.DBF", table);
             return t.RemoveIn(LZQ_SESSION_REMOVE_KIND, 0);
         },
         LZQ_ERR_FAILURE, Raised{fn::kDatabaseOpenTable, err::kEngineOpenTable, "-200"}, false,
         [](RefusalBounds& t) {
             t.ExpectClosesAndReopens();
             EXPECT_EQ(t.Codes(0), (std::vector<uint16_t>{0x0012, 0x0105}));
             EXPECT_TRUE(fs::exists(t.Lib() / "FAM_0012" / "A.BIN"));
         }},
        {"RemovalOnASoundTableRemoves",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             return t.RemoveIn(LZQ_SESSION_REMOVE_FAMILIES, 0x0105);
         },
         LZQ_OK, std::nullopt, false,
         [](RefusalBounds& t) {
             t.ExpectClosesAndReopens();
             EXPECT_EQ(t.Codes(0), (std::vector<uint16_t>{0x0012}));
         }},

        // Two elements of one class and number: under one name the second updates the first's row,
        // under two names the database refuses the second.
        {"RepeatedClassAndNumberUnderOneNameInstalls",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             PackageSpec spec = Other();
             spec.elements.push_back({"other1", 6, 1, "again", 10});
             return t.InstallIn(LZQ_SESSION_INSTALL, t.PackageDir(spec));
         },
         LZQ_OK, std::nullopt, false,
         [](RefusalBounds& t) {
             EXPECT_EQ(t.Codes(0), (std::vector<uint16_t>{0x0012, 0x0105, 0x0300}));
         }},
        {"RepeatedClassAndNumberUnderTwoNamesIsRefused",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             PackageSpec spec = Other();
             spec.elements.push_back({"OTHER2", 6, 1, "again"});
             return t.InstallIn(LZQ_SESSION_INSTALL, t.PackageDir(spec));
         },
         LZQ_ERR_FAILURE, Raised{fn::kDatabaseAddFunction, err::kFunctionUnderOtherName, ""}, true,
         kNothing},

        // A library file that cannot be written, as the step that writes it tells it.
        {"ReadOnlyCatalogRefusesAnInstallation",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             if (!MakeReadOnly(t.Lib() / "FAMILLZQ.CAT")) {
                 return std::nullopt;
             }
             return t.InstallIn(LZQ_SESSION_INSTALL, t.PackageDir(kPump));
         },
         LZQ_ERR_FAILURE, Raised{fn::kCatalogOpen, err::FileError(FileException::accessDenied), ""},
         true, kNothing},
        {"ReadOnlyTableRefusesAnInstallation",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             if (!MakeReadOnly(t.Lib() / "BIBLIZQ.DBF")) {
                 return std::nullopt;
             }
             return t.InstallIn(LZQ_SESSION_INSTALL, t.PackageDir(kPump));
         },
         LZQ_ERR_FAILURE, Raised{fn::kDatabaseOpenTable, err::kEngineOpenTable, "-61"}, true,
         kNothing},
        {"ReadOnlyIndexRefusesAnInstallation",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             if (!MakeReadOnly(t.Lib() / "BIBLIZQ.IDT")) {
                 return std::nullopt;
             }
             return t.InstallIn(LZQ_SESSION_INSTALL, t.PackageDir(kPump));
         },
         LZQ_ERR_FAILURE, Raised{fn::kDatabaseOpenIndexes, err::kEngineOpenIndex, "-61"}, true,
         kNothing},
        {"ReadOnlyTableRefusesARemoval",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             if (!MakeReadOnly(t.Lib() / "BIBLIZQ.DBF")) {
                 return std::nullopt;
             }
             return t.RemoveIn(LZQ_SESSION_REMOVE_FAMILIES, 0x0105);
         },
         LZQ_ERR_FAILURE, Raised{fn::kDatabaseOpenTable, err::kEngineOpenTable, "-61"}, true,
         kNothing},
        {"ReadOnlyCatalogRefusesARemoval",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             if (!MakeReadOnly(t.Lib() / "FAMILLZQ.CAT")) {
                 return std::nullopt;
             }
             return t.RemoveIn(LZQ_SESSION_REMOVE_KIND, 1);
         },
         LZQ_ERR_FAILURE, Raised{fn::kCatalogOpen, err::FileError(FileException::accessDenied), ""},
         true, kNothing},

        // The free space is compared with each file that the move copies, as the copy does: equal
        // passes.
        {"FreeSpaceEqualToTheLargestFileInstalls",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             PackageSpec spec = Other();
             spec.files["BIG.BIN"] = std::string(20000, 'b');
             const fs::path pkg = t.PackageDir(spec);
             auto pSpace = std::make_shared<FixedFreeSpace>();
             pSpace->qwFree = 20000;
             const auto install = t.InstallIn(LZQ_SESSION_INSTALL, pkg);
             return [pSpace, install] {
                 ScopedPlatform scoped(*pSpace);
                 return install();
             };
         },
         LZQ_OK, std::nullopt, false,
         [](RefusalBounds& t) {
             EXPECT_EQ(fs::file_size(t.Lib() / "FAM_0300" / "BIG.BIN"), 20000u);
         }},
        {"FreeSpaceOneByteShortIsRefused",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             PackageSpec spec = Other();
             spec.files["BIG.BIN"] = std::string(20000, 'b');
             const fs::path pkg = t.PackageDir(spec);
             auto pSpace = std::make_shared<FixedFreeSpace>();
             pSpace->qwFree = 19999;
             const auto install = t.InstallIn(LZQ_SESSION_INSTALL, pkg);
             return [pSpace, install] {
                 ScopedPlatform scoped(*pSpace);
                 return install();
             };
         },
         LZQ_ERR_FAILURE, Raised{fn::kCopyOneFile, err::kNotEnoughSpace, ""}, true, kNothing},

        // The family code is tested first: a package of an installed code answers 12, whatever
        // else it holds.
        {"InstalledCodeWithALinkAnswersTwelve",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             const fs::path pkg = t.PackageDir(Other(0x0105));
             if (!MakeFileLink(t.Lib() / "FAMILLZQ.CAT", pkg / "CAT.BIN")) {
                 return std::nullopt;
             }
             return t.InstallIn(LZQ_SESSION_INSTALL, pkg);
         },
         LZQ_ERR_FAMILY_INSTALLED, std::nullopt, false,
         [](RefusalBounds& t) {
             const fs::path pkg = t.Temp().Root() / "pkgs" / "Other";
             EXPECT_FALSE(fs::exists(pkg / "FAMDESCR.FML"));
             EXPECT_TRUE(fs::exists(pkg / "O.BIN"));
             EXPECT_TRUE(fs::is_symlink(pkg / "CAT.BIN"));
         }},
        {"NewCodeWithALinkIsRefused",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             const fs::path pkg = t.PackageDir(Other());
             if (!MakeFileLink(t.Lib() / "FAMILLZQ.CAT", pkg / "CAT.BIN")) {
                 return std::nullopt;
             }
             return t.InstallIn(LZQ_SESSION_INSTALL, pkg);
         },
         LZQ_ERR_FAILURE, Raised{fn::kCheckPackageEntries, err::kNotRegularFile, "CAT.BIN"}, true,
         kNothing},

        // Only a package that is the library or lies inside it can harm it.
        {"PackageThatHoldsTheLibraryInstalls",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             // The library moves into the package directory, which the INI names from now on.
             const fs::path holder = t.Temp().Root() / "holder";
             BuildPackage(holder, kPump);
             t.CloseHandle();
             fs::rename(t.Lib(), holder / "LIB");
             t.Temp().WriteIni("[LIBRARIES]\nZQLibPath=" + (holder / "LIB").string() + "\n");
             return [&t, holder] {
                 LZQ_HANDLE h = nullptr;
                 uint16_t w = LZQInitInstallZQ(&h);
                 if (w == LZQ_OK) {
                     w = LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL);
                 }
                 if (w == LZQ_OK) {
                     w = LZQInstallFamilyInBiblio(h, holder.string().c_str());
                 }
                 t.Adopt(h);
                 return w;
             };
         },
         LZQ_OK, std::nullopt, false,
         [](RefusalBounds& t) {
             const fs::path holder = t.Temp().Root() / "holder";
             EXPECT_TRUE(fs::exists(holder / "LIB" / "FAM_0200" / "P.BIN"));
             EXPECT_FALSE(fs::exists(holder / "P.BIN"));
             EXPECT_TRUE(fs::exists(holder / "LIB" / "FAM_0105" / "MOTOR.BIN"));
             EXPECT_EQ(t.Codes(0), (std::vector<uint16_t>{0x0012, 0x0105, 0x0200}));
         }},
        {"PackageInsideTheLibraryIsRefused",
         [](RefusalBounds& t) -> std::optional<std::function<uint16_t()>> {
             const std::string strPkg = BuildPackage(t.Lib() / "incoming", kPump);
             return t.InstallIn(LZQ_SESSION_INSTALL, strPkg);
         },
         LZQ_ERR_FAILURE, Raised{fn::kCheckPackageLocation, err::kPackageInLibrary, ""}, true,
         kNothing},
};

void PrintTo(const BoundCase& c, std::ostream* os) {
    *os << c.pszName;
}

TEST_P(RefusalBounds, AnswersAsTheRulesOrRefusesBeforeAnyChange) {
    const BoundCase& c = GetParam();
    const std::optional<std::function<uint16_t()>> call = c.prepare(*this);
    if (!call) {
        GTEST_SKIP() << "this system cannot make the input";
    }
    const fs::path pkgs = m_lib.Root() / "pkgs";
    TreeSnapshot libBefore;
    TreeSnapshot pkgsBefore;
    if (c.bRefusedUnchanged) {
        libBefore = SnapshotTree(Lib());
        pkgsBefore = fs::exists(pkgs) ? SnapshotTree(pkgs) : TreeSnapshot{};
    }
    fs::remove(m_lib.Root() / "ZQINSTAL.ERR");

    EXPECT_EQ((*call)(), c.wCode) << m_lib.ErrorLog();
    EXPECT_EQ(LoggedRaise(m_lib.ErrorLog()), c.logged) << m_lib.ErrorLog();
    if (c.bRefusedUnchanged) {
        const TreeSnapshot libAfter = SnapshotTree(Lib());
        EXPECT_TRUE(libAfter == libBefore) << TreeDifferences(libBefore, libAfter);
        const TreeSnapshot pkgsAfter = fs::exists(pkgs) ? SnapshotTree(pkgs) : TreeSnapshot{};
        EXPECT_TRUE(pkgsAfter == pkgsBefore) << TreeDifferences(pkgsBefore, pkgsAfter);
        // Nothing changed, so nothing was saved and the session still has its first change
        // ahead: its close is a plain one.
        EXPECT_FALSE(Exists("ZFAMCATZ.ZZZ"));
    }
    c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalBounds, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// A read-only comment file whose attributes cannot be reset fails the tree's deletion, as any
// file of it would; the close finishes the removal once the file lets go.
TEST_F(RefusalBounds, StuckCommentFileFailsAsTheTreeDeletion) {
    ASSERT_TRUE(MakeReadOnly(Lib() / "FAM_0105" / "CMTGALZQ.FML"));
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_REMOVE_FAMILIES), LZQ_OK);
    StuckAttributes stuck;
    stuck.strSuffix = "CMTGALZQ.FML";
    {
        ScopedPlatform scoped(stuck);
        EXPECT_EQ(LZQRemoveFamily(m_h, 0x0105), LZQ_ERR_FAILURE);
    }
    EXPECT_EQ(LoggedRaise(m_lib.ErrorLog()),
              (Raised{fn::kDeleteDirectoryTree, err::kCannotResetAttributes, ""}));
    ExpectClosesAndReopens();
    EXPECT_EQ(Codes(0), (std::vector<uint16_t>{0x0012}));
    EXPECT_FALSE(fs::exists(Lib() / "FAM_0105"));
}

// The repair of a session that left no journal acts on the family that the status file
// records, and on no other: a family without its comment file that the session never named
// stays catalogued.
TEST_F(RefusalBounds, RepairWithoutJournalActsOnTheRecordedFamilyAlone) {
    Populate({Other()});
    fs::remove(Lib() / "FAM_0300" / "CMTGALZQ.FML");
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_REMOVE_FAMILIES), LZQ_OK);
    ASSERT_EQ(LZQRemoveFamily(m_h, 0x0105), LZQ_OK);
    ASSERT_TRUE(Exists("SESSION.JNL"));
    fs::remove(Lib() / "SESSION.JNL");
    // A second opening finds the session unfinished and repairs it first.
    LZQ_HANDLE h2 = nullptr;
    ASSERT_EQ(LZQInitInstallZQ(&h2), LZQ_OK) << m_lib.ErrorLog();
    ExpectQuiet();
    EXPECT_EQ(Codes(0), (std::vector<uint16_t>{0x0012, 0x0300}));
    EXPECT_FALSE(fs::exists(Lib() / "FAM_0105"));
    EXPECT_TRUE(fs::exists(Lib() / "FAM_0300" / "O.BIN"));
    EXPECT_EQ(LZQCloseInstallZQ(h2), LZQ_OK);
}

// A journal damaged before its last record stops the opening with a type of its own, and the
// library stays as the interrupted session left it.
TEST_F(RefusalBounds, DamagedJournalHasItsOwnType) {
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_REMOVE_FAMILIES), LZQ_OK);
    ASSERT_EQ(LZQRemoveFamily(m_h, 0x0105), LZQ_OK);
    ASSERT_EQ(LZQRemoveFamily(m_h, 0x0012), LZQ_OK);
    std::vector<std::uint8_t> journal = ReadBytes(Lib() / "SESSION.JNL");
    ASSERT_GE(journal.size(), 36u);
    journal[12 + 2] ^= 0xFF; // the first removal's record, the last one intact
    WriteBytes(Lib() / "SESSION.JNL", journal);
    const TreeSnapshot before = SnapshotTree(Lib());
    fs::remove(m_lib.Root() / "ZQINSTAL.ERR");
    LZQ_HANDLE h2 = nullptr;
    EXPECT_EQ(LZQInitInstallZQ(&h2), LZQ_ERR_FAILURE);
    EXPECT_EQ(LoggedRaise(m_lib.ErrorLog()),
              (Raised{fn::kJournalRead, err::kJournalDamaged, m_lib.In("SESSION.JNL")}));
    EXPECT_NE(err::kJournalDamaged, err::kStatusChecksum);
    const TreeSnapshot after = SnapshotTree(Lib());
    EXPECT_TRUE(after == before) << TreeDifferences(before, after);
}

// Files of the package the installation cannot create in the family's directory, nor the
// description file again in the package: the move fails, and so does the undoing. The caller
// gets the move's failure, and the log tells that one, not the undoing's.
class FailingMoveAndRestore : public TestPlatform {
public:
    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override {
        if (Refused(strPath, nFlags)) {
            return platform::Result::Failure(FileException::accessDenied);
        }
        return TestPlatform::OpenFile(strPath, nFlags, pFile);
    }
    platform::Result OpenFileAt(platform::PlatformDirectory& directory, const std::string& strName,
                                unsigned nFlags,
                                std::unique_ptr<platform::PlatformFile>& pFile) override {
        if (Refused(directory.Path() + platform::kPathSeparator + strName, nFlags)) {
            return platform::Result::Failure(FileException::accessDenied);
        }
        return TestPlatform::OpenFileAt(directory, strName, nFlags, pFile);
    }

private:
    static bool Refused(const std::string& strPath, unsigned nFlags) {
        return (nFlags & platform::kModeCreate) != 0 &&
               (EndsWith(strPath,
                         "FAM_0200" + std::string(1, platform::kPathSeparator) + "P.BIN") ||
                EndsWith(strPath, "FAMDESCR.FML"));
    }

    static bool EndsWith(const std::string& str, const std::string& strEnd) {
        return str.size() >= strEnd.size() &&
               str.compare(str.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
    }
};

TEST_F(RefusalBounds, FailedUndoLeavesTheCallersFailureInTheLog) {
    const std::string strPackage = Package(kPump);
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, LZQ_SESSION_INSTALL), LZQ_OK);
    FailingMoveAndRestore failing;
    {
        ScopedPlatform scoped(failing);
        EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strPackage.c_str()), LZQ_ERR_FAILURE);
    }
    EXPECT_EQ(LoggedRaise(m_lib.ErrorLog()),
              (Raised{fn::kCopyOneFile, err::FileError(FileException::accessDenied), ""}));
    EXPECT_EQ(g_InstallException.m_nFunction, fn::kCopyOneFile);
}

} // namespace

} // namespace zq
