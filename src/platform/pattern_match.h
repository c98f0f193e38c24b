// Windows file-name pattern rules, for platforms whose listing has none.
#pragma once

#include <string>

namespace zq::platform {

// "*" any run, "?" any one character, letters without case; "*.*" matches every name, and a
// pattern ending in ".*" also matches the name without any extension.
bool MatchesFilePattern(const std::string& strName, const std::string& strPattern);

} // namespace zq::platform
