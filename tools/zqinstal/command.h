// One command of the host: its subcommand with its options, the exit statuses it answers and its
// work. The host's --help, manual page and completions are made from these definitions.
#pragma once

#include "exit_status.h"
#include "host_output.h"

#include <vector>

namespace CLI {
class App;
}

// What every command is given besides its own options.
struct HostContext {
    HostOutput& out;
    // --library gave the library directory.
    bool bPrivateIni = false;
};

class Command {
public:
    virtual ~Command() = default;
    // Adds the command's subcommand, with its options, to the host's app.
    virtual CLI::App* Define(CLI::App& app) = 0;
    virtual std::vector<ExitStatusLine> ExitStatuses() const = 0;
    // Paths of the command line made absolute while the host still stands where the user does.
    virtual void ResolvePaths() {}
    virtual int Run(HostContext& context) = 0;
};
