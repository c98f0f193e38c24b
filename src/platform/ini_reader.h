// Reads one value of an INI text the way GetPrivateProfileStringA does.
#pragma once

#include <cstddef>
#include <string>

namespace zq::platform {

// Section and key compared without case, blanks around key and value dropped, one pair of
// enclosing quotes dropped, lines starting with ";" ignored, the first match wins, LF or CR LF.
// The value is cut to nMaxLength - 1 characters. Answers the default when nothing matches.
std::string FindIniValue(const std::string& strText, const std::string& strSection,
                         const std::string& strKey, const std::string& strDefault,
                         std::size_t nMaxLength);

} // namespace zq::platform
