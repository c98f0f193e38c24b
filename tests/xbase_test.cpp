/*
 * Drives tables and their index files through the library's public calls and checks the outcome
 * against something that does not depend on it: the raw bytes on disk, a sorted model kept in
 * memory, or counts of file operations. The fixture gives each test its own temporary library and
 * context, with helpers that append rows, build three indexes and walk a tag. A typical test fills
 * a table, closes it so that rows and keys reach the files, then reads the bytes or reopens it and
 * walks again. Damage is made by rewriting bytes while the table is closed. Failures are injected
 * through a probe platform that stands in for the active one within a scope, and the table it
 * serves is opened and closed inside that scope. Read-only mode belongs to the context and stays
 * set until it is changed, so it carries over from one open to the next.
 */
#include "platform/file_exception.h"
#include "platform/platform.h"
#include "support/probe_platform.h"
#include "support/temp_library.h"
#include "xbase/context.h"
#include "xbase/field.h"
#include "xbase/index.h"
#include "xbase/status.h"
#include "xbase/table.h"
#include "xbase/tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace zq {

namespace {

// An independent reading of a dBASE III file.
struct DbfImage {
    std::uint8_t byVersion = 0;
    // Year, month and day, one byte each. The year counts from 1900, which is why it can be
    // compared with tm_year as it is.
    std::uint8_t abyDate[3] = {};
    std::uint32_t nRows = 0;
    std::uint32_t nHeaderLength = 0;
    std::uint32_t nRowLength = 0;
    std::vector<std::pair<std::string, int>> fields; // name, width
    std::vector<std::string> rows;                   // deletion byte first
    // True only when the file ends exactly one byte after the last row and that byte is 0x1A;
    // bytes left over behind the mark make it false.
    bool bEndMark = false;
};

// Reads n little-endian bytes from the highest down, so 0x34 0x12 gives 0x12 first and then
// 0x1234. n may be 4 at most, as more would shift the upper bytes out. at() throws past the end,
// so a file that is too short fails the test instead of being read out of bounds.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = (v << 8) | b.at(at + static_cast<std::size_t>(i));
    }
    return v;
}

DbfImage ReadDbf(const std::string& strPath) {
    const std::vector<std::uint8_t> b = ReadBytes(strPath);
    DbfImage image;
    image.byVersion = b.at(0);
    std::copy(b.begin() + 1, b.begin() + 4, image.abyDate);
    image.nRows = Le(b, 4, 4);
    image.nHeaderLength = Le(b, 8, 2);
    image.nRowLength = Le(b, 10, 2);
    // Field descriptors are 32 bytes each and follow the 32-byte header; a 0x0D where the next
    // would start ends them. With three fields the loop stops at 32 + 3 * 32 = 128.
    for (std::size_t at = 32; b.at(at) != 0x0D; at += 32) {
        std::string strName(reinterpret_cast<const char*>(&b[at]), 11);
        // The name slot is 11 bytes, closed by a NUL when the name is shorter; without one all 11
        // bytes are kept.
        strName.resize(strName.find('\0') == std::string::npos ? 11 : strName.find('\0'));
        EXPECT_EQ(b.at(at + 11), 'C');
        image.fields.emplace_back(strName, b.at(at + 16));
    }
    for (std::uint32_t i = 0; i < image.nRows; ++i) {
        // Rows are found by the lengths the header states, not by the fields' widths. With a
        // header of 129 and rows of 17 bytes, row index 1 starts at 146.
        const std::size_t at = image.nHeaderLength + static_cast<std::size_t>(i) * image.nRowLength;
        image.rows.emplace_back(reinterpret_cast<const char*>(&b.at(at)), image.nRowLength);
    }
    const std::size_t nEnd =
        image.nHeaderLength + static_cast<std::size_t>(image.nRows) * image.nRowLength;
    image.bEndMark = b.size() == nEnd + 1 && b.at(nEnd) == 0x1A;
    return image;
}

// CRC-32 as zlib computes it, bit by bit.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    // Starting from all ones makes leading zero bytes count; from 0 they would leave the register
    // at 0.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
    }
    return c ^ 0xFFFFFFFFu;
}

// The widths 8, 5 and 3 make a row of 17 bytes with its deletion byte: Name at offset 1, Fam at 9,
// Num at 14. Expected row texts, key lengths and the byte offsets patched by later tests rest on
// these numbers. The type is left at its default, which has to come out as 'C' in the file.
std::vector<xbase::FieldInfo> Fields() {
    std::vector<xbase::FieldInfo> fields(3);
    fields[0].strName = "Name";
    fields[0].nWidth = 8;
    fields[1].strName = "Fam";
    fields[1].nWidth = 5;
    fields[2].strName = "Num";
    fields[2].nWidth = 3;
    return fields;
}

// Each tag made here carries the same filter, so a row marked deleted leaves the index at once
// although it stays in the table file until a pack. The tests on deletion depend on that.
xbase::TagInfo MakeTag(const char* pszName, const char* pszExpression, bool bUnique = false) {
    xbase::TagInfo info;
    info.strName = pszName;
    info.strExpression = pszExpression;
    info.strFilter = ".NOT. DELETED()";
    info.bUnique = bUnique;
    return info;
}
const xbase::TagInfo kNameTag = MakeTag("NameTag", "Name");
const xbase::TagInfo kFamTag = MakeTag("FamTag", "Fam");
// The key joins both fields at full width, 5 + 3 = 8 bytes, so family 4 with number 4 is "4    4
// ". It is the one unique tag of the three.
const xbase::TagInfo kIdTag = MakeTag("IdTag", "Fam+Num", true);

// Fills with blanks up to n, and also cuts a longer string to n, as a field of that width does.
std::string Pad(const std::string& str, std::size_t n) {
    std::string s = str;
    s.resize(n, ' ');
    return s;
}

class XbaseTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a context
    // that did not start.
    void SetUp() override { ASSERT_EQ(m_context.Init(xbase::kXbVersion), xbase::kXbSuccess); }

    // The path without an extension, as CreateTable and OpenTable take it; they add ".DBF"
    // themselves, as Dbf() does for the tests.
    std::string Base() const { return m_lib.In("T"); }
    std::string Dbf() const { return Base() + ".DBF"; }
    std::string Ndx(const char* pszName) const { return m_lib.In(pszName); }

    xbase::Table* NewTable() {
        xbase::Table* pTable = m_context.CreateTable(Base(), Fields());
        EXPECT_NE(pTable, nullptr) << m_context.ErrorCode();
        return pTable;
    }
    // Appends one row in the order the table needs: BeginAppend, fill the fields, Append,
    // EndAppend. Only the result of Append is handed back, because some callers expect it to
    // refuse the row; the steps around it have to succeed either way.
    static int Add(xbase::Table* pTable, const std::string& strName, const std::string& strFam,
                   const std::string& strNum = "1") {
        EXPECT_EQ(pTable->BeginAppend(0), xbase::kXbSuccess);
        // Starts the row from blanks, so that nothing of the row that was current before stays in
        // a field.
        pTable->Blank();
        pTable->FieldByName("Name")->Assign(strName.c_str());
        pTable->FieldByName("Fam")->Assign(strFam.c_str());
        pTable->FieldByName("Num")->Assign(strNum.c_str());
        // Kept in a variable so that EndAppend runs after a refused row as well.
        const int nResult = pTable->Append();
        EXPECT_EQ(pTable->EndAppend(), xbase::kXbSuccess);
        return nResult;
    }
    // The text comes back at the field's full width, blanks included: family 9 reads "9    ".
    static std::string FieldText(xbase::Table* pTable, const char* pszName) {
        return pTable->FieldByName(pszName)->Text();
    }
    // Name of the current row, trailing blanks dropped.
    static std::string Name(xbase::Table* pTable) {
        std::string s = FieldText(pTable, "Name");
        // For a name of blanks only, find_last_not_of gives npos; adding 1 wraps it to 0 and the
        // result is an empty string.
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    // A table with the rows given as (name, family), and its three index files.
    xbase::Table* Filled(const std::vector<std::pair<std::string, std::string>>& rows) {
        xbase::Table* pTable = NewTable();
        int nNum = 0;
        for (const auto& row : rows) {
            // Num counts up from 1, so the rows' Fam+Num keys differ even when families repeat,
            // and the unique IdTag can be built. At a width of 3 this holds up to 999 rows.
            EXPECT_EQ(Add(pTable, row.first, row.second, std::to_string(++nNum)),
                      xbase::kXbSuccess);
        }
        // The indexes are created after the rows, so each is built from a filled table; keeping an
        // open index up to date is tested by the rows added later.
        EXPECT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
        EXPECT_NE(pTable->CreateIndex(Ndx("T.FAM"), kFamTag), nullptr);
        EXPECT_NE(pTable->CreateIndex(Ndx("T.IDT"), kIdTag), nullptr);
        return pTable;
    }
    // The table and its index files; bNamesOnly: only "T.NAM".
    xbase::Table* Reopen(bool bReadOnly = false, bool bNamesOnly = false) {
        // Set on each call, because the context keeps the mode of the open before.
        m_context.SetReadOnly(bReadOnly);
        xbase::Table* pTable = m_context.OpenTable(Base());
        EXPECT_NE(pTable, nullptr) << m_context.ErrorCode();
        // An ASSERT cannot be used in a function that returns a value, so a failed open is
        // recorded above and the null pointer is kept out of the calls below.
        if (pTable != nullptr) {
            // The tag descriptor is passed along with the path: with it a file that turns out
            // damaged or stale can be rebuilt from the table.
            EXPECT_NE(pTable->OpenIndex(Ndx("T.NAM"), &kNameTag), nullptr);
            if (!bNamesOnly) {
                EXPECT_NE(pTable->OpenIndex(Ndx("T.FAM"), &kFamTag), nullptr);
                EXPECT_NE(pTable->OpenIndex(Ndx("T.IDT"), &kIdTag), nullptr);
            }
        }
        return pTable;
    }
    // Names in the order of the named tag, walked with skips from the top.
    static std::vector<std::string> Walk(xbase::Table* pTable, const char* pszTag) {
        // Leaves the tag selected and the table past its last row, so a caller that wants to seek
        // or skip afterwards has to place it anew.
        EXPECT_EQ(pTable->SelectTag(pTable->TagByName(pszTag)), xbase::kXbSuccess);
        std::vector<std::string> names;
        for (int n = pTable->Top(); n == xbase::kXbSuccess; n = pTable->Skip(1)) {
            names.push_back(Name(pTable));
        }
        // The loop ends on any result other than success; being at the end tells a complete walk
        // from one that broke off with an error.
        EXPECT_TRUE(pTable->Eof());
        return names;
    }

    // Declared before m_context and therefore destroyed after it, so the temporary library
    // outlives the context whose tables lie in it.
    TempLibrary m_lib{false};
    xbase::Context m_context;
};

// --- The table file ----------------------------------------------------------------------

TEST_F(XbaseTest, TableFileIsDbase3WithTodaysDateAndEndMark) {
    xbase::Table* pTable = NewTable();
    ASSERT_EQ(Add(pTable, "ABC", "12", "3"), xbase::kXbSuccess);
    // Ten characters for a field of eight: Assign still succeeds and the text is cut, as the row
    // compared below shows.
    ASSERT_EQ(Add(pTable, "DEFGHIJKLM", "123", "45"), xbase::kXbSuccess);
    // After an append the first row is not the current one, so it has to be selected before it can
    // be marked.
    ASSERT_EQ(pTable->Go(1), xbase::kXbSuccess);
    ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);

    const DbfImage image = ReadDbf(Dbf());
    EXPECT_EQ(image.byVersion, 0x03);
    std::tm tm{};
    ASSERT_TRUE(platform::ActivePlatform().LocalTime(platform::ActivePlatform().Now(), tm).Ok());
    EXPECT_EQ(image.abyDate[0], tm.tm_year);
    EXPECT_EQ(image.abyDate[1], tm.tm_mon + 1);
    EXPECT_EQ(image.abyDate[2], tm.tm_mday);
    EXPECT_EQ(image.nRows, 2u);
    // The header, three descriptors of 32 bytes and the 0x0D that ends them: 129 bytes.
    EXPECT_EQ(image.nHeaderLength, 32u + 3 * 32 + 1);
    // The deletion byte and the three widths: 17 bytes.
    EXPECT_EQ(image.nRowLength, 1u + 8 + 5 + 3);
    const std::vector<std::pair<std::string, int>> fields = {{"Name", 8}, {"Fam", 5}, {"Num", 3}};
    EXPECT_EQ(image.fields, fields);
    ASSERT_EQ(image.rows.size(), 2u);
    // Deleting only sets the first byte to '*'; the row keeps its place and its text and still
    // counts in the header.
    EXPECT_EQ(image.rows[0], "*ABC     12   3  ");
    EXPECT_EQ(image.rows[1], " DEFGHIJK123  45 "); // cut to the width
    EXPECT_TRUE(image.bEndMark);
}

#ifndef _WIN32
// dbfdump is a program of this machine, not of the Windows build: the native build runs it.
TEST_F(XbaseTest, DbfdumpReadsTheSameRowsAndDeletionFlags) {
    const char* pszDbfdump = "/usr/bin/dbfdump";
    if (!fs::exists(pszDbfdump)) {
        GTEST_SKIP() << "dbfdump (Debian package shapelib) is not installed";
    }
    xbase::Table* pTable = NewTable();
    // The values cover an empty name, a name with inner blanks, and "65535" and "255", which fill
    // their fields to the last byte.
    const std::vector<std::vector<std::string>> rows = {
        {"PUMP", "12", "1"}, {"VALVE", "123", "2"}, {"", "65535", "255"}, {"A B C", "0", "0"}};
    for (const auto& row : rows) {
        ASSERT_EQ(Add(pTable, row[0], row[1], row[2]), xbase::kXbSuccess);
    }
    ASSERT_EQ(pTable->Go(2), xbase::kXbSuccess);
    ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);

    // With -m dbfdump prints one field a line, and with -r it leaves values as stored, so the
    // padding can be compared too. The quotes keep a path with blanks in one piece.
    const std::string strCommand = std::string(pszDbfdump) + " -m -r '" + Dbf() + "'";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::string strOut;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pPipe) != nullptr) {
        strOut += buffer;
    }
    // Waits for the program to end and checks its exit status; whatever it printed goes into the
    // failure message.
    ASSERT_EQ(pclose(pPipe), 0) << strOut;

    // "Record: n", one "Title: value" line per field, then "(DELETED)" or an empty line.
    std::vector<std::vector<std::string>> seen;
    // Runs parallel to seen: both grow by one at each "Record: " line, so deleted.back() belongs
    // to the record being read.
    std::vector<bool> deleted;
    std::istringstream in(strOut);
    std::string strLine;
    while (std::getline(in, strLine)) {
        // rfind with position 0 can match only at the start of the line, so this is a test for the
        // prefix.
        if (strLine.rfind("Record: ", 0) == 0) {
            seen.emplace_back();
            deleted.push_back(false);
        } else if (strLine == "(DELETED)") {
            deleted.back() = true;
        } else if (!strLine.empty()) {
            // A field line before the first record would mean a layout this loop does not know;
            // stopping here also keeps back() off an empty vector.
            ASSERT_FALSE(seen.empty()) << strOut;
            seen.back().push_back(strLine);
        }
    }
    ASSERT_EQ(seen.size(), rows.size()) << strOut;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string> expected = {"Name: " + Pad(rows[i][0], 8),
                                                   "Fam: " + Pad(rows[i][1], 5),
                                                   "Num: " + Pad(rows[i][2], 3)};
        EXPECT_EQ(seen[i], expected) << "row " << i;
        // Index 1 is row 2, the one marked above; the table counts its rows from 1.
        EXPECT_EQ(deleted[i], i == 1) << "row " << i;
    }
}
#endif

TEST_F(XbaseTest, CreateNeverReplacesAnExistingTable) {
    // Three bytes that are no table at all: the file's existence alone has to stop the creation,
    // whatever it holds.
    WriteBytes(Dbf(), {1, 2, 3});
    EXPECT_EQ(m_context.CreateTable(Base(), Fields()), nullptr);
    EXPECT_EQ(m_context.ErrorCode(), xbase::kXbErrCreate);
    EXPECT_EQ(ReadBytes(Dbf()), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(XbaseTest, CreateRefusesFieldsItCannotStore) {
    struct Case {
        const char* pszWhat;
        xbase::FieldInfo field;
        int nStatus;
    };
    // Each case has one thing wrong. "ElevenChars" fills all 11 bytes of the name slot and leaves
    // no room for its NUL, so 10 characters is the longest name.
    const Case cases[] = {
        {"name too long", {"ElevenChars", 'C', 5, 0, false}, xbase::kXbErrFieldName},
        {"empty name", {"", 'C', 5, 0, false}, xbase::kXbErrFieldName},
        {"zero width", {"A", 'C', 0, 0, false}, xbase::kXbErrFieldInfo},
        {"nulls", {"A", 'C', 5, 0, true}, xbase::kXbErrFieldInfo},
        {"memo", {"A", 'M', 10, 0, false}, xbase::kXbErrFieldInfo}};
    for (const Case& c : cases) {
        EXPECT_EQ(m_context.CreateTable(Base(), {c.field}), nullptr) << c.pszWhat;
        EXPECT_EQ(m_context.ErrorCode(), c.nStatus) << c.pszWhat;
        // Nothing may be left on disk after a refusal. A leftover file would also make the next
        // case fail for the wrong reason, since an existing table is never replaced.
        EXPECT_FALSE(fs::exists(Dbf())) << c.pszWhat;
    }
}

TEST_F(XbaseTest, DamagedTableIsNotOpenedAndStaysAsItWas) {
    xbase::Table* pTable = NewTable();
    ASSERT_EQ(Add(pTable, "ABC", "1"), xbase::kXbSuccess);
    ASSERT_EQ(Add(pTable, "DEF", "2"), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const std::vector<std::uint8_t> good = ReadBytes(Dbf());
    struct Case {
        const char* pszWhat;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // The sound file has 129 + 2 * 17 + 1 = 164 bytes. Cutting 10 leaves 154, less than the 163
    // that the header and two rows need. Byte 10 is the low byte of the row length, where 20
    // contradicts the fields' sum of 17, and byte 128 is the 0x0D after the descriptors.
    const Case cases[] = {
        {"rows cut off", [](std::vector<std::uint8_t>& b) { b.resize(b.size() - 10); }},
        {"memo version byte", [](std::vector<std::uint8_t>& b) { b[0] = 0x83; }},
        {"row length not the fields' sum", [](std::vector<std::uint8_t>& b) { b[10] = 20; }},
        {"no header end mark", [](std::vector<std::uint8_t>& b) { b[32 + 3 * 32] = ' '; }},
        {"empty file", [](std::vector<std::uint8_t>& b) { b.clear(); }}};
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so the damages do not add up.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        WriteBytes(Dbf(), bytes);
        EXPECT_EQ(m_context.OpenTable(Base()), nullptr) << c.pszWhat;
        EXPECT_EQ(m_context.ErrorCode(), xbase::kXbErrData) << c.pszWhat;
        // A refused table is not repaired either: the damaged bytes have to be there unchanged.
        EXPECT_EQ(ReadBytes(Dbf()), bytes) << c.pszWhat;
    }
}

TEST_F(XbaseTest, RowAssignedInPlaceIsOnDiskOnceTheTableIsClosed) {
    xbase::Table* pTable = Filled({{"ABC", "1"}, {"DEF", "2"}});
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Seek("DEF"), xbase::kXbSuccess);
    // Changes the current row in memory. No further move or write call follows, so it is Close
    // that has to bring the row to disk.
    ASSERT_EQ(pTable->FieldByName("Num")->Assign("77"), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    EXPECT_EQ(ReadDbf(Dbf()).rows[1], " DEF     2    77 ");
}

TEST_F(XbaseTest, ReadOnlyTableRefusesEveryChange) {
    xbase::Table* pTable = Filled({{"ABC", "1"}, {"DEF", "2"}});
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const std::vector<std::uint8_t> before = ReadBytes(Dbf());
    pTable = Reopen(true);
    ASSERT_NE(pTable, nullptr);
    ASSERT_EQ(pTable->Go(1), xbase::kXbSuccess);
    EXPECT_EQ(pTable->FieldByName("Name")->Assign("XYZ"), xbase::kXbErrPermission);
    EXPECT_EQ(pTable->DeleteRecord(), xbase::kXbErrPermission);
    // The refusal comes at the first step of an append, before a row has been filled in.
    EXPECT_EQ(pTable->BeginAppend(0), xbase::kXbErrPermission);
    EXPECT_EQ(pTable->Pack(), xbase::kXbErrPermission);
    // The refused Assign must not have touched the row in memory either.
    EXPECT_EQ(Name(pTable), "ABC");
    EXPECT_EQ(pTable->Close(), xbase::kXbSuccess);
    // Compares the whole file, so it also shows that closing a read-only table leaves the date in
    // its header alone.
    EXPECT_EQ(ReadBytes(Dbf()), before);
}

// --- Seeks and skips ---------------------------------------------------------------------

TEST_F(XbaseTest, SeekFindsTheFirstRowOfAKeyOrSaysWhereItStopped) {
    // In name order the rows are ALPHA (2), MID (1), MID (3), ZULU (4); the numbers expected below
    // follow from this.
    xbase::Table* pTable = Filled({{"MID", "1"}, {"ALPHA", "2"}, {"MID", "3"}, {"ZULU", "4"}});
    // The tag was created as "NameTag": names are looked up without regard to case.
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("nametag")), xbase::kXbSuccess);
    EXPECT_EQ(pTable->Seek("MID"), xbase::kXbSuccess);
    EXPECT_EQ(pTable->RecordNumber(), 1u); // equal keys follow row order
    EXPECT_EQ(pTable->Skip(1), xbase::kXbSuccess);
    EXPECT_EQ(pTable->RecordNumber(), 3u);
    // A key that is not there stops at the next greater one, and the result says so: "B" lands on
    // the first MID.
    EXPECT_EQ(pTable->Seek("B"), xbase::kXbAfter);
    EXPECT_EQ(Name(pTable), "MID");
    EXPECT_EQ(pTable->Seek("ZZ"), xbase::kXbEof);
    EXPECT_TRUE(pTable->Eof());
    EXPECT_EQ(FieldText(pTable, "Name"), "        "); // no row: blank
    // From past the end, one step back reaches the last row of the tag.
    EXPECT_EQ(pTable->Skip(-1), xbase::kXbSuccess);
    EXPECT_EQ(Name(pTable), "ZULU");
    EXPECT_EQ(pTable->Seek("ALPHA"), xbase::kXbSuccess);
    EXPECT_EQ(pTable->Skip(-1), xbase::kXbBof);
    // A key longer than the tag's can match only when the rest is blank.
    EXPECT_EQ(pTable->Seek("ALPHA       "), xbase::kXbSuccess);
    // The first eight characters equal ALPHA's whole key and the ninth is not blank, so the key
    // sorts after ALPHA and the search stops at MID.
    EXPECT_EQ(pTable->Seek("ALPHA   X"), xbase::kXbAfter);
    EXPECT_EQ(Name(pTable), "MID");
    // Without a selected tag there is no order to search in, so Seek reports an error instead of
    // falling back to row order.
    EXPECT_EQ(pTable->SelectTag(nullptr), xbase::kXbSuccess);
    EXPECT_EQ(pTable->Seek("MID"), xbase::kXbErrTagName);
    EXPECT_EQ(m_context.ErrorCode(), xbase::kXbErrTagName);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

TEST_F(XbaseTest, ShortKeyFindsOnlyRowsWhoseFieldIsExactlyIt) {
    // Padded keys sort as "12   " (C), "123  " (A), "1234 " (B), "124  " (D).
    xbase::Table* pTable = Filled({{"A", "123"}, {"B", "1234"}, {"C", "12"}, {"D", "124"}});
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("FamTag")), xbase::kXbSuccess);
    // The short key is compared as if filled with blanks, so it is no prefix search; otherwise
    // "123" would count as a hit for "12" once C is gone.
    EXPECT_EQ(pTable->Seek("12"), xbase::kXbSuccess);
    EXPECT_EQ(Name(pTable), "C");
    EXPECT_EQ(pTable->Skip(1), xbase::kXbSuccess);
    EXPECT_EQ(Name(pTable), "A"); // "123" follows, and is another family
    ASSERT_EQ(pTable->Go(3), xbase::kXbSuccess);
    ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
    // C was the only row of family 12. With it deleted, the search must report a greater key and
    // not take "123" for a match.
    EXPECT_EQ(pTable->Seek("12"), xbase::kXbAfter);
    EXPECT_EQ(Name(pTable), "A");
    EXPECT_EQ(pTable->Seek("1"), xbase::kXbAfter);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

TEST_F(XbaseTest, SkipAfterDeletingTheCurrentRowGoesToTheRowThatFollowedIt) {
    // E has the lowest family but the last row number; the four rows of family 9 follow it in the
    // tag, in row order and not in name order.
    xbase::Table* pTable = Filled({{"D", "9"}, {"B", "9"}, {"A", "9"}, {"C", "9"}, {"E", "8"}});
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("FamTag")), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Seek("9"), xbase::kXbSuccess);
    std::vector<std::string> deleted;
    int nSkip = xbase::kXbSuccess;
    do {
        ASSERT_EQ(FieldText(pTable, "Fam"), "9    ");
        deleted.push_back(Name(pTable));
        // The mark takes the row out of the filtered tag while it is current. Skip(1) has to go on
        // from the place its key had; counting from the row that moved up would leave out every
        // second one.
        ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
        nSkip = pTable->Skip(1);
    } while (nSkip == xbase::kXbSuccess);
    // Family 9's rows come last in this tag: the walk ends past the last row.
    EXPECT_EQ(nSkip, xbase::kXbEof);
    // All four rows of the family once, in row order. A skipped row would show here as a gap.
    EXPECT_EQ(deleted, (std::vector<std::string>{"D", "B", "A", "C"}));
    EXPECT_EQ(Walk(pTable, "NameTag"), (std::vector<std::string>{"E"}));
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
    EXPECT_EQ(pTable->Seek("B"), xbase::kXbAfter); // deleted rows are found by no search
    EXPECT_EQ(Name(pTable), "E");
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    // The same question again, now answered from the files instead of from changes held in memory.
    pTable = Reopen();
    EXPECT_EQ(Walk(pTable, "FamTag"), (std::vector<std::string>{"E"}));
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

TEST_F(XbaseTest, UniqueTagRefusesASecondRowWithItsKey) {
    xbase::Table* pTable = Filled({{"A", "1"}, {"B", "2"}});
    const std::uint32_t nRows = pTable->RowCount();
    // Family 1 with number 1 is the key of row 1. Add still ends the append cleanly, and the
    // context keeps the error of the refused row.
    EXPECT_EQ(Add(pTable, "C", "1", "1"), xbase::kXbErrUnique);
    EXPECT_EQ(m_context.ErrorCode(), xbase::kXbErrUnique);
    EXPECT_EQ(pTable->RowCount(), nRows);
    // Changing a row in place onto a taken key is refused too, and the row stays.
    ASSERT_EQ(pTable->Go(2), xbase::kXbSuccess);
    // Both assignments succeed, since they change only the row in memory. Together they make the
    // key "1    1  ", which row 1 holds.
    ASSERT_EQ(pTable->FieldByName("Fam")->Assign("1"), xbase::kXbSuccess);
    ASSERT_EQ(pTable->FieldByName("Num")->Assign("1"), xbase::kXbSuccess);
    // Moving away writes the changed row first, and that is where the taken key comes up: the
    // error of the pending row is returned by the Go to another one.
    EXPECT_EQ(pTable->Go(1), xbase::kXbErrUnique);
    // The refused change has been dropped, so row 2 can be read again with its old values.
    ASSERT_EQ(pTable->Go(2), xbase::kXbSuccess);
    EXPECT_EQ(FieldText(pTable, "Fam"), "2    ");
    // A deleted row leaves the filtered tag: its key is free again.
    ASSERT_EQ(pTable->Go(1), xbase::kXbSuccess);
    ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
    EXPECT_EQ(Add(pTable, "C", "1", "1"), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const DbfImage image = ReadDbf(Dbf());
    // Three rows: the deleted one still takes its place until a pack, and the new row is appended
    // behind it.
    ASSERT_EQ(image.rows.size(), 3u);
    EXPECT_EQ(image.rows[1], " B       2    2  ");
}

TEST_F(XbaseTest, ManyRowsKeepSeeksAndSkipsRightAgainstAScan) {
    std::mt19937 random(12345);
    auto name = [&]() {
        std::string s;
        const int n = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < n; ++i) {
            // Four letters and at most six places give 5460 possible names, so 20000 rows must
            // share many of them and the order among equal keys gets tested.
            s += static_cast<char>('A' + random() % 4); // many duplicates
        }
        return s;
    };
    // Half the rows before the indexes exist, half appended with them open.
    std::vector<std::string> names;
    xbase::Table* pTable = NewTable();
    for (int i = 0; i < 10000; ++i) {
        names.push_back(name());
        ASSERT_EQ(Add(pTable, names.back(), std::to_string(i % 300)), xbase::kXbSuccess);
    }
    ASSERT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
    for (int i = 10000; i < 20000; ++i) {
        names.push_back(name());
        ASSERT_EQ(Add(pTable, names.back(), std::to_string(i % 300)), xbase::kXbSuccess);
    }
    std::set<std::uint32_t> deleted;
    for (int i = 0; i < 3000; ++i) {
        // A row may be drawn twice. Deleting it again has to succeed, and the set counts it once.
        const std::uint32_t nRecord = 1 + random() % 20000;
        ASSERT_EQ(pTable->Go(nRecord), xbase::kXbSuccess);
        ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
        deleted.insert(nRecord);
    }

    // numbers maps the table's present rows to the original ones: row n was row numbers[n - 1]. If
    // rows 1 and 3 are gone, the list starts 2, 4, and row 1 must carry names[1]. The table is
    // passed in, because it is closed and reopened between the stages.
    auto check = [&](xbase::Table* pTable, const std::vector<std::uint32_t>& numbers,
                     const char* pszStage) {
        // What a scan gives: (name, row number) of the kept rows, sorted.
        std::vector<std::pair<std::string, std::uint32_t>> expected;
        for (std::uint32_t n = 1; n <= numbers.size(); ++n) {
            expected.emplace_back(Pad(names[numbers[n - 1] - 1], 8), n);
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
        std::vector<std::pair<std::string, std::uint32_t>> walked;
        for (int n = pTable->Top(); n == xbase::kXbSuccess; n = pTable->Skip(1)) {
            walked.emplace_back(FieldText(pTable, "Name"), pTable->RecordNumber());
        }
        ASSERT_EQ(walked, expected) << pszStage;
        std::vector<std::pair<std::string, std::uint32_t>> backwards;
        // The way back must meet the same entries; reversed, it is compared with the same model.
        for (int n = pTable->Bottom(); n == xbase::kXbSuccess; n = pTable->Skip(-1)) {
            backwards.emplace_back(FieldText(pTable, "Name"), pTable->RecordNumber());
        }
        std::reverse(backwards.begin(), backwards.end());
        ASSERT_EQ(backwards, expected) << pszStage;
        for (int i = 0; i < 400; ++i) {
            const std::string strKey = name();
            // Row numbers start at 1, so a pair with 0 sorts before every row of that name. The
            // bound is the lowest row with the key or, if there is none, the first entry behind
            // it, which is exactly where Seek has to stop.
            const auto it = std::lower_bound(expected.begin(), expected.end(),
                                             std::make_pair(Pad(strKey, 8), 0u));
            const int nSeek = pTable->Seek(strKey);
            if (it == expected.end()) {
                ASSERT_EQ(nSeek, xbase::kXbEof) << pszStage << " " << strKey;
                continue;
            }
            ASSERT_EQ(nSeek, it->first == Pad(strKey, 8) ? xbase::kXbSuccess : xbase::kXbAfter)
                << pszStage << " " << strKey;
            ASSERT_EQ(pTable->RecordNumber(), it->second) << pszStage << " " << strKey;
        }
    };
    // In ascending order, which is also the order in which a pack keeps the rows, so the list
    // serves as the map from new numbers to old ones.
    std::vector<std::uint32_t> kept;
    for (std::uint32_t n = 1; n <= 20000; ++n) {
        if (deleted.count(n) == 0) {
            kept.push_back(n);
        }
    }
    {
        // With changes still in memory: the scan excludes deleted rows but numbers stay.
        std::vector<std::pair<std::string, std::uint32_t>> expected;
        for (std::uint32_t n : kept) {
            expected.emplace_back(Pad(names[n - 1], 8), n);
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
        std::vector<std::pair<std::string, std::uint32_t>> walked;
        for (int n = pTable->Top(); n == xbase::kXbSuccess; n = pTable->Skip(1)) {
            walked.emplace_back(FieldText(pTable, "Name"), pTable->RecordNumber());
        }
        ASSERT_EQ(walked, expected) << "changes in memory";
    }
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    // Read-only from here, so the next walk shows what Close left in the files.
    m_context.SetReadOnly(true);
    pTable = m_context.OpenTable(Base());
    ASSERT_NE(pTable, nullptr);
    ASSERT_NE(pTable->OpenIndex(Ndx("T.NAM"), &kNameTag), nullptr);
    {
        std::vector<std::pair<std::string, std::uint32_t>> expected;
        for (std::uint32_t n : kept) {
            expected.emplace_back(Pad(names[n - 1], 8), n);
        }
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
        std::vector<std::pair<std::string, std::uint32_t>> walked;
        for (int n = pTable->Top(); n == xbase::kXbSuccess; n = pTable->Skip(1)) {
            walked.emplace_back(FieldText(pTable, "Name"), pTable->RecordNumber());
        }
        ASSERT_EQ(walked, expected) << "merged into the file";
    }
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    m_context.SetReadOnly(false);
    pTable = m_context.OpenTable(Base());
    ASSERT_NE(pTable, nullptr);
    ASSERT_NE(pTable->OpenIndex(Ndx("T.NAM"), &kNameTag), nullptr);
    // From here on the row numbers are new, and only check() with its map can compare them.
    ASSERT_EQ(pTable->Pack(), xbase::kXbSuccess);
    ASSERT_EQ(pTable->RowCount(), kept.size());
    check(pTable, kept, "after the pack");
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    pTable = Reopen(true, true);
    check(pTable, kept, "packed, reopened");
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

TEST_F(XbaseTest, LargeOverlayIsMergedIntoTheFileOnTheWay) {
    xbase::Table* pTable = NewTable();
    ASSERT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
    const int nRows = 70000; // more changes than wait in memory at once
    for (int i = 0; i < nRows; ++i) {
        char sz[16];
        // 7919 shares no factor with 70000, so i * 7919 % 70000 takes each number from 0 to 69999
        // once, in scattered order. The names are therefore distinct and arrive unsorted.
        std::snprintf(sz, sizeof sz, "K%06d", (i * 7919) % nRows);
        ASSERT_EQ(Add(pTable, sz, "1"), xbase::kXbSuccess);
    }
    // The file was written while rows kept coming, before any close.
    EXPECT_GT(fs::file_size(Ndx("T.NAM")), 512u + 100u * 4096);
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
    int nCount = 0;
    std::string strPrevious;
    for (int n = pTable->Top(); n == xbase::kXbSuccess; n = pTable->Skip(1)) {
        const std::string strName = Name(pTable);
        // Strictly ascending names rule out an entry met twice, and with the count below they show
        // that none is missing.
        ASSERT_LT(strPrevious, strName);
        strPrevious = strName;
        ++nCount;
    }
    EXPECT_EQ(nCount, nRows);
    EXPECT_EQ(pTable->Seek("K069999"), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

// --- Pack --------------------------------------------------------------------------------

TEST_F(XbaseTest, PackRemovesDeletedRowsAndRenumbersTheTags) {
    xbase::Table* pTable = Filled({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}});
    // With rows 1 and 3 gone, B, D and E move to rows 1, 2 and 3.
    for (std::uint32_t n : {1u, 3u}) {
        ASSERT_EQ(pTable->Go(n), xbase::kXbSuccess);
        ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
    }
    ASSERT_EQ(pTable->Pack(), xbase::kXbSuccess);
    EXPECT_EQ(pTable->RowCount(), 3u);
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("IdTag")), xbase::kXbSuccess);
    // The key needs Fam at its full width before Num starts, so it is written out with the blanks.
    EXPECT_EQ(pTable->Seek("4    4  "), xbase::kXbSuccess);
    // D was row 4. The entry must hold the new number, or the tag would lead to a wrong row or
    // past the end.
    EXPECT_EQ(pTable->RecordNumber(), 2u);
    EXPECT_EQ(Name(pTable), "D");
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const DbfImage image = ReadDbf(Dbf());
    EXPECT_EQ(image.rows, (std::vector<std::string>{" B       2    2  ", " D       4    4  ",
                                                    " E       5    5  "}));
    EXPECT_TRUE(image.bEndMark);
    pTable = Reopen();
    // The renumbered tags have to be right in their files too, not only in the table that did the
    // pack.
    EXPECT_EQ(Walk(pTable, "NameTag"), (std::vector<std::string>{"B", "D", "E"}));
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

TEST_F(XbaseTest, PackThatStopsHalfWayLeavesNoTagTrustedThatIsWrong) {
    xbase::Table* pTable = Filled({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}});
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    {
        ProbePlatform probe;
        ScopedPlatform scoped(probe);
        pTable = Reopen();
        ASSERT_EQ(pTable->Go(1), xbase::kXbSuccess);
        ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
        ASSERT_EQ(pTable->Go(2), xbase::kXbSuccess); // the deletion is written
        // The rows are moved, then renumbering the second tag fails.
        probe.Fail("T.FAM", ProbePlatform::kWrite, 13);
        // The table is already packed at this point, while T.FAM and T.IDT still lead to the old
        // row numbers. The error is reported, but the table stays open.
        EXPECT_EQ(pTable->Pack(), xbase::kXbErrWrite);
        probe.ClearFailures();
        // Writes succeed again, so the close can put right what the pack left undone.
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    }
    ProbePlatform probe;
    ScopedPlatform scoped(probe);
    ProbePlatform::Counters& fam = probe.Watch("T.FAM");
    ProbePlatform::Counters& idt = probe.Watch("T.IDT");
    // Opened with the counters running. A stale index would be rebuilt and written even in
    // read-only mode, as later tests show, so a write would betray one.
    pTable = Reopen(true);
    ASSERT_NE(pTable, nullptr);
    // Rows 2 to 4 have become 1 to 3. A tag with old numbers would give other names or fail.
    EXPECT_EQ(Walk(pTable, "FamTag"), (std::vector<std::string>{"B", "C", "D"}));
    EXPECT_EQ(Walk(pTable, "IdTag"), (std::vector<std::string>{"B", "C", "D"}));
    // The close has rebuilt both tags already: nothing is found wrong on the way.
    EXPECT_EQ(fam.nWrites, 0u);
    EXPECT_EQ(idt.nWrites, 0u);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

// The packed table is written beside the table and then put in its place: a write of it that
// fails (at its header, among its rows, at its end mark) or a close of it that fails leaves the
// table byte for byte as it was, every row once, and the table still open for the next try.
TEST_F(XbaseTest, PackWhoseNewFileFailsLeavesTheTableAsItWas) {
    struct Case {
        const char* pszName;
        ProbePlatform::Operation op;
        int nPassing; // operations of the packed file that succeed first
    };
    // The packed file is written in three steps, header, rows and end mark, so letting 0, 1 or 2
    // writes pass makes each of them the one that fails.
    const Case cases[] = {
        {"header", ProbePlatform::kWrite, 0},   {"rows", ProbePlatform::kWrite, 1},
        {"end mark", ProbePlatform::kWrite, 2}, {"create", ProbePlatform::kCreate, 0},
        {"close", ProbePlatform::kClose, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        xbase::Table* pTable = Filled({{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}});
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
        // Created after the table is filled and closed, so the setup runs without the probe. Both
        // objects end with the round, which gives the next case a fresh one.
        ProbePlatform probe;
        ScopedPlatform scoped(probe);
        pTable = Reopen();
        ASSERT_EQ(pTable->Go(2), xbase::kXbSuccess);
        ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
        ASSERT_EQ(pTable->Go(1), xbase::kXbSuccess); // the deletion is written
        // Taken after the deletion has reached the file, so the mark belongs to the state that
        // must survive.
        const std::vector<std::uint8_t> before = ReadBytes(Dbf());
        probe.Fail("T.PCK", c.op, 13, c.nPassing);
        // The error differs with the step that fails, so only the fact of a failure is checked.
        EXPECT_NE(pTable->Pack(), xbase::kXbSuccess);
        probe.ClearFailures();
        EXPECT_EQ(ReadBytes(Dbf()), before);
        // The half-written file must be gone as well.
        EXPECT_FALSE(fs::exists(Ndx("T.PCK")));
        // Four, with the marked row still counted: nothing has been removed or renumbered.
        EXPECT_EQ(pTable->RowCount(), 4u);
        // The same open table packs on the second try, so the failure has left it in a usable
        // state.
        ASSERT_EQ(pTable->Pack(), xbase::kXbSuccess);
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
        EXPECT_EQ(ReadDbf(Dbf()).rows,
                  (std::vector<std::string>{" A       1    1  ", " C       3    3  ",
                                            " D       4    4  "}));
        pTable = Reopen();
        EXPECT_EQ(Walk(pTable, "NameTag"), (std::vector<std::string>{"A", "C", "D"}));
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
        // The next case builds its table under the same name, and CreateTable refuses a file that
        // exists.
        fs::remove(Dbf());
        for (const char* pszIndex : {"T.NAM", "T.FAM", "T.IDT"}) {
            fs::remove(Ndx(pszIndex));
        }
    }
}

TEST_F(XbaseTest, AWalkMarkingNeighbouringRowsDeletedWritesThemInBlocks) {
    // Three families of 300 rows, one after the other; the walk goes through the middle one
    // in the family tag's order, as a removal does.
    xbase::Table* pTable = NewTable();
    for (int i = 0; i < 900; ++i) {
        // i / 300 + 1 gives family 1 for rows 1 to 300, family 2 up to 600 and family 3 up to 900,
        // so the rows of a family are neighbours on disk.
        ASSERT_EQ(Add(pTable, "N" + std::to_string(i), std::to_string(i / 300 + 1)),
                  xbase::kXbSuccess);
    }
    ASSERT_NE(pTable->CreateIndex(Ndx("T.FAM"), kFamTag), nullptr);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    struct Case {
        const char* pszWhat;
        bool bFails; // the table's writes fail from the walk on
    };
    for (const Case& c : {Case{"written", false}, Case{"the disk full", true}}) {
        SCOPED_TRACE(c.pszWhat);
        // Kept so that the marks can be undone at the end of the round; both rounds have to start
        // from 900 unmarked rows.
        const std::vector<std::uint8_t> before = ReadBytes(Dbf());
        ProbePlatform probe;
        ScopedPlatform scoped(probe);
        m_context.SetReadOnly(false);
        pTable = m_context.OpenTable(Base());
        ASSERT_NE(pTable, nullptr);
        ASSERT_NE(pTable->OpenIndex(Ndx("T.FAM"), &kFamTag), nullptr);
        ASSERT_EQ(pTable->SelectTag(pTable->TagByName("FamTag")), xbase::kXbSuccess);
        ASSERT_EQ(pTable->Seek("2"), xbase::kXbSuccess);
        ProbePlatform::Counters& dbf = probe.Watch("T.DBF");
        if (c.bFails) {
            // Set only once the table is open and placed, so the failure meets the marks and not
            // the opening.
            probe.Fail("T.DBF", ProbePlatform::kWrite, platform::FileException::diskFull);
        }
        int nSkip = xbase::kXbSuccess;
        while (nSkip == xbase::kXbSuccess && FieldText(pTable, "Fam") == "2    ") {
            // Succeeds in the failing round too: the marks are held in memory and no write is
            // tried for each row.
            ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
            nSkip = pTable->Skip(1);
        }
        // Success means the loop stopped at the first row of family 3 and not at an error or the
        // end of the tag.
        ASSERT_EQ(nSkip, xbase::kXbSuccess);
        // Forces the held rows out now, so the counters can be read before Close does its own
        // writing.
        const int nWritten = pTable->WriteHeldRows();
        // 300 marks in one write (the probe counts the writes that went through); the rows
        // read ahead in a few blocks.
        EXPECT_EQ(dbf.nWrites, c.bFails ? 0u : 1u);
        EXPECT_LE(dbf.nReads, 4u);
        if (c.bFails) {
            // Reported, with no write gone through (the file cannot be read while the table
            // holds it on Windows); the close tries them again.
            EXPECT_EQ(nWritten, xbase::kXbErrWrite);
            // The disk has room again before Close, which writes the rows still held; from here on
            // both rounds expect the same file.
            probe.ClearFailures();
        } else {
            EXPECT_EQ(nWritten, xbase::kXbSuccess);
        }
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
        const DbfImage image = ReadDbf(Dbf());
        ASSERT_EQ(image.rows.size(), 900u);
        for (std::size_t i = 0; i < image.rows.size(); ++i) {
            // Indexes 300 to 599 are family 2. The check covers all rows, so a block written one
            // row too far would show.
            ASSERT_EQ(image.rows[i][0], i >= 300 && i < 600 ? '*' : ' ') << i;
        }
        // The second time, the walk finds no row of the family: the tag leaves them out.
        WriteBytes(Dbf(), before);
        // This index has left family 2 out. It is built anew over the restored table, where those
        // rows are unmarked again.
        fs::remove(Ndx("T.FAM"));
        pTable = m_context.OpenTable(Base());
        ASSERT_NE(pTable->CreateIndex(Ndx("T.FAM"), kFamTag), nullptr);
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    }
}

TEST_F(XbaseTest, PackWithoutDeletedRowsWritesNothing) {
    xbase::Table* pTable = Filled({{"A", "1"}, {"B", "2"}});
    // Closing first lets everything from the setup reach the files before the counters exist.
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    ProbePlatform probe;
    ScopedPlatform scoped(probe);
    ProbePlatform::Counters& dbf = probe.Watch("T.DBF");
    ProbePlatform::Counters& nam = probe.Watch("T.NAM");
    pTable = Reopen();
    ASSERT_EQ(pTable->Pack(), xbase::kXbSuccess);
    // The counts are read after the close, so they cover the opening, the pack and the closing
    // together.
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    EXPECT_EQ(dbf.nWrites, 0u);
    EXPECT_EQ(nam.nWrites, 0u);
}

// --- Index files -------------------------------------------------------------------------

TEST_F(XbaseTest, IndexFileHoldsWhatTheFormatDocumentSays) {
    // Num is 1 for B, 2 for A and 3 for C, so IdTag's keys are "2    1  ", "1    2  " and "3    3
    // ".
    xbase::Table* pTable = Filled({{"B", "2"}, {"A", "1"}, {"C", "3"}});
    ASSERT_EQ(pTable->Go(3), xbase::kXbSuccess);
    ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const std::vector<std::uint8_t> b = ReadBytes(Ndx("T.IDT"));
    // The header and a single page.
    ASSERT_EQ(b.size(), 512u + 4096u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "ZQIX");
    EXPECT_EQ(Le(b, 4, 2), 2u);   // version
    EXPECT_EQ(Le(b, 10, 2), 8u);  // key length: Fam + Num
    EXPECT_EQ(Le(b, 12, 2), 12u); // entry size
    // An entry is the 8-byte key and a 4-byte row number. A page of 4096 bytes loses 4 in front to
    // its count and level and 4 at the end to its CRC, which leaves 4088 bytes, or 340 entries.
    EXPECT_EQ(Le(b, 14, 2), 4088u / 12u);
    EXPECT_EQ(Le(b, 16, 4), 3u); // rows of the table
    EXPECT_EQ(Le(b, 20, 4), 2u); // keys: the deleted row is filtered out
    EXPECT_EQ(Le(b, 24, 4), 1u); // pages
    EXPECT_EQ(b[28], 1);         // unique
    EXPECT_EQ(b[29], 'A');       // ascending
    EXPECT_EQ(b[30], 0);         // complete
    EXPECT_EQ(b[31], 1);         // one level: the root is a leaf
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[32])), "IdTag");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[48])), "Fam+Num");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[272])), ".NOT. DELETED()");
    EXPECT_EQ(Le(b, 496, 4), 0u); // root page
    // The CRC covers all of the header before it, so a test that patches a header byte has to
    // compute it again.
    EXPECT_EQ(Le(b, 508, 4), Crc32(b.data(), 508));
    // The leaf: its count and level, then the entries.
    EXPECT_EQ(Le(b, 512, 2), 2u);
    EXPECT_EQ(b[514], 0);
    // Entries start 4 bytes into the page. "1    2  " is A, which is row 2 of the table, and its
    // row number follows the key.
    EXPECT_EQ(std::string(b.begin() + 516, b.begin() + 524), "1    2  ");
    EXPECT_EQ(Le(b, 524, 4), 2u);
    EXPECT_EQ(std::string(b.begin() + 528, b.begin() + 536), "2    1  ");
    EXPECT_EQ(Le(b, 536, 4), 1u);
    // The page's CRC covers its bytes and its number (0), and the header holds it too.
    std::vector<std::uint8_t> page(b.begin() + 512, b.begin() + 512 + 4092);
    // The page number goes in as four bytes after the page's own 4092, so a page stored in another
    // page's place does not pass the check.
    page.insert(page.end(), {0, 0, 0, 0});
    EXPECT_EQ(Le(b, 512 + 4092, 4), Crc32(page.data(), page.size()));
    // The header vouches for the root as a branch does for its children.
    EXPECT_EQ(Le(b, 500, 4), Le(b, 512 + 4092, 4));
}

TEST_F(XbaseTest, BigIndexIsATreeWhoseBranchesCheckTheirChildren) {
    xbase::Table* pTable = NewTable();
    for (int i = 0; i < 1000; ++i) {
        // K1000 to K1999 in row order, so the entry at position n of the tree is simply K(1000 +
        // n).
        ASSERT_EQ(Add(pTable, "K" + std::to_string(1000 + i), "1"), xbase::kXbSuccess);
    }
    ASSERT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    std::vector<std::uint8_t> b = ReadBytes(Ndx("T.NAM"));
    // 340 entries a leaf: three leaves, then the root above them.
    ASSERT_EQ(Le(b, 24, 4), 4u);
    ASSERT_EQ(b.size(), 512u + 4u * 4096);
    EXPECT_EQ(b[31], 2);
    // Pages are numbered from 0 and the leaves come first, so the root is the last page, number 3.
    EXPECT_EQ(Le(b, 496, 4), 3u);
    const std::size_t nRoot = 512 + 3 * 4096;
    EXPECT_EQ(Le(b, nRoot, 2), 3u);
    EXPECT_EQ(b[nRoot + 2], 1);
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // A branch entry takes 20 bytes: a 12-byte entry like a leaf's, the child's page number
        // and the child's CRC. For i = 2 the lowest key is K1680.
        const std::size_t nEntry = nRoot + 4 + i * 20;
        // The lowest entry below the branch, the child's page and its CRC.
        EXPECT_EQ(std::string(b.begin() + static_cast<std::ptrdiff_t>(nEntry),
                              b.begin() + static_cast<std::ptrdiff_t>(nEntry + 5)),
                  "K" + std::to_string(1000 + i * 340));
        EXPECT_EQ(Le(b, nEntry + 12, 4), i);
        EXPECT_EQ(Le(b, nEntry + 16, 4), Le(b, 512 + i * 4096 + 4092, 4));
    }
    // A leaf overwritten by another sound leaf no longer matches its parent: the file is
    // rebuilt and the walk stays right.
    std::copy(b.begin() + 512, b.begin() + 512 + 4096, b.begin() + 512 + 4096);
    WriteBytes(Ndx("T.NAM"), b);
    m_context.SetReadOnly(true);
    pTable = m_context.OpenTable(Base());
    ASSERT_NE(pTable, nullptr);
    ASSERT_NE(pTable->OpenIndex(Ndx("T.NAM"), &kNameTag), nullptr);
    const std::vector<std::string> walked = Walk(pTable, "NameTag");
    // The size is checked before the loop indexes the vector. Trusting the copied leaf would give
    // the first 340 names twice.
    ASSERT_EQ(walked.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(walked[static_cast<std::size_t>(i)], "K" + std::to_string(1000 + i));
    }
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    m_context.SetReadOnly(false);
}

TEST_F(XbaseTest, FewChangesWriteTheirPathsOfTheTreeOnly) {
    xbase::Table* pTable = NewTable();
    std::mt19937 random(7);
    std::vector<std::string> names;
    auto name = [&]() {
        char sz[16];
        // Eight digits fill the Name field exactly, so the names can be compared with FieldText
        // without padding.
        std::snprintf(sz, sizeof sz, "%08u", static_cast<unsigned>(random() % 100000000u));
        return std::string(sz);
    };
    for (int i = 0; i < 40000; ++i) {
        names.push_back(name());
        ASSERT_EQ(Add(pTable, names.back(), "1"), xbase::kXbSuccess);
    }
    ASSERT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const std::uint64_t nFileSize = fs::file_size(Ndx("T.NAM"));

    ProbePlatform probe;
    ScopedPlatform scoped(probe);
    ProbePlatform::Counters& nam = probe.Watch("T.NAM");
    // Computed from names on every call, so it follows the renames and additions of each round.
    // The name at index i belongs to row i + 1.
    auto expected = [&]() {
        std::vector<std::pair<std::string, std::uint32_t>> v;
        for (std::size_t i = 0; i < names.size(); ++i) {
            v.emplace_back(names[i], static_cast<std::uint32_t>(i + 1));
        }
        std::sort(v.begin(), v.end());
        return v;
    };
    // Both directions give their result in ascending order, so the same expectation serves for
    // either.
    auto walk = [&](xbase::Table* pWalked, int nDirection) {
        std::vector<std::pair<std::string, std::uint32_t>> v;
        EXPECT_EQ(pWalked->SelectTag(pWalked->TagByName("NameTag")), xbase::kXbSuccess);
        for (int n = nDirection > 0 ? pWalked->Top() : pWalked->Bottom(); n == xbase::kXbSuccess;
             n = pWalked->Skip(nDirection)) {
            v.emplace_back(FieldText(pWalked, "Name"), pWalked->RecordNumber());
        }
        if (nDirection < 0) {
            std::reverse(v.begin(), v.end());
        }
        return v;
    };
    for (int nRound = 0; nRound < 12; ++nRound) {
        SCOPED_TRACE(nRound);
        pTable = Reopen(false, true);
        ASSERT_NE(pTable, nullptr);
        // The reads and writes of the opening are left out of the limits below.
        probe.ResetCounters();
        // New rows, and renamed ones whose entries move elsewhere in the tree.
        for (int i = 0; i < 10; ++i) {
            names.push_back(name());
            ASSERT_EQ(Add(pTable, names.back(), "2"), xbase::kXbSuccess);
        }
        for (int i = 0; i < 5; ++i) {
            // The rows just added can be drawn too, and so can a row renamed earlier; names holds
            // the latest value in each case.
            const std::uint32_t nRow = static_cast<std::uint32_t>(random() % names.size()) + 1;
            ASSERT_EQ(pTable->Go(nRow), xbase::kXbSuccess);
            names[nRow - 1] = name();
            ASSERT_EQ(pTable->FieldByName("Name")->Assign(names[nRow - 1].c_str()),
                      xbase::kXbSuccess);
        }
        // Brings the waiting changes into the file while the table stays open, so that the bytes
        // written can be measured before Close.
        ASSERT_EQ(pTable->IndexAt(0)->Reindex(), xbase::kXbSuccess);
        // 20 changes, each on a path of two pages, some splitting a leaf; the header twice.
        EXPECT_LE(nam.nBytesWritten, 2u * 512 + 3u * 20 * 4096);
        // At the start 40000 entries fill 118 leaves, and with the root and the header the file
        // has 487936 bytes, so a full rewrite would be twice over this limit.
        EXPECT_LT(nam.nBytesWritten, nFileSize / 2);
        ASSERT_EQ(walk(pTable, 1), expected());
        ASSERT_EQ(walk(pTable, -1), expected());
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    }
    // What was written is what a rebuild gives, read afresh.
    pTable = Reopen(true, true);
    ASSERT_NE(pTable, nullptr);
    ASSERT_EQ(walk(pTable, 1), expected());
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

TEST_F(XbaseTest, TreeShrinksAndGrowsPageByPageAgainstAModel) {
    // Small trees changed a few keys at a time: leaves empty and leave the tree, the root
    // gives way to its one child, splits climb to a new root.
    struct Case {
        const char* pszWhat;
        int nRows;
        int nRounds;
        int nChangesPerRound;
    };
    // 30 rows fit one leaf, so its root is that leaf. 1200 rows need four leaves and a root. In
    // the last case 120 rounds of 6 changes rename 720 rows, more than the 700 it starts with, so
    // none of the first names remains.
    const Case cases[] = {{"a root leaf", 30, 40, 3},
                          {"two levels", 1200, 60, 8},
                          {"emptied and refilled", 700, 120, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        // Each case starts without files, since an existing table would be refused. For the first
        // case there is nothing to remove, which is no error.
        fs::remove(Dbf());
        fs::remove(Ndx("T.NAM"));
        xbase::Table* pTable = NewTable();
        std::mt19937 random(11);
        std::vector<std::string> names;
        for (int i = 0; i < c.nRows; ++i) {
            // In order at first, so that renaming low names empties the first leaves.
            char sz[16];
            std::snprintf(sz, sizeof sz, "A%06d", i);
            names.push_back(sz);
            ASSERT_EQ(Add(pTable, names.back(), "1"), xbase::kXbSuccess);
        }
        ASSERT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
        int nNext = 0;
        for (int nRound = 0; nRound < c.nRounds; ++nRound) {
            pTable = Reopen(false, true);
            ASSERT_NE(pTable, nullptr);
            for (int i = 0; i < c.nChangesPerRound; ++i) {
                char sz[16];
                // Lowest names move to the top; every fifth round adds rows too.
                std::snprintf(sz, sizeof sz, "Z%06d", nNext);
                // Goes through the rows in order and starts over at the table's end. The first
                // pass takes the lowest names first, so the leaves on the left run empty while
                // those on the right fill up.
                const std::uint32_t nRow =
                    static_cast<std::uint32_t>(nNext % static_cast<int>(names.size())) + 1;
                ++nNext;
                ASSERT_EQ(pTable->Go(nRow), xbase::kXbSuccess);
                names[nRow - 1] = sz;
                ASSERT_EQ(pTable->FieldByName("Name")->Assign(sz), xbase::kXbSuccess);
                if (nRound % 5 == 4) {
                    // "M" sorts between the old "A" names and the new "Z" ones, so these rows go
                    // into the middle of the tree.
                    std::snprintf(sz, sizeof sz, "M%06u",
                                  static_cast<unsigned>(random() % 1000000u));
                    names.push_back(sz);
                    ASSERT_EQ(Add(pTable, sz, "1"), xbase::kXbSuccess);
                }
            }
            // One merge a round: each set of changes goes into a tree read back from the file, and
            // an error in the tree shows in the round that made it.
            ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
            pTable = Reopen(true, true);
            ASSERT_NE(pTable, nullptr);
            std::vector<std::string> sorted = names;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(Walk(pTable, "NameTag"), sorted) << "round " << nRound;
            ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
            // A key from inside the order, so the search has to descend by the branches' keys.
            // Several rows may share the name, which is why the name and not the row number is
            // compared.
            const std::string& strProbe = sorted[sorted.size() / 3];
            ASSERT_EQ(pTable->Seek(strProbe), xbase::kXbSuccess) << "round " << nRound;
            ASSERT_EQ(Name(pTable), strProbe);
            ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
        }
    }
    m_context.SetReadOnly(false);
}

TEST_F(XbaseTest, SplitsClimbThroughFullBranchesToANewRoot) {
    // A rebuilt tree has full pages: 204 full leaves of 340 entries under a full root of 204
    // branches. A key put into a full leaf splits it, the root splits in turn, and a new root
    // stands above the two halves; later keys split the halves' leaves and branches again.
    constexpr int kRows = 340 * 204;
    xbase::Table* pTable = NewTable();
    std::vector<std::string> names;
    for (int i = 0; i < kRows; ++i) {
        char sz[16];
        // Names ten apart leave room for n * 10 + 5, which sorts right behind row n and falls into
        // the same leaf.
        std::snprintf(sz, sizeof sz, "A%07d", i * 10);
        names.push_back(sz);
        ASSERT_EQ(Add(pTable, names.back(), "1"), xbase::kXbSuccess);
    }
    ASSERT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    std::vector<std::uint8_t> b = ReadBytes(Ndx("T.NAM"));
    ASSERT_EQ(b[31], 2);
    // 204 leaves and the root; one page more would mean the root was not full and would not split.
    ASSERT_EQ(Le(b, 24, 4), 205u);

    ProbePlatform probe;
    ScopedPlatform scoped(probe);
    ProbePlatform::Counters& nam = probe.Watch("T.NAM");
    struct Round {
        const char* pszWhat;
        std::vector<int> inserted; // between the rows' numbers: i * 10 + 5
        unsigned nHeight;
        std::uint64_t nMostPagesWritten;
    };
    // The first round writes two halves of a leaf, two halves of the root and a new root: 5 pages.
    // The second splits three leaves, 6 pages, and adds both branches and the root: 9. In the
    // third all four keys belong to leaf 50, so a single path is written, with room left for one
    // more split.
    const Round rounds[] = {
        {"a full leaf and the full root split", {340 * 100 + 7}, 3, 5},
        {"the halves' leaves split, the branches have room", {17, 340 * 150 + 3, 340 * 203}, 3, 9},
        {"a run into one leaf", {340 * 50, 340 * 50 + 1, 340 * 50 + 2, 340 * 50 + 3}, 3, 6},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.pszWhat);
        pTable = Reopen(false, true);
        ASSERT_NE(pTable, nullptr);
        probe.ResetCounters();
        for (const int n : round.inserted) {
            char sz[16];
            std::snprintf(sz, sizeof sz, "A%07d", n * 10 + 5);
            names.push_back(sz);
            ASSERT_EQ(Add(pTable, names.back(), "2"), xbase::kXbSuccess);
        }
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
        // The pages on the paths and the new ones, the header twice: not a rewrite.
        EXPECT_LE(nam.nBytesWritten, 2u * 512 + round.nMostPagesWritten * 4096);
        b = ReadBytes(Ndx("T.NAM"));
        // The tree gains its third level in the first round and must keep it at that: the later
        // splits find room in the two halves.
        EXPECT_EQ(b[31], round.nHeight);
        pTable = Reopen(true, true);
        ASSERT_NE(pTable, nullptr);
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(Walk(pTable, "NameTag"), sorted);
        for (const int n : round.inserted) {
            char sz[16];
            std::snprintf(sz, sizeof sz, "A%07d", n * 10 + 5);
            // The walk has shown the order of the leaves; the search shows that the branches above
            // them lead to the new keys too.
            ASSERT_EQ(pTable->Seek(sz), xbase::kXbSuccess) << sz;
            ASSERT_EQ(Name(pTable), sz);
        }
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
        // Read-only stays set in the context after the check, and the next round changes the table
        // again.
        m_context.SetReadOnly(false);
    }
}

TEST_F(XbaseTest, IndexThatDoesNotMatchItsTableIsRebuiltWhenOpened) {
    // A first state with fewer rows gives an index of another row count.
    xbase::Table* pTable = Filled({{"C", "3"}, {"A", "1"}});
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    // Both copies are sound index files. They must be turned down for describing two rows instead
    // of three, or another tag, and not for any damage.
    const std::vector<std::uint8_t> older = ReadBytes(Ndx("T.NAM"));
    const std::vector<std::uint8_t> otherTag = ReadBytes(Ndx("T.FAM"));
    pTable = Reopen();
    // Becomes row 3, with a number of its own so that the unique tag accepts it.
    ASSERT_EQ(Add(pTable, "B", "2", "9"), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const std::vector<std::uint8_t> good = ReadBytes(Ndx("T.NAM"));

    struct Case {
        const char* pszWhat;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // Offset 524 is the low byte of the first entry's row number, and 99 is beyond the three rows.
    // Offset 600 lies behind the three entries, which end at 552, so only the page's CRC can
    // reveal that change.
    const Case cases[] = {
        {"garbage", [](std::vector<std::uint8_t>& b) { std::fill(b.begin(), b.end(), 0x5A); }},
        {"truncated", [](std::vector<std::uint8_t>& b) { b.resize(b.size() / 2); }},
        {"empty", [](std::vector<std::uint8_t>& b) { b.clear(); }},
        {"another row count", [&](std::vector<std::uint8_t>& b) { b = older; }},
        {"another tag", [&](std::vector<std::uint8_t>& b) { b = otherTag; }},
        {"wrong magic", [](std::vector<std::uint8_t>& b) { b[0] = 'X'; }},
        {"left half-written",
         [](std::vector<std::uint8_t>& b) {
             // The state byte and a CRC that covers it, as a crash would leave them.
             b[30] = 1;
             // With the CRC made right again the header is sound in itself, so it is the state
             // byte alone that must cause the rebuild.
             const std::uint32_t c = Crc32(b.data(), 508);
             for (int i = 0; i < 4; ++i) {
                 b[508 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c >> (8 * i));
             }
         }},
        {"an older version",
         [](std::vector<std::uint8_t>& b) {
             // Sound in every other way, with a CRC that covers the version.
             b[4] = 1;
             // Computed after the version byte is changed; otherwise the CRC would give the file
             // away and the version would go untested.
             const std::uint32_t c = Crc32(b.data(), 508);
             for (int i = 0; i < 4; ++i) {
                 b[508 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c >> (8 * i));
             }
         }},
        {"key out of range", [](std::vector<std::uint8_t>& b) { b[512 + 4 + 8] = 99; }},
        {"page garbage", [](std::vector<std::uint8_t>& b) { b[600] ^= 0xFF; }}};
    // An index is rebuilt in its file even when the table is opened read-only, so both modes have
    // to end with the same bytes.
    for (bool bReadOnly : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.pszWhat) + (bReadOnly ? ", read-only" : ", for update"));
            std::vector<std::uint8_t> bytes = good;
            c.damage(bytes);
            WriteBytes(Ndx("T.NAM"), bytes);
            pTable = Reopen(bReadOnly);
            ASSERT_NE(pTable, nullptr);
            EXPECT_EQ(Walk(pTable, "NameTag"), (std::vector<std::string>{"A", "B", "C"}));
            ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
            EXPECT_EQ(pTable->Seek("B"), xbase::kXbSuccess);
            EXPECT_EQ(pTable->RecordNumber(), 3u);
            ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
            // Rebuilt: the same bytes as the sound file, whatever was there.
            EXPECT_EQ(ReadBytes(Ndx("T.NAM")), good);
        }
    }
}

TEST_F(XbaseTest, IndexThatTurnsOutStaleInUseIsRebuilt) {
    xbase::Table* pTable = Filled({{"A", "1"}, {"B", "2"}, {"C", "3"}});
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    // Another program renames row 2 behind the index's back; the row count stays.
    std::vector<std::uint8_t> dbf = ReadBytes(Dbf());
    // The header takes 129 bytes, row 1 takes 17 and the deletion byte of row 2 one more: offset
    // 147 is the first letter of row 2's name.
    dbf[32 + 3 * 32 + 1 + 17 + 1] = 'Z';
    WriteBytes(Dbf(), dbf);
    pTable = Reopen(true);
    ASSERT_NE(pTable, nullptr);
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
    // The header and row count still fit, so opening finds nothing. The search meets the entry "B"
    // whose row now reads "Z", and must answer from a rebuilt tag.
    EXPECT_EQ(pTable->Seek("B"), xbase::kXbAfter);
    EXPECT_EQ(Name(pTable), "C");
    EXPECT_EQ(pTable->Seek("Z"), xbase::kXbSuccess);
    EXPECT_EQ(pTable->RecordNumber(), 2u);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);

    // Found in the middle of a walk: the walk goes on from where it was. Row 2 is "B"
    // again for the index, and "AB" in the table.
    dbf = ReadBytes(Dbf());
    dbf[32 + 3 * 32 + 1 + 17 + 1] = 'B';
    WriteBytes(Dbf(), dbf);
    // Makes an index that agrees with A, B, C, as the starting point for changing the table behind
    // it once more.
    fs::remove(Ndx("T.NAM"));
    pTable = m_context.OpenTable(Base());
    ASSERT_NE(pTable, nullptr);
    ASSERT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    dbf = ReadBytes(Dbf());
    dbf[32 + 3 * 32 + 1 + 17 + 1] = 'A';
    dbf[32 + 3 * 32 + 1 + 17 + 2] = 'B';
    WriteBytes(Dbf(), dbf);
    pTable = Reopen(true, true);
    ASSERT_NE(pTable, nullptr);
    // The walk meets the stale entry after A has been given out. It has to go on behind A in the
    // rebuilt tag, without starting over or losing AB.
    EXPECT_EQ(Walk(pTable, "NameTag"), (std::vector<std::string>{"A", "AB", "C"}));
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

TEST_F(XbaseTest, IndexWithoutADescriptorToRebuildFromIsRefused) {
    xbase::Table* pTable = Filled({{"A", "1"}});
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    // Nothing in these bytes can be read as a header, and the open below passes no descriptor, so
    // there is neither a usable file nor a rule to build one.
    WriteBytes(Ndx("T.NAM"), std::vector<std::uint8_t>(700, 0x33));
    pTable = m_context.OpenTable(Base());
    ASSERT_NE(pTable, nullptr);
    EXPECT_EQ(pTable->OpenIndex(Ndx("T.NAM")), nullptr);
    EXPECT_EQ(m_context.ErrorCode(), xbase::kXbErrIndex);
    // Its own descriptor is enough for a sound file.
    xbase::Index* pIndex = pTable->OpenIndex(Ndx("T.FAM"));
    ASSERT_NE(pIndex, nullptr);
    EXPECT_EQ(pIndex->GetTag()->Name(), "FamTag");
    EXPECT_EQ(pIndex->GetTag()->KeyLength(), 5u);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

TEST_F(XbaseTest, SeekReadsALogarithmicPartOfTheIndexFile) {
    xbase::Table* pTable = NewTable();
    for (int i = 0; i < 20000; ++i) {
        char sz[16];
        // 7 shares no factor with 20000, so every number comes up once.
        std::snprintf(sz, sizeof sz, "K%06d", i * 7 % 20000);
        ASSERT_EQ(Add(pTable, sz, "1"), xbase::kXbSuccess);
    }
    ASSERT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const std::uint64_t nFileSize = fs::file_size(Ndx("T.NAM"));
    // 20000 entries need 59 leaves and a root. The check makes sure the file is large enough for
    // the limit below to mean something.
    ASSERT_GT(nFileSize, 50u * 4096);

    ProbePlatform probe;
    ScopedPlatform scoped(probe);
    ProbePlatform::Counters& nam = probe.Watch("T.NAM");
    m_context.SetReadOnly(true);
    pTable = m_context.OpenTable(Base());
    ASSERT_NE(pTable, nullptr);
    ASSERT_NE(pTable->OpenIndex(Ndx("T.NAM"), &kNameTag), nullptr);
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Seek("K012345"), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Skip(1), xbase::kXbSuccess);
    // The numbers have no gaps, so the next name is known without a model.
    EXPECT_EQ(Name(pTable), "K012346");
    // A header and a binary search over some 60 pages, not the file.
    EXPECT_LE(nam.nBytesRead, 512u + 9u * 4096);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

TEST_F(XbaseTest, AppendsWaitInMemoryAndReachTheIndexFileInOnePassAtClose) {
    xbase::Table* pTable = NewTable();
    for (int i = 0; i < 20000; ++i) {
        ASSERT_EQ(Add(pTable, "K" + std::to_string(i), "1"), xbase::kXbSuccess);
    }
    ASSERT_NE(pTable->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);

    ProbePlatform probe;
    ScopedPlatform scoped(probe);
    ProbePlatform::Counters& nam = probe.Watch("T.NAM");
    pTable = Reopen(false, true);
    // Opening reads the header and may read pages; the limits below are for the appends alone.
    probe.ResetCounters();
    for (int i = 0; i < 256; ++i) {
        // "N" sorts behind "K", so the 256 new keys all belong at the end of the tree.
        ASSERT_EQ(Add(pTable, "N" + std::to_string(i), "2"), xbase::kXbSuccess);
    }
    // Not one write for 256 appends: the new keys wait in memory, and the seek below must find
    // them there.
    EXPECT_EQ(nam.nWrites, 0u);
    EXPECT_LE(nam.nBytesRead, 64u * 4096); // a search per row through cached pages
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
    EXPECT_EQ(pTable->Seek("N200"), xbase::kXbSuccess);
    ASSERT_EQ(pTable->IndexAt(0)->Reindex(), xbase::kXbSuccess);
    const std::uint64_t nFileSize = fs::file_size(Ndx("T.NAM"));
    // With this many changes every page is written once, unlike the few changes tested above that
    // touch their own paths only. The upper limit allows the header twice and no page a second
    // time.
    EXPECT_GE(nam.nBytesWritten, nFileSize - 512);
    EXPECT_LE(nam.nBytesWritten, nFileSize + 2 * 512);
    // Nothing left to write at close.
    probe.ResetCounters();
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    EXPECT_EQ(nam.nWrites, 0u);
    pTable = Reopen(true, true);
    ASSERT_EQ(pTable->SelectTag(pTable->TagByName("NameTag")), xbase::kXbSuccess);
    EXPECT_EQ(pTable->Seek("N255"), xbase::kXbSuccess);
    // 20000 rows were there, and N255 is the 256th added.
    EXPECT_EQ(pTable->RecordNumber(), 20256u);
    EXPECT_EQ(pTable->Seek("K19999"), xbase::kXbSuccess);
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

// --- Sharing and lifetime ----------------------------------------------------------------

TEST_F(XbaseTest, ReadersShareAndWritersAreAlone) {
    xbase::Table* pTable = Filled({{"A", "1"}});
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const std::vector<std::uint8_t> dbf = ReadBytes(Dbf());
    const std::vector<std::uint8_t> nam = ReadBytes(Ndx("T.NAM"));

    // Separate contexts, so the locks are tested between handles that share no state.
    xbase::Context reader1;
    xbase::Context reader2;
    xbase::Context writer;
    for (xbase::Context* p : {&reader1, &reader2, &writer}) {
        ASSERT_EQ(p->Init(xbase::kXbVersion), xbase::kXbSuccess);
    }
    reader1.SetReadOnly(true);
    reader2.SetReadOnly(true);
    xbase::Table* pRead1 = reader1.OpenTable(Base());
    ASSERT_NE(pRead1, nullptr);
    ASSERT_NE(pRead1->OpenIndex(Ndx("T.NAM"), &kNameTag), nullptr);
    xbase::Table* pRead2 = reader2.OpenTable(Base());
    ASSERT_NE(pRead2, nullptr);
    // The readers hold the table together, but a writer needs it alone and is refused while either
    // of them has it open.
    EXPECT_EQ(writer.OpenTable(Base()), nullptr);
    EXPECT_EQ(writer.ErrorCode(), xbase::kXbErrAccess);
    // Both readers have to let go before the writer's open below can succeed.
    ASSERT_EQ(pRead1->Close(), xbase::kXbSuccess);
    ASSERT_EQ(pRead2->Close(), xbase::kXbSuccess);

    xbase::Table* pWrite = writer.OpenTable(Base());
    ASSERT_NE(pWrite, nullptr);
    ASSERT_NE(pWrite->OpenIndex(Ndx("T.NAM"), &kNameTag), nullptr);
    // The other way round a writer keeps readers out as well.
    EXPECT_EQ(reader1.OpenTable(Base()), nullptr);
    EXPECT_EQ(reader1.ErrorCode(), xbase::kXbErrAccess);
    // Another table handle of the same writer's kind may not replace the index either.
    xbase::Table* pOther = m_context.CreateTable(m_lib.In("U"), Fields());
    ASSERT_NE(pOther, nullptr);
    EXPECT_EQ(pOther->CreateIndex(Ndx("T.NAM"), kNameTag), nullptr);
    EXPECT_EQ(m_context.ErrorCode(), xbase::kXbErrAccess);
    ASSERT_EQ(pWrite->Close(), xbase::kXbSuccess);
    ASSERT_EQ(pOther->Close(), xbase::kXbSuccess);
    // Neither the refused opens nor a writer that changed nothing may leave a trace in the files.
    EXPECT_EQ(ReadBytes(Dbf()), dbf);
    EXPECT_EQ(ReadBytes(Ndx("T.NAM")), nam);
}

TEST_F(XbaseTest, ReleaseClosesWhatACallerLeftOpen) {
    xbase::Table* pTable = Filled({{"A", "1"}});
    ASSERT_EQ(pTable->Go(1), xbase::kXbSuccess);
    ASSERT_EQ(pTable->FieldByName("Num")->Assign("5"), xbase::kXbSuccess);
    EXPECT_EQ(m_context.TableCount(), 1u);
    // The table is left open with a changed row, so Release has to write the row, close the files
    // and empty the context's list.
    EXPECT_EQ(m_context.Release(), xbase::kXbSuccess);
    EXPECT_EQ(m_context.TableCount(), 0u);
    // The change was written and the locks are free.
    xbase::Context other;
    ASSERT_EQ(other.Init(xbase::kXbVersion), xbase::kXbSuccess);
    // Opens for writing, which would fail if a lock of the first context were still held.
    xbase::Table* pAgain = other.OpenTable(Base());
    ASSERT_NE(pAgain, nullptr);
    ASSERT_NE(pAgain->OpenIndex(Ndx("T.IDT"), &kIdTag), nullptr);
    ASSERT_EQ(pAgain->Go(1), xbase::kXbSuccess);
    EXPECT_EQ(FieldText(pAgain, "Num"), "5  ");
    // An unsupported version is refused, yet the table this context had open is closed on the way.
    EXPECT_EQ(other.Init(xbase::kXbVersion + 1), xbase::kXbErrVersion); // releases too
    EXPECT_EQ(other.TableCount(), 0u);
    // After the failed Init the context is not ready for use: the open is refused as a wrong call,
    // though the table itself is sound.
    EXPECT_EQ(other.OpenTable(Base()), nullptr);
    EXPECT_EQ(other.ErrorCode(), xbase::kXbErrParam);
}

TEST_F(XbaseTest, FailedWriteLeavesTheRowCountAsItWas) {
    xbase::Table* pTable = Filled({{"A", "1"}});
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    {
        ProbePlatform probe;
        ScopedPlatform scoped(probe);
        pTable = Reopen();
        // Set after the table is open, so the append is the first thing to meet it.
        probe.Fail("T.DBF", ProbePlatform::kWrite, 13);
        // Succeeds in spite of the failing disk, as nothing is written until Append.
        ASSERT_EQ(pTable->BeginAppend(0), xbase::kXbSuccess);
        pTable->FieldByName("Name")->Assign("B");
        EXPECT_EQ(pTable->Append(), xbase::kXbErrWrite);
        // The count may go up only after the row is in the file; otherwise the header would
        // promise a row that is not there.
        EXPECT_EQ(pTable->RowCount(), 1u);
        probe.ClearFailures();
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    }
    const DbfImage image = ReadDbf(Dbf());
    EXPECT_EQ(image.rows, (std::vector<std::string>{" A       1    1  "}));
    // The end mark stands where the second row would have begun, so the failed append must leave
    // it or put it back.
    EXPECT_TRUE(image.bEndMark);
    pTable = Reopen(true);
    // The index must not hold a key for the refused row either.
    EXPECT_EQ(Walk(pTable, "NameTag"), (std::vector<std::string>{"A"}));
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
}

} // namespace

} // namespace zq
