// Windows file-name pattern rules, for platforms whose listing has none.
#pragma once

#include <string>

// "*" any run, "?" any one character, letters without case; "*.*" matches every name, and a
// pattern ending in ".*" also matches the name without any extension.

namespace zq::platform {

bool MatchesFilePattern(const std::string& strName, const std::string& strPattern);

} // namespace zq::platform
