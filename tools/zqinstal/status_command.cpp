/*
 * Reports where the library is, how it was found, what it holds and in what state its status file
 * is. Run gathers everything first, filling the JSON answer and the text for the status line side
 * by side, and only then picks the form to give. The exit status starts at ok and worsens on the
 * way: an interrupted session makes it negative, and a damaged status file or any store finding
 * makes it a library failure. A session that is still running in another process is told apart
 * from an interrupted one and does not worsen it.
 */
#include "status_command.h"

#include "inspect/library_holder.h"

#include "command_support.h"
#include "family_code.h"
#include "library_opening.h"
#include "printable_text.h"
#include "private_ini.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace {

// Sizes the counters in Run. The text report names kinds 0, 1 and 2 one by one, so a change here
// needs a change there.
constexpr unsigned kFamilyKinds = 3;
constexpr char kRepairingCommands[] =
    "the next command that opens the library (list, install, remove or homonym) repairs it";

// What dwSubject holds depends on the session kind: for 3 and 5 its low byte is a family kind, for
// the others its low 16 bits are a family code. So 0x0102 reads as family kind 2 under session
// kind 3, but as the family of code 0x0102 under session kind 1.
std::string SubjectText(unsigned nKind, std::uint32_t dwSubject) {
    if (nKind == 3 || nKind == 5) {
        return "family kind " + std::to_string(dwSubject & 0xFF);
    }
    return "family " + FamilyDirName(static_cast<std::uint16_t>(dwSubject & 0xFFFF));
}

// The status file in words and in JSON; nExit worsens with what it holds.
std::string StatusFileText(const zq::inspect::InspectedStatus& status, JsonValue& json,
                           int& nExit) {
    // The order of the tests matters: the session kind means something only in a file that is
    // present and valid.
    json.Set("state", !status.bPresent            ? "absent"
                      : !status.bValid            ? "damaged"
                      : status.bySessionKind == 0 ? "clear"
                                                  : "interrupted");
    json.Set("problem",
             status.bPresent && !status.bValid ? JsonValue(status.strProblem) : JsonValue());
    // Guards the two session fields below, so that nothing read from a damaged file is reported as
    // a session.
    const bool bInterrupted = status.bValid && status.bySessionKind != 0;
    json.Set("session_kind",
             bInterrupted ? JsonValue(unsigned{status.bySessionKind}) : JsonValue());
    json.Set("first_change", bInterrupted
                                 ? JsonValue(SubjectText(status.bySessionKind, status.dwSubject))
                                 : JsonValue());
    // An absent file is a normal state and leaves nExit as it was.
    if (!status.bPresent) {
        return "none yet (the library has not been changed by this library)";
    }
    if (!status.bValid) {
        nExit = kExitLibrary;
        return "damaged: " + status.strProblem +
               ": put STATUS.BIB back from a backup, or run `zqinstal verify` to see what else "
               "is off";
    }
    if (status.bySessionKind == 0) {
        return "no interrupted session";
    }
    // Taking the larger value keeps a worse status already in nExit, which relies on worse
    // statuses having higher numbers. The cast gives std::max two arguments of the same type.
    nExit = std::max(nExit, static_cast<int>(kExitNegative));
    return "records an interrupted session of kind " + std::to_string(status.bySessionKind) + " (" +
           SessionKindText(status.bySessionKind) +
           "), first change: " + SubjectText(status.bySessionKind, status.dwSubject) + "; " +
           kRepairingCommands;
}

} // namespace

CLI::App* StatusCommand::Define(CLI::App& app) {
    return app.add_subcommand("status", "Where the library is, what it holds, whether a session "
                                        "was interrupted (reads only)");
}

// A session running in another process has no line of its own here: with sound stores it ends as
// ok.
std::vector<ExitStatusLine> StatusCommand::ExitStatuses() const {
    return {{kExitOk, "the library was found, its stores read whole and no session is "
                      "interrupted"},
            {kExitNegative, "an interrupted session is recorded; the next command that opens the "
                            "library repairs it"},
            {kExitUsage, "wrong usage"},
            {kExitLibrary, "the library could not be found, or its catalog, functions table or "
                           "status file is damaged"}};
}

int StatusCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    zq::inspect::LibraryInspector inspector;
    if (!InspectLibrary(inspector, out)) {
        return out.Finish(kExitLibrary);
    }
    // The empty braces set each counter to zero before the loop adds to it.
    unsigned counts[kFamilyKinds] = {};
    for (const zq::inspect::InspectedFamily& family : inspector.GetFamilies()) {
        // Keeps a kind of 3 or more from writing past the array. Such a family is still in the
        // total, so the counts by kind can add up to less than the number of families.
        if (family.byKind < kFamilyKinds) {
            ++counts[family.byKind];
        }
    }
    // Tells which setting led to the library: the command line when it gave a private ini,
    // otherwise the key, the section and the ini file they were read from.
    const std::string strFound =
        context.bPrivateIni
            ? std::string("--library on the command line")
            : "key " + std::string(zq::inspect::LibraryInspector::kIniKey) + " in section [" +
                  zq::inspect::LibraryInspector::kIniSection + "] of " + DescribeIniLocation();
    int nExit = kExitOk;
    JsonValue statusJson = JsonValue::Object();
    std::string strWho;
    std::string strStatus;
    // A true answer means a live session, with strWho telling whose it is. The status file is then
    // not judged, since the session it records would look like an interrupted one.
    if (!ReadStatusUnlessLive(inspector, strWho)) {
        strStatus = StatusFileText(inspector.GetStatus(), statusJson, nExit);
    } else {
        // Live, not interrupted: nothing needs repairing.
        statusJson.Set("state", "running");
        // The same keys as StatusFileText sets, left empty, so the JSON has one shape in both
        // cases.
        statusJson.Set("problem", JsonValue());
        statusJson.Set("session_kind", JsonValue());
        statusJson.Set("first_change", JsonValue());
        strStatus = "a session of another process is running: " + strWho +
                    " (what is shown is the library before it)";
    }
    // Comes after the status file on purpose: a finding sets nExit outright, so damage outranks an
    // interrupted session.
    JsonValue damage = JsonValue::Array();
    for (const zq::inspect::InspectionFinding& finding : inspector.GetStoreFindings()) {
        JsonValue json = JsonValue::Object();
        json.Set("subject", finding.strSubject);
        json.Set("problem", finding.strProblem);
        damage.Push(std::move(json));
        nExit = kExitLibrary;
    }
    // Filled for the text form too, before the two part.
    JsonValue& answer = out.Answer();
    answer.Set("library", inspector.GetLibraryDirectory());
    answer.Set("found_through", strFound);
    answer.Set("families", inspector.GetFamilies().size());
    JsonValue byKind = JsonValue::Array();
    for (const unsigned nCount : counts) {
        byKind.Push(nCount);
    }
    answer.Set("families_by_kind", std::move(byKind));
    answer.Set("functions", inspector.GetFunctionCount());
    answer.Set("status_file", std::move(statusJson));
    answer.Set("damage", std::move(damage));
    if (out.IsJson()) {
        // Fail is called before Finish, so the failure is on record when the answer is completed.
        // The answer itself still carries all that was read.
        if (!inspector.GetStoreFindings().empty()) {
            out.Fail(HostFailure("the library is damaged",
                                 "put the damaged files back from a backup; `zqinstal verify` "
                                 "tells what else is off"));
        }
        return out.Finish(nExit);
    }
    std::cout << "library directory  " << inspector.GetLibraryDirectory() << "\n"
              << "found through      " << strFound << "\n"
              << "families           " << inspector.GetFamilies().size()
              << " (kind 0: " << counts[0] << ", kind 1: " << counts[1] << ", kind 2: " << counts[2]
              << ")\n"
              << "functions          " << inspector.GetFunctionCount() << "\n"
              << "status file        " << strStatus << "\n";
    for (const zq::inspect::InspectionFinding& finding : inspector.GetStoreFindings()) {
        std::cout << "damaged            " << finding.strSubject << ": "
                  << PrintableText(finding.strProblem) << "\n";
    }
    // Pushes the buffered report out before Fail is called, so the failure cannot overtake the
    // lines it refers to.
    std::cout << std::flush;
    if (!inspector.GetStoreFindings().empty()) {
        out.Fail(HostFailure("the library is damaged",
                             "put the damaged files back from a backup; `zqinstal verify` tells "
                             "what else is off"));
    }
    // May be worse than ok without any Fail call, as with an interrupted session, which the status
    // line alone explains.
    return nExit;
}
