// The inspector reads a library directory of its own naming and never the library's location:
// an open library and an inspector of another directory live side by side in one process.
#include "inspect/library_inspector.h"
#include "inspect/package_inspector.h"
#include "library/library_names.h"
#include "library/package_check.h"
#include "platform/platform.h"
#include "support/temp_library.h"
#include "zqinstal.h"

#include <gtest/gtest.h>

namespace zq {

namespace {

std::string LibraryPath() {
    return GetLibraryPath();
}

TEST(LibraryInspector, ReadsAnotherLibraryWithoutMovingTheOpenOne) {
    TempLibrary lib;
    LZQ_HANDLE hLibrary = nullptr;
    ASSERT_EQ(LZQInitInstallZQ(&hLibrary), LZQ_OK);
    const std::string strOpen = LibraryPath();
    ASSERT_EQ(strOpen, lib.Library().string() + platform::kPathSeparator);

    // Another library, with a catalog of one family the open one lacks.
    const fs::path other = lib.Root() / "other";
    fs::create_directories(other);
    std::vector<std::uint8_t> record(41, 0);
    record[0] = 0x05;
    record[1] = 0x01;
    record[7] = 'X';
    unsigned nSum = 0;
    for (std::size_t i = 0; i + 1 < 39; i += 2) {
        nSum += record[i] | (record[i + 1] << 8);
    }
    nSum += record[38];
    const unsigned nChecksum = (65536 - nSum % 65536) % 65536;
    record[39] = static_cast<std::uint8_t>(nChecksum & 0xFF);
    record[40] = static_cast<std::uint8_t>(nChecksum >> 8);
    WriteBytes(other / "FAMILLZQ.CAT", record);
    lib.WriteIni("[LIBRARIES]\nZQLibPath=" + other.string() + "\n");

    {
        inspect::LibraryInspector inspector;
        ASSERT_EQ(inspector.Locate(), 0);
        inspector.ReadStores();
        ASSERT_EQ(inspector.GetFamilies().size(), 1u);
        EXPECT_EQ(inspector.GetFamilies()[0].wFamilyCode, 0x0105);
        EXPECT_EQ(inspector.GetFamilies()[0].strName, "X");
        // The open library is where it was, while the inspector lives and after.
        EXPECT_EQ(LibraryPath(), strOpen);
        // The dry run checks against the inspector's directory too.
        inspect::PackageInspector packages(inspector.GetLibrary());
        const fs::path package = other / "PKG";
        fs::create_directories(package);
        const std::vector<inspect::PackageReport> reports =
            packages.Inspect({package.string()}, {});
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_FALSE(reports[0].problems.empty());
        EXPECT_EQ(reports[0].problems[0], "the package directory lies inside the library");
    }
    EXPECT_EQ(LibraryPath(), strOpen);
    BYTE byKind = 0;
    std::uint32_t dwEnd = 0;
    char szName[LZQ_FAMILY_NAME_SIZE + 1] = {};
    WORD wCode = 0;
    BYTE byMajor = 0;
    BYTE byMinor = 0;
    // The open library still reads its own, empty catalog.
    EXPECT_EQ(LZQGetFirstFamilyOfSpecifiedKind(hLibrary, byKind, &dwEnd, szName, &wCode, &byMajor,
                                               &byMinor),
              LZQ_OK);
    EXPECT_EQ(dwEnd, 1u);
    EXPECT_EQ(LZQCloseInstallZQ(hLibrary), LZQ_OK);
}

TEST(PackageCheck, PlaceOfAPackageAgainstTheLibrary) {
    TempLibrary lib;
    const fs::path beside = lib.Root() / "beside";
    const fs::path inside = lib.Library() / "FAM_0101" / "inner";
    fs::create_directories(beside);
    fs::create_directories(inside);
    using Placement = PackageCheck::Placement;
    const struct {
        fs::path package;
        Placement expected;
    } cases[] = {
        {beside, Placement::kApart},
        {lib.Library(), Placement::kIsLibrary},
        {lib.Library() / "FAM_0101" / ".." / "FAM_0101" / "inner", Placement::kInsideLibrary},
        {lib.Root(), Placement::kHoldsLibrary},
        {lib.Root() / "missing", Placement::kUnresolved},
        // A sibling whose name begins with the library's is apart.
        {lib.Root() / "lib2", Placement::kApart},
    };
    fs::create_directories(lib.Root() / "lib2");
    for (const auto& c : cases) {
        EXPECT_EQ(PackageCheck::PlaceOf(c.package.string(), lib.Library().string()), c.expected)
            << c.package;
    }
}

} // namespace

} // namespace zq
