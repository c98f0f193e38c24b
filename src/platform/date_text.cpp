#include "platform/date_text.h"

namespace zq::platform {

namespace {

// n's last nDigits decimal digits, zeros in front: each field keeps to its width.
void PutDigits(char* p, int n, int nDigits) {
    for (int i = nDigits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
}

} // namespace

std::string FormatDateText(const std::tm& tmLocal) {
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const int nDay = (tmLocal.tm_wday % 7 + 7) % 7;
    const int nMonth = (tmLocal.tm_mon % 12 + 12) % 12;
    // Written in place, without a format: a manifest line of thousands asks for many dates.
    std::string strText = "Ddd Mmm 00 00:00:00 0000";
    strText.replace(0, 3, kDays + 3 * nDay, 3);
    strText.replace(4, 3, kMonths + 3 * nMonth, 3);
    PutDigits(&strText[8], (tmLocal.tm_mday % 100 + 100) % 100, 2);
    PutDigits(&strText[11], (tmLocal.tm_hour % 100 + 100) % 100, 2);
    PutDigits(&strText[14], (tmLocal.tm_min % 100 + 100) % 100, 2);
    PutDigits(&strText[17], (tmLocal.tm_sec % 100 + 100) % 100, 2);
    PutDigits(&strText[20], ((tmLocal.tm_year + 1900) % 10000 + 10000) % 10000, 4);
    return strText;
}

} // namespace zq::platform
