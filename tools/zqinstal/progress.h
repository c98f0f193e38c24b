// Where long work is: "[n/N] what name" on standard error, rewritten in place on a terminal,
// one plain line each when standard error is not a terminal, nothing with --quiet.
#pragma once

#include <cstddef>
#include <string>

class Progress {
public:
    enum class Mode { kQuiet, kLines, kTerminal };

    // The mode the host runs in, set once from --quiet and the terminal test.
    static void SetMode(Mode mode);
    static Mode GetMode();

    Progress() = default;
    // Clears a line left on the terminal.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Step i (from 0) of n: "[i+1/n] strWhat strName".
    void Step(std::size_t i, std::size_t n, const std::string& strWhat, const std::string& strName);
    // Takes the line off the terminal before other output.
    void Clear();

private:
    bool m_bShown = false;
};
