/*
 * Shared helpers for the host's commands: they format text and JSON, compare paths, and read a
 * library while other processes may be working on it. InspectLibrary is the usual way in: it
 * locates the library, reports a failure through LocateFailure, and then hands over to
 * ReadStoresBesideSessions. The session helpers share no variables; they ask LibraryHolder whether
 * the library is held and read the status or generation from disk again, since either can change
 * between two calls.
 */
#include "command_support.h"

#include "inspect/library_holder.h"

#include "private_ini.h"

#include "family_code.h"
#include "printable_text.h"

#include "library/library_names.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Windows paths (backslash separators) compare without case.
std::string Comparable(const fs::path& path) {
    std::error_code ec;
    // Unlike canonical, this accepts a path whose tail does not exist yet; links in the existing
    // part are still resolved, so two spellings of one place compare equal.
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) {
        resolved = fs::absolute(path, ec);
    }
    std::string str = resolved.lexically_normal().string();
    // Stops at one character so that the root "/" does not become an empty string.
    while (str.size() > 1 && (str.back() == '/' || str.back() == '\\')) {
        str.pop_back();
    }
    if (fs::path::preferred_separator == '\\') {
        for (char& c : str) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return str;
}

} // namespace

std::string VersionText(unsigned nMajor, unsigned nMinor) {
    return std::to_string(nMajor) + "." + std::to_string(nMinor);
}

std::string Count(std::size_t n, const std::string& strOne, const std::string& strMany) {
    return std::to_string(n) + " " + (n == 1 ? strOne : strMany);
}

// Takes a zero-based index: i = 0 with n = 3 gives "[1/3] ".
std::string Counter(std::size_t i, std::size_t n) {
    return "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] ";
}

// Only widens: text already longer than nWidth comes back whole. The width counts bytes, not
// displayed characters.
std::string Pad(std::string str, std::size_t nWidth) {
    str.resize(std::max(str.size(), nWidth), ' ');
    return str;
}

JsonValue FamilyJson(std::uint16_t wCode, const std::string& strName, unsigned nMajor,
                     unsigned nMinor, unsigned nKind) {
    JsonValue json = JsonValue::Object();
    json.Set("code", FamilyDirName(wCode));
    json.Set("code_number", unsigned{wCode});
    json.Set("name", strName);
    json.Set("version", VersionText(nMajor, nMinor));
    json.Set("major", nMajor);
    json.Set("minor", nMinor);
    json.Set("kind", nKind);
    return json;
}

// On false the failure has already been reported to out, so a caller only has to stop.
bool ParseCodeArgument(const std::string& strText, std::uint16_t& wCode, HostOutput& out) {
    if (ParseFamilyCode(strText, wCode)) {
        return true;
    }
    out.Fail(HostFailure("not a family code: " + PrintableText(strText), FamilyCodeUsage()));
    return false;
}

// Expects a nonzero result of Locate. Code 1 means nothing is configured; for other codes the
// length is tested first, so an overlong value is not echoed in the message.
Failure LocateFailure(WORD wCode, const zq::inspect::LibraryInspector& inspector) {
    if (wCode == 1) {
        return HostFailure("no library directory is configured",
                           "set ZQLibPath in section [LIBRARIES] of " + DescribeIniLocation() +
                               LibraryOptionAdvice());
    }
    if (inspector.GetConfiguredValue().size() > zq::kMaxLibraryPathLength) {
        return HostFailure(zq::kLibraryPathTooLong,
                           "correct ZQLibPath in " + DescribeIniLocation() + LibraryOptionAdvice());
    }
    return HostFailure("the library directory " + inspector.GetConfiguredValue() +
                           " that RQ4SYS.INI names does not exist or is not a directory",
                       "create it, or correct ZQLibPath in " + DescribeIniLocation() +
                           LibraryOptionAdvice());
}

bool SamePath(const fs::path& a, const fs::path& b) {
    return Comparable(a) == Comparable(b);
}

bool PathWithin(const fs::path& inner, const fs::path& outer) {
    const std::string strInner = Comparable(inner);
    const std::string strOuter = Comparable(outer);
    if (strInner == strOuter) {
        return true;
    }
    if (strInner.size() <= strOuter.size() || strInner.compare(0, strOuter.size(), strOuter) != 0) {
        return false;
    }
    // A shared prefix is not enough. With outer "/data/lib", inner "/data/lib2" has '2' here and
    // is refused, while "/data/lib/x" has '/'. An outer "/" keeps its own separator, so "/data" is
    // accepted through cLast.
    const char c = strInner[strOuter.size()];
    const char cLast = strOuter.back();
    return c == '/' || c == '\\' || cLast == '/' || cLast == '\\';
}

// True means the library was located and read, even if another process's session is live; the
// result of ReadStoresBesideSessions is dropped here.
bool InspectLibrary(zq::inspect::LibraryInspector& inspector, HostOutput& out) {
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        out.Fail(LocateFailure(wLocated, inspector));
        return false;
    }
    ReadStoresBesideSessions(inspector, out);
    return true;
}

namespace {

bool SessionRecorded() {
    // A new inspector gets the present status without disturbing the one the caller is filling.
    zq::inspect::LibraryInspector inspector;
    if (inspector.Locate() != 0) {
        return false;
    }
    inspector.ReadStatus();
    return inspector.GetStatus().bValid && inspector.GetStatus().bySessionKind != 0;
}

} // namespace

// An empty result stands for a library that cannot be located, so two such results compare equal
// in NoSessionSince.
std::vector<BYTE> LibraryGeneration() {
    zq::inspect::LibraryInspector inspector;
    if (inspector.Locate() != 0) {
        return {};
    }
    return inspector.ReadGeneration();
}

bool NoSessionSince(const std::vector<BYTE>& before) {
    std::string strWho;
    // The holder is tested before the generation is read. In the reverse order, a session that ran
    // and ended between the two steps would go unnoticed.
    return !zq::inspect::LibraryHolder::IsHeld(strWho) && LibraryGeneration() == before;
}

// False means the status was read into inspector while the library was free. True means it was not
// read, and strWho says who is in the way.
bool ReadStatusUnlessLive(zq::inspect::LibraryInspector& inspector, std::string& strWho) {
    const std::string& strDirectory = inspector.GetLibrary().Path();
    // The lock may be taken and let go between the two tests; a few rounds settle it.
    constexpr int kAttempts = 5;
    for (int i = 0; i < kAttempts; ++i) {
        if (zq::inspect::LibraryHolder::ReadWhileFree(strDirectory,
                                                      [&] { inspector.ReadStatus(); })) {
            return false;
        }
        if (zq::inspect::LibraryHolder::IsHeld(strDirectory, strWho)) {
            return true;
        }
    }
    // Neither test succeeded in any round, so the library is treated as live rather than reported
    // with an unread status.
    strWho = "another process is working on this library (it does not say which)";
    return true;
}

bool ReadStoresBesideSessions(zq::inspect::LibraryInspector& inspector, HostOutput& out) {
    // Sessions of another process may begin and end while the stores are read: a reading is
    // kept when the state it read was still the one to read once it was done.
    constexpr int kAttempts = 5;
    std::string strWho;
    bool bLive = false;
    for (int i = 0; i < kAttempts; ++i) {
        bLive = zq::inspect::LibraryHolder::IsHeld(inspector.GetLibrary().Path(), strWho);
        // Once a live session's first change has recorded it, the saved copies are the state
        // before it; until then, and once its close has cleared the status, the files are.
        const bool bSaved = bLive && SessionRecorded();
        inspector.ReadSavedState(bSaved);
        inspector.ReadStores();
        // The saved copies go only after the status is cleared; the files change only after
        // it records a session.
        if (SessionRecorded() == bSaved || (!bLive && !bSaved)) {
            // Without a live holder bSaved is false, and a status still recording a session would
            // not match it; the second test accepts the files at once instead of using up the
            // rounds. If no round passes, the last reading stands.
            break;
        }
    }
    if (bLive) {
        out.Note("a session of another process is running: " + strWho +
                 "; this answer is the library as it was before that session");
    }
    return bLive;
}
