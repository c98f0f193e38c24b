/*
 * Joins the arguments into one quoted shell command, runs it through popen and gathers exit status
 * and output. Standard output arrives through the pipe and is read to its end before pclose waits
 * for the child. Standard error takes a detour through a randomly named temporary file, because
 * popen carries only one stream here.
 */
#include "support/process_runner.h"

#include "support/temp_library.h"

#include <cstdio>
#include <random>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#else
#include <sys/wait.h>
#endif

namespace zq {

namespace {

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

std::string Quote(const std::string& str) {
#ifdef _WIN32
    return "\"" + str + "\"";
#else
    std::string strOut = "'";
    for (char c : str) {
        // Inside single quotes the shell has no escape, so the quoting is closed, an escaped quote
        // added and the quoting reopened: it's becomes 'it'\''s'.
        strOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return strOut + "'";
#endif
}

} // namespace

ProcessResult RunProcess(const std::vector<std::string>& args) {
    std::random_device rd;
    const fs::path errPath =
        fs::temp_directory_path() / ("zqinstal-stderr-" + std::to_string(rd()) + ".txt");
    std::string strCommand;
    for (const std::string& strArg : args) {
        strCommand += (strCommand.empty() ? "" : " ") + Quote(strArg);
    }
    strCommand += " <" + Quote(kNullDevice) + " 2>" + Quote(errPath.string());
#ifdef _WIN32
    // cmd.exe drops the outer quotes of a command line that starts with one.
    strCommand = "\"" + strCommand + "\"";
#endif
    ProcessResult result;
    FILE* pPipe = popen(strCommand.c_str(), "r");
    // The result keeps its defaults here, status -1 and empty output.
    if (pPipe == nullptr) {
        return result;
    }
    char buffer[4096];
    for (std::size_t n = std::fread(buffer, 1, sizeof buffer, pPipe); n > 0;
         n = std::fread(buffer, 1, sizeof buffer, pPipe)) {
        result.strOut.append(buffer, n);
    }
    const int nStatus = pclose(pPipe);
#ifdef _WIN32
    result.nExitStatus = nStatus;
#else
    result.nExitStatus = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
#endif
    result.strErr = ReadText(errPath);
    std::error_code ec;
    fs::remove(errPath, ec);
    return result;
}

} // namespace zq
