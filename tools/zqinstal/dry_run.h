// `install --dry-run`: what installing the packages would do, changing nothing.
#pragma once

#include "host_output.h"

#include <string>
#include <vector>

// Exit status 0 when every package would install, 1 when one would not, 3 when the library
// cannot be found; the answer is written to out.
// bReplace: packages of installed codes would replace their families (upgrade, --reinstall).
// nReplacedKind (0 to 2, or -1): every family of that kind would go first (replace-kind).
int RunDryRun(const std::vector<std::string>& packages, HostOutput& out, bool bReplace = false,
              int nReplacedKind = -1);
