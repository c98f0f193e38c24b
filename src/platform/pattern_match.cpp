#include "platform/pattern_match.h"

#include <cstddef>

namespace zq::platform {

namespace {

char Fold(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Iterative glob with one backtrack point: linear in practice, never exponential.
bool Glob(const std::string& s, const std::string& p) {
    std::size_t i = 0;
    std::size_t j = 0;
    std::size_t nStar = std::string::npos;
    std::size_t nMark = 0;
    while (i < s.size()) {
        // The star first: a name may hold a "*" itself, which must not eat the pattern's.
        if (j < p.size() && p[j] == '*') {
            nStar = j++;
            nMark = i;
        } else if (j < p.size() && (p[j] == '?' || Fold(p[j]) == Fold(s[i]))) {
            ++i;
            ++j;
        } else if (nStar != std::string::npos) {
            j = nStar + 1;
            i = ++nMark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == '*') {
        ++j;
    }
    return j == p.size();
}

} // namespace

bool MatchesFilePattern(const std::string& strName, const std::string& strPattern) {
    if (strPattern == "*.*" || strPattern == "*") {
        return true;
    }
    if (Glob(strName, strPattern)) {
        return true;
    }
    const std::size_t n = strPattern.size();
    if (n >= 2 && strPattern.compare(n - 2, 2, ".*") == 0 &&
        strName.find('.') == std::string::npos) {
        return Glob(strName, strPattern.substr(0, n - 2));
    }
    return false;
}

} // namespace zq::platform
