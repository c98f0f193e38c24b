// Runs a program as a child process in the current directory and environment, for the tests of
// the command-line host and of the README's example.
#pragma once

#include <string>
#include <vector>

namespace zq {

struct ProcessResult {
    int nExitStatus = -1;
    std::string strOut;
    std::string strErr;
};

// The first argument is the program. Standard input is empty.
ProcessResult RunProcess(const std::vector<std::string>& args);

} // namespace zq
