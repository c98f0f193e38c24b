/*
 * Drives sessions of the library in this process or in a forked child, and judges by what lies on
 * the disk afterwards. A child shares only the file tree and a pipe with its parent: RunInChild
 * sends counts and texts through the pipe, and what the child changes in memory is lost. Freeze
 * has to store a baseline before Reset can put it back, since Reset mirrors even an absent
 * baseline and would leave no library. Failures travel as text, with an empty string for success,
 * except in Populate and Interrupt, which throw because no scenario can start from a failed setup.
 */
#include "support/crash_scenario.h"

#ifndef _WIN32

#include "library/families_table.h"
#include "library/manifest_writer.h"
#include "support/scoped_platform.h"
#include "support/test_platform.h"
#include "support/unsynced_platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <list>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace zq {

namespace crash {

namespace {

// Pads to four digits, so 0x1A gives "001A"; a 16-bit value never needs more, and the buffer has
// room for the terminator.
std::string Hex4(std::uint16_t w) {
    char sz[8];
    std::snprintf(sz, sizeof sz, "%04X", w);
    return sz;
}

// Puts the length in front because messages and paths may hold colons and line breaks: "a:b" goes
// out as "3:a:b". A pipe may take only part of the bytes at once, so the loop resumes at nDone
// until the whole record is written.
void WriteString(int fd, const std::string& str) {
    const std::string strLine = std::to_string(str.size()) + ":" + str;
    std::size_t nDone = 0;
    while (nDone < strLine.size()) {
        const ssize_t n = ::write(fd, strLine.data() + nDone, strLine.size() - nDone);
        if (n <= 0) {
            return;
        }
        nDone += static_cast<std::size_t>(n);
    }
}

// Reads what WriteString wrote; false at the end.
bool ReadString(const std::string& strAll, std::size_t& nPos, std::string& str) {
    const std::size_t nColon = strAll.find(':', nPos);
    if (nColon == std::string::npos) {
        return false;
    }
    // For "3:a:b" at position 0 the colon is found at 1, the length is 3, the text is "a:b" and
    // nPos moves to 5, the start of the next record. Only the first colon counts, so those inside
    // the text do no harm.
    const std::size_t nLength = std::stoul(strAll.substr(nPos, nColon - nPos));
    str = strAll.substr(nColon + 1, nLength);
    nPos = nColon + 1 + nLength;
    return true;
}

// Makes the target a mirror of the source: the old target goes first, so files added since do not
// survive. When the source does not exist the target ends up absent too.
void CopyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::remove_all(to, ec);
    if (fs::exists(from)) {
        fs::create_directories(to.parent_path());
        fs::copy(from, to, fs::copy_options::recursive);
        // With their times, which the manifest's lines give and a close compares.
        for (const auto& entry : fs::recursive_directory_iterator(from)) {
            if (entry.is_regular_file()) {
                fs::last_write_time(to / fs::relative(entry.path(), from), entry.last_write_time());
            }
        }
    }
}

// Binary mode keeps every byte as it is, which a comparison needs. A file that cannot be opened
// gives an empty string, not an error.
std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The manifest of the open library against what a pass that reads every listed file writes.
std::string ManifestAgainstFullPass(const fs::path& library, const char* pszWhen) {
    const fs::path manifest = library / "CONFAD" / "1399233.95L";
    // A save cut short leaves its temporary copy, of the table's stem, until the next save: a
    // pass made now would list it, the manifest of the close before could not.
    if (!fs::exists(manifest) || fs::exists(library / "BIBLIZQ.TMP")) {
        return std::string();
    }
    // Read before the pass, because WriteManifest puts its result in the same file. The full
    // pass's version stays there afterwards, so this check is not read-only.
    const std::string strKept = Bytes(manifest);
    try {
        FamiliesTable table;
        table.Load();
        std::list<WORD> codes;
        table.ListFamilyCodes(codes);
        ManifestWriter().WriteManifest(codes);
    } catch (...) {
        return std::string("the full pass of the manifest failed ") + pszWhen + "\n";
    }
    const std::string strFull = Bytes(manifest);
    if (strKept == strFull) {
        return std::string();
    }
    return std::string("the manifest ") + pszWhen + " is not what the full pass writes:\n" +
           strKept + "the full pass:\n" + strFull;
}

} // namespace

// Forks so that a crash point can end a whole process while the test goes on. The body sees a copy
// of the parent's memory, so captured references work, but what it stores through them never comes
// back; results must go through the pipe or the disk. A message from the body, or an exception
// turned into one, gives exit status 3, and success gives 0.
ChildResult RunInChild(const fs::path& scope, const std::function<void(CrashPlatform&)>& configure,
                       const std::function<std::string(CrashPlatform&)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork");
    }
    if (pid == 0) {
        ::close(fds[0]);
        CrashPlatform platform(scope.string());
        configure(platform);
        std::string strMessage;
        {
            ScopedPlatform scoped(platform);
            try {
                strMessage = body(platform);
                // Reached only by a body that succeeded, so that a failure is reported and not
                // hidden by a planned crash. With 10 changes made and CrashAt(11), the process
                // ends here with kCrashExitCode.
                if (strMessage.empty()) {
                    platform.EndReached();
                }
            } catch (const std::exception& e) {
                strMessage = std::string("exception: ") + e.what();
            } catch (...) {
                strMessage = "unknown exception";
            }
        }
        // The order of these records is the protocol: the parent reads three counts, the message,
        // the fault, then history up to the end. The child leaves by _exit, so destructors of
        // objects inherited from the parent do not run and inherited stdio buffers are not written
        // twice.
        WriteString(fds[1], std::to_string(platform.Changes()));
        WriteString(fds[1], std::to_string(platform.Flushes()));
        WriteString(fds[1], std::to_string(platform.Operations()));
        WriteString(fds[1], strMessage);
        WriteString(fds[1], platform.FaultDescription());
        for (const std::string& str : platform.History()) {
            WriteString(fds[1], str);
        }
        ::close(fds[1]);
        ::_exit(strMessage.empty() ? 0 : 3);
    }
    ::close(fds[1]);
    // Drained before waitpid: a pipe holds a limited amount, and a child with a long history would
    // block in its write while the parent waited for its exit. The parent's own write end must be
    // closed by now, or read would never report the end.
    std::string strAll;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            strAll.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int nStatus = 0;
    ::waitpid(pid, &nStatus, 0);
    ChildResult result;
    // A child killed by a signal gets 128 plus its number, as shells do: SIGABRT (6) gives 134,
    // which cannot be taken for 0, 3 or kCrashExitCode.
    result.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
    std::size_t nPos = 0;
    std::string str;
    // A child that ended at its crash point wrote no records, so the counts stay 0 and the texts
    // empty; only nExit tells what happened.
    if (ReadString(strAll, nPos, str)) {
        result.nChanges = std::stoi(str);
    }
    if (ReadString(strAll, nPos, str)) {
        result.nFlushes = std::stoi(str);
    }
    if (ReadString(strAll, nPos, str)) {
        result.nOperations = std::stoi(str);
    }
    if (ReadString(strAll, nPos, str)) {
        result.strMessage = str;
    }
    if (ReadString(strAll, nPos, str)) {
        result.strFault = str;
    }
    while (ReadString(strAll, nPos, str)) {
        result.history.push_back(str);
    }
    return result;
}

// Each operation's description is built before its result is tested, so the answer names the call
// that failed, such as "removal of 001A answered 5". A failure returns at once, with the session
// and the library still open.
std::string RunPlan(const SessionPlan& plan, const fs::path& packages, bool bLeaveOpen,
                    CrashPlatform* pCountFromClose) {
    LZQ_HANDLE h = nullptr;
    uint16_t w = LZQInitInstallZQ(&h);
    if (w != LZQ_OK) {
        return "opening answered " + std::to_string(w);
    }
    w = LZQOpenBiblioModifSession(h, plan.bySessionKind);
    if (w != LZQ_OK) {
        return "session opening answered " + std::to_string(w);
    }
    for (const SessionOp& op : plan.ops) {
        std::string strWhat;
        switch (op.kind) {
        case SessionOp::kInstall:
            strWhat = "installation of " + Hex4(op.wCode);
            w = LZQInstallFamilyInBiblio(
                h, PackageDir(packages, op.wCode, op.byVariant).string().c_str());
            break;
        case SessionOp::kRemoveOne:
            strWhat = "removal of " + Hex4(op.wCode);
            w = LZQRemoveFamily(h, op.wCode);
            break;
        case SessionOp::kReplace:
            strWhat = "replacement of " + Hex4(op.wCode);
            w = LZQReplaceFamilyInBiblio(
                h, PackageDir(packages, op.wCode, op.byVariant).string().c_str());
            break;
        case SessionOp::kRemoveKind:
            strWhat = "removal of kind " + std::to_string(op.byKind);
            w = LZQRemoveFamiliesOfSpecifiedKind(h, op.byKind);
            break;
        case SessionOp::kReplaceKind:
            strWhat = "replacement of kind " + std::to_string(op.byKind);
            w = LZQReplaceFamiliesOfSpecifiedKind(h, op.byKind);
            break;
        }
        if (w != LZQ_OK) {
            return strWhat + " answered " + std::to_string(w);
        }
    }
    if (bLeaveOpen) {
        return std::string();
    }
    // Numbering restarts here, so change 1 is the first one made by the session close. The closing
    // of the library that follows is counted as well.
    if (pCountFromClose != nullptr) {
        pCountFromClose->StartCounting();
    }
    w = LZQCloseBiblioModifSession(h);
    if (w != LZQ_OK) {
        return "session close answered " + std::to_string(w);
    }
    w = LZQCloseInstallZQ(h);
    if (w != LZQ_OK) {
        return "closing answered " + std::to_string(w);
    }
    return std::string();
}

CrashScenario::CrashScenario() {
    fs::create_directories(Packages());
}

// The folder depends on code and variant, so two variants of one family can lie side by side. The
// element names are gathered for CheckStructure, which is given the whole set.
void CrashScenario::AddPackages(const std::vector<CrashPackage>& packages) {
    for (const CrashPackage& p : packages) {
        WritePackage(PackageDir(Packages(), p.wCode, p.byVariant), p);
        for (const CrashElement& e : p.elements) {
            m_names.insert(e.strName);
        }
    }
}

void CrashScenario::Populate(const std::vector<CrashPackage>& packages) {
    AddPackages(packages);
    SessionPlan plan{1, {}};
    for (const CrashPackage& p : packages) {
        plan.ops.push_back({SessionOp::kInstall, p.wCode, 0});
    }
    UnsyncedPlatform unsynced;
    ScopedPlatform scoped(unsynced);
    std::string strFailure = RunPlan(plan, Packages());
    if (!strFailure.empty()) {
        throw std::runtime_error("populating the library: " + strFailure + "\n" + ErrorLog());
    }
    // Its files dated a while back and listed again: the sessions to come meet lines of files
    // they do not write, which a close keeps.
    for (const auto& entry : fs::recursive_directory_iterator(Library())) {
        if (entry.is_regular_file()) {
            // Every file moves back by the same ten minutes, so their order in time is unchanged.
            fs::last_write_time(entry.path(), entry.last_write_time() - std::chrono::minutes(10));
        }
    }
    // A session without operations: its close lists the files again with the times just set.
    // Without it the manifest would still give the earlier ones.
    strFailure = RunPlan(SessionPlan{1, {}}, Packages());
    if (!strFailure.empty()) {
        throw std::runtime_error("listing the library: " + strFailure + "\n" + ErrorLog());
    }
}

// The plan stops with the session open and the child then exits, so no close runs. No crash point
// is configured, hence exit status 0 is the one good outcome and anything else throws.
void CrashScenario::Interrupt(const SessionPlan& plan) {
    const ChildResult r = RunInChild(
        Root(), [](CrashPlatform&) {},
        [&](CrashPlatform&) { return RunPlan(plan, Packages(), true); });
    if (r.nExit != 0) {
        throw std::runtime_error("interrupting a session: " + r.strMessage + "\n" + ErrorLog());
    }
}

void CrashScenario::Freeze() {
    CopyTree(Library(), Root() / "base" / "lib");
    CopyTree(Packages(), Root() / "base" / "pkg");
}

// Packages are restored along with the library, so a run that altered them does not affect the
// next. m_names is left alone and may hold names of packages no longer on the disk. Removing the
// log makes later messages quote only what happened since.
void CrashScenario::Reset() {
    CopyTree(Root() / "base" / "lib", Library());
    CopyTree(Root() / "base" / "pkg", Packages());
    std::error_code ec;
    fs::remove(Root() / "ZQINSTAL.ERR", ec);
}

// On a failed opening the snapshot is empty and strProblems says why, so callers must look at
// strProblems first. The snapshot is read after the opening, hence shows the library as the
// opening left it.
Snapshot CrashScenario::Settle(std::string& strProblems) {
    UnsyncedPlatform unsynced;
    ScopedPlatform scoped(unsynced);
    LZQ_HANDLE h = nullptr;
    const uint16_t w = LZQInitInstallZQ(&h);
    if (w != LZQ_OK) {
        strProblems = "reopening answered " + std::to_string(w) + "\n" + ErrorLog();
        return Snapshot{};
    }
    const Snapshot snap = ReadSnapshot(Library());
    strProblems = CheckStructure(h, snap, m_names, Library());
    strProblems += ManifestAgainstFullPass(Library(), "after the session");
    LZQCloseInstallZQ(h);
    return snap;
}

// The status file is read before LZQInitInstallZQ, since the opening may change it, and
// CheckLibrary needs the earlier record. Each later stage runs only if the ones before found
// nothing, so the first problem is not buried; the closing runs in either case and adds its own.
std::string CrashScenario::ReopenAndCheck(const Expectation& expect, bool bFurther) {
    const auto [byKind, dwSubject] = RecordedSession(ReadSnapshot(Library()).status);
    if ((expect.recorded == Expectation::kQuiet && byKind != 0) ||
        (expect.recorded == Expectation::kSession && byKind == 0)) {
        return "the status file records session kind " + std::to_string(byKind) + "\n";
    }
    UnsyncedPlatform unsynced;
    ScopedPlatform scoped(unsynced);
    LZQ_HANDLE h = nullptr;
    const uint16_t w = LZQInitInstallZQ(&h);
    if (w != LZQ_OK) {
        return "reopening answered " + std::to_string(w) + "\n" + ErrorLog();
    }
    std::string strProblems = CheckLibrary(h, Library(), expect, byKind, dwSubject);
    if (strProblems.empty()) {
        strProblems = ManifestAgainstFullPass(Library(), "after the reopening");
    }
    if (strProblems.empty() && bFurther) {
        strProblems = FurtherSession(h, expect);
        if (strProblems.empty()) {
            strProblems = ManifestAgainstFullPass(Library(), "after a further session");
        }
    }
    const uint16_t wClose = LZQCloseInstallZQ(h);
    if (wClose != LZQ_OK) {
        strProblems += "closing answered " + std::to_string(wClose) + "\n";
    }
    return strProblems;
}

// One more session after the reopening: it installs a package (a family of the interrupted
// session where one is not catalogued, so that what it left meets the installation) and must
// end with a quiet status file, no saved or temporary copy, and the family in place.
std::string CrashScenario::FurtherSession(LZQ_HANDLE hLibrary, const Expectation& expect) {
    const Snapshot before = ReadSnapshot(Library());
    // The fallback code serves when every family the plan installs is catalogued. If the plan
    // installs 0101 and 0102 and only 0101 is catalogued, 0102 is taken.
    std::uint16_t wCode = 0x0F0F;
    for (const SessionOp& op : expect.plan.ops) {
        if (op.kind == SessionOp::kInstall && !before.Catalogued(op.wCode)) {
            wCode = op.wCode;
            break;
        }
    }
    const CrashPackage package = TestPackage(wCode, 1);
    // Kept apart from Packages(), so the packages of the plan and the baseline are not touched.
    // The folder is cleared first because Reset does not clean it.
    const fs::path dir = PackageDir(Root() / "extra", wCode);
    std::error_code ec;
    fs::remove_all(dir, ec);
    WritePackage(dir, package);
    for (const CrashElement& e : package.elements) {
        m_names.insert(e.strName);
    }
    std::string strOut;
    uint16_t w = LZQOpenBiblioModifSession(hLibrary, 4);
    if (w == LZQ_OK) {
        w = LZQInstallFamilyInBiblio(hLibrary, dir.string().c_str());
        // Closed even when the installation failed, so that the caller's closing does not meet an
        // open session; both answers are reported together.
        const uint16_t wClose = LZQCloseBiblioModifSession(hLibrary);
        if (w != LZQ_OK || wClose != LZQ_OK) {
            strOut += "further session: installation answered " + std::to_string(w) +
                      ", close answered " + std::to_string(wClose) + "\n" + ErrorLog() + "\n";
        }
    } else {
        strOut += "further session could not open: " + std::to_string(w) + "\n";
    }
    const Snapshot after = ReadSnapshot(Library());
    for (const std::string& str : Leftovers(after)) {
        strOut += "further session left " + str + "\n";
    }
    std::map<std::string, std::string> expected = package.files;
    const auto dirIt = after.dirs.find(wCode);
    if (!after.Catalogued(wCode) || dirIt == after.dirs.end()) {
        strOut += "further session did not install " + Hex4(wCode) + "\n";
    } else {
        std::map<std::string, std::string> files = dirIt->second;
        // The installed folder must hold exactly the package's files plus this one, which the
        // package does not bring. It is taken out of a copy for the comparison, and its presence
        // is tested on the original.
        files.erase("CMTGALZQ.FML");
        if (files != expected || dirIt->second.count("CMTGALZQ.FML") == 0) {
            strOut += "further session installed other files for " + Hex4(wCode) + "\n";
        }
    }
    strOut += CheckStructure(hLibrary, after, m_names, Library());
    return strOut;
}

int PointStride() {
    // Unset, zero, negative or non-numeric values all count as 1, so the stride never falls below
    // 1 and a loop stepping by it advances. A stride of 4 with a factor of 2 takes every 8th
    // point.
    const auto positive = [](const char* pszName) {
        const char* pszValue = std::getenv(pszName);
        return pszValue != nullptr ? std::max(1, std::atoi(pszValue)) : 1;
    };
    return positive("ZQ_POINT_STRIDE") * positive("ZQ_POINT_STRIDE_FACTOR");
}

} // namespace crash

} // namespace zq

#endif
