// The one reading of a dBASE table's layout, which the engine opens tables with and the
// inspector looks at them with: each damage is told apart, the rows a short file still holds are
// counted, and the fields are found where the rows keep them.
#include "platform/file.h"
#include "support/temp_library.h"
#include "xbase/context.h"
#include "xbase/field.h"
#include "xbase/table.h"
#include "xbase/table_layout.h"

#include <gtest/gtest.h>

#include <functional>

namespace zq {

namespace {

using Problem = xbase::TableLayout::Problem;

// GoogleTest builds a new fixture for each test, so every test has its own TempLibrary and its own
// T.DBF.
class TableLayoutTest : public ::testing::Test {
protected:
    std::string Base() const { return m_lib.In("T"); }
    std::string Dbf() const { return Base() + ".DBF"; }

    // Three rows of two fields, NAME (8 wide) and FAM (4), as the engine writes them.
    std::vector<std::uint8_t> WrittenTable() {
        xbase::Context context;
        // These helpers return a value, so they use EXPECT: the ASSERT macros need a function that
        // returns void.
        EXPECT_EQ(context.Init(xbase::kXbVersion), xbase::kXbSuccess);
        xbase::Table* pTable =
            context.CreateTable(Base(), {{"NAME", 'C', 8, 0, false}, {"FAM", 'C', 4, 0, false}});
        EXPECT_NE(pTable, nullptr);
        for (const char* pszName : {"ONE", "TWO", "THREE"}) {
            // Each row is filled between BeginAppend and Append, with the field values assigned
            // after Blank. NAME values shorter than 8 end up padded with spaces, which the scan
            // test relies on.
            pTable->BeginAppend(0);
            pTable->Blank();
            pTable->FieldByName("NAME")->Assign(pszName);
            pTable->FieldByName("FAM")->Assign("0101");
            EXPECT_EQ(pTable->Append(), xbase::kXbSuccess);
            pTable->EndAppend();
        }
        EXPECT_EQ(pTable->Close(), xbase::kXbSuccess);
        // Read only after Close, so that the bytes are those of the finished file: 97 of header, 3
        // rows of 13 and one end of file mark, 137 in all.
        return ReadBytes(Dbf());
    }

    // Replaces T.DBF with the given bytes and reads its layout through a fresh handle. The file
    // stays on disk afterwards, so a caller can open the same bytes with the engine.
    Problem ReadLayout(const std::vector<std::uint8_t>& bytes, xbase::TableLayout& layout) {
        WriteBytes(Dbf(), bytes);
        platform::File file;
        EXPECT_TRUE(file.Open(Dbf(), platform::kModeRead | platform::kShareDenyNone));
        const Problem problem = layout.Read(file);
        file.Close();
        return problem;
    }

    TempLibrary m_lib;
};

TEST_F(TableLayoutTest, ReadsWhatTheEngineWroteAndFindsItsFields) {
    const std::vector<std::uint8_t> bytes = WrittenTable();
    xbase::TableLayout layout;
    ASSERT_EQ(ReadLayout(bytes, layout), Problem::kNone);
    EXPECT_EQ(layout.RowCount(), 3u);
    EXPECT_EQ(layout.RowsPresent(), 3u);
    // A 32-byte file header, one 32-byte descriptor for each of the two fields and the end mark:
    // 97.
    EXPECT_EQ(layout.HeaderLength(), 32u + 2 * 32 + 1);
    // Each row starts with the deletion flag, one byte, followed by the fields: 13.
    EXPECT_EQ(layout.RowLength(), 1u + 8 + 4);
    ASSERT_EQ(layout.Fields().size(), 2u);
    unsigned nOffset = 0;
    unsigned nWidth = 0;
    ASSERT_TRUE(layout.FindField("fam", nOffset, nWidth)); // letter case ignored
    // FAM comes after the flag and the 8 bytes of NAME: 1 + 8 = 9.
    EXPECT_EQ(nOffset, 9u);
    EXPECT_EQ(nWidth, 4u);
    // The beginning of a field name is not enough for a match.
    EXPECT_FALSE(layout.FindField("NAM", nOffset, nWidth));

    // The rows come back in order, from the offsets the layout gives.
    WriteBytes(Dbf(), bytes);
    platform::File file;
    ASSERT_TRUE(file.Open(Dbf(), platform::kModeRead | platform::kShareDenyNone));
    std::vector<std::string> names;
    // The last two numbers are the first row, counted from 1, and how many rows to read: 2 and 2
    // give rows 2 and 3. Below, 3 and 2 would need a row 4, which the table does not have.
    EXPECT_TRUE(xbase::TableLayout::ScanRows(file, layout.HeaderLength(), layout.RowLength(), 2, 2,
                                             [&](const char* pRow, std::uint32_t nRow) {
                                                 // pRow + 1 steps over the deletion flag to the 8
                                                 // bytes of NAME.
                                                 names.push_back(std::to_string(nRow) +
                                                                 std::string(pRow + 1, 8));
                                             }));
    EXPECT_EQ(names, (std::vector<std::string>{"2TWO     ", "3THREE   "}));
    // A scan past the end says the file ended.
    EXPECT_FALSE(xbase::TableLayout::ScanRows(file, layout.HeaderLength(), layout.RowLength(), 3, 2,
                                              [](const char*, std::uint32_t) {}));
    file.Close();
}

TEST_F(TableLayoutTest, EachDamageIsToldApart) {
    const std::vector<std::uint8_t> good = WrittenTable();
    struct Case {
        const char* pszWhat;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        Problem expected;
        std::uint32_t nRowsPresent; // for kRowsMissing
    };
    // Offset 96, the byte right after the two descriptors.
    const std::size_t nEndMark = 32 + 2 * 32;
    // The damages patch fixed places of the header: byte 0 is the version, byte 8 the low byte of
    // the header length (97), byte 10 that of the row length (13). Descriptors start at 32 and 64,
    // and byte 16 of each is the field's width. A cut at 70 therefore ends 6 bytes into the second
    // descriptor, while dropping 2 of the 137 bytes takes the end of file mark and the last byte
    // of row 3, leaving 2 whole rows.
    const Case cases[] = {
        {"empty", [](std::vector<std::uint8_t>& b) { b.clear(); }, Problem::kShortHeader, 0},
        {"31 bytes", [](std::vector<std::uint8_t>& b) { b.resize(31); }, Problem::kShortHeader, 0},
        {"memo version byte", [](std::vector<std::uint8_t>& b) { b[0] = 0x83; },
         Problem::kNotDbase3, 0},
        {"header length 64", [](std::vector<std::uint8_t>& b) { b[8] = 64; }, Problem::kBadLengths,
         0},
        {"row length 1", [](std::vector<std::uint8_t>& b) { b[10] = 1; }, Problem::kBadLengths, 0},
        {"cut in the descriptors", [](std::vector<std::uint8_t>& b) { b.resize(70); },
         Problem::kDescriptorsCut, 0},
        {"field without a width", [](std::vector<std::uint8_t>& b) { b[32 + 32 + 16] = 0; },
         Problem::kBadField, 0},
        {"field without a name", [](std::vector<std::uint8_t>& b) { b[32] = 0; },
         Problem::kBadField, 0},
        {"no end mark", [=](std::vector<std::uint8_t>& b) { b[nEndMark] = ' '; },
         Problem::kNoEndMark, 0},
        {"row length not the fields' sum", [](std::vector<std::uint8_t>& b) { b[10] = 20; },
         Problem::kRowLengthDiffers, 0},
        {"last row cut by one byte", [](std::vector<std::uint8_t>& b) { b.resize(b.size() - 2); },
         Problem::kRowsMissing, 2},
        {"every row gone", [=](std::vector<std::uint8_t>& b) { b.resize(nEndMark + 1); },
         Problem::kRowsMissing, 0},
        {"end of file mark gone", [](std::vector<std::uint8_t>& b) { b.pop_back(); },
         Problem::kNone, 3},
        {"more bytes than rows", [](std::vector<std::uint8_t>& b) { b.insert(b.end(), 5, 'x'); },
         Problem::kNone, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Every case damages its own copy, so that the damages do not add up.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        xbase::TableLayout layout;
        EXPECT_EQ(ReadLayout(bytes, layout), c.expected);
        // The counts are compared only where the header itself was accepted; for the other
        // problems the 0 in the table is a filler. RowCount stays 3 even when rows are missing,
        // because it is what the header claims, while RowsPresent is what the file holds.
        if (c.expected == Problem::kRowsMissing || c.expected == Problem::kNone) {
            EXPECT_EQ(layout.RowCount(), 3u);
            EXPECT_EQ(layout.RowsPresent(), c.nRowsPresent);
        }
        // The engine opens exactly the tables without a problem.
        xbase::Context context;
        ASSERT_EQ(context.Init(xbase::kXbVersion), xbase::kXbSuccess);
        context.SetReadOnly(true);
        // Opens the bytes that ReadLayout has just left in T.DBF, which ties the engine's verdict
        // to the layout's for the same file.
        xbase::Table* pTable = context.OpenTable(Base());
        EXPECT_EQ(pTable != nullptr, c.expected == Problem::kNone);
        if (pTable != nullptr) {
            pTable->Close();
        }
    }
}

TEST_F(TableLayoutTest, NewHeaderIsTheHeaderTheEngineWrites) {
    const std::vector<std::uint8_t> written = WrittenTable();
    // The same field list as in WrittenTable; the comparison below holds only while the two agree.
    std::vector<std::uint8_t> header =
        xbase::TableLayout::NewHeader({{"NAME", 'C', 8, 0, false}, {"FAM", 'C', 4, 0, false}});
    // The 97 header bytes and the end of file mark of a table without rows.
    ASSERT_EQ(header.size(), 32u + 2 * 32 + 1 + 1);
    EXPECT_EQ(header.back(), 0x1A);
    // All but the date of last update and the row count, which the rows changed.
    for (std::size_t i = 0; i + 1 < header.size(); ++i) {
        // Bytes 1 to 3 hold the date and 4 to 7 the row count. The loop stops before the last
        // byte, index 97, because the written table has its first row there.
        if (i < 1 || i > 7) {
            EXPECT_EQ(header[i], written[i]) << i;
        }
    }
    xbase::TableLayout layout;
    // The new header must also stand alone as a valid empty table, not just match the written one
    // byte for byte.
    ASSERT_EQ(ReadLayout(header, layout), Problem::kNone);
    EXPECT_EQ(layout.RowCount(), 0u);
    EXPECT_EQ(layout.Fields().size(), 2u);
}

} // namespace

} // namespace zq
