/*
 * Tests FamilyCatalog against the bytes in its file: records of 41 bytes, one after another, each
 * with a checksum. Expected content is built by Record and Simple, which do their own packing, so
 * a mistake in the catalog's packing cannot hide on both sides. The tests write a file, open it
 * for reading or writing, act on it, close it, and then compare bytes. The close has to come
 * before the comparison, since a writer holds the file exclusively. Fault platforms make single
 * file operations fail, to check the reported error and what the file holds afterwards.
 */
#include "errors/install_exception.h"
#include "library/family_catalog.h"
#include "support/file_fault_platform.h"
#include "support/temp_library.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <set>

#include <functional>
#include <optional>

namespace zq {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The record layout, written out independently of the catalog's own packing.
Bytes Record(WORD wCode, WORD wVersion, WORD wParam, BYTE bySecond, const std::string& strName,
             BYTE byKind, BYTE byFirst, DWORD dwNumber, BYTE bySub) {
    // Numbers are stored low byte first. The name field takes bytes 7 to 31, and since the buffer
    // starts as zeros, a shorter name is padded by them.
    Bytes b(41, 0);
    b[0] = wCode & 0xFF;
    b[1] = wCode >> 8;
    b[2] = wVersion & 0xFF;
    b[3] = wVersion >> 8;
    b[4] = wParam & 0xFF;
    b[5] = wParam >> 8;
    b[6] = bySecond;
    // The name may have up to 25 characters here, one more than the catalog itself would write; a
    // longer one would run into the bytes after the field.
    std::copy(strName.begin(), strName.end(), b.begin() + 7);
    b[32] = byKind;
    b[33] = byFirst;
    for (int i = 0; i < 4; ++i) {
        b[34 + i] = static_cast<std::uint8_t>(dwNumber >> (8 * i));
    }
    b[38] = bySub;
    // Bytes 0 to 37 are added as 19 little-endian words. Byte 38 has no partner and is added
    // alone.
    unsigned nSum = 0;
    for (int i = 0; i + 1 < 39; i += 2) {
        nSum += b[i] | (b[i + 1] << 8);
    }
    nSum += b[38];
    // Chosen so that the sum and the checksum together give 0 modulo 65536. For the DEMO record
    // the sum is 0x17F96, its low part 0x7F96, and the checksum 0x806A, stored as 6A 80. The outer
    // modulus turns 65536 into 0 when the sum is already a multiple.
    const unsigned nCheck = (65536 - nSum % 65536) % 65536;
    b[39] = nCheck & 0xFF;
    b[40] = nCheck >> 8;
    return b;
}

// The number is three times the code, so a record read back can be checked against its position or
// its code.
Bytes Simple(WORD wCode, const std::string& strName = "F") {
    return Record(wCode, 0x0100, 1, 0, strName, 0, 1, wCode * 3u, 0);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& b : parts) {
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

std::optional<InstallException> Raised(const std::function<void()>& run) {
    try {
        run();
    } catch (const InstallException& e) {
        return e;
    }
    return std::nullopt;
}

// Module and error number are the same for all catalog errors; function, type and comment tell
// them apart. Leaving the comment out demands an empty one.
void ExpectRaise(const std::function<void()>& run, int nFunction, int nType,
                 const std::string& strComment = "") {
    const auto e = Raised(run);
    // Ends this helper before the empty result is used, but not the test that called it.
    ASSERT_TRUE(e.has_value()) << "nothing raised";
    EXPECT_EQ(e->m_nModule, 165);
    EXPECT_EQ(e->m_nError, 4);
    EXPECT_EQ(e->m_nFunction, nFunction);
    EXPECT_EQ(e->m_nType, nType);
    EXPECT_EQ(e->m_strComment, strComment);
}

// Reads from the catalog's current position, so the list is complete only for one that has just
// been opened.
std::vector<FamilyRecord> ReadAll(FamilyCatalog& cat) {
    std::vector<FamilyRecord> recs;
    FamilyRecord rec;
    while (cat.ReadNext(rec) == 0) {
        recs.push_back(rec);
    }
    return recs;
}

// Path, Write and Content go to the file directly, past the catalog, so a test can plant damaged
// bytes and see exactly what was left.
class FamiliesCat : public ::testing::Test {
protected:
    fs::path Path() const { return lib.Library() / "FAMILLZQ.CAT"; }
    void Write(const Bytes& b) const { WriteBytes(Path(), b); }
    Bytes Content() const { return ReadBytes(Path()); }

    TempLibrary lib;
};

TEST_F(FamiliesCat, ExampleRecordHasItsFortyOneBytes) {
    {
        FamilyCatalog cat(TRUE);
        cat.Append(FamilyRecord(0x0105, 0x0201, 1, 0, "DEMO", 0, 4, 99999999, 7));
        cat.Close();
    }
    Bytes expected = {0x05, 0x01, 0x01, 0x02, 0x01, 0x00, 0x00, 0x44, 0x45, 0x4D, 0x4F};
    // The name field has 25 bytes and "DEMO" takes four, which leaves 21 zeros.
    expected.insert(expected.end(), 21, 0);
    for (const std::uint8_t b : {0x00, 0x04, 0xFF, 0xE0, 0xF5, 0x05, 0x07, 0x6A, 0x80}) {
        expected.push_back(b);
    }
    EXPECT_EQ(Content(), expected);
    // Checks Record against the bytes written out by hand; the other tests then rely on it.
    EXPECT_EQ(Content(), Record(0x0105, 0x0201, 1, 0, "DEMO", 0, 4, 99999999, 7));
}

TEST_F(FamiliesCat, RecordsReadBackWithEveryField) {
    const std::string strName24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    {
        FamilyCatalog cat(TRUE);
        // Values at or near the top of their ranges show a field that is cut short or read as
        // signed.
        cat.Append(
            FamilyRecord(0xFFFF, 0x0A0B, 0xFFFE, 200, strName24.c_str(), 2, 255, 0xFFFFFFFFu, 99));
        cat.Append(FamilyRecord(3, 0, 5, 0, "", 1, 0, 0, 0));
        cat.Close();
    }
    const Bytes content = Content();
    ASSERT_EQ(content.size(), 82u);
    EXPECT_EQ(content[31], 0) << "a 24-character name keeps one zero byte";
    // The name starts at byte 7, so its 24th character is at 7 + 23 = 30, and byte 31 is the last
    // of the field.
    EXPECT_EQ(content[30], 'X');

    FamilyCatalog cat(FALSE);
    const auto recs = ReadAll(cat);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].m_wFamilyCode, 0xFFFF);
    EXPECT_EQ(recs[0].m_wVersion, 0x0A0B);
    EXPECT_EQ(recs[0].m_wParam, 0xFFFE);
    EXPECT_EQ(recs[0].m_bySecondCount, 200);
    EXPECT_EQ(recs[0].m_strName, strName24);
    EXPECT_EQ(recs[0].m_byKind, 2);
    EXPECT_EQ(recs[0].m_byFirstCount, 255);
    EXPECT_EQ(recs[0].m_dwNumber, 0xFFFFFFFFu);
    EXPECT_EQ(recs[0].m_bySubNumber, 99);
    EXPECT_EQ(recs[1].m_wFamilyCode, 3);
    EXPECT_EQ(recs[1].m_strName, "");
    EXPECT_EQ(recs[1].m_byKind, 1);
    FamilyRecord rec;
    // The end was already reached by ReadAll, and asking again still gives 1.
    EXPECT_EQ(cat.ReadNext(rec), 1);
    cat.Close();
}

TEST_F(FamiliesCat, LongerNameIsCutSoTheFieldKeepsItsZero) {
    {
        FamilyCatalog cat(TRUE);
        cat.Append(FamilyRecord(1, 0, 1, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 0, 0, 0, 0));
        cat.Close();
    }
    // The name has 30 characters, of which 24 are kept; the last six are dropped without an error.
    EXPECT_EQ(Content(), Record(1, 0, 1, 0, "ABCDEFGHIJKLMNOPQRSTUVWX", 0, 0, 0, 0));
}

// Append keeps a zero in byte 31, so it does not write such a record itself. The reader has to
// stop by the length of the field, as no zero within it marks the end.
TEST_F(FamiliesCat, NameFieldWithoutZeroIsReadWithinTheField) {
    // A record with 25 name characters and a right checksum: nothing beyond the field is taken.
    Write(Record(1, 0, 1, 0, std::string(25, 'N'), 0, 0, 0, 0));
    FamilyCatalog cat(FALSE);
    const auto recs = ReadAll(cat);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].m_strName, std::string(25, 'N'));
    EXPECT_EQ(recs[0].m_byKind, 0);
}

TEST_F(FamiliesCat, NoFileInReadModeIsEmptyAndCreatesNothing) {
    {
        FamilyCatalog cat(FALSE);
        FamilyRecord rec;
        // An absent file reads like an empty one: the end is reported at once and nothing is
        // raised.
        EXPECT_EQ(cat.ReadNext(rec), 1);
        cat.Close();
    }
    EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(FamiliesCat, NoFileInWriteModeCreatesAnEmptyOne) {
    {
        FamilyCatalog cat(TRUE);
        // The file is made by the constructor, not by the first append.
        EXPECT_TRUE(fs::exists(Path()));
        EXPECT_EQ(fs::file_size(Path()), 0u);
        cat.Append(FamilyRecord(1, 0, 1, 0, "A", 0, 0, 0, 0));
        cat.Close();
    }
    EXPECT_EQ(fs::file_size(Path()), 41u);
}

TEST_F(FamiliesCat, EmptyFileIsAValidCatalog) {
    Write({});
    // Opening for writing checks an existing file as well, and neither mode may treat zero length
    // as damage.
    for (const BOOL bWrite : {FALSE, TRUE}) {
        FamilyCatalog cat(bWrite);
        EXPECT_TRUE(ReadAll(cat).empty());
        cat.Close();
    }
    EXPECT_EQ(fs::file_size(Path()), 0u);
}

TEST_F(FamiliesCat, LengthNotAMultipleOfTheRecordFails) {
    const Bytes one = Simple(1);
    // One byte less than a record, one more, and one more than two records. All three are shorter
    // than the 123 bytes joined below, so resize cuts and never fills.
    for (const std::size_t nLength : {40u, 42u, 83u}) {
        Bytes b = Join({one, one, one});
        b.resize(nLength, 0);
        Write(b);
        for (const BOOL bWrite : {FALSE, TRUE}) {
            SCOPED_TRACE(testing::Message() << nLength << " bytes, write mode " << bWrite);
            // The length is judged before any checksum: with 42 bytes the first record is whole
            // and right, yet the error is the bad form.
            ExpectRaise([&] { FamilyCatalog cat(bWrite); }, fn::kCatalogOpen, err::kBadForm);
            EXPECT_EQ(Content(), b);
        }
    }
}

TEST_F(FamiliesCat, DamagedThirdRecordFailsInBothModesAndKeepsTheFile) {
    Bytes b = Join({Simple(1), Simple(2), Simple(3), Simple(4)});
    // Record 3 starts at byte 82, and offset 10 lies in its name field. Flipping the same bit
    // again further down restores the record.
    b[2 * 41 + 10] ^= 0x01;
    Write(b);
    for (const BOOL bWrite : {FALSE, TRUE}) {
        SCOPED_TRACE(bWrite);
        ExpectRaise([&] { FamilyCatalog cat(bWrite); }, fn::kCatalogVerify, err::kCatalogChecksum,
                    "3");
        // A catalog opened for writing must not cut off or repair the bad record; the bytes stay
        // as they were found.
        EXPECT_EQ(Content(), b);
    }
    // The file was closed again: an exclusive opening still works.
    b[2 * 41 + 10] ^= 0x01;
    Write(b);
    FamilyCatalog cat(TRUE);
    cat.Close();
}

TEST_F(FamiliesCat, DamagedChecksumBytesAndLateRecordsAreFound) {
    // Records past the first read chunk are checked too, and the number counts from 1.
    std::vector<Bytes> records;
    for (WORD w = 0; w < 2500; ++w) {
        records.push_back(Simple(w));
    }
    Bytes b;
    for (const Bytes& r : records) {
        b.insert(b.end(), r.begin(), r.end());
    }
    // The first record, the two on either side of 1024, and the last.
    for (const std::size_t nRecord : {1u, 1024u, 1025u, 2500u}) {
        Bytes damaged = b;
        // Byte 40 is the high byte of the checksum, so here the data is right and the stored sum
        // is wrong. For record 1025 this is byte 1024 * 41 + 40 = 42024.
        damaged[(nRecord - 1) * 41 + 40] ^= 0x80;
        Write(damaged);
        ExpectRaise([&] { FamilyCatalog cat(FALSE); }, fn::kCatalogVerify, err::kCatalogChecksum,
                    std::to_string(nRecord));
    }
    Write(b);
    FamilyCatalog cat(FALSE);
    const auto recs = ReadAll(cat);
    ASSERT_EQ(recs.size(), 2500u);
    for (std::size_t i = 0; i < recs.size(); ++i) {
        // Code and number both follow from the position, so a record skipped or read twice where
        // two chunks meet would show at once.
        ASSERT_EQ(recs[i].m_wFamilyCode, i);
        ASSERT_EQ(recs[i].m_dwNumber, i * 3);
    }
}

struct RemoveCase {
    const char* pszName;
    std::vector<WORD> codes; // the records, in file order
    WORD wRemove;
    std::vector<std::size_t> kept; // indices of the records left, in order
};

// GoogleTest finds this overload by argument type and uses it to print the parameter, so a failure
// shows the case's name instead of the contents of its vectors.
void PrintTo(const RemoveCase& c, std::ostream* os) {
    *os << c.pszName;
}

class FamiliesCatRemove : public FamiliesCat, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(FamiliesCatRemove, KeepsTheOthersByteForByte) {
    const RemoveCase& c = GetParam();
    std::vector<Bytes> records;
    Bytes all;
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
        // Distinct names tell apart records of one code.
        records.push_back(Simple(c.codes[i], "N" + std::to_string(i)));
        all.insert(all.end(), records.back().begin(), records.back().end());
    }
    Write(all);
    {
        FamilyCatalog cat(TRUE);
        // A removal moves the later records forward by one record, 41 bytes. If the code is not
        // there, the file stays as it is and nothing is raised.
        cat.Remove(c.wRemove);
        cat.Close();
    }
    Bytes expected;
    // Takes the original bytes by index, so a record that was packed anew or moved out of order
    // would not match.
    for (const std::size_t i : c.kept) {
        expected.insert(expected.end(), records[i].begin(), records[i].end());
    }
    EXPECT_EQ(Content(), expected);
}

std::vector<RemoveCase> RemoveCases() {
    std::vector<RemoveCase> cases = {
        {"First", {1, 2, 3}, 1, {1, 2}},
        {"Middle", {1, 2, 3}, 2, {0, 2}},
        {"Last", {1, 2, 3}, 3, {0, 1}},
        {"Absent", {1, 2, 3}, 9, {0, 1, 2}},
        {"OnlyTheFirstOfTwo", {7, 1, 7, 2}, 7, {1, 2, 3}},
        {"Sole", {5}, 5, {}},
        {"Empty", {}, 5, {}},
    };
    // Many records after the removed one: they move in several chunks.
    RemoveCase big{"ManyMoved", {}, 3, {}};
    // Code and index are the same number here. Removing code 3 leaves 2996 records behind it, 2996
    // * 41 = 122836 bytes, to be moved.
    for (WORD w = 0; w < 3000; ++w) {
        big.codes.push_back(w);
        if (w != 3) {
            big.kept.push_back(w);
        }
    }
    cases.push_back(big);
    // Uses the same 3000 codes, but the match starts only at byte 2000 * 41 = 82000, so the search
    // has to keep its count across chunks.
    RemoveCase late{"FoundInALaterChunk", big.codes, 2000, {}};
    for (WORD w = 0; w < 3000; ++w) {
        if (w != 2000) {
            late.kept.push_back(w);
        }
    }
    cases.push_back(late);
    return cases;
}

// The name becomes part of the test's name, where GoogleTest accepts no spaces; this is why these
// cases are named in one word.
INSTANTIATE_TEST_SUITE_P(Cases, FamiliesCatRemove, ::testing::ValuesIn(RemoveCases()),
                         [](const auto& info) { return std::string(info.param.pszName); });

// Several codes in one pass: the first record of each goes, every other record keeps its
// bytes and its order, as removals one at a time would leave them.
TEST_F(FamiliesCat, RemovingSeveralCodesInOnePassLeavesWhatOneAtATimeLeaves) {
    std::vector<WORD> many;
    for (WORD w = 0; w < 3000; ++w) {
        many.push_back(w);
    }
    struct Case {
        const char* pszWhat;
        std::vector<WORD> codes; // the records, in file order
        std::set<WORD> removed;
    };
    // The codes cover matches far apart, side by side, at both ends, met twice and not met at all.
    // An absent code must neither stop the pass nor raise an error.
    const Case cases[] = {
        {"in different chunks, one absent", many, {0, 3, 1500, 2999, 7000}},
        {"neighbours at the start", {1, 2, 3, 4, 5}, {1, 2}},
        {"neighbours at the end", {1, 2, 3, 4, 5}, {4, 5}},
        {"the first of codes met twice", {7, 1, 7, 2, 1}, {7, 1}},
        {"every record", {4, 5, 6}, {4, 5, 6}},
        {"none", {4, 5, 6}, {}},
        {"only absent codes", {4, 5, 6}, {8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::vector<Bytes> records;
        Bytes all;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            records.push_back(Simple(c.codes[i], "N" + std::to_string(i)));
            all.insert(all.end(), records.back().begin(), records.back().end());
        }
        Write(all);
        {
            FamilyCatalog cat(TRUE);
            cat.Remove(c.removed);
            cat.Close();
        }
        // Each code can be erased from this set once, so its second record is kept. With 7, 1, 7,
        // 2, 1 and the set {7, 1}, the first two go and 7, 2, 1 stay.
        std::set<WORD> pending = c.removed;
        Bytes expected;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            if (pending.erase(c.codes[i]) == 0) {
                expected.insert(expected.end(), records[i].begin(), records[i].end());
            }
        }
        EXPECT_EQ(Content(), expected);
    }
}

TEST_F(FamiliesCat, AppendAfterRemoveGoesToTheEnd) {
    Write(Join({Simple(1), Simple(2)}));
    {
        FamilyCatalog cat(TRUE);
        cat.Remove(1);
        // Has the same field values as Simple(9), whose number is 9 * 3 = 27. It must land behind
        // record 2, although the removal has just shortened the file.
        cat.Append(FamilyRecord(9, 0x0100, 1, 0, "F", 0, 1, 27, 0));
        cat.Close();
    }
    EXPECT_EQ(Content(), Join({Simple(2), Simple(9)}));
}

// A removal writes the catalog whole under FAMILLZQ.TMP: whatever goes wrong with that file,
// the catalog keeps every record once, the temporary goes, and the catalog object stays usable.
TEST_F(FamiliesCat, AFailedRemovalLeavesTheCatalogAsItWas) {
    struct Case {
        const char* pszName;
        int nWriteCause;
        std::uint32_t nWriteBudget; // bytes that reach the file before the write fails
        int nFlushCause;
        int nCloseCause;
    };
    // Each case makes one step fail: a write partway, a write at its start, the flush, or the
    // close. The first lets 61 bytes through, less than the 82 of the two records that remain.
    const Case cases[] = {
        {"ShortWrite", platform::FileException::diskFull, 41 + 20, 0, 0},
        {"FailedWrite", platform::FileException::hardIO, 0, 0, 0},
        {"FailedFlush", 0, 0, platform::FileException::hardIO, 0},
        {"FailedClose", 0, 0, 0, platform::FileException::diskFull},
    };
    const Bytes three = Join({Simple(1), Simple(2), Simple(3)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Write(three);
        FileFaultPlatform faults;
        faults.strSuffix = "FAMILLZQ.TMP";
        faults.nWriteCause = c.nWriteCause;
        faults.nWriteBudget = c.nWriteBudget;
        faults.nFlushCause = c.nFlushCause;
        faults.nCloseCause = c.nCloseCause;
        {
            // Installed before the catalog is created and so taken down after it; the catalog's
            // destructor still runs on this platform.
            ScopedPlatform scoped(faults);
            FamilyCatalog cat(TRUE);
            // One cause is set in each case and the others are 0, so the sum is that cause.
            const int nCause = c.nWriteCause + c.nFlushCause + c.nCloseCause;
            ExpectRaise([&] { cat.Remove(1); }, fn::kCatalogRemove, err::FileError(nCause));
            EXPECT_FALSE(fs::exists(lib.Library() / "FAMILLZQ.TMP"));
            // Still held and whole, record 1 among the others (the file is read once let go:
            // Windows keeps others out while it is held).
            faults.nWriteCause = faults.nFlushCause = faults.nCloseCause = 0;
            // A second removal through the same object shows that it still holds a catalog it can
            // work on.
            cat.Remove(2);
            cat.Close();
        }
        // Record 1 is there because its removal failed, record 2 is gone because the later one
        // worked.
        EXPECT_EQ(Content(), Join({Simple(1), Simple(3)}));
    }
}

TEST_F(FamiliesCat, WriterHoldingTheFileLocksOthersOut) {
    Write(Simple(1));
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    {
        FamilyCatalog writer(TRUE);
        // A writer keeps out readers and other writers alike.
        ExpectRaise([] { FamilyCatalog cat(FALSE); }, fn::kCatalogOpen,
                    err::FileError(platform::FileException::sharingViolation));
        ExpectRaise([] { FamilyCatalog cat(TRUE); }, fn::kCatalogOpen,
                    err::FileError(platform::FileException::sharingViolation));
        writer.Close();
    }
    {
        // Readers may share the file with each other, but any one of them keeps a writer out.
        FamilyCatalog reader(FALSE);
        FamilyCatalog secondReader(FALSE);
        EXPECT_EQ(ReadAll(secondReader).size(), 1u);
        ExpectRaise([] { FamilyCatalog cat(TRUE); }, fn::kCatalogOpen,
                    err::FileError(platform::FileException::sharingViolation));
    }
    // The destructor released the locks.
    FamilyCatalog cat(TRUE);
    cat.Close();
}

TEST_F(FamiliesCat, UnreadableCatalogRaisesItsCause) {
    // A directory where the file should be is refused in both modes. The cause is handed on as
    // access denied and must not be taken for an absent file, which would pass as an empty
    // catalog.
    fs::create_directory(Path());
    ExpectRaise([] { FamilyCatalog cat(FALSE); }, fn::kCatalogOpen,
                err::FileError(platform::FileException::accessDenied));
    ExpectRaise([] { FamilyCatalog cat(TRUE); }, fn::kCatalogOpen,
                err::FileError(platform::FileException::accessDenied));
}

TEST_F(FamiliesCat, FailedAppendLeavesTheFileAsItWas) {
    const Bytes before = Join({Simple(1), Simple(2)});
    Write(before);
    FileFaultPlatform faults;
    faults.strSuffix = "FAMILLZQ.CAT";
    faults.nWriteCause = platform::FileException::diskFull;
    // The record has 41 bytes, so the file would be left with 82 + 20 = 102, a length that fails
    // the next opening, if the rest were not taken off again.
    faults.nWriteBudget = 20; // part of the record reaches the disk
    ScopedPlatform scoped(faults);
    {
        FamilyCatalog cat(TRUE);
        ExpectRaise([&] { cat.Append(FamilyRecord(3, 0, 1, 0, "X", 0, 0, 0, 0)); },
                    fn::kCatalogAppend, err::FileError(platform::FileException::diskFull));
    }
    EXPECT_EQ(Content(), before);
    // Opening checks length and checksums once more, so this shows that the file is a valid
    // catalog and not just the right size.
    FamilyCatalog cat(FALSE);
    EXPECT_EQ(ReadAll(cat).size(), 2u);
}

TEST_F(FamiliesCat, FailuresInsideOperationsCarryTheirFunction) {
    Write(Join({Simple(1), Simple(2)}));
    FileFaultPlatform faults;
    faults.strSuffix = "FAMILLZQ.CAT";
    ScopedPlatform scoped(faults);

    faults.nReadCause = platform::FileException::hardIO;
    // Opening reads the whole file to check it, so a read error at this point is reported by the
    // check and not by the opening.
    ExpectRaise([] { FamilyCatalog cat(FALSE); }, fn::kCatalogVerify,
                err::FileError(platform::FileException::hardIO));
    faults.nReadCause = 0;

    {
        FamilyCatalog cat(TRUE);
        // Set after the constructor has done its own reading, so the fault meets the removal
        // alone.
        faults.nReadCause = platform::FileException::hardIO;
        ExpectRaise([&] { cat.Remove(2); }, fn::kCatalogRemove,
                    err::FileError(platform::FileException::hardIO));
        faults.nReadCause = 0;
        // The last record goes by a truncate, which moves nothing: when it fails, the file is
        // as it was.
        faults.nSetLengthCause = platform::FileException::accessDenied;
        ExpectRaise([&] { cat.Remove(2); }, fn::kCatalogRemove,
                    err::FileError(platform::FileException::accessDenied));
        faults.nSetLengthCause = 0;
    }
    // Both failed removals ran on one object, and neither may have changed the file.
    EXPECT_EQ(Content(), Join({Simple(1), Simple(2)}));
    {
        FamilyCatalog cat(FALSE);
        faults.nReadCause = platform::FileException::hardIO;
        FamilyRecord rec;
        // The constructor has already read this record to check it, yet ReadNext goes to the file
        // again, so it can fail by itself.
        ExpectRaise([&] { cat.ReadNext(rec); }, fn::kCatalogReadNext,
                    err::FileError(platform::FileException::hardIO));
        faults.nReadCause = 0;
    }
    {
        FamilyCatalog cat(FALSE);
        faults.nCloseCause = platform::FileException::hardIO;
        ExpectRaise([&] { cat.Close(); }, fn::kCatalogClose,
                    err::FileError(platform::FileException::hardIO));
    }
    // An exception from a destructor would end the program, so an error there has to be dropped. A
    // caller who wants to know of it must call Close.
    faults.nCloseCause = platform::FileException::hardIO;
    {
        // Without an explicit Close the destructor closes silently.
        FamilyCatalog cat(FALSE);
    }
    faults.nCloseCause = 0;
    // Opening for writing needs the file to itself, so this shows that the two failed closes above
    // left no hold on it.
    FamilyCatalog cat(TRUE);
    cat.Close();
}

} // namespace

} // namespace zq
