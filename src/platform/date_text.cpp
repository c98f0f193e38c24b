#include "platform/date_text.h"

#include <cstdio>

namespace zq::platform {

std::string FormatDateText(const std::tm& tmLocal) {
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const int nDay = (tmLocal.tm_wday % 7 + 7) % 7;
    const int nMonth = (tmLocal.tm_mon % 12 + 12) % 12;
    // Each field is kept to its width so that the text is always 24 characters.
    char sz[32];
    std::snprintf(sz, sizeof sz, "%.3s %.3s %02d %02d:%02d:%02d %04d", kDays + 3 * nDay,
                  kMonths + 3 * nMonth, (tmLocal.tm_mday % 100 + 100) % 100,
                  (tmLocal.tm_hour % 100 + 100) % 100, (tmLocal.tm_min % 100 + 100) % 100,
                  (tmLocal.tm_sec % 100 + 100) % 100,
                  ((tmLocal.tm_year + 1900) % 10000 + 10000) % 10000);
    return sz;
}

} // namespace zq::platform
