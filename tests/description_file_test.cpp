/*
 * Checks how DescriptionFile reads FAMDESCR.FML, the line-based text that describes a family and
 * its elements. The tests write a file into a temporary directory, open a reader on it and call
 * ReadHeader before ReadElements, because the header's two counts decide how many element lines
 * are read. Refusals are checked by the function code and error type they carry, and by the place
 * text that names the line and field. The last tests cover closing, deleting and sharing, with
 * FileFaultPlatform supplying close and read errors.
 */
#include "errors/install_exception.h"
#include "library/description_file.h"
#include "support/file_fault_platform.h"
#include "support/raised.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <set>

namespace zq {

namespace {

std::string DescriptionText(const std::string& strHeader, const std::string& strName,
                            const std::vector<std::string>& elements, bool bFinalLineFeed = true) {
    std::string s = "Family description\n" + strHeader + "\nName:\n" + strName +
                    "\nElements:\nname class number ...\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        s += elements[i];
        if (i + 1 < elements.size() || bFinalLineFeed) {
            s += "\n";
        }
    }
    return s;
}

// Gives each test a directory that holds no description file until Write is called;
// OpeningFailures relies on that.
class DescrFile : public ::testing::Test {
protected:
    DescrFile() { fs::create_directories(m_dir); }

    void Write(const std::string& strText) const { WriteText(Path(), strText); }
    fs::path Path() const { return m_dir / "FAMDESCR.FML"; }
    std::string Dir() const { return m_dir.string(); }

    // Header and elements of a file with this text; raises what the reader raises.
    WORD Read(const std::string& strText, FamilyRecord& rec, ElementRecordList& list) const {
        Write(strText);
        DescriptionFile reader(Dir().c_str());
        // When either read raises, CloseWithoutDelete is skipped and the reader's destructor
        // closes the file on the way out.
        const WORD wCount = reader.ReadHeader(rec);
        reader.ReadElements(list);
        reader.CloseWithoutDelete();
        return wCount;
    }

    // The one element of a family whose element line is this.
    ElementRecord ReadElement(const std::string& strLine) const {
        FamilyRecord rec;
        ElementRecordList list;
        // The counts 1 and 0 in this header add up to the single element line.
        Read(DescriptionText("1 1.0 5 1 0 0 0 0", "F", {strLine}), rec, list);
        // ASSERT_EQ cannot be used in a function that returns a value, so the size is only
        // expected here and an empty list is handled below. The record is returned as a copy,
        // because the list ends with this call.
        EXPECT_EQ(list.size(), 1u);
        return list.empty() ? ElementRecord{} : *list.front();
    }

    // Fits only lines that ReadElements itself refuses. A line that is missing or too long carries
    // kDescriptionOpenOrLine instead and needs its own ExpectRaise.
    void ExpectElementRefused(const std::string& strLine, int nType) const {
        ExpectRaise([&] { ReadElement(strLine); }, fn::kDescriptionReadElements, nType);
    }

    TempLibrary lib{false};
    // Must stay after lib, because its initializer uses lib.Root().
    fs::path m_dir = lib.Root() / "pkg";
};

// The counts 2 and 1 ask for three element lines, so the fourth line is not parsed, though its
// form is wrong.
TEST_F(DescrFile, HeaderAndElementsOfTheExample) {
    FamilyRecord rec;
    ElementRecordList list;
    const WORD wCount = Read(DescriptionText("300 1.2 5 2 1 0 1234 7", "Regulators",
                                             {"a 1 1 0 0 0 0 0 #first", "b 1 2 0 0 0 0 0 #second",
                                              "c 1 3 0 0 0 0 0 #third", "not an element line"}),
                             rec, list);
    EXPECT_EQ(wCount, 3);
    EXPECT_EQ(rec.m_wFamilyCode, 300);
    // Version 1.2 is packed with the part before the point in the high byte.
    EXPECT_EQ(rec.m_wVersion, 0x0102);
    EXPECT_EQ(rec.m_wParam, 5);
    EXPECT_EQ(rec.m_byFirstCount, 2);
    EXPECT_EQ(rec.m_bySecondCount, 1);
    EXPECT_EQ(rec.m_byKind, 0);
    EXPECT_EQ(rec.m_dwNumber, 1234u);
    EXPECT_EQ(rec.m_bySubNumber, 7);
    EXPECT_EQ(rec.m_strName, "Regulators");
    std::vector<std::string> comments;
    for (const auto& p : list) {
        comments.emplace_back(p->szComment);
    }
    EXPECT_EQ(comments, (std::vector<std::string>{"first", "second", "third"}));
}

// One header line with its outcome. For a refused header only nType is compared, and the values
// after it are fill.
struct HeaderCase {
    const char* pszHeader;
    int nType; // 0: accepted
    WORD wCode;
    WORD wVersion;
    WORD wCount;
    BYTE byFirst;
};

// GoogleTest finds this by its name and argument type and shows the header text for a case,
// instead of the bytes of the struct.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << '"' << c.pszHeader << '"';
}

class DescrHeader : public DescrFile, public ::testing::WithParamInterface<HeaderCase> {};

// As with scanf, blanks may stand before a number but not before the point: "1. 2" is read as a
// version and "1 .2" is not. Text after the last value is ignored.
TEST_P(DescrHeader, ParsesAsTheScanfFormat) {
    const HeaderCase& c = GetParam();
    // An accepted header needs as many element lines as its count, or ReadElements would raise for
    // a missing one. A refused header stops before them.
    std::vector<std::string> elements(c.nType == 0 ? c.wCount : 0, "e 0 0 0 0 0 0 0 #");
    Write(DescriptionText(c.pszHeader, "Name", elements));
    DescriptionFile reader(Dir().c_str());
    FamilyRecord rec;
    if (c.nType != 0) {
        ExpectRaise([&] { reader.ReadHeader(rec); }, fn::kDescriptionReadHeader, c.nType);
        return;
    }
    EXPECT_EQ(reader.ReadHeader(rec), c.wCount);
    EXPECT_EQ(rec.m_wFamilyCode, c.wCode);
    EXPECT_EQ(rec.m_wVersion, c.wVersion);
    EXPECT_EQ(rec.m_byFirstCount, c.byFirst);
    ElementRecordList list;
    reader.ReadElements(list);
    EXPECT_EQ(list.size(), c.wCount);
}

// Several values wrap: 70000 becomes the code 4464 (70000 - 65536), and minor version 300 (0x012C)
// merges with 0x0100 into 0x012C instead of adding up to 0x022C. The counts are added before they
// are cut, so 300 + 0 gives 300 elements while the first count is stored as 44, and 65535 + 1
// gives 0. The number and sub-number do not wrap: 99999999 and 99 pass, one more is refused, and
// 4294967296 is refused instead of becoming 0. Parameter -65536 is 0 in 16 bits and is refused as
// 0 is.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescrHeader,
    ::testing::Values(HeaderCase{"300 1.2 5 2 1 0 1234 7", 0, 300, 0x0102, 3, 2},
                      HeaderCase{"300 1.2 5 2 1 0 1234 7 and more text", 0, 300, 0x0102, 3, 2},
                      HeaderCase{"\t300\t1.2 \t 5  2 1 0 1234 7", 0, 300, 0x0102, 3, 2},
                      HeaderCase{"300 1. 2 5 2 1 0 1234 7", 0, 300, 0x0102, 3, 2},
                      HeaderCase{"300 1.300 5 0 0 0 0 0", 0, 300, 0x012C, 0, 0},
                      HeaderCase{"1 258.1 5 0 0 0 0 0", 0, 1, 0x0201, 0, 0},
                      HeaderCase{"1 1.0 5 255 1 0 0 0", 0, 1, 0x0100, 256, 255},
                      HeaderCase{"1 1.0 5 300 0 0 0 0", 0, 1, 0x0100, 300, 44},
                      HeaderCase{"1 1.0 5 65535 1 0 0 0", 0, 1, 0x0100, 0, 255},
                      HeaderCase{"-1 1.0 +5 0 0 2 99999999 99", 0, 65535, 0x0100, 0, 0},
                      HeaderCase{"70000 1.0 5 0 0 0 -0 0", 0, 4464, 0x0100, 0, 0},
                      HeaderCase{"10000000000000000000000000000000000000000 1.0 5 0 0 0 0 0", 0, 0,
                                 0x0100, 0, 0},
                      // Too few values, whatever else is wrong.
                      HeaderCase{"300 1.2 5 2 1 0 1234", err::kBadForm, 0, 0, 0, 0},
                      HeaderCase{"300 1 .2 5 2 1 0 1234 7", err::kBadForm, 0, 0, 0, 0},
                      HeaderCase{"300 1,2 5 2 1 0 1234 7", err::kBadForm, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 0 2 1 9", err::kBadForm, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 5 2 1 0 12a4 7", err::kBadForm, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 5 2 1 0 - 7", err::kBadForm, 0, 0, 0, 0},
                      HeaderCase{"", err::kBadForm, 0, 0, 0, 0},
                      HeaderCase{"x300 1.2 5 2 1 0 1234 7", err::kBadForm, 0, 0, 0, 0},
                      // Out of range.
                      HeaderCase{"300 1.2 5 2 1 3 1234 7", err::kOutOfRange, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 0 2 1 0 1234 7", err::kOutOfRange, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 -65536 2 1 0 1234 7", err::kOutOfRange, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 5 2 1 0 100000000 7", err::kOutOfRange, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 5 2 1 0 1234 100", err::kOutOfRange, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 5 2 1 0 -1 7", err::kOutOfRange, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 5 2 1 0 4294967296 7", err::kOutOfRange, 0, 0, 0, 0},
                      HeaderCase{"300 1.2 5 2 1 0 4294967396 7", err::kOutOfRange, 0, 0, 0, 0},
                      // Kind 65538 is kind 2 once taken modulo 65536.
                      HeaderCase{"300 1.2 5 2 1 65538 1234 7", 0, 300, 0x0102, 3, 2}));

TEST_F(DescrFile, NameLine) {
    struct Case {
        std::string strLine;
        std::string strName; // empty: refused
    };
    // Leading spaces are dropped before the name is cut to 24 characters, so three spaces and 30
    // characters give A to X. Trailing spaces are kept, and a leading tab is part of the name. A
    // line of nothing but spaces counts as an empty name, which is refused as out of range and not
    // as bad form.
    const Case cases[] = {
        {"   " + std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"), "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {"  Name  ", "Name  "},
        {"Name with blanks", "Name with blanks"},
        {"\tTab", "\tTab"},
        {"", ""},
        {"      ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strLine);
        Write(DescriptionText("1 1.0 5 0 0 0 0 0", c.strLine, {}));
        DescriptionFile reader(Dir().c_str());
        FamilyRecord rec;
        if (c.strName.empty()) {
            ExpectRaise([&] { reader.ReadHeader(rec); }, fn::kDescriptionReadHeader,
                        err::kOutOfRange);
        } else {
            reader.ReadHeader(rec);
            EXPECT_EQ(rec.m_strName, c.strName);
        }
    }
}

TEST_F(DescrFile, MissingLinesAreRefused) {
    const std::string strFull =
        DescriptionText("1 1.0 5 2 0 0 0 0", "F", {"a 0 0 0 0 0 0 0 #", "b 0 0 0 0 0 0 0 #"});
    // Cut the file after each of its lines: every line up to the last element must be there.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < strFull.size(); ++i) {
        if (strFull[i] == '\n') {
            // The offset just after the line feed, which is also the length of the file up to and
            // including this line.
            ends.push_back(i + 1);
        }
    }
    ASSERT_EQ(ends.size(), 8u);
    for (std::size_t nLines = 0; nLines < 8; ++nLines) {
        SCOPED_TRACE(nLines);
        Write(strFull.substr(0, nLines == 0 ? 0 : ends[nLines - 1]));
        DescriptionFile reader(Dir().c_str());
        FamilyRecord rec;
        ElementRecordList list;
        // Both reads stand in the lambda because the missing line may be met in either: an empty
        // file makes ReadHeader raise, while seven lines let ReadElements take the first element
        // and raise for the second.
        ExpectRaise(
            [&] {
                reader.ReadHeader(rec);
                reader.ReadElements(list);
            },
            fn::kDescriptionOpenOrLine, err::kBadForm);
        // Element records read before the missing line stay in the list.
        EXPECT_EQ(list.size(), nLines == 7 ? 1u : 0u);
    }
}

TEST_F(DescrFile, NoElementsStillNeedsLinesFiveAndSix) {
    FamilyRecord rec;
    ElementRecordList list;
    EXPECT_EQ(Read(DescriptionText("1 1.0 5 0 0 0 0 0", "F", {}), rec, list), 0);
    EXPECT_TRUE(list.empty());
    Write("1\n1 1.0 5 0 0 0 0 0\n3\nF\n5\n");
    DescriptionFile reader(Dir().c_str());
    reader.ReadHeader(rec);
    ExpectRaise([&] { reader.ReadElements(list); }, fn::kDescriptionOpenOrLine, err::kBadForm);
}

TEST_F(DescrFile, ElementLineOfTheExample) {
    // The middle values come in pairs with the low byte first: 3 and 4 make 0x0403, and 5 and 6
    // make 0x0605. The name is stored in capitals.
    const ElementRecord e = ReadElement("pid_regul 1 2 3 4 5 6 8 #Regulation");
    EXPECT_STREQ(e.szName, "PID_REGUL");
    EXPECT_EQ(e.byClass, 1);
    EXPECT_EQ(e.byNumber, 2);
    EXPECT_EQ(e.wQlvComp, 0x0403);
    EXPECT_EQ(e.wRQ4Comp, 0x0605);
    EXPECT_EQ(e.byCharact, 8);
    EXPECT_STREQ(e.szComment, "Regulation");
}

TEST_F(DescrFile, ElementValuesAtTheirLimits) {
    // Sixteen characters is the longest name accepted; ElementLinesRefused tries seventeen. The
    // comment starts right after the first "#", so its leading space and the second "#" are kept.
    const ElementRecord e =
        ReadElement("  Abcdefghijklmnop\t255 255 255 255 255 255 30 # spaced #2");
    EXPECT_STREQ(e.szName, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(e.byClass, 255);
    EXPECT_EQ(e.byNumber, 255);
    EXPECT_EQ(e.wQlvComp, 0xFFFF);
    EXPECT_EQ(e.wRQ4Comp, 0xFFFF);
    EXPECT_EQ(e.byCharact, 30);
    EXPECT_STREQ(e.szComment, " spaced #2");
    EXPECT_STREQ(ReadElement("x 0 0 0 0 0 0 0 #").szComment, "");
    // Bytes outside ASCII pass through the name unchanged; only a to z are raised.
    EXPECT_STREQ(ReadElement("\xE9t\xFF 0 0 0 0 0 0 0 #").szName, "\xE9T\xFF");
}

TEST_F(DescrFile, CharacteristicsAreCheckedOnTheirLowByte) {
    // Only the low byte of the value is compared with this set, so 264 (256 + 8) is accepted and
    // stored as 8. The other numeric fields differ, as 256 is refused there. Counting to 599 takes
    // the low byte through its whole range twice and into a third round.
    const std::set<int> allowed = {0, 8, 10, 14, 16, 18, 22, 24, 26, 30};
    for (int n = 0; n < 600; ++n) {
        SCOPED_TRACE(n);
        const std::string strLine = "f 0 0 0 0 0 0 " + std::to_string(n) + " #";
        if (allowed.count(n & 0xFF) != 0) {
            EXPECT_EQ(ReadElement(strLine).byCharact, n & 0xFF);
        } else {
            ExpectElementRefused(strLine, err::kOutOfRange);
        }
    }
    EXPECT_EQ(ReadElement("f 0 0 0 0 0 0 264 #").byCharact, 8);
    for (const int n : {1, 2, 7, 12, 20, 28, 31, 32}) {
        ExpectElementRefused("f 0 0 0 0 0 0 " + std::to_string(n) + " #", err::kOutOfRange);
    }
}

TEST_F(DescrFile, ElementLinesRefused) {
    struct Case {
        std::string strLine;
        int nType;
    };
    // The checks have an order: first whether all seven values are there, then the ranges and the
    // name's length, then the "#". So the 17-character name is out of range with seven values but
    // bad form with six. The name of 150 letters makes a line of 166 characters, within the line
    // limit, so it is the name that gets refused.
    const Case cases[] = {
        {"abcdefghijklmnopq 0 0 0 0 0 0 0 #", err::kOutOfRange},
        {std::string(150, 'n') + " 0 0 0 0 0 0 0 #", err::kOutOfRange},
        {"f 256 0 0 0 0 0 0 #", err::kOutOfRange},
        {"f 0 256 0 0 0 0 0 #", err::kOutOfRange},
        {"f 0 0 256 0 0 0 0 #", err::kOutOfRange},
        {"f 0 0 0 256 0 0 0 #", err::kOutOfRange},
        {"f 0 0 0 0 256 0 0 #", err::kOutOfRange},
        {"f 0 0 0 0 0 256 0 #", err::kOutOfRange},
        {"f -1 0 0 0 0 0 0 #", err::kOutOfRange},
        // Range is checked before the "#" is looked for.
        {"f 0 0 0 0 0 999 0 no hash", err::kOutOfRange},
        {"f 0 0 0 0 0 0 0 no hash", err::kBadForm},
        {"f 0 0 0 0 0 0 #", err::kBadForm},
        {"abcdefghijklmnopq 0 0 0 0 0 0", err::kBadForm},
        {"f 0 0 0 0 0 0 x8 #", err::kBadForm},
        {"", err::kBadForm},
        {"        ", err::kBadForm},
        {"#f 0 0 0 0 0 0", err::kBadForm},
        {std::string("f\0 0 0 0 0 0 0 0 #", 18), err::kBadForm},
    };
    // The last case above is built with an explicit length of 18 so that its zero byte reaches the
    // file. The line is refused for its form although seven values follow that byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strLine);
        ExpectElementRefused(c.strLine, c.nType);
    }
}

// A refused file names the line and the field at fault, for the package's author.
TEST_F(DescrFile, ARefusalNamesTheLineAndTheField) {
    struct Case {
        std::string strHeader;
        std::string strElement;
        std::string strPlace;
    };
    // This header passes, so in the cases that use it the element line alone is at fault.
    const std::string strGood = "1 1.0 5 1 0 0 0 0";
    // For a missing or unreadable value, the first such field is named: "1 x" fails at the
    // version, and six values before the "#" leave CHARACT without one. Numeric element fields
    // that are out of range also have their value quoted.
    const Case cases[] = {
        {strGood, "f 256 0 0 0 0 0 0 #", "line 7, field CLASS of element f, which holds 256"},
        {strGood, "f 0 0 0 0 0 999 8 #", "line 7, field RQ4-HI of element f, which holds 999"},
        {strGood, "f 0 0 0 0 0 0 12 #c", "line 7, field CHARACT of element f, which holds 12"},
        {strGood, "abcdefghijklmnopq 0 0 0 0 0 0 0 #",
         "line 7, field NAME of element abcdefghijklmnopq, longer than 16 characters"},
        {strGood, "f 0 0 0 0 0 0 #", "line 7, field CHARACT of element f"},
        {strGood, "f 0 0 0 0 0 0 0 no hash", "line 7, field #COMMENT of element f, which has no #"},
        {strGood, "", "line 7, field NAME"},
        {"1 1.0 0 1 0 0 0 0", "f 0 0 0 0 0 0 0 #", "line 2, header field param, which is 0"},
        {"1 1.0 5 1 0 7 0 0", "f 0 0 0 0 0 0 0 #", "line 2, header field kind"},
        {"1 x", "f 0 0 0 0 0 0 0 #", "line 2, header field version"},
        {"1 1.0 5 1 0 0 0", "f 0 0 0 0 0 0 0 #", "line 2, header field sub-number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strHeader + " / " + c.strElement);
        Write(DescriptionText(c.strHeader, "F", {c.strElement}));
        // Declared outside EXPECT_THROW because the reader is asked for the place after the
        // exception. The place is empty until something is refused.
        DescriptionFile reader(Dir().c_str());
        EXPECT_EQ(reader.GetProblemPlace(), "");
        FamilyRecord rec;
        ElementRecordList list;
        EXPECT_THROW(
            {
                reader.ReadHeader(rec);
                reader.ReadElements(list);
            },
            InstallException);
        EXPECT_EQ(reader.GetProblemPlace(), c.strPlace);
        reader.CloseWithoutDelete();
    }
}

TEST_F(DescrFile, CommentIsCutToEightyCharacters) {
    std::string strComment;
    for (int i = 0; i < 100; ++i) {
        strComment += static_cast<char>('0' + i % 10);
    }
    // The first check cuts 100 characters to 80; the second shows that exactly 80 stay whole.
    EXPECT_EQ(std::string(ReadElement("f 0 0 0 0 0 0 0 #" + strComment).szComment),
              strComment.substr(0, 80));
    EXPECT_EQ(std::string(ReadElement("f 0 0 0 0 0 0 0 #" + strComment.substr(0, 80)).szComment),
              strComment.substr(0, 80));
}

TEST_F(DescrFile, LineLengthLimit) {
    // 178 characters before the line feed pass; 179 do not.
    const std::string strStart = "f 0 0 0 0 0 0 0 #";
    // strStart has 17 characters, so 161 letters fill the line to 178. The line passes, and its
    // comment is then cut to 80.
    const std::string str178 = strStart + std::string(178 - strStart.size(), 'c');
    EXPECT_EQ(std::string(ReadElement(str178).szComment), std::string(80, 'c'));
    ExpectRaise([&] { ReadElement(str178 + "c"); }, fn::kDescriptionOpenOrLine, err::kBadForm);
    // A carriage return before the line feed does not count.
    FamilyRecord rec;
    ElementRecordList list;
    // The element line takes 180 bytes here, 178 characters and the CR LF, and still passes.
    Read("1\r\n1 1.0 5 1 0 0 0 0\r\n3\r\nF\r\n5\r\n6\r\n" + str178 + "\r\n", rec, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(std::string(list.front()->szComment), std::string(80, 'c'));
    // A word of 1,000 characters makes its line far too long.
    ExpectRaise([&] { ReadElement(std::string(1000, 'w') + " 0 0 0 0 0 0 0 #"); },
                fn::kDescriptionOpenOrLine, err::kBadForm);
    ExpectRaise(
        [&] {
            // The limit holds for the name line too: 1,000 letters raise, while the 30 in NameLine
            // are merely cut.
            Write(DescriptionText("1 1.0 5 0 0 0 0 0", std::string(1000, 'N'), {}));
            DescriptionFile reader(Dir().c_str());
            reader.ReadHeader(rec);
        },
        fn::kDescriptionOpenOrLine, err::kBadForm);
}

TEST_F(DescrFile, LastLineWithoutLineFeedIsReadWhole) {
    FamilyRecord rec;
    ElementRecordList list;
    // The file ends right after "one", whose last character must not be dropped as if it were a
    // line feed.
    Read(DescriptionText("1 1.0 5 1 1 0 0 0", "F",
                         {"a 0 0 0 0 0 0 0 #one", "b 0 0 0 0 0 0 0 #last one"}, false),
         rec, list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list.back()->szComment, "last one");
}

TEST_F(DescrFile, CtrlZEndsTheText) {
    FamilyRecord rec;
    ElementRecordList list;
    // The text after Ctrl-Z (0x1A) is not needed here, as the header asks for one element.
    Read(DescriptionText("1 1.0 5 1 0 0 0 0", "F", {"a 0 0 0 0 0 0 0 #one"}) + "\x1A" + "garbage",
         rec, list);
    EXPECT_EQ(list.size(), 1u);
    list.clear();
    ExpectRaise(
        [&] {
            Read(DescriptionText("1 1.0 5 2 0 0 0 0", "F",
                                 {"a 0 0 0 0 0 0 0 #one\x1A", "b 0 0 0 0 0 0 0 #"}),
                 rec, list);
        },
        fn::kDescriptionOpenOrLine, err::kBadForm);
}

TEST_F(DescrFile, ReadHeaderStartsFromTheBeginning) {
    Write(DescriptionText("300 1.2 5 0 0 0 0 0", "First", {}));
    DescriptionFile reader(Dir().c_str());
    FamilyRecord rec;
    reader.ReadHeader(rec);
    // Cleared so that the values checked below can only come from the second ReadHeader.
    rec = FamilyRecord();
    EXPECT_EQ(reader.ReadHeader(rec), 0);
    EXPECT_EQ(rec.m_wFamilyCode, 300);
    EXPECT_EQ(rec.m_strName, "First");
    char szLine[DescriptionFile::kLineBufferSize];
    reader.ReadLine(TRUE, szLine);
    EXPECT_STREQ(szLine, "Family description");
    reader.ReadLine(FALSE, szLine);
    EXPECT_STREQ(szLine, "300 1.2 5 0 0 0 0 0");
}

TEST_F(DescrFile, CloseAndDeleteRemovesTheFile) {
    Write(DescriptionText("1 1.0 5 0 0 0 0 0", "F", {}));
    {
        DescriptionFile reader(Dir().c_str());
        FamilyRecord rec;
        reader.ReadHeader(rec);
        reader.CloseAndDelete();
        // Checked inside the block to show that the call itself deletes the file, and again below
        // once the destructor has run on the closed reader.
        EXPECT_FALSE(fs::exists(Path()));
    }
    EXPECT_FALSE(fs::exists(Path()));
}

// Opening a file that another reader holds raises a sharing violation, so the reopening at the end
// fails the test if an earlier reader left the file open.
TEST_F(DescrFile, CloseWithoutDeleteAndTheDestructorKeepTheFile) {
    const std::string strText = DescriptionText("1 1.0 5 0 0 0 0 0", "F", {});
    Write(strText);
    {
        DescriptionFile reader(Dir().c_str());
        reader.CloseWithoutDelete();
    }
    EXPECT_EQ(ReadText(Path()), strText);
    {
        DescriptionFile reader(Dir().c_str());
        FamilyRecord rec;
        reader.ReadHeader(rec);
    }
    EXPECT_EQ(ReadText(Path()), strText);
    // Closed by then: the file can be opened again.
    DescriptionFile reader(Dir().c_str());
}

TEST_F(DescrFile, CloseAndDeleteFailuresAreRaised) {
    Write(DescriptionText("1 1.0 5 0 0 0 0 0", "F", {}));
    // The file can still be opened for reading, but deleting it is refused with accessDenied and
    // it stays in place.
    fs::permissions(Path(), fs::perms::owner_read | fs::perms::group_read);
    {
        DescriptionFile reader(Dir().c_str());
        ExpectRaise([&] { reader.CloseAndDelete(); }, fn::kDescriptionClose,
                    err::FileError(platform::FileException::accessDenied));
    }
    EXPECT_TRUE(fs::exists(Path()));
    // Write permission is back, so the next failure comes from the injected close error alone.
    fs::permissions(Path(), fs::perms::owner_all);

    FileFaultPlatform faults;
    faults.strSuffix = "FAMDESCR.FML";
    faults.nCloseCause = platform::FileException::hardIO;
    ScopedPlatform scoped(faults);
    // Declared after faults and scoped, so it is destroyed before them. The failed close also
    // keeps the file from being deleted.
    DescriptionFile reader(Dir().c_str());
    ExpectRaise([&] { reader.CloseAndDelete(); }, fn::kDescriptionClose,
                err::FileError(platform::FileException::hardIO));
    EXPECT_TRUE(fs::exists(Path()));
}

TEST_F(DescrFile, OpeningFailures) {
    // The fixture has made the directory, but no file has been written yet.
    ExpectRaise([&] { DescriptionFile reader(Dir().c_str()); }, fn::kDescriptionOpenOrLine,
                err::FileError(platform::FileException::fileNotFound));
    Write(DescriptionText("1 1.0 5 0 0 0 0 0", "F", {}));
    // Stays open to the end of the test, which is what makes the second reader fail.
    DescriptionFile holder(Dir().c_str());
    ExpectRaise([&] { DescriptionFile reader(Dir().c_str()); }, fn::kDescriptionOpenOrLine,
                err::FileError(platform::FileException::sharingViolation));
    EXPECT_EQ(holder.GetPath(), (m_dir / "FAMDESCR.FML").string());
}

TEST_F(DescrFile, ReadFailureIsRaisedAsAFileError) {
    Write(DescriptionText("1 1.0 5 0 0 0 0 0", "F", {}));
    FileFaultPlatform faults;
    faults.strSuffix = "FAMDESCR.FML";
    faults.nReadCause = platform::FileException::hardIO;
    ScopedPlatform scoped(faults);
    // Opening succeeds, because only reads are made to fail. The error carries
    // kDescriptionReadLine, whereas a missing or overlong line carries kDescriptionOpenOrLine.
    DescriptionFile reader(Dir().c_str());
    FamilyRecord rec;
    ExpectRaise([&] { reader.ReadHeader(rec); }, fn::kDescriptionReadLine,
                err::FileError(platform::FileException::hardIO));
}

} // namespace

} // namespace zq
