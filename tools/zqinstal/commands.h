// The host's commands. Each answers an exit status (exit_status.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

// strNamePattern: only the families whose name it matches ("*", "?", letter case ignored).
int RunList(std::optional<unsigned> kind, bool bJson, const std::string& strNamePattern = "");
// bMove: the library consumes the packages themselves; otherwise it consumes a staged copy.
// bDryRun: tell what the installation would do, changing nothing.
// bReplace: a package whose family code is installed replaces that family (upgrade, install
// --reinstall), in a session of kind 4 or 5.
int RunInstall(unsigned nSessionKind, bool bMove, const std::vector<std::string>& packages,
               bool bDryRun = false, bool bJson = false, bool bReplace = false);
int RunRemove(const std::vector<std::string>& codes, std::optional<unsigned> kind);
int RunHomonym(const std::vector<std::string>& names, const std::vector<std::string>& packages);
// bPrivateIni: --library gave the directory.
int RunStatus(bool bPrivateIni);
int RunVerify();
// A family's record, functions and files.
int RunShow(const std::string& strCode, bool bJson);
// For each name, the families and rows that carry it.
int RunWhich(const std::vector<std::string>& names, bool bJson);
// For each file name (or pattern), the families whose directory holds it.
int RunWhichFile(const std::vector<std::string>& names, bool bJson);
// An installable package of an installed family, written into a new or empty directory.
int RunExport(const std::string& strCode, const std::string& strDirectory);
