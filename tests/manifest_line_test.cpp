// The manifest's lines are written and read back by one definition: every line the writer can
// write reads back as the fields it was written from, and lines of another shape are refused.
#include "library/manifest_line.h"

#include <gtest/gtest.h>

namespace zq {

namespace {

constexpr char kDate[] = "Fri Mar 05 09:07:03 2021";

TEST(ManifestLine, TheFirstLineNamesTheLibraryAndTheFormat) {
    EXPECT_EQ(ManifestLine::FirstLine(), "#ADL# 1399233 95 15  A 03 00 RQ4_ZQLIB #F#");
}

TEST(ManifestLine, AWrittenLineReadsBackAsItsFields) {
    const struct {
        const char* pszName;
        DWORD dwSize;
        WORD wCrc;
        const char* pszLine;
    } cases[] = {
        {"FAMILLZQ.CAT", 13, 42, "FAMILLZQ.CAT, 13 bytes, Fri Mar 05 09:07:03 2021, CRC    42"},
        {"BIBLIZQ.DBF", 0, 65535, "BIBLIZQ.DBF, 0 bytes, Fri Mar 05 09:07:03 2021, CRC 65535"},
        {"FAM_0105\\CMTGALZQ.FML", 4294967295u, 0,
         "FAM_0105\\CMTGALZQ.FML, 4294967295 bytes, Fri Mar 05 09:07:03 2021, CRC     0"},
        {"A", 9, 9, "A, 9 bytes, Fri Mar 05 09:07:03 2021, CRC     9"},
        {"A", 10, 10, "A, 10 bytes, Fri Mar 05 09:07:03 2021, CRC    10"},
        {"A", 100000, 12345, "A, 100000 bytes, Fri Mar 05 09:07:03 2021, CRC 12345"},
        {"A", 1234567890, 1000, "A, 1234567890 bytes, Fri Mar 05 09:07:03 2021, CRC  1000"},
        // Read from the right: a name may hold what a line holds.
        {"A, 7 bytes, B", 7, 1, "A, 7 bytes, B, 7 bytes, Fri Mar 05 09:07:03 2021, CRC     1"},
    };
    for (const auto& c : cases) {
        const std::string strLine = ManifestLine::FileLine(c.pszName, c.dwSize, kDate, c.wCrc);
        EXPECT_EQ(strLine, c.pszLine);
        ManifestLine line;
        ASSERT_TRUE(ManifestLine::Parse(strLine, line)) << strLine;
        EXPECT_EQ(line.strName, c.pszName);
        EXPECT_EQ(line.dwSize, c.dwSize);
        EXPECT_EQ(line.strDate, kDate);
        EXPECT_EQ(line.wCrc, c.wCrc);
    }
}

TEST(ManifestLine, LinesOfAnotherShapeAreRefused) {
    const char* const lines[] = {
        "",
        "#ADL# 1399233 95 15  A 03 00 RQ4_ZQLIB #F#",
        "A, 1 bytes, Fri Mar 05 09:07:03 2021, CRC 65536",      // CRC beyond 16 bits
        "A, 1 bytes, Fri Mar 05 09:07:03 2021, CRC -1",         // not digits
        "A, 1 bytes, Fri Mar 05 09:07:03 2021, CRC ",           // no CRC
        "A, 4294967296 bytes, Fri Mar 05 09:07:03 2021, CRC 1", // size beyond 32 bits
        "A, 1 byte, Fri Mar 05 09:07:03 2021, CRC 1",           // not "bytes"
        "A, 1 bytes, Mar 05 09:07:03 2021, CRC 1",              // a date of 20 characters
        "A 1 bytes, Fri Mar 05 09:07:03 2021, CRC 1",           // no comma before the size
        ", 1 bytes, Fri Mar 05 09:07:03 2021, CRC 1",           // no name
    };
    for (const char* pszLine : lines) {
        ManifestLine line;
        EXPECT_FALSE(ManifestLine::Parse(pszLine, line)) << pszLine;
    }
    // A zero byte in the name: the path built from it would name another file.
    ManifestLine line;
    EXPECT_FALSE(ManifestLine::Parse(
        std::string("FAMILLZQ.CAT\0X, 1 bytes, Fri Mar 05 09:07:03 2021, CRC 1", 56), line));
}

} // namespace

} // namespace zq
