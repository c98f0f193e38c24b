// `install --dry-run`: what installing the packages would do, changing nothing.
#pragma once

#include "host_output.h"

#include <string>
#include <vector>

// Exit status 0 when every package would install, 1 when one would not, 3 when the library
// cannot be found; the answer is written to out.
int RunDryRun(const std::vector<std::string>& packages, HostOutput& out);
