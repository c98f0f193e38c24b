/*
 * Drives FamiliesTable, an in-memory list of families, together with the catalog file it is loaded
 * from and writes its changes to. Most tests write a catalog through FamilyCatalog, load a table,
 * change it, and then compare the codes in the table with those read afresh from the file, since
 * both must keep the same families in the same order. Others cover listing by kind in name order,
 * and ReloadIfChanged, which must tell the table's own changes from another writer's. Fault
 * platforms make writes or closes fail, to show what table and file hold afterwards.
 */
#include "errors/install_exception.h"
#include "library/families_table.h"
#include "library/family_catalog.h"
#include "library/family_list.h"
#include "library/library_names.h"
#include "support/file_fault_platform.h"
#include "support/temp_library.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

namespace zq {

namespace {

// Gives back a copy of the InstallException, so that its fields can be checked after the handler
// has ended. The result is empty if nothing was raised; an exception of another class passes
// through to the test.
std::optional<InstallException> Raised(const std::function<void()>& run) {
    try {
        run();
    } catch (const InstallException& e) {
        return e;
    }
    return std::nullopt;
}

// The version is derived from the code, so it shows which family an item came from: code 2 gives
// 0x0102. The parameter is fixed at 1, the second count at 0 and the first count at 2.
FamilyRecord Family(WORD wCode, const std::string& strName, BYTE byKind = 0, DWORD dwNumber = 0,
                    BYTE bySub = 0) {
    return FamilyRecord(wCode, static_cast<WORD>(0x0100 + wCode), 1, 0, strName.c_str(), byKind, 2,
                        dwNumber, bySub);
}

// Writes a catalog holding these families, in this order, through the catalog itself.
void WriteCatalog(const std::vector<FamilyRecord>& recs) {
    // Write mode keeps the records of a file that is already there and adds after them, so a test
    // that wants only its own families removes the file first.
    FamilyCatalog cat(TRUE);
    for (const auto& rec : recs) {
        cat.Append(rec);
    }
    // Closing lets go of the exclusive hold on the file, without which a later Load would fail
    // with a sharing violation. It also reports a close error, which the destructor would swallow.
    cat.Close();
}

std::vector<std::string> Names(const FamilyItemList& list) {
    std::vector<std::string> names;
    for (const auto& p : list) {
        names.emplace_back(p->szName);
    }
    return names;
}

std::vector<WORD> Codes(const FamilyItemList& list) {
    std::vector<WORD> codes;
    for (const auto& p : list) {
        codes.push_back(p->wFamilyCode);
    }
    return codes;
}

// Reads the file through a catalog object of its own, so the result shows what is on disk whatever
// the table believes. ReadNext returns 0 for a record and 1 at the end. No writer may hold the
// file at that moment.
std::vector<WORD> CatalogCodes() {
    std::vector<WORD> codes;
    FamilyCatalog cat(FALSE);
    FamilyRecord rec;
    while (cat.ReadNext(rec) == 0) {
        codes.push_back(rec.m_wFamilyCode);
    }
    cat.Close();
    return codes;
}

// The codes come in table order, which is the order of the catalog's records and not that of the
// names.
std::vector<WORD> TableCodes(FamiliesTable& table) {
    std::list<WORD> list;
    table.ListFamilyCodes(list);
    return std::vector<WORD>(list.begin(), list.end());
}

// The name must fit szName together with its ending zero, because strcpy copies without a limit.
// The caller owns the item until it is moved into a list.
std::unique_ptr<FamilyItem> Item(const char* pszName, WORD wCode) {
    auto p = std::make_unique<FamilyItem>();
    std::strcpy(p->szName, pszName);
    p->wFamilyCode = wCode;
    p->wVersion = 0;
    return p;
}

TEST(FamilyNames, Comparison) {
    struct Case {
        const char* a;
        const char* b;
        int nSign;
    };
    // The cases pin down the ordering. ASCII letters compare as lower case, so "_" (0x5F) and "["
    // (0x5B) come before "a" (0x61), though they would follow an upper-case "A". Bytes compare as
    // unsigned, so 0xE9 is above "z", and bytes past ASCII are not folded, so 0xC9 stays below
    // 0xE9. A name that begins another comes before it.
    const Case cases[] = {
        {"Motor", "MOTOR", 0},  {"abc", "ABC", 0}, {"_Aux", "Abc", -1}, {"10x", "_Aux", -1},
        {"Abc", "abd", -1},     {"ab", "abc", -1}, {"", "a", -1},       {"", "", 0},
        {"Z", "a", 1},          {"[", "a", -1},    {"\xE9", "z", 1},    {"\xC9", "\xE9", -1},
        {"A\x7F", "a\x80", -1}, {"zz", "ZZZ", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        const int n = CompareFamilyNames(c.a, c.b);
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1 before comparing.
        EXPECT_EQ((n > 0) - (n < 0), c.nSign);
        // Swapping the names must turn the sign round; an ordering without this property would
        // make sorting unreliable.
        const int m = CompareFamilyNames(c.b, c.a);
        EXPECT_EQ((m > 0) - (m < 0), -c.nSign);
    }
}

TEST(FamilyNames, InsertionPutsAnEqualNameBeforeTheNode) {
    FamilyItemList list;
    InsertSortedByName(Item("Motor", 1), list);
    InsertSortedByName(Item("MOTOR", 2), list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"MOTOR", "Motor"}));
    // "motor" equals both nodes present and goes before them, giving 3, 2, 1. "Mot" is a beginning
    // of those names and goes to the front, "Z" to the back: 4, 3, 2, 1, 5.
    InsertSortedByName(Item("motor", 3), list);
    InsertSortedByName(Item("Mot", 4), list);
    InsertSortedByName(Item("Z", 5), list);
    EXPECT_EQ(Codes(list), (std::vector<WORD>{4, 3, 2, 1, 5}));
    DeleteListItems(list);
    EXPECT_TRUE(list.empty());
}

// Gives each test a library and an unloaded table of its own; the table knows nothing of the
// catalog until the test calls Load.
class FamiliesTableTest : public ::testing::Test {
protected:
    fs::path CatalogPath() const { return lib.Library() / "FAMILLZQ.CAT"; }

    // Declared before the table, so the library is there first and is taken away last.
    TempLibrary lib;
    FamiliesTable table;
};

TEST_F(FamiliesTableTest, NoCatalogGivesAnEmptyTableAndNoFile) {
    table.Load();
    // Loading opens the catalog for reading, which must not create it; a change opens it for
    // writing and does.
    EXPECT_FALSE(fs::exists(CatalogPath()));
    EXPECT_EQ(table.GetCount(), 0);
    FamilyItemList list;
    table.ListFamiliesOfKind(0, list);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(TableCodes(table).empty());
    // The two ends of the WORD range, so neither value may be taken as present in an empty table.
    EXPECT_FALSE(table.Exists(0));
    EXPECT_FALSE(table.Exists(0xFFFF));
    EXPECT_EQ(table.FindIndex(0), -1);
}

TEST_F(FamiliesTableTest, MotorThenMOTORListsMOTORFirst) {
    WriteCatalog({Family(1, "Motor"), Family(2, "MOTOR")});
    table.Load();
    FamilyItemList list;
    table.ListFamiliesOfKind(0, list);
    // The names are equal but for case, so the one later in the table is listed first, as repeated
    // insertion would place it.
    EXPECT_EQ(Names(list), (std::vector<std::string>{"MOTOR", "Motor"}));
    EXPECT_EQ(Codes(list), (std::vector<WORD>{2, 1}));
    // 0x0100 plus code 2: the item carries the version of its own record, not of its neighbour.
    EXPECT_EQ(list.front()->wVersion, 0x0102);
}

TEST_F(FamiliesTableTest, NamesSortDigitsUnderscoreThenLetters) {
    std::vector<std::string> names = {"_Aux", "10x", "Abc", "abd"};
    // next_permutation goes upward and returns false after the highest order, so starting from the
    // sorted one covers all 24 orders of the four names.
    std::sort(names.begin(), names.end());
    do {
        // Without this, each round would add its four families to those of the round before.
        fs::remove(CatalogPath());
        std::vector<FamilyRecord> recs;
        for (std::size_t i = 0; i < names.size(); ++i) {
            recs.push_back(Family(static_cast<WORD>(i + 1), names[i]));
        }
        WriteCatalog(recs);
        FamiliesTable t;
        t.Load();
        FamilyItemList list;
        t.ListFamiliesOfKind(0, list);
        // The same listing is expected from every starting order, as no two of these names compare
        // equal.
        EXPECT_EQ(Names(list), (std::vector<std::string>{"10x", "_Aux", "Abc", "abd"}));
    } while (std::next_permutation(names.begin(), names.end()));
}

TEST_F(FamiliesTableTest, ListingByKindTakesOnlyThatKind) {
    WriteCatalog({Family(1, "B", 1), Family(2, "A", 0), Family(3, "C", 1), Family(4, "D", 2)});
    table.Load();
    FamilyItemList list;
    table.ListFamiliesOfKind(1, list);
    EXPECT_EQ(Codes(list), (std::vector<WORD>{1, 3}));
    // Listing adds to what the list already holds, so it is emptied between calls.
    list.clear();
    table.ListFamiliesOfKind(2, list);
    EXPECT_EQ(Codes(list), (std::vector<WORD>{4}));
    list.clear();
    // No family here has this kind, so nothing is listed. 255 is also the kind of a record built
    // without arguments.
    table.ListFamiliesOfKind(255, list);
    EXPECT_TRUE(list.empty());
}

// The sorted listing must give exactly what inserting one by one in table order gives.
std::vector<WORD> ByInsertion(const std::vector<FamilyRecord>& recs, BYTE byKind,
                              FamilyItemList list = {}) {
    // Goes through the records in table order, because that order decides how equal names end up:
    // each later one is put before the earlier ones.
    for (const auto& rec : recs) {
        if (rec.m_byKind == byKind) {
            auto p = Item(rec.m_strName.c_str(), rec.m_wFamilyCode);
            InsertSortedByName(std::move(p), list);
        }
    }
    return Codes(list);
}

TEST_F(FamiliesTableTest, SortedListingEqualsInsertionOneByOne) {
    std::vector<std::vector<std::string>> cases = {
        {},
        {"one"},
        {"Motor", "MOTOR"},
        {"b", "B", "a", "A", "b", "a"},
        {"x", "X", "x", "X", "x"},
        {"ab", "a", "AB", "abc", "A", "", "ABC"},
        {"_a", "[a", "Za", "za", "\xE9", "\xC9", "9", "0"},
    };
    // A larger table of few distinct names, so that runs of equal names are long.
    std::mt19937 random(12345);
    // Six characters that fold to four, in names of zero to three characters: at most 1+4+16+64 =
    // 85 names that differ, spread over 600 entries. The modulus of 6 leaves out the ending zero
    // of the array. The fixed seed gives the same names on each run.
    const char alphabet[] = "aAbB_1";
    std::vector<std::string> many;
    for (int i = 0; i < 600; ++i) {
        std::string s;
        const int nLength = static_cast<int>(random() % 4);
        for (int k = 0; k < nLength; ++k) {
            s += alphabet[random() % 6];
        }
        many.push_back(s);
    }
    cases.push_back(many);

    for (const auto& names : cases) {
        SCOPED_TRACE(names.size());
        FamiliesTable t;
        std::vector<FamilyRecord> recs;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The code is the position in the table, so the listed codes tell equal names apart.
            // Alternating kinds mix the two groups, so the listing has to pick out each one and
            // keep its order.
            recs.push_back(Family(static_cast<WORD>(i), names[i], static_cast<BYTE>(i % 2)));
            t.AppendElement(recs.back());
        }
        for (const BYTE byKind : {0, 1}) {
            FamilyItemList list;
            t.ListFamiliesOfKind(byKind, list);
            // For "b", "B", "a", "A", "b", "a", kind 0 holds codes 0, 2 and 4, and the listing is
            // 2, 4, 0: the "a" first, then the later "b" before the earlier. Kind 1 holds 1, 3 and
            // 5 and gives 5, 3, 1. A sort that kept equal names in table order would fail here.
            EXPECT_EQ(Codes(list), ByInsertion(recs, byKind));
        }
    }
}

TEST_F(FamiliesTableTest, ListingIntoAFilledListInsertsAmongItsItems) {
    std::vector<FamilyRecord> recs = {Family(1, "b"), Family(2, "D"), Family(3, "a")};
    for (const auto& rec : recs) {
        table.AppendElement(rec);
    }
    FamilyItemList list;
    list.push_back(Item("B", 100));
    list.push_back(Item("c", 101));
    // The listing changes the list it is given, so the expected result starts from two items of
    // its own, moved into ByInsertion.
    FamilyItemList expectedStart;
    expectedStart.push_back(Item("B", 100));
    expectedStart.push_back(Item("c", 101));
    table.ListFamiliesOfKind(0, list);
    EXPECT_EQ(Codes(list), ByInsertion(recs, 0, std::move(expectedStart)));
    // "b" goes before its equal "B", "D" to the end and "a" to the front, which gives 3, 1, 100,
    // 101, 2. Items already in the list count as earlier ones.
    EXPECT_EQ(Codes(list), (std::vector<WORD>{3, 1, 100, 101, 2}));
}

// Twenty-four characters is the longest name a catalog record keeps, since the last of the 25
// bytes in its field stays zero. The name is followed through the table, the list item and the
// file.
TEST_F(FamiliesTableTest, NameOfTwentyFourCharactersIsKeptWhole) {
    const std::string strName = "ABCDEFGHIJKLMNOPQRSTUVWX";
    table.Load();
    table.AddFamily(Family(7, strName));
    EXPECT_EQ(table.GetAt(0).m_strName, strName);
    FamilyItemList list;
    table.ListFamiliesOfKind(0, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list.front()->szName, strName.c_str());
    // A second table has to take the name from the file, so this shows what AddFamily wrote and
    // not what the first table remembers.
    FamiliesTable reloaded;
    reloaded.Load();
    EXPECT_EQ(reloaded.GetAt(0).m_strName, strName);
}

TEST_F(FamiliesTableTest, ElementCopiesTheRecordAndMarksItsReservedFields) {
    // Different values in the fields make a mix-up of two constructor arguments show.
    table.AppendElement(FamilyRecord(0x1234, 0x0203, 9, 4, "Name", 2, 5, 1234, 56));
    const FamiliesTableElement& e = table.GetAt(0);
    EXPECT_EQ(e.m_wFamilyCode, 0x1234);
    EXPECT_EQ(e.m_wVersion, 0x0203);
    EXPECT_EQ(e.m_wParam, 9);
    EXPECT_EQ(e.m_bySecondCount, 4);
    EXPECT_EQ(e.m_strName, "Name");
    EXPECT_EQ(e.m_byKind, 2);
    EXPECT_EQ(e.m_byFirstCount, 5);
    EXPECT_EQ(e.m_dwNumber, 1234u);
    EXPECT_EQ(e.m_bySubNumber, 56);
    // The record has no counterpart for these three, so the element sets them itself: 0, 0 and
    // 255.
    EXPECT_EQ(e.m_wReserved1, 0);
    EXPECT_EQ(e.m_wReserved2, 0);
    EXPECT_EQ(e.m_byReserved, 255);
    const FamilyRecord empty;
    EXPECT_EQ(empty.m_byKind, 255);
    EXPECT_EQ(empty.m_wFamilyCode, 0);
    EXPECT_TRUE(empty.m_strName.empty());
    // The long constructor takes the reserved values from its last three arguments instead.
    const FamiliesTableElement full(1, 2, 3, 4, "n", 0, 5, 6, 7, 8, 9, 10);
    EXPECT_EQ(full.m_wReserved1, 8);
    EXPECT_EQ(full.m_wReserved2, 9);
    EXPECT_EQ(full.m_byReserved, 10);
}

TEST_F(FamiliesTableTest, AddedFamiliesFollowTheLoadedOnes) {
    WriteCatalog({Family(5, "E"), Family(3, "C")});
    table.Load();
    table.AddFamily(Family(9, "A"));
    table.AddFamily(Family(1, "B"));
    // Additions go to the end in the order they were made. Neither table nor catalog is sorted by
    // code or name, so 1 stays behind 9.
    EXPECT_EQ(TableCodes(table), (std::vector<WORD>{5, 3, 9, 1}));
    EXPECT_EQ(CatalogCodes(), (std::vector<WORD>{5, 3, 9, 1}));
    EXPECT_EQ(table.GetCount(), 4);
    EXPECT_TRUE(table.Exists(9));
    // Positions count from 0, and -1 is left to mean that the code was not found.
    EXPECT_EQ(table.FindIndex(1), 3);
}

TEST_F(FamiliesTableTest, RemovingTheMiddleKeepsTheOrderAndHandsBackTheNumbers) {
    WriteCatalog({Family(1, "A", 0, 11, 1), Family(2, "B", 0, 22, 2), Family(3, "C", 0, 33, 3)});
    table.Load();
    DWORD dwNumber = 0;
    BYTE bySub = 0;
    // The removed family's number and sub-number are copied out through the two pointers, as they
    // can no longer be looked up afterwards.
    table.RemoveFamily(2, &dwNumber, &bySub);
    EXPECT_EQ(dwNumber, 22u);
    EXPECT_EQ(bySub, 2);
    EXPECT_EQ(TableCodes(table), (std::vector<WORD>{1, 3}));
    EXPECT_EQ(CatalogCodes(), (std::vector<WORD>{1, 3}));
    EXPECT_FALSE(table.Exists(2));
    EXPECT_EQ(table.GetCount(), 2);
}

// The undo of a replacement puts the family back where it was: at any place, the catalog gets
// back the very bytes it had, and the table the same order.
TEST_F(FamiliesTableTest, InsertingPutsARemovedFamilyBackInItsPlace) {
    const std::vector<FamilyRecord> families = {Family(1, "A", 0, 11, 1), Family(2, "B", 1, 22, 2),
                                                Family(3, "C", 2, 33, 3), Family(4, "D", 0, 44)};
    // Goes through the first, the middle and the last places, since each leaves a different number
    // of records to move.
    for (int nIndex = 0; nIndex < static_cast<int>(families.size()); ++nIndex) {
        SCOPED_TRACE(nIndex);
        fs::remove(CatalogPath());
        WriteCatalog(families);
        const auto before = ReadBytes(CatalogPath());
        FamiliesTable fresh;
        fresh.Load();
        const WORD wCode = families[static_cast<std::size_t>(nIndex)].m_wFamilyCode;
        // Null is allowed for either result when the caller has no use for it.
        fresh.RemoveFamily(wCode, nullptr, nullptr);
        // The index counts in the table as it was before the removal. For family 2 it is 1, so the
        // record goes between 1 and 3.
        fresh.InsertFamily(families[static_cast<std::size_t>(nIndex)], nIndex);
        EXPECT_EQ(ReadBytes(CatalogPath()), before);
        EXPECT_EQ(TableCodes(fresh), (std::vector<WORD>{1, 2, 3, 4}));
        EXPECT_EQ(fresh.FindIndex(wCode), nIndex);
        EXPECT_EQ(fresh.GetCount(), 4);
        EXPECT_TRUE(fresh.Exists(wCode));
    }
    // A place past the end is the end.
    FamiliesTable fresh;
    fresh.Load();
    // Index 17 is past the four families left by the last round, so the new one lands at position
    // 4, the end, in both table and file.
    fresh.InsertFamily(Family(9, "Z"), 17);
    EXPECT_EQ(CatalogCodes(), (std::vector<WORD>{1, 2, 3, 4, 9}));
    EXPECT_EQ(TableCodes(fresh), (std::vector<WORD>{1, 2, 3, 4, 9}));
}

TEST_F(FamiliesTableTest, AFailedInsertionLeavesTableAndCatalogAlike) {
    WriteCatalog({Family(1, "A"), Family(3, "C")});
    const auto before = ReadBytes(CatalogPath());
    table.Load();
    FileFaultPlatform faults;
    // An insertion writes the changed catalog under this temporary name, so the fault is aimed
    // there and not at the catalog itself.
    faults.strSuffix = "FAMILLZQ.TMP";
    faults.nWriteCause = platform::FileException::diskFull;
    // Three records take 3 * 41 = 123 bytes, so with 50 allowed the write breaks off inside the
    // second one.
    faults.nWriteBudget = 50;
    ScopedPlatform scoped(faults);
    const auto e = Raised([&] { table.InsertFamily(Family(2, "B"), 1); });
    ASSERT_TRUE(e.has_value());
    // Insertion reports its failure under the same function as appending does.
    EXPECT_EQ(e->m_nFunction, fn::kCatalogAppend);
    EXPECT_EQ(e->m_nType, err::FileError(platform::FileException::diskFull));
    EXPECT_FALSE(table.Exists(2));
    EXPECT_EQ(TableCodes(table), (std::vector<WORD>{1, 3}));
    EXPECT_EQ(ReadBytes(CatalogPath()), before);
    // The half-written temporary must not stay behind after the failure.
    EXPECT_FALSE(fs::exists(fs::path(CatalogPath()).replace_extension(".TMP")));
    // Switches the fault off while the same platform stays in place. The retry uses the same
    // table, which must have kept no trace of the failed attempt.
    faults.nWriteCause = 0;
    table.InsertFamily(Family(2, "B"), 1);
    EXPECT_EQ(CatalogCodes(), (std::vector<WORD>{1, 2, 3}));
    EXPECT_EQ(TableCodes(table), (std::vector<WORD>{1, 2, 3}));
}

TEST_F(FamiliesTableTest, RemovingACodeTwoFamiliesCarryTakesTheFirst) {
    WriteCatalog({Family(4, "A", 0, 1), Family(6, "B"), Family(4, "C", 0, 2)});
    table.Load();
    DWORD dwNumber = 0;
    table.RemoveFamily(4, &dwNumber, nullptr);
    // Code 4 stands at positions 0 and 2; the number 1 shows that the family at position 0 went.
    EXPECT_EQ(dwNumber, 1u);
    EXPECT_TRUE(table.Exists(4));
    // "B" has moved up to 0 and the second family with code 4 to 1, and that code can still be
    // looked up.
    EXPECT_EQ(table.GetAt(1).m_strName, "C");
    table.RemoveFamily(4, &dwNumber, nullptr);
    EXPECT_EQ(dwNumber, 2u);
    EXPECT_FALSE(table.Exists(4));
    EXPECT_EQ(CatalogCodes(), (std::vector<WORD>{6}));
}

TEST_F(FamiliesTableTest, RemovingAnAbsentCodeChangesNothing) {
    WriteCatalog({Family(1, "A")});
    const auto before = ReadBytes(CatalogPath());
    table.Load();
    // Values that no family carries, to show that the results are left untouched when nothing is
    // removed. A caller therefore has to set them before the call.
    DWORD dwNumber = 77;
    BYTE bySub = 88;
    table.RemoveFamily(2, &dwNumber, &bySub);
    EXPECT_EQ(dwNumber, 77u);
    EXPECT_EQ(bySub, 88);
    EXPECT_EQ(ReadBytes(CatalogPath()), before);
    EXPECT_EQ(TableCodes(table), (std::vector<WORD>{1}));
}

TEST_F(FamiliesTableTest, RemovingWithoutACatalogLeavesAnEmptyOne) {
    table.Load();
    table.RemoveFamily(1, nullptr, nullptr);
    // Removing opens the catalog for writing, and that creates the file even if there is nothing
    // to remove.
    ASSERT_TRUE(fs::exists(CatalogPath()));
    EXPECT_EQ(fs::file_size(CatalogPath()), 0u);
}

TEST_F(FamiliesTableTest, DamagedCatalogFailsTheLoad) {
    WriteCatalog({Family(1, "A"), Family(2, "B"), Family(3, "C")});
    auto bytes = ReadBytes(CatalogPath());
    // Record 3 starts at byte 82, and offset 8 is the second byte of its name. "C" fills just the
    // first, so a zero byte becomes 0x20 and the checksum no longer fits.
    bytes[2 * 41 + 8] ^= 0x20;
    WriteBytes(CatalogPath(), bytes);
    const auto e = Raised([&] { table.Load(); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->m_nFunction, fn::kCatalogVerify);
    EXPECT_EQ(e->m_nType, err::kCatalogChecksum);
    // The comment carries the number of the bad record, counted from 1.
    EXPECT_EQ(e->m_strComment, "3");
    // The two good records before the bad one are not kept either: a failed load leaves this table
    // empty.
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(ReadBytes(CatalogPath()), bytes);
}

TEST_F(FamiliesTableTest, FailedWriteLeavesTableAndCatalogAlike) {
    WriteCatalog({Family(1, "A")});
    const auto before = ReadBytes(CatalogPath());
    table.Load();
    FileFaultPlatform faults;
    // Adding writes straight into the catalog, unlike inserting, so here the fault is aimed at the
    // file itself.
    faults.strSuffix = "FAMILLZQ.CAT";
    faults.nWriteCause = platform::FileException::diskFull;
    // Ten of the record's 41 bytes get through. They have to be taken off again, or the file's
    // length would no longer be a multiple of 41 and the next opening would fail.
    faults.nWriteBudget = 10;
    ScopedPlatform scoped(faults);
    const auto e = Raised([&] { table.AddFamily(Family(2, "B")); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->m_nFunction, fn::kCatalogAppend);
    EXPECT_EQ(e->m_nType, err::FileError(platform::FileException::diskFull));
    EXPECT_FALSE(table.Exists(2));
    EXPECT_EQ(TableCodes(table), (std::vector<WORD>{1}));
    EXPECT_EQ(ReadBytes(CatalogPath()), before);
    // The next attempt, with room on the disk, works.
    faults.nWriteCause = 0;
    table.AddFamily(Family(2, "B"));
    EXPECT_EQ(CatalogCodes(), (std::vector<WORD>{1, 2}));
}

TEST_F(FamiliesTableTest, CloseFailureIsRaisedAsItsOwnFunction) {
    table.Load();
    FileFaultPlatform faults;
    faults.strSuffix = "FAMILLZQ.CAT";
    faults.nCloseCause = platform::FileException::hardIO;
    ScopedPlatform scoped(faults);
    // Adding, removing and loading each open and close the catalog for themselves, so one lasting
    // fault reaches all three. The error names the close, not the operation around it.
    for (const auto& run :
         std::vector<std::function<void()>>{[&] { table.AddFamily(Family(1, "A")); },
                                            [&] { table.RemoveFamily(1, nullptr, nullptr); },
                                            [&] {
                                                FamiliesTable t;
                                                t.Load();
                                            }}) {
        const auto e = Raised(run);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->m_nFunction, fn::kCatalogClose);
        EXPECT_EQ(e->m_nType, err::FileError(platform::FileException::hardIO));
    }
}

TEST_F(FamiliesTableTest, CatalogLockedByAWriterStopsEveryOperation) {
    WriteCatalog({Family(1, "A")});
    // Holds the file exclusively until its Close at the end of the test, so each operation below
    // fails on opening, before it can touch the table.
    FamilyCatalog writer(TRUE);
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    for (const auto& run : std::vector<std::function<void()>>{
             [&] { table.Load(); }, [&] { table.AddFamily(Family(2, "B")); },
             [&] { table.RemoveFamily(1, nullptr, nullptr); }}) {
        const auto e = Raised(run);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->m_nFunction, fn::kCatalogOpen);
        EXPECT_EQ(e->m_nType, err::FileError(platform::FileException::sharingViolation));
    }
    // The failed AddFamily has not put its family into the table either.
    EXPECT_EQ(table.GetCount(), 0);
    writer.Close();
}

TEST_F(FamiliesTableTest, ClearEmptiesTheTable) {
    WriteCatalog({Family(1, "A"), Family(2, "B")});
    table.Load();
    // Both the elements and the lookup by code have to be emptied, hence the checks through three
    // different calls.
    table.Clear();
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_FALSE(table.Exists(1));
    EXPECT_TRUE(TableCodes(table).empty());
}

// The table's own change of the catalog leaves nothing to load again at the next look, yet a
// change by another writer after it is still seen, even one of the same size and time.
TEST_F(FamiliesTableTest, OwnChangeNeedsNoReloadAnotherWritersAfterItDoes) {
    namespace fs = std::filesystem;
    struct Case {
        const char* pszName;
        std::function<void(FamiliesTable&)> change;
        std::vector<WORD> after;
    };
    // Each change comes with the codes that file and table must both hold afterwards. ForgetFamily
    // takes the family out of the file too, and RemoveFamilies gets its codes out of file order.
    const Case cases[] = {
        {"add", [](FamiliesTable& t) { t.AddFamily(Family(9, "I")); }, {1, 2, 3, 9}},
        {"insert", [](FamiliesTable& t) { t.InsertFamily(Family(9, "I"), 1); }, {1, 9, 2, 3}},
        {"remove", [](FamiliesTable& t) { t.RemoveFamily(2, nullptr, nullptr); }, {1, 3}},
        {"remove the last", [](FamiliesTable& t) { t.RemoveFamily(3, nullptr, nullptr); }, {1, 2}},
        {"forget", [](FamiliesTable& t) { t.ForgetFamily(1); }, {2, 3}},
        {"remove several",
         [](FamiliesTable& t) {
             t.RemoveFamilies({3, 1});
         },
         {2}},
    };
    const std::string strCatalog = GetCatalogPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove(strCatalog);
        WriteCatalog({Family(1, "A"), Family(2, "B"), Family(3, "C")});
        // A new table for each case, so nothing remembered about the previous case's file can
        // affect the answer.
        FamiliesTable view;
        view.Load();
        c.change(view);
        EXPECT_EQ(CatalogCodes(), c.after);
        // False means that nothing was loaded again: the table has taken note of the file as its
        // own change left it.
        EXPECT_FALSE(view.ReloadIfChanged());
        EXPECT_EQ(TableCodes(view), c.after);
        // Another writer puts a catalog of the same length in its place, time kept.
        std::vector<FamilyRecord> other;
        // Codes raised by 100, as 1, 9, 2, 3 to 101, 109, 102, 103, keep the number of records and
        // so the length, while no old code remains.
        for (const WORD wCode : c.after) {
            other.push_back(Family(static_cast<WORD>(wCode + 100), "X"));
        }
        // Put back after the rewrite, so that neither length nor time gives the change away and
        // only the content can.
        const fs::file_time_type before = fs::last_write_time(strCatalog);
        fs::remove(strCatalog);
        WriteCatalog(other);
        fs::last_write_time(strCatalog, before);
        EXPECT_TRUE(view.ReloadIfChanged());
        std::vector<WORD> expected;
        for (const WORD wCode : c.after) {
            expected.push_back(static_cast<WORD>(wCode + 100));
        }
        EXPECT_EQ(TableCodes(view), expected);
    }
}

// A change that failed after it reached the table leaves the table to load the file again: put
// back as it was when loaded, bytes and time, the file no longer holds what the table does.
TEST_F(FamiliesTableTest, FailedChangeIsFollowedByAReload) {
    namespace fs = std::filesystem;
    WriteCatalog({Family(1, "A"), Family(2, "B")});
    // Bytes and time are saved before the load, so the file can later be made to look just as the
    // table first saw it.
    const auto bytes = ReadBytes(CatalogPath());
    const fs::file_time_type time = fs::last_write_time(CatalogPath());
    table.Load();
    {
        // The fault lasts until the end of this block, so the reload further down can close the
        // catalog normally.
        FileFaultPlatform faults;
        faults.strSuffix = "FAMILLZQ.CAT";
        faults.nCloseCause = platform::FileException::hardIO;
        ScopedPlatform scoped(faults);
        // The close is the last step of adding, so by then the new record has been written and the
        // failure comes too late to keep it from the table.
        EXPECT_TRUE(Raised([&] { table.AddFamily(Family(3, "C")); }).has_value());
    }
    {
        std::ofstream out(CatalogPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // Size, time and content now match what was loaded, so a comparison with the file as first
    // seen would find no change. The failed operation itself has to make the table load again.
    fs::last_write_time(CatalogPath(), time);
    table.ReloadIfChanged();
    // Family 3 is gone, as the file does not hold it.
    EXPECT_EQ(TableCodes(table), (std::vector<WORD>{1, 2}));
    EXPECT_FALSE(table.Exists(3));
}

} // namespace

// Another process's catalog of the same size: a recent file is told apart by its content, an
// older one by the later last-write time that any change gives it.
TEST_F(FamiliesTableTest, ReloadsACatalogThatAnotherWriterChanged) {
    namespace fs = std::filesystem;
    struct Case {
        const char* pszName;
        bool bAgedBeforeLoad; // last written an hour before the load
        bool bRewritten;      // another family of the same size put in its place
        bool bTimeKept;       // the rewrite leaves the last-write time as it was
        bool bReloads;
    };
    // In the second case the content alone differs. In the fourth the time differs as well, by
    // about an hour, because the rewrite does not put the aged time back.
    const Case cases[] = {
        {"recent, untouched", false, false, false, false},
        {"recent, rewritten within the same tick", false, true, true, true},
        {"aged, untouched", true, false, false, false},
        {"aged, rewritten", true, true, false, true},
    };
    std::string strCatalog = GetCatalogPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        fs::remove(strCatalog);
        WriteCatalog({Family(1, "A")});
        if (c.bAgedBeforeLoad) {
            fs::last_write_time(strCatalog,
                                fs::last_write_time(strCatalog) - std::chrono::hours(1));
        }
        FamiliesTable view;
        // Loaded after the ageing; otherwise the changed time would itself look like another
        // writer's work.
        view.Load();
        if (c.bRewritten) {
            const fs::file_time_type before = fs::last_write_time(strCatalog);
            // The file is removed first because WriteCatalog would add to it, and two records
            // would differ in size from the one that was loaded.
            fs::remove(strCatalog);
            WriteCatalog({Family(2, "B")});
            if (c.bTimeKept) {
                fs::last_write_time(strCatalog, before);
            }
        }
        EXPECT_EQ(view.ReloadIfChanged(), c.bReloads);
        // The rewritten file holds family 2 alone, so this tells whether the content was really
        // loaded and not just whether the call returned true.
        EXPECT_EQ(TableCodes(view), (std::vector<WORD>{WORD(c.bRewritten ? 2 : 1)}));
    }
}

} // namespace zq
