// A recursive picture of a directory: every entry's relative name, type, size and content (a
// link's target), taken without following links. Two pictures compare equal exactly when the
// trees hold the same bytes under the same names.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace zq {

struct TreeEntry {
    char cType = '?'; // 'd' directory, 'f' regular file, 'l' link, 'o' anything else
    std::uintmax_t nSize = 0;
    std::string strContent; // a file's bytes, a link's target
    bool operator==(const TreeEntry& o) const {
        return cType == o.cType && nSize == o.nSize && strContent == o.strContent;
    }
};

using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot SnapshotTree(const std::filesystem::path& root);
// The names whose entries differ, for a failure message.
std::string TreeDifferences(const TreeSnapshot& before, const TreeSnapshot& after);

// Runs the call on a thread of its own and answers whether it returned within nSeconds; a call
// that blocks is left behind, so that the test reports it instead of hanging.
bool ReturnsWithin(int nSeconds, std::function<void()> call);

} // namespace zq
