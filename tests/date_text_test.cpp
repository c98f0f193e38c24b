/*
 * Checks that platform::FormatDateText turns a std::tm into a fixed-width text such as "Wed Jun 30
 * 21:49:08 1993", with English names and two-digit days. The inputs are built by hand with Tm,
 * except in the last test, which formats the platform's own local time. One test changes the
 * process-wide locale and puts it back before it ends.
 */
#include "platform/date_text.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <regex>
#include <string>

namespace zq {

namespace {

// Takes calendar values and shifts them to what std::tm holds: 1993 becomes 93 and June becomes 5.
// The weekday is not worked out, so the caller must pass the right one, with 0 for Sunday.
std::tm Tm(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond, int nWeekday) {
    std::tm tm{};
    tm.tm_year = nYear - 1900;
    tm.tm_mon = nMonth - 1;
    tm.tm_mday = nDay;
    tm.tm_hour = nHour;
    tm.tm_min = nMinute;
    tm.tm_sec = nSecond;
    tm.tm_wday = nWeekday;
    return tm;
}

struct DateCase {
    std::tm tm;
    const char* pszText;
};

TEST(DateText, Table) {
    const DateCase cases[] = {
        {Tm(1993, 6, 30, 21, 49, 8, 3), "Wed Jun 30 21:49:08 1993"},
        {Tm(2024, 1, 1, 0, 0, 0, 1), "Mon Jan 01 00:00:00 2024"},
        {Tm(2000, 2, 29, 23, 59, 59, 2), "Tue Feb 29 23:59:59 2000"},
        {Tm(2023, 12, 9, 5, 7, 3, 6), "Sat Dec 09 05:07:03 2023"},
        {Tm(2031, 3, 2, 12, 0, 1, 0), "Sun Mar 02 12:00:01 2031"},
        {Tm(1999, 4, 15, 9, 30, 0, 4), "Thu Apr 15 09:30:00 1999"},
        {Tm(2026, 5, 8, 18, 45, 10, 5), "Fri May 08 18:45:10 2026"},
        {Tm(2026, 7, 7, 7, 7, 7, 2), "Tue Jul 07 07:07:07 2026"},
        {Tm(2026, 8, 31, 1, 2, 3, 1), "Mon Aug 31 01:02:03 2026"},
        {Tm(2026, 9, 1, 1, 2, 3, 2), "Tue Sep 01 01:02:03 2026"},
        {Tm(2026, 10, 10, 10, 10, 10, 6), "Sat Oct 10 10:10:10 2026"},
        {Tm(2026, 11, 11, 11, 11, 11, 3), "Wed Nov 11 11:11:11 2026"},
    };
    for (const DateCase& c : cases) {
        EXPECT_EQ(platform::FormatDateText(c.tm), c.pszText);
    }
}

TEST(DateText, EnglishWhateverTheLocale) {
    // Copied into a string because a later setlocale call may overwrite the text it returned.
    const std::string strOld = std::setlocale(LC_ALL, nullptr);
    bool bSet = false;
    for (const char* pszLocale : {"fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR", "de_DE"}) {
        if (std::setlocale(LC_ALL, pszLocale) != nullptr) {
            bSet = true;
            break;
        }
    }
    EXPECT_EQ(platform::FormatDateText(Tm(1993, 6, 30, 21, 49, 8, 3)), "Wed Jun 30 21:49:08 1993");
    // Restored before the skip below leaves the test, as the locale belongs to the whole process.
    std::setlocale(LC_ALL, strOld.c_str());
    if (!bSet) {
        GTEST_SKIP() << "no other locale on this machine";
    }
}

TEST(DateText, AlwaysTwentyFourCharacters) {
    // Fields out of their ranges still keep the text to its width.
    std::tm bad = Tm(12345, 1, 1, 0, 0, 0, 0);
    bad.tm_mday = 123;
    bad.tm_hour = -5;
    bad.tm_min = 1000;
    bad.tm_wday = 9;
    bad.tm_mon = 13;
    EXPECT_EQ(platform::FormatDateText(bad).size(), 24u);
    // The year 999 gives a tm_year of -901 and is filled up to four digits.
    EXPECT_EQ(platform::FormatDateText(Tm(999, 1, 5, 1, 1, 1, 0)), "Sun Jan 05 01:01:01 0999");
}

TEST(DateText, OfTheLocalTimeNow) {
    std::tm tm{};
    ASSERT_TRUE(platform::ActivePlatform().LocalTime(platform::ActivePlatform().Now(), tm).Ok());
    const std::string strText = platform::FormatDateText(tm);
    // Seconds may begin with 6, since tm_sec can be 60 in a leap second.
    EXPECT_TRUE(std::regex_match(
        strText, std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                            "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] "
                            "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}")))
        << strText;
}

} // namespace

} // namespace zq
