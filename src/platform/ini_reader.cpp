/*
 * Scans the INI text once from the top and returns at the first matching key, keeping nothing
 * between calls. Each line is trimmed before it is judged as comment, section header or key, and a
 * flag holds whether the latest header named the wanted section. A found value and the default
 * leave through the same cut.
 */
#include "platform/ini_reader.h"

namespace zq::platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && (IsBlank(s[e - 1]) || s[e - 1] == '\r')) {
        --e;
    }
    return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'a' && x <= 'z') {
            x = static_cast<char>(x - 'a' + 'A');
        }
        if (y >= 'a' && y <= 'z') {
            y = static_cast<char>(y - 'a' + 'A');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// The limit leaves room for a terminating null: 5 keeps four characters. Zero is tested apart
// because 0 - 1 would wrap to a huge size and cut nothing.
std::string Cut(std::string s, std::size_t nMaxLength) {
    const std::size_t nKeep = nMaxLength == 0 ? 0 : nMaxLength - 1;
    if (s.size() > nKeep) {
        s.resize(nKeep);
    }
    return s;
}

} // namespace

std::string FindIniValue(const std::string& strText, const std::string& strSection,
                         const std::string& strKey, const std::string& strDefault,
                         std::size_t nMaxLength) {
    bool bInSection = false;
    std::size_t nPos = 0;
    while (nPos <= strText.size()) {
        std::size_t nEnd = strText.find('\n', nPos);
        if (nEnd == std::string::npos) {
            nEnd = strText.size();
        }
        const std::string strLine = Trim(strText.substr(nPos, nEnd - nPos));
        // After a last line without a newline this becomes size + 1, which ends the loop.
        nPos = nEnd + 1;
        if (strLine.empty() || strLine[0] == ';') {
            continue;
        }
        if (strLine[0] == '[') {
            const std::size_t nClose = strLine.find(']');
            const std::string strName = Trim(
                strLine.substr(1, nClose == std::string::npos ? std::string::npos : nClose - 1));
            // Set anew at each header, so a section that appears twice is searched in both places.
            bInSection = EqualNoCase(strName, strSection);
            continue;
        }
        if (!bInSection) {
            continue;
        }
        const std::size_t nEqual = strLine.find('=');
        if (nEqual == std::string::npos || !EqualNoCase(Trim(strLine.substr(0, nEqual)), strKey)) {
            continue;
        }
        std::string strValue = Trim(strLine.substr(nEqual + 1));
        // Unquoting follows the trim, so blanks inside the quotes stay; the length test keeps a
        // lone quote from pairing with itself.
        if (strValue.size() >= 2 && (strValue.front() == '"' || strValue.front() == '\'') &&
            strValue.back() == strValue.front()) {
            strValue = strValue.substr(1, strValue.size() - 2);
        }
        return Cut(strValue, nMaxLength);
    }
    return Cut(strDefault, nMaxLength);
}

} // namespace zq::platform
