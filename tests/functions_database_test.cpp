/*
 * Tests FunctionsDatabase on real files: the table BIBLIZQ.DBF and its four index files in a
 * temporary library. The fixture's helpers run short sessions of Open, work and Close with the
 * same flag, and the table is then read back as raw bytes, independently of the engine. Elt makes
 * an input record and Row the text expected for it, with matching defaults. Two parameterized
 * fixtures repeat one body over damaged index files and over failures of single engine steps, with
 * a ProbePlatform counting or refusing file operations. The closing tests check many rows against
 * a model kept in memory.
 */
#include "errors/install_exception.h"
#include "library/functions_database.h"
#include "platform/file.h"
#include "support/probe_platform.h"
#include "support/temp_library.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace zq {

namespace {

// The table is left out of this list because the tests delete, count and inspect the index files
// apart from it. An index file added to the engine belongs here, or the existence checks and the
// damage loops would pass it by.
const char* const kIndexExtensions[] = {".NAM", ".FCO", ".IDT", ".ADR"};

// The defaults 1, 2 and 3 are the same as those of Row, so Elt("A1", 1, 1) installed in family 1
// is expected as Row("A1", 1, 1, 1). Change them in both places or not at all.
ElementRecord Elt(const char* pszName, BYTE byClass, BYTE byNumber, WORD wQlv = 1, WORD wRQ4 = 2,
                  BYTE byCharact = 3) {
    ElementRecord elt{};
    // snprintf cuts a name that is too long for the field and still terminates it, so an oversized
    // test name gets shortened instead of overrunning the record.
    std::snprintf(elt.szName, sizeof elt.szName, "%s", pszName);
    elt.byClass = byClass;
    elt.byNumber = byNumber;
    elt.wQlvComp = wQlv;
    elt.wRQ4Comp = wRQ4;
    elt.byCharact = byCharact;
    return elt;
}

std::string Pad(const std::string& str, std::size_t n) {
    std::string s = str;
    // resize also cuts a string longer than n, so a value too wide for its field gives a shorter
    // text here and not a shifted row.
    s.resize(n, ' ');
    return s;
}

// A row as the table holds it: the deletion byte and the 51 characters of the fields.
std::string Row(const std::string& strName, unsigned nFamily, unsigned nClass, unsigned nNumber,
                unsigned nQlv = 1, unsigned nRQ4 = 2, unsigned nCharact = 3,
                const std::string& strLocation = "1", const std::string& strCode = "65535",
                const std::string& strDesc = "65535") {
    // Values stand at the left of their fields with blanks behind: family 12 becomes "12   " and
    // class 3 becomes "3  ". The nCharact value is written last although its parameter comes
    // before the location. The leading blank is the mark of a row that is not deleted, so a row
    // that was marked but not packed away will not compare equal.
    return " " + Pad(strName, 16) + Pad(std::to_string(nFamily), 5) +
           Pad(std::to_string(nClass), 3) + Pad(std::to_string(nNumber), 3) +
           Pad(std::to_string(nQlv), 5) + Pad(std::to_string(nRQ4), 5) + Pad(strLocation, 1) +
           Pad(strCode, 5) + Pad(strDesc, 5) + Pad(std::to_string(nCharact), 3);
}

// Hands the exception back as a value so that a test can check its function, type and comment one
// by one. An exception of another type is not caught here and ends the test.
template <class Action> InstallException Raised(Action&& action) {
    try {
        action();
    } catch (const InstallException& e) {
        return e;
    }
    // ADD_FAILURE records the failure without leaving the function, so the caller goes on with a
    // default exception and its own checks still run.
    ADD_FAILURE() << "nothing was raised";
    return InstallException();
}

class FunctionsDatabaseTest : public ::testing::Test {
protected:
    std::string Path(const char* pszExtension) const {
        return m_lib.In(std::string("BIBLIZQ") + pszExtension);
    }
    // One complete writing session. If AddFunction raises, Close is skipped and the destructor of
    // db has to let the files go, which FailureBetweenOpenAndCloseLeavesNothingOpen checks.
    void Install(WORD wFamily, const std::vector<ElementRecord>& elts) {
        FunctionsDatabase db;
        db.Open(TRUE);
        for (const ElementRecord& elt : elts) {
            db.AddFunction(wFamily, elt);
        }
        db.Close(TRUE);
    }
    void Remove(WORD wFamily) {
        FunctionsDatabase db;
        db.Open(TRUE);
        db.RemoveFamilyFunctions(wFamily);
        db.Close(TRUE);
    }
    // Opens and closes the database for each question, so the answer comes from what the files
    // hold and not from the state of an earlier session.
    BOOL Homonym(const char* pszName) {
        FunctionsDatabase db;
        db.Open(FALSE);
        const BOOL b = db.ExistHomonym(pszName);
        db.Close(FALSE);
        return b;
    }
    // The rows of the table file, read without the engine.
    std::vector<std::string> Rows() const {
        // Reads the dBASE layout directly: row count in bytes 4 to 7, header length in 8 and 9,
        // row length in 10 and 11, low byte first. The at() calls throw when the file is too short
        // to hold these.
        const std::vector<std::uint8_t> b = ReadBytes(Path(".DBF"));
        // The top byte is widened before the shift because a value of 128 or more shifted by 24
        // would not fit an int.
        const std::size_t nRows =
            b.at(4) | (b.at(5) << 8) | (b.at(6) << 16) | (static_cast<std::size_t>(b.at(7)) << 24);
        const std::size_t nHeader = b.at(8) | (b.at(9) << 8);
        const std::size_t nRow = b.at(10) | (b.at(11) << 8);
        EXPECT_EQ(nRow, 52u);
        // The file must hold the header, the rows and one end byte, with nothing left over. Rows
        // that were removed but still lie behind the counted ones would show up here.
        EXPECT_EQ(b.size(), nHeader + nRows * nRow + 1);
        EXPECT_EQ(b.back(), 0x1A);
        std::vector<std::string> rows;
        for (std::size_t i = 0; i < nRows; ++i) {
            // Takes the whole row with its deletion byte, since Row builds that byte too. With no
            // rows the loop is not entered, so an emptied table gives an empty vector.
            rows.emplace_back(reinterpret_cast<const char*>(&b.at(nHeader + i * nRow)), nRow);
        }
        return rows;
    }
    bool AllFilesExist() const {
        bool b = fs::exists(Path(".DBF"));
        for (const char* pszExtension : kIndexExtensions) {
            b = b && fs::exists(Path(pszExtension));
        }
        return b;
    }

    // GoogleTest makes a new fixture object for each test, so each one starts with its own library
    // and no test depends on the rows of another.
    TempLibrary m_lib;
};

// --- Creation ----------------------------------------------------------------------------

TEST_F(FunctionsDatabaseTest, FirstInstallationCreatesTheTableAndItsFourIndexFiles) {
    // Without this check the test could pass on a table that was already there and would say
    // nothing about creation.
    ASSERT_FALSE(fs::exists(Path(".DBF")));
    Install(12, {Elt("PUMP", 3, 7, 100, 200, 9), Elt("VALVE", 3, 8, 0, 65535, 255)});
    EXPECT_TRUE(AllFilesExist());
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row("PUMP", 12, 3, 7, 100, 200, 9),
                                                Row("VALVE", 12, 3, 8, 0, 65535, 255)}));
    EXPECT_TRUE(Homonym("PUMP"));
}

TEST_F(FunctionsDatabaseTest, HomonymTestWithoutATableCreatesNoFile) {
    FunctionsDatabase db;
    // Opening for reading must succeed without a table, and the calls that follow must cope with
    // that state: the search finds nothing, the removal does nothing and the addition raises.
    db.Open(FALSE);
    EXPECT_FALSE(db.ExistHomonym("PUMP"));
    db.RemoveFamilyFunctions(3); // nothing to remove from
    // Nothing to add to either: refused, and still nothing is created.
    const InstallException e = Raised([&] { db.AddFunction(3, Elt("PUMP", 1, 1)); });
    EXPECT_EQ(e.m_nFunction, fn::kDatabaseAddFunction);
    EXPECT_EQ(e.m_nType, err::kEngineBeginAppend);
    db.Close(FALSE);
    EXPECT_TRUE(fs::is_empty(m_lib.Library()));
}

#ifndef _WIN32
// dbfdump is a program of this machine, not of the Windows build: the native build runs it.
TEST_F(FunctionsDatabaseTest, DbfdumpReadsTheFunctionsTable) {
    const char* pszDbfdump = "/usr/bin/dbfdump";
    if (!fs::exists(pszDbfdump)) {
        GTEST_SKIP() << "dbfdump (Debian package shapelib) is not installed";
    }
    // The widest and the narrowest values together: the first row fills its number fields to the
    // last character, the second leaves a single digit in them, so a wrong width or alignment
    // shows in the dump.
    Install(65535, {Elt("MAXIMUM", 255, 255, 65535, 65535, 255), Elt("A", 0, 0, 0, 0, 0)});
    // The path is put in single quotes for the shell, which keeps blanks in the name of the
    // temporary directory from splitting it.
    const std::string strCommand = std::string(pszDbfdump) + " -h -m -r '" + Path(".DBF") + "'";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    ASSERT_NE(pPipe, nullptr);
    std::string strOut;
    char buffer[512];
    // fgets returns at most 511 characters at a time, so a longer line arrives in pieces.
    // Appending them without a separator puts it together again.
    while (fgets(buffer, sizeof buffer, pPipe) != nullptr) {
        strOut += buffer;
    }
    ASSERT_EQ(pclose(pPipe), 0) << strOut;
    // These are the names as they stand in the table header, "EltLoction" included. The comparison
    // is exact, so the spelling here has to follow the table.
    const char* const apszFields[] = {"EltName",    "EltFamily",  "EltClass",   "EltNumber",
                                      "EltQlvComp", "EltRQ4Comp", "EltLoction", "EltCodeAdr",
                                      "EltDescAdr", "EltCharact"};
    const int anWidths[] = {16, 5, 3, 3, 5, 5, 1, 5, 5, 3};
    std::string strExpected;
    for (int i = 0; i < 10; ++i) {
        strExpected += "Field " + std::to_string(i) + ": Type=C/String, Title=`" + apszFields[i] +
                       "', Width=" + std::to_string(anWidths[i]) + ", Decimals=0\n";
    }
    const std::vector<std::vector<std::string>> values = {
        {"MAXIMUM", "65535", "255", "255", "65535", "65535", "1", "65535", "65535", "255"},
        {"A", "65535", "0", "0", "0", "0", "1", "65535", "65535", "0"}};
    for (std::size_t r = 0; r < values.size(); ++r) {
        strExpected += "\nRecord: " + std::to_string(r) + "\n";
        for (int i = 0; i < 10; ++i) {
            strExpected +=
                std::string(apszFields[i]) + ": " +
                Pad(values[r][static_cast<std::size_t>(i)], static_cast<std::size_t>(anWidths[i])) +
                "\n";
        }
    }
    strExpected += "\n";
    EXPECT_EQ(strOut, strExpected);
}
#endif

// --- Homonyms ----------------------------------------------------------------------------

TEST_F(FunctionsDatabaseTest, HomonymsAreFoundInAnyLetterCaseAndNeverForRemovedRows) {
    // The third name has 16 characters and fills the name field completely, leaving no blank at
    // its end to stop a comparison.
    Install(1, {Elt("PUMP", 1, 1), Elt("VALVE", 1, 2), Elt("ABCDEFGHIJKLMNOP", 1, 3)});
    // PUMP now exists in two families. Removing family 1 must therefore leave the name found, and
    // only the removal of family 2 makes it disappear.
    Install(2, {Elt("MOTOR", 1, 1), Elt("PUMP", 1, 2), Elt("ZZZZ", 1, 3)});
    struct Case {
        const char* pszName;
        BOOL bFound;
    };
    // The misses lie close to real names on purpose: "PUM" is a beginning of one, "PUMPS"
    // continues one, "AAAA" sorts before them all, and the 17-character name would match the
    // stored 16-character one if the search key were simply cut to the field.
    const Case cases[] = {{"PUMP", TRUE},
                          {"pump", TRUE},
                          {"Valve", TRUE},
                          {"zzzz", TRUE}, // the last row in name order
                          {"PUM", FALSE},
                          {"PUMPS", FALSE},
                          {"AAAA", FALSE},
                          {"", FALSE},
                          {"abcdefghijklmnop", TRUE},
                          {"ABCDEFGHIJKLMNOPQ", FALSE}}; // longer than any stored name
    for (const Case& c : cases) {
        EXPECT_EQ(Homonym(c.pszName), c.bFound) << c.pszName;
    }
    // A null name counts as not found and must not raise.
    EXPECT_FALSE(Homonym(nullptr));
    Remove(1);
    EXPECT_FALSE(Homonym("VALVE"));
    EXPECT_TRUE(Homonym("PUMP")); // family 2 has one too
    Remove(2);
    EXPECT_FALSE(Homonym("PUMP"));
    EXPECT_FALSE(Homonym("MOTOR"));
    // Removing the last family leaves a table with a header and no rows; the file itself stays,
    // since Rows still reads it.
    EXPECT_TRUE(Rows().empty());
}

// --- Adding ------------------------------------------------------------------------------

TEST_F(FunctionsDatabaseTest, SameIdentityAndNameInAnyCaseUpdatesTheRowInPlace) {
    Install(7, {Elt("PUMP", 1, 2, 10, 20, 30), Elt("VALVE", 1, 3)});
    // Other values in the fields that are written only at creation, as another program
    // might have left them; the index files go, as after a restore.
    std::vector<std::uint8_t> dbf = ReadBytes(Path(".DBF"));
    // The dBASE header is 32 bytes, then 32 for each of the 10 fields, then one closing byte: 353
    // in all, so the first row begins at offset 353.
    const std::size_t nRow = 32 + 10 * 32 + 1;
    // Skips the deletion byte and the six fields before the location, 1 + 37 = 38 bytes. The 11
    // characters then fill three fields: location "7", code "00042" and description "00043".
    std::memcpy(&dbf[nRow + 1 + 16 + 5 + 3 + 3 + 5 + 5], "70004200043", 11);
    WriteBytes(Path(".DBF"), dbf);
    for (const char* pszExtension : kIndexExtensions) {
        fs::remove(Path(pszExtension));
    }
    // The identity is family, class and number; the name is compared without regard to case. The
    // match updates the three values to 11, 21 and 31, while the stored spelling "PUMP" and the
    // three fields patched above must survive.
    Install(7, {Elt("pump", 1, 2, 11, 21, 31)});
    EXPECT_EQ(Rows(),
              (std::vector<std::string>{Row("PUMP", 7, 1, 2, 11, 21, 31, "7", "00042", "00043"),
                                        Row("VALVE", 7, 1, 3)}));
}

TEST_F(FunctionsDatabaseTest, SameIdentityUnderAnotherNameIsRefusedAndTheRowStays) {
    Install(7, {Elt("PUMP", 1, 2, 10, 20, 30)});
    // The bytes are kept so that the refusal can be shown to change nothing in the file, header
    // included.
    const std::vector<std::uint8_t> before = ReadBytes(Path(".DBF"));
    {
        FunctionsDatabase db;
        db.Open(TRUE);
        const InstallException e =
            Raised([&] { db.AddFunction(7, Elt("VALVE", 1, 2, 11, 21, 31)); });
        EXPECT_EQ(e.m_nFunction, fn::kDatabaseAddFunction);
        EXPECT_EQ(e.m_nType, err::kFunctionUnderOtherName);
        EXPECT_EQ(e.m_strComment, "");
        // The exception carries an empty comment, yet the log must still hold the comment entry.
        EXPECT_NE(m_lib.ErrorLog().find("Comment ="), std::string::npos);
    }
    EXPECT_EQ(ReadBytes(Path(".DBF")), before);
    // Another class or number is another function.
    Install(7, {Elt("VALVE", 2, 2), Elt("GATE", 1, 3)});
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(FunctionsDatabaseTest, ExtremeFamilyClassAndNumberFillTheirFields) {
    // The identity key is family, class and number in 5 + 3 + 3 characters. Here it is
    // "65535255255" with no blank at all, and for the next row "0    0  0  ", mostly blanks.
    Install(65535, {Elt("MAX", 255, 255, 65535, 65535, 255)});
    Install(0, {Elt("MIN", 0, 0, 0, 0, 0)});
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row("MAX", 65535, 255, 255, 65535, 65535, 255),
                                                Row("MIN", 0, 0, 0, 0, 0, 0)}));
    // The 11-character identity key finds both again.
    Install(65535, {Elt("MAX", 255, 255, 1, 1, 1)});
    Install(0, {Elt("MIN", 0, 0, 2, 2, 2)});
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row("MAX", 65535, 255, 255, 1, 1, 1),
                                                Row("MIN", 0, 0, 0, 2, 2, 2)}));
    Remove(65535);
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row("MIN", 0, 0, 0, 2, 2, 2)}));
}

// --- Removing ----------------------------------------------------------------------------

TEST_F(FunctionsDatabaseTest, RemovingFamily12LeavesFamily123Alone) {
    // As text, 12 is the beginning of 123 and 1234, and 1 is the beginning of 12. The family
    // search must compare the whole padded field, "12   " against "123  ", or removing family 12
    // would take these rows too.
    Install(123, {Elt("A123", 1, 1), Elt("B123", 1, 2)});
    Install(1234, {Elt("A1234", 1, 1)});
    Install(1, {Elt("A1", 1, 1)});
    const std::vector<std::string> rows = Rows();
    const std::vector<std::uint8_t> before = ReadBytes(Path(".DBF"));
    {
        // Family 12 has no rows: nothing is deleted and the table is not packed.
        ProbePlatform probe;
        ScopedPlatform scoped(probe);
        ProbePlatform::Counters& dbf = probe.Watch("BIBLIZQ.DBF");
        Remove(12);
        // Equal bytes alone would not prove that the table was left alone, since a rewrite can
        // produce the same content; the write counter does.
        EXPECT_EQ(dbf.nWrites, 0u);
    }
    EXPECT_EQ(ReadBytes(Path(".DBF")), before);
    // Now family 12 has rows of its own, so the same removal must take exactly these and give back
    // the row list recorded before.
    Install(12, {Elt("A12", 1, 1), Elt("B12", 2, 1)});
    Remove(12);
    EXPECT_EQ(Rows(), rows);
    EXPECT_TRUE(Homonym("B123"));
    EXPECT_FALSE(Homonym("B12"));
}

TEST_F(FunctionsDatabaseTest, RemovingTheFamiliesAtEitherEndOfTheFamilyOrder) {
    // In family order "10" < "2" < "9": family 9's rows come last.
    Install(10, {Elt("TEN1", 1, 1), Elt("TEN2", 1, 2)});
    Install(9, {Elt("NINE1", 1, 1), Elt("NINE2", 1, 2), Elt("NINE3", 1, 3)});
    Install(2, {Elt("TWO1", 1, 1)});
    // Family 9 has the last keys in the index, so the walk over its rows runs into the end of the
    // index instead of meeting a row of another family.
    Remove(9);
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row("TEN1", 10, 1, 1), Row("TEN2", 10, 1, 2),
                                                Row("TWO1", 2, 1, 1)}));
    // The opposite end: family 10 holds the first keys and the first rows, so the remaining row
    // moves to the front of the table.
    Remove(10);
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row("TWO1", 2, 1, 1)}));
    EXPECT_TRUE(Homonym("TWO1"));
    EXPECT_FALSE(Homonym("TEN2"));
    // Several families in one session.
    Install(3, {Elt("THREE", 1, 1)});
    Install(4, {Elt("FOUR", 1, 1)});
    {
        FunctionsDatabase db;
        db.Open(TRUE);
        // Each call packs the table, which moves the rows behind the removed ones. The search for
        // family 4 therefore depends on indexes that follow the new row positions within the same
        // session.
        db.RemoveFamilyFunctions(2);
        db.RemoveFamilyFunctions(4);
        db.Close(TRUE);
    }
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row("THREE", 3, 1, 1)}));
}

// --- Index files -------------------------------------------------------------------------

struct IndexCase {
    const char* pszWhat;
    // Changes the library's index files; pOlderIdt holds ".IDT" of an earlier state.
    std::function<void(FunctionsDatabaseTest&, const std::vector<std::uint8_t>&)> damage;
    BOOL bWrite;
};

class FunctionsDatabaseIndexTest : public FunctionsDatabaseTest,
                                   public ::testing::WithParamInterface<IndexCase> {
public:
    using FunctionsDatabaseTest::Path;
};

// Each case damages the index files of a sound table with four rows, then opens it. Searches, an
// update and a removal must give right results in that same session, and the repaired files must
// serve the next one unchanged.
TEST_P(FunctionsDatabaseIndexTest, IndexFilesAreRebuiltBeforeAnySearch) {
    Install(5, {Elt("FIVE", 1, 1), Elt("FIVEB", 1, 2)});
    // Taken while the table has two rows. It is a valid index file in itself and becomes stale
    // only when family 6 is added.
    const std::vector<std::uint8_t> olderIdt = ReadBytes(Path(".IDT"));
    Install(6, {Elt("SIX", 1, 1), Elt("SIXB", 1, 2)});
    GetParam().damage(*this, olderIdt);

    ProbePlatform probe;
    ScopedPlatform scoped(probe);
    std::vector<ProbePlatform::Counters*> counters;
    for (const char* pszExtension : kIndexExtensions) {
        counters.push_back(&probe.Watch(std::string("BIBLIZQ") + pszExtension));
    }
    FunctionsDatabase db;
    // The files must be complete right after Open, also when it opens for reading: the read cases
    // expect all of them to exist just as the write cases do.
    db.Open(GetParam().bWrite);
    EXPECT_TRUE(AllFilesExist());
    EXPECT_TRUE(db.ExistHomonym("sixb"));
    EXPECT_FALSE(db.ExistHomonym("SEVEN"));
    if (GetParam().bWrite == TRUE) {
        // The identity tag must know family 6: an update, not a refused second row.
        db.AddFunction(6, Elt("SIX", 1, 1, 9, 9, 9));
        db.RemoveFamilyFunctions(5);
    }
    db.Close(GetParam().bWrite);
    // The expectation hangs on the word in the description. A new case that deletes an index file
    // has to say "missing", and one that only spoils the content must not.
    const bool bMissing = std::string(GetParam().pszWhat).find("missing") != std::string::npos;
    for (ProbePlatform::Counters* p : counters) {
        // A missing file has all four created again; a damaged one is rewritten alone.
        EXPECT_EQ(p->nCreates, bMissing ? 1u : 0u);
    }
    if (GetParam().bWrite == TRUE) {
        EXPECT_EQ(Rows(),
                  (std::vector<std::string>{Row("SIX", 6, 1, 1, 9, 9, 9), Row("SIXB", 6, 1, 2)}));
    }
    probe.ResetCounters();
    // The probe is still in force here, so this second session shows whether the first one left
    // files that Open accepts without rewriting them.
    EXPECT_TRUE(Homonym("SIX"));
    for (ProbePlatform::Counters* p : counters) {
        EXPECT_EQ(p->nWrites, 0u) << "a sound file is used as it is";
    }
}

std::vector<IndexCase> IndexCases() {
    std::vector<IndexCase> cases;
    const std::vector<std::pair<
        const char*, std::function<void(FunctionsDatabaseTest&, const std::vector<std::uint8_t>&)>>>
        damages = {{"all four missing, as after a restore",
                    [](FunctionsDatabaseTest& t, const std::vector<std::uint8_t>&) {
                        for (const char* pszExtension : kIndexExtensions) {
                            // The callbacks receive the base fixture, where Path is protected.
                            // FunctionsDatabaseIndexTest makes it public, and the cast holds
                            // because only tests of that class run these callbacks.
                            fs::remove(
                                static_cast<FunctionsDatabaseIndexTest&>(t).Path(pszExtension));
                        }
                    }},
                   {"only .ADR missing",
                    [](FunctionsDatabaseTest& t, const std::vector<std::uint8_t>&) {
                        fs::remove(static_cast<FunctionsDatabaseIndexTest&>(t).Path(".ADR"));
                    }},
                   {"garbage bytes",
                    [](FunctionsDatabaseTest& t, const std::vector<std::uint8_t>&) {
                        // Two different kinds of spoiled content at once: one file with plenty of
                        // meaningless bytes and one of only three bytes, so Open must cope with a
                        // file that ends almost at once.
                        WriteBytes(static_cast<FunctionsDatabaseIndexTest&>(t).Path(".NAM"),
                                   std::vector<std::uint8_t>(5000, 0xA5));
                        WriteBytes(static_cast<FunctionsDatabaseIndexTest&>(t).Path(".IDT"),
                                   std::vector<std::uint8_t>(3, 0));
                    }},
                   {"truncated",
                    [](FunctionsDatabaseTest& t, const std::vector<std::uint8_t>&) {
                        const std::string strPath =
                            static_cast<FunctionsDatabaseIndexTest&>(t).Path(".NAM");
                        std::vector<std::uint8_t> bytes = ReadBytes(strPath);
                        // The beginning of the file stays as it was, so looking at the first bytes
                        // alone would not reveal the damage.
                        bytes.resize(1000);
                        WriteBytes(strPath, bytes);
                    }},
                   {"from another row count",
                    [](FunctionsDatabaseTest& t, const std::vector<std::uint8_t>& older) {
                        // Only the row count tells this file from a good one: it knows the two
                        // rows of family 5 and not those of family 6.
                        WriteBytes(static_cast<FunctionsDatabaseIndexTest&>(t).Path(".IDT"), older);
                    }}};
    for (const auto& damage : damages) {
        // Each damage runs in both modes, and the name generator below appends "Read" or "Write"
        // to keep the two test names apart.
        cases.push_back({damage.first, damage.second, FALSE});
        cases.push_back({damage.first, damage.second, TRUE});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damages, FunctionsDatabaseIndexTest, ::testing::ValuesIn(IndexCases()),
                         [](const ::testing::TestParamInfo<IndexCase>& info) {
                             std::string strName;
                             for (const char* p = info.param.pszWhat; *p != '\0'; ++p) {
                                 // GoogleTest does not accept blanks and punctuation in
                                 // parameterized test names, so "only .ADR missing" becomes
                                 // "onlyADRmissing". The descriptions must stay distinct after
                                 // that. The cast is needed because isalnum is undefined for
                                 // negative char values.
                                 if (std::isalnum(static_cast<unsigned char>(*p)) != 0) {
                                     strName += *p;
                                 }
                             }
                             return strName + (info.param.bWrite == TRUE ? "Write" : "Read");
                         });

// --- Sharing and failures ----------------------------------------------------------------

TEST_F(FunctionsDatabaseTest, SecondOpenerCollidingWithAWriterFailsAndTheFilesStayWhole) {
    Install(1, {Elt("ONE", 1, 1)});
    // The refused opens wait out the sharing retry on a clock of the test's own.
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    FunctionsDatabase writer;
    FunctionsDatabase other;
    writer.Open(TRUE);
    // An open writer holds the table alone, so readers and writers are both turned away. The same
    // object is tried twice, which also shows that a refused Open leaves it usable.
    for (BOOL bWrite : {FALSE, TRUE}) {
        const InstallException e = Raised([&] { other.Open(bWrite); });
        EXPECT_EQ(e.m_nFunction, fn::kDatabaseOpenTable);
        EXPECT_EQ(e.m_nType, err::kEngineOpenTable);
        EXPECT_EQ(e.m_strComment, "-62");
    }
    writer.AddFunction(2, Elt("TWO", 1, 1));
    writer.Close(TRUE);
    // The object that was refused twice can open as soon as the writer has closed, and it sees the
    // row written in the meantime.
    other.Open(FALSE);
    EXPECT_TRUE(other.ExistHomonym("TWO"));

    // A reader keeps writers out, and goes on reading.
    const std::vector<std::uint8_t> before = ReadBytes(Path(".DBF"));
    const InstallException e = Raised([&] { writer.Open(TRUE); });
    EXPECT_EQ(e.m_nType, err::kEngineOpenTable);
    EXPECT_TRUE(other.ExistHomonym("ONE"));
    FunctionsDatabase second;
    // Readers share the table with one another: the refusal above concerned the writing mode and
    // not the number of openers.
    second.Open(FALSE);
    EXPECT_TRUE(second.ExistHomonym("ONE"));
    second.Close(FALSE);
    other.Close(FALSE);
    EXPECT_EQ(ReadBytes(Path(".DBF")), before);
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row("ONE", 1, 1, 1), Row("TWO", 2, 1, 1)}));
}

TEST_F(FunctionsDatabaseTest, FailureBetweenOpenAndCloseLeavesNothingOpen) {
    Install(1, {Elt("ONE", 1, 1)});
    {
        FunctionsDatabase db;
        db.Open(TRUE);
        // Family 1, class 1, number 1 is stored as ONE, so the other name is refused. The
        // exception leaves db open, which is the state this test needs.
        Raised([&] { db.AddFunction(1, Elt("OTHER", 1, 1)); });
        // No Close: the next Open lets the previous files go first.
        db.Open(TRUE);
        db.AddFunction(2, Elt("TWO", 1, 1));
        Raised([&] { db.AddFunction(2, Elt("OTHER", 1, 1)); });
    } // and so does the destructor
    FunctionsDatabase db;
    db.Open(TRUE);
    db.AddFunction(3, Elt("THREE", 1, 1));
    db.Close(TRUE);
    // TWO was added in a session that never reached Close, and it must be in the table
    // nonetheless.
    EXPECT_EQ(Rows(), (std::vector<std::string>{Row("ONE", 1, 1, 1), Row("TWO", 2, 1, 1),
                                                Row("THREE", 3, 1, 1)}));
}

struct RaiseCase {
    // Used as the test name without any filtering, so it may hold only letters and digits and must
    // be unique.
    const char* pszWhat;
    // Sets up the failure and runs up to it.
    std::function<void(FunctionsDatabaseTest&, FunctionsDatabase&, ProbePlatform&)> run;
    int nFunction;
    // The type names the step that failed, and the comment holds the engine's status as text. One
    // injected code can give different statuses: 10 comes out as "-10" from a close and as "-70"
    // from a read.
    int nType;
    const char* pszComment;
};

class FunctionsDatabaseRaiseTest : public FunctionsDatabaseTest,
                                   public ::testing::WithParamInterface<RaiseCase> {
public:
    using FunctionsDatabaseTest::Install;
    using FunctionsDatabaseTest::Path;
};

TEST_P(FunctionsDatabaseRaiseTest, RaisesWithItsFunctionTypeAndStatus) {
    const RaiseCase& c = GetParam();
    {
        ProbePlatform probe;
        // Declared before db, so that db is destroyed first and its destructor still closes the
        // files through the probe.
        ScopedPlatform scoped(probe);
        FunctionsDatabase db;
        const InstallException e = Raised([&] { c.run(*this, db, probe); });
        EXPECT_EQ(e.m_nFunction, c.nFunction);
        EXPECT_EQ(e.m_nType, c.nType);
        EXPECT_EQ(e.m_strComment, c.pszComment);
        // Cleared while db is still alive; otherwise the armed failure would also strike the
        // closing done by its destructor.
        probe.ClearFailures();
    }
    // Nothing stays locked, and the database works again.
    Install(40, {Elt("FORTY", 1, 1)});
    EXPECT_TRUE(Homonym("forty"));
}

void WithTwoFamilies(FunctionsDatabaseTest& t) {
    // Gives the failure cases real rows to work on. The cast reaches Install, which is protected
    // in the base fixture. Two rows in family 1 let the Pack case get through several deletions
    // before it fails.
    static_cast<FunctionsDatabaseRaiseTest&>(t).Install(1, {Elt("A1", 1, 1), Elt("B1", 1, 2)});
    static_cast<FunctionsDatabaseRaiseTest&>(t).Install(2, {Elt("A2", 1, 1)});
}

INSTANTIATE_TEST_SUITE_P(
    Sites, FunctionsDatabaseRaiseTest,
    ::testing::Values(
        RaiseCase{"CreateTable",
                  [](FunctionsDatabaseTest&, FunctionsDatabase& db, ProbePlatform& p) {
                      // No rows are installed first: with a table already there, Open would not
                      // try to create one and the failure would never strike.
                      p.Fail("BIBLIZQ.DBF", ProbePlatform::kCreate, 5);
                      db.Open(TRUE);
                  },
                  fn::kDatabaseCreateTable, err::kEngineCreateTable, "-61"},
        RaiseCase{"CreateIndex",
                  [](FunctionsDatabaseTest&, FunctionsDatabase& db, ProbePlatform& p) {
                      // The table itself may be created here, so the raise must name the index
                      // step. The install at the end of the test body then has to work from
                      // whatever this broken Open left behind.
                      p.Fail("BIBLIZQ.IDT", ProbePlatform::kCreate, 5);
                      db.Open(TRUE);
                  },
                  fn::kDatabaseCreateIndexes, err::kEngineCreateIndex, "-61"},
        RaiseCase{"OpenIndex",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform&) {
                      WithTwoFamilies(t);
                      // Holds one index file exclusively while Open runs. It is a local object, so
                      // the exception that leaves the callback also releases the lock before the
                      // database is tried again.
                      platform::File lock;
                      ASSERT_TRUE(
                          lock.Open(static_cast<FunctionsDatabaseRaiseTest&>(t).Path(".FCO"),
                                    platform::kModeReadWrite | platform::kShareExclusive));
                      db.Open(FALSE);
                  },
                  fn::kDatabaseOpenIndexes, err::kEngineOpenIndex, "-62"},
        RaiseCase{"CloseIndex",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(TRUE);
                      // Armed only after Open has succeeded, as in the cases below, so that the
                      // failure meets the step under test and not the setup.
                      p.Fail("BIBLIZQ.FCO", ProbePlatform::kClose, 10);
                      db.Close(TRUE);
                  },
                  fn::kDatabaseCloseIndexes, err::kEngineCloseIndex, "-10"},
        RaiseCase{"CloseTable",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(FALSE);
                      p.Fail("BIBLIZQ.DBF", ProbePlatform::kClose, 10);
                      db.Close(FALSE);
                  },
                  fn::kDatabaseCloseTable, err::kEngineCloseTable, "-10"},
        RaiseCase{"SeekIdentity",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(TRUE);
                      p.Fail("BIBLIZQ.IDT", ProbePlatform::kRead, 10);
                      db.AddFunction(3, Elt("C3", 1, 1));
                  },
                  fn::kDatabaseAddFunction, err::kEngineSeek, "-70"},
        RaiseCase{"SeekFamily",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(TRUE);
                      p.Fail("BIBLIZQ.FCO", ProbePlatform::kRead, 10);
                      db.RemoveFamilyFunctions(1);
                  },
                  fn::kDatabaseRemoveFamily, err::kEngineSeek, "-70"},
        RaiseCase{"SeekName",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(FALSE);
                      p.Fail("BIBLIZQ.NAM", ProbePlatform::kRead, 10);
                      db.ExistHomonym("A1");
                  },
                  fn::kDatabaseCountHomonyms, err::kEngineSeek, "-70"},
        RaiseCase{"BeginAppendInReadMode",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform&) {
                      WithTwoFamilies(t);
                      db.Open(FALSE);
                      // No failure is armed: the identity is new, so the call goes on to append a
                      // row, and the reading mode itself refuses that.
                      db.AddFunction(3, Elt("C3", 1, 1));
                  },
                  fn::kDatabaseAddFunction, err::kEngineBeginAppend, "-61"},
        RaiseCase{"Append",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(TRUE);
                      p.Fail("BIBLIZQ.DBF", ProbePlatform::kWrite, 13);
                      db.AddFunction(3, Elt("C3", 1, 1));
                  },
                  fn::kDatabaseAddFunction, err::kEngineAppend, "-120"},
        RaiseCase{"EndAppend",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(TRUE);
                      // The extra argument lets one write pass. The plain failure in the case
                      // above stops the append itself, while this one stops the step that
                      // completes it, and the two are told apart by their type.
                      p.Fail("BIBLIZQ.DBF", ProbePlatform::kWrite, 13, 1);
                      db.AddFunction(3, Elt("C3", 1, 1));
                  },
                  fn::kDatabaseAddFunction, err::kEngineEndAppend, "-120"},
        RaiseCase{"SkipInRemoval",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(TRUE);
                      // Marking a row as deleted writes to the table. A failure there is reported
                      // as kEngineSkip, before any packing starts.
                      p.Fail("BIBLIZQ.DBF", ProbePlatform::kWrite, 13);
                      db.RemoveFamilyFunctions(1);
                  },
                  fn::kDatabaseRemoveFamily, err::kEngineSkip, "-120"},
        RaiseCase{"SkipInHomonymCount",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(FALSE);
                      // One read of the table passes and a later one fails, so the error comes
                      // from walking the rows and not from the search in the .NAM index.
                      p.Fail("BIBLIZQ.DBF", ProbePlatform::kRead, 10, 1);
                      db.ExistHomonym("A1");
                  },
                  fn::kDatabaseCountHomonyms, err::kEngineSkip, "-70"},
        RaiseCase{"Pack",
                  [](FunctionsDatabaseTest& t, FunctionsDatabase& db, ProbePlatform& p) {
                      WithTwoFamilies(t);
                      db.Open(TRUE);
                      // The two deletions are written; the packed table is written beside the
                      // old one, and its rows fail after its header.
                      p.Fail("BIBLIZQ.PCK", ProbePlatform::kWrite, 13, 1);
                      db.RemoveFamilyFunctions(1);
                  },
                  fn::kDatabaseRemoveFamily, err::kEnginePack, "-120"}),
    [](const ::testing::TestParamInfo<RaiseCase>& info) { return info.param.pszWhat; });

// --- Scale -------------------------------------------------------------------------------

TEST_F(FunctionsDatabaseTest, ManyRowsKeepSearchesAndRemovalsRight) {
    // 78 families of 256 rows and one of 32: 20,000 rows.
    auto name = [](unsigned nFamily, unsigned n) {
        char sz[17];
        // Gives names such as F040E017. Family and element are both in the name, so no two rows
        // share one and each answer depends on a single row.
        std::snprintf(sz, sizeof sz, "F%03uE%03u", nFamily, n);
        return std::string(sz);
    };
    std::vector<std::pair<unsigned, unsigned>> rows; // family, element
    for (unsigned nFamily = 1; nFamily <= 79; ++nFamily) {
        std::vector<ElementRecord> elts;
        for (unsigned n = 0; n < (nFamily == 79 ? 32u : 256u); ++n) {
            // Spreads the element number over class and number to keep identities apart within a
            // family: element 17 becomes class 1, number 1, and element 255 becomes 15 and 15.
            elts.push_back(Elt(name(nFamily, n).c_str(), static_cast<BYTE>(n / 16),
                               static_cast<BYTE>(n % 16)));
            rows.emplace_back(nFamily, n);
        }
        Install(static_cast<WORD>(nFamily), elts);
    }
    ASSERT_EQ(Rows().size(), 20000u);
    // "9" comes last in family order, "1" first, "40" inside.
    const std::set<unsigned> removed = {9, 1, 40};
    {
        FunctionsDatabase db;
        db.Open(TRUE);
        for (unsigned nFamily : removed) {
            db.RemoveFamilyFunctions(static_cast<WORD>(nFamily));
        }
        db.Close(TRUE);
    }
    std::vector<std::string> expected;
    // Packing must keep the remaining rows in the order of installation, so the model is filtered
    // in that order and not sorted.
    for (const auto& row : rows) {
        if (removed.count(row.first) == 0) {
            expected.push_back(
                Row(name(row.first, row.second), row.first, row.second / 16, row.second % 16));
        }
    }
    EXPECT_EQ(Rows(), expected);
    // The fixed seed gives the same names in each run, so a failure can be repeated.
    std::mt19937 random(7);
    FunctionsDatabase db;
    db.Open(FALSE);
    for (int i = 0; i < 2000; ++i) {
        // The ranges reach beyond what was installed: family 80 and elements 256 to 259 do not
        // exist, which mixes misses in among the hits.
        const unsigned nFamily = 1 + random() % 80;
        const unsigned n = random() % 260;
        std::string strName = name(nFamily, n);
        if ((i & 1) != 0) {
            // Every second name starts with a small letter, so half of the searches also depend on
            // letter case being ignored.
            strName[0] = 'f';
        }
        // F079E031 is expected because family 79 has elements 0 to 31, while F079E032, F080E000
        // and F040E017 are not: too high, never installed and removed.
        const bool bStored =
            nFamily <= 79 && n < (nFamily == 79 ? 32u : 256u) && removed.count(nFamily) == 0;
        ASSERT_EQ(db.ExistHomonym(strName.c_str()), bStored ? TRUE : FALSE) << strName;
    }
    db.Close(FALSE);
}

TEST_F(FunctionsDatabaseTest, FamiliesMarkedThenPackedOnceLeaveTheFilesOfOneRemovalAtATime) {
    // Families installed in mixed code order, so that each one's rows lie apart from the next
    // code's; then some of them removed either way, from copies of the same files.
    std::vector<unsigned> codes;
    for (unsigned nFamily = 1; nFamily <= 40; ++nFamily) {
        // Since 41 is prime, this visits each code from 1 to 40 exactly once, in the order 37, 33,
        // 29 and so on. Neighbouring codes thus end up far apart in the table.
        codes.push_back(nFamily * 37 % 41);
    }
    std::map<unsigned, std::vector<std::string>> names;
    for (unsigned nFamily : codes) {
        std::vector<ElementRecord> elts;
        // The families differ in size, from 20 to 26 rows; family 17, for example, has 23.
        for (unsigned n = 0; n < 20 + nFamily % 7; ++n) {
            char sz[17];
            // The leading number puts the names in another order than the families: family 1
            // starts with N13_000, family 4 with N02_000. Each name is still unique, because 13
            // has no factor in common with 50 and the codes stay below 50.
            std::snprintf(sz, sizeof sz, "N%02u_%03u", (nFamily * 13 + n) % 50, n);
            names[nFamily].push_back(sz);
            elts.push_back(Elt(sz, static_cast<BYTE>(n / 16), static_cast<BYTE>(n % 16)));
        }
        Install(static_cast<WORD>(nFamily), elts);
    }
    const std::string strOriginal = m_lib.In("original");
    const std::string strSingly = m_lib.In("singly");
    fs::create_directories(strOriginal);
    fs::create_directories(strSingly);
    // Copies the table together with its index files, since a table with the indexes of another
    // state would be rebuilt on Open and hide what is tested. The library side is always Path, so
    // the argument for that side is ignored and passed as an empty string. No session may be open
    // meanwhile.
    auto copyAll = [&](const std::string& strFrom, const std::string& strTo, bool bToLibrary) {
        for (const char* pszExtension : {".DBF", ".NAM", ".FCO", ".IDT", ".ADR"}) {
            const std::string strName = std::string("BIBLIZQ") + pszExtension;
            const std::string strSource = bToLibrary ? strFrom + "/" + strName : Path(pszExtension);
            const std::string strTarget = bToLibrary ? Path(pszExtension) : strTo + "/" + strName;
            // Removed first: mingw's copy_file does not overwrite.
            fs::remove(strTarget);
            fs::copy_file(strSource, strTarget);
        }
    };
    copyAll("", strOriginal, false);

    struct Case {
        const char* pszWhat;
        std::vector<unsigned> removed;
    };
    const Case cases[] = {{"one family", {17}},
                          {"first and last codes", {1, 40}},
                          {"a run of neighbours", {10, 11, 12, 13}},
                          {"every third", {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39}},
                          {"a code without rows among them", {5, 99, 6}},
                          {"all", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        std::vector<unsigned> removed = c.removed;
        // An empty list stands for all installed codes, the case in which the table ends up
        // without a row.
        if (removed.empty()) {
            removed = codes;
        }
        copyAll(strOriginal, "", true);
        for (unsigned nFamily : removed) {
            Remove(static_cast<WORD>(nFamily));
        }
        copyAll("", strSingly, false);
        // Read before the original files are copied back, because that copy replaces this table.
        const std::vector<std::uint8_t> singly = ReadBytes(Path(".DBF"));

        copyAll(strOriginal, "", true);
        {
            FunctionsDatabase db;
            db.Open(TRUE);
            for (unsigned nFamily : removed) {
                // The result tells whether any row was marked, so code 99 gives false. Asking
                // again for a family just marked gives false as well, even though its rows are
                // still in the file until the pack.
                EXPECT_EQ(db.DeleteFamilyFunctions(static_cast<WORD>(nFamily)),
                          names.count(nFamily) > 0);
                // Marked rows are gone for the searches at once.
                if (names.count(nFamily) > 0) {
                    EXPECT_FALSE(db.DeleteFamilyFunctions(static_cast<WORD>(nFamily)));
                }
            }
            // One pack for all the marked families, while Remove packs after each family.
            db.PackFunctions();
            db.Close(TRUE);
        }
        // Compares the whole file, so the order of the rows and the header must agree as well, not
        // just the set of rows that stay.
        EXPECT_EQ(ReadBytes(Path(".DBF")), singly);
        const std::set<unsigned> gone(removed.begin(), removed.end());
        for (const auto& family : names) {
            for (const std::string& strName : family.second) {
                bool bStored = false;
                // Works out the answer from the families that stay, not from the one the name came
                // from, so the expectation would still hold if families came to share names.
                for (const auto& other : names) {
                    if (gone.count(other.first) == 0 &&
                        std::find(other.second.begin(), other.second.end(), strName) !=
                            other.second.end()) {
                        bStored = true;
                    }
                }
                ASSERT_EQ(Homonym(strName.c_str()), bStored ? TRUE : FALSE) << strName;
            }
        }
        // A family installed afterwards is found through every index as on the other path.
        Install(200, {Elt("AFTER", 1, 1)});
        EXPECT_TRUE(Homonym("after"));
        // Takes the new family out through the family index after the name search has found it,
        // which leaves the database as the case had it.
        Remove(200);
        EXPECT_FALSE(Homonym("after"));
    }
}

} // namespace

} // namespace zq
