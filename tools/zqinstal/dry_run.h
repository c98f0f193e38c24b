// `install --dry-run`: what installing the packages would do, changing nothing.
#pragma once

#include <string>
#include <vector>

// Exit status 0 when every package would install, 1 when one would not, 3 when the library
// cannot be found.
// bReplace: packages of installed codes would replace their families.
int RunDryRun(const std::vector<std::string>& packages, bool bJson, bool bReplace = false);
