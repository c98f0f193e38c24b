// The host's commands. Each answers an exit status (exit_status.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

int RunList(std::optional<unsigned> kind, bool bJson);
// bDryRun: tell what the installation would do, changing nothing.
int RunInstall(unsigned nSessionKind, const std::vector<std::string>& packages,
               bool bDryRun = false, bool bJson = false);
int RunRemove(const std::vector<std::string>& codes, std::optional<unsigned> kind);
int RunHomonym(const std::vector<std::string>& names, const std::vector<std::string>& packages);
// bPrivateIni: --library gave the directory.
int RunStatus(bool bPrivateIni);
int RunVerify();
