// The word of a list nearest to a mistyped one, for "did you mean list?".
#pragma once

#include <string>
#include <vector>

// The candidate at the smallest edit distance (insertions, deletions, substitutions and swaps of
// two neighbours, letter case ignored), when that distance is small for the word's length: at
// most 1 for up to four letters, at most 2 beyond. Empty when none is that near.
std::string NearestWord(const std::string& strWord, const std::vector<std::string>& candidates);
