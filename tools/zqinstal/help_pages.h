// The manual page and the shell completions, made from the same definitions as --help: the
// commands' options and descriptions as CLI11 holds them and each command's exit statuses.
#pragma once

#include "exit_status.h"

#include <string>
#include <vector>

namespace CLI {
class App;
}

// A command as the pages show it.
struct CommandPage {
    const CLI::App* pApp = nullptr;
    std::vector<ExitStatusLine> statuses;
};

// roff for man(1): the host's options, every command with its options and exit statuses, and
// the notes (environment, files) that the top-level help gives.
std::string ManPage(const CLI::App& app, const std::vector<CommandPage>& commands,
                    const std::string& strVersion, const std::string& strNotes);
// A bash completion script: commands, options, the values an option takes (kinds, directories)
// and the family codes of the library, which `zqinstal complete codes` reads without changing it.
std::string BashCompletion(const CLI::App& app, const std::vector<CommandPage>& commands);
