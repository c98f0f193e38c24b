// What the commands share: how they name families and counts, and where the library is.
#pragma once

#include "failure.h"
#include "host_output.h"
#include "inspect/library_inspector.h"
#include "json_value.h"

#include <cstdint>
#include <filesystem>
#include <string>

std::string VersionText(unsigned nMajor, unsigned nMinor);
// "1 family", "2 families": the count with the word that fits it.
std::string Count(std::size_t n, const std::string& strOne, const std::string& strMany);
// "[2/5] " before the name of the step.
std::string Counter(std::size_t i, std::size_t n);
// The string widened with blanks to nWidth.
std::string Pad(std::string str, std::size_t nWidth);

// A family as every JSON answer gives it: code as list prints it, with its number beside it.
JsonValue FamilyJson(std::uint16_t wCode, const std::string& strName, unsigned nMajor,
                     unsigned nMinor, unsigned nKind);

// A family code of the command line; false after telling how to write one.
bool ParseCodeArgument(const std::string& strText, std::uint16_t& wCode, HostOutput& out);

// Why the inspector could not find the library (its Locate answered wCode).
Failure LocateFailure(WORD wCode, const zq::inspect::LibraryInspector& inspector);
// The same directory, compared after resolving links, and without case where the file system
// of the platform ignores it.
bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b);
// inner lies inside outer, or is it.
bool PathWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Locates the library and reads its stores; false after saying why.
bool InspectLibrary(zq::inspect::LibraryInspector& inspector, HostOutput& out);
// Reads the stores; when another process's session is live, the state before it (the host
// notes that "a session of another process is running", and the answer is true).
bool ReadStoresBesideSessions(zq::inspect::LibraryInspector& inspector, HostOutput& out);
// The bytes that every session's beginning or end changes (see
// LibraryInspector::ReadGeneration); empty when the library cannot be located.
std::vector<BYTE> LibraryGeneration();
// Whether no session of another process runs now, and none began or ended since `before` was
// read: a reading of the library's files taken in between is of one state.
bool NoSessionSince(const std::vector<BYTE>& before);
// Reads the status file again with the library's lock held for the moment of the reading, so
// that what it says of sessions is the truth: false then. True, with the holder's sentence,
// while another process holds the lock (its session is live, not interrupted).
bool ReadStatusUnlessLive(zq::inspect::LibraryInspector& inspector, std::string& strWho);
