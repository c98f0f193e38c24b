// A library in a known state (the baseline), the packages of a session, and the means to run
// that session in a child process under a CrashPlatform, to put the baseline back, and to check
// the library after reopening it. POSIX only: it forks.
#pragma once

#ifndef _WIN32

#include "support/crash_platform.h"
#include "support/library_model.h"
#include "support/temp_library.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace zq {

namespace crash {

// What a child reported.
struct ChildResult {
    int nExit = -1; // 0 finished, kCrashExitCode crashed as planned, anything else failed
    int nChanges = 0;
    int nFlushes = 0;
    int nOperations = 0;
    std::string strMessage;           // what went wrong, from the body
    std::string strFault;             // the operation made to fail
    std::vector<std::string> history; // the changes, when recorded
};

// Runs body in a child process under a CrashPlatform watching the whole temporary directory;
// configure sets the crash point or the fault first. The body answers "" when all went well.
ChildResult RunInChild(const fs::path& scope, const std::function<void(CrashPlatform&)>& configure,
                       const std::function<std::string(CrashPlatform&)>& body);

// Runs the plan through the exported functions: opening, session, operations, session close,
// closing. The first call that does not answer LZQ_OK ends it, and its description is the
// answer; bLeaveOpen stops before the session close, as a process that dies would.
// pPlatform, when given, starts counting just before the session close.
std::string RunPlan(const SessionPlan& plan, const fs::path& packages, bool bLeaveOpen = false,
                    CrashPlatform* pCountFromClose = nullptr);

class CrashScenario {
public:
    CrashScenario();

    const fs::path& Root() const { return m_lib.Root(); }
    const fs::path& Library() const { return m_lib.Library(); }
    fs::path Packages() const { return m_lib.Root() / "pkg"; }
    std::string ErrorLog() const { return m_lib.ErrorLog(); }

    // Installs the families in one session of kind 1 and closes it, in this process.
    void Populate(const std::vector<CrashPackage>& packages);
    // Writes the packages of the session to come.
    void AddPackages(const std::vector<CrashPackage>& packages);
    // Runs the plan in a child that ends before the session close: an interrupted session.
    void Interrupt(const SessionPlan& plan);
    // The library and the packages as they are now become the baseline.
    void Freeze();
    // Puts the baseline back, and removes the error log.
    void Reset();

    // Every element name of every package written so far.
    const std::set<std::string>& Names() const { return m_names; }

    // Reopens the library and checks it against the expectation, given what the status file
    // records now (before the reopening); with bFurther, then runs one more session that
    // installs a package and checks that it leaves no leftover. "" when all is well.
    std::string ReopenAndCheck(const Expectation& expect, bool bFurther);

    // Reopens the library, checks its structure and answers its snapshot.
    Snapshot Settle(std::string& strProblems);

private:
    std::string FurtherSession(LZQ_HANDLE hLibrary, const Expectation& expect);

    TempLibrary m_lib{false};
    std::set<std::string> m_names;
};

// Every how many crash or fault points the scenarios run: each one, unless ZQ_POINT_STRIDE
// says otherwise, times ZQ_POINT_STRIDE_FACTOR where that is set. The sanitizer run samples
// them; the plain run takes every point; CI on a small machine thins both by the factor.
int PointStride();

} // namespace crash

} // namespace zq

#endif
