/*
 * Scores each candidate against the typed word by edit distance, both in lower case, and returns
 * the best one within a limit set by the word's length.
 */
#include "nearest_word.h"

#include <algorithm>
#include <cctype>

namespace {

std::string Lower(std::string str) {
    for (char& c : str) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return str;
}

// Optimal string alignment distance: three rows, so the cost is the product of the lengths.
std::size_t Distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> before(b.size() + 1);
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t nCost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + nCost});
            // Two swapped neighbours cost one step from two rows back: "lsit" against "list" gives
            // 1, not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        // Rotates the rows; the finished one ends up in previous, which is why the result is read
        // there, even when a is empty.
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

} // namespace

std::string NearestWord(const std::string& strWord, const std::vector<std::string>& candidates) {
    const std::string strLower = Lower(strWord);
    const std::size_t nAllowed = strLower.size() <= 4 ? 1 : 2;
    std::string strBest;
    // One above the limit, so the strict comparison below accepts distances up to nAllowed and
    // keeps the earlier candidate on a tie.
    std::size_t nBest = nAllowed + 1;
    for (const std::string& strCandidate : candidates) {
        const std::size_t n = Distance(strLower, Lower(strCandidate));
        if (n < nBest) {
            nBest = n;
            strBest = strCandidate;
        }
    }
    return strBest;
}
