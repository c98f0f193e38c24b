/*
 * Checks the library and reports each problem found, with counts of what was checked. Because
 * other processes may change the library meanwhile, Run repeats the check with a fresh inspector
 * until the result can be relied on, and only then prints or fills the answer. While another
 * session is live, only the stores of the state before it are judged and the files are left out.
 * Families without a digest list are told but do not affect the exit status.
 */
#include "verify_command.h"

#include "family_code.h"

#include "command_support.h"
#include "inspect/library_holder.h"
#include "printable_text.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

CLI::App* VerifyCommand::Define(CLI::App& app) {
    return app.add_subcommand(
        "verify", "Check the library's files against each other and the manifest (reads only)");
}

// Ok also covers a check made during a live session, when only the stores were looked at.
std::vector<ExitStatusLine> VerifyCommand::ExitStatuses() const {
    return {{kExitOk, "the library is in order"},
            {kExitNegative, "a problem was found: one line each"},
            {kExitUsage, "wrong usage"},
            {kExitLibrary, "the library could not be found"}};
}

int VerifyCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    // Held by pointer so that each attempt can replace it and the last one outlives the loop,
    // where the counts and names of the report come from.
    std::unique_ptr<zq::inspect::LibraryInspector> pInspector;
    std::vector<zq::inspect::InspectionFinding> findings;
    // Also picks the closing sentence, which must not claim that files were checked when they were
    // not.
    bool bLive = false;
    // During another process's session the files are being changed: the state before it is
    // checked (its catalog and table), the files once the session has finished. A session may
    // also begin or end while the files are read: problems seen then are read again.
    constexpr int kAttempts = 5;
    // If sessions keep interfering, the findings of the fifth attempt are reported as they stand.
    for (int i = 0; i < kAttempts; ++i) {
        // A new inspector for each attempt, so nothing read or counted in an earlier one carries
        // over.
        pInspector = std::make_unique<zq::inspect::LibraryInspector>();
        // A library that cannot be located ends the run at once; only findings are worth another
        // attempt.
        const WORD wLocated = pInspector->Locate();
        if (wLocated != 0) {
            out.Fail(LocateFailure(wLocated, *pInspector));
            return out.Finish(kExitLibrary);
        }
        // Must be taken before anything is judged: NoSessionSince compares against it, and a
        // session that ran before a later reading would go unnoticed.
        const std::vector<BYTE> before = LibraryGeneration();
        std::string strWho;
        // The stores are read this way only if the library is held. If that read answers false,
        // bLive is false too and the full Verify runs.
        bLive = zq::inspect::LibraryHolder::IsHeld(pInspector->GetLibrary().Path(), strWho) &&
                ReadStoresBesideSessions(*pInspector, out);
        findings = bLive ? pInspector->GetStoreFindings() : pInspector->Verify();
        // Three ways to be done: a live session, whose files cannot be judged now; no findings; or
        // findings with no session since the generation was taken, which are therefore real.
        // Findings with a session in between may come from half-changed files and are read again.
        if (bLive || findings.empty() || NoSessionSince(before)) {
            break;
        }
    }
    zq::inspect::LibraryInspector& inspector = *pInspector;
    JsonValue json = JsonValue::Array();
    for (const zq::inspect::InspectionFinding& finding : findings) {
        JsonValue entry = JsonValue::Object();
        entry.Set("subject", finding.strSubject);
        entry.Set("problem", finding.strProblem);
        json.Push(std::move(entry));
        // The text form prints each finding as it goes, while the JSON form only collects them.
        if (!out.IsJson()) {
            std::cout << PrintableText(finding.strSubject) << ": "
                      << PrintableText(finding.strProblem) << "\n";
        }
    }
    // Not a problem: such a family was installed before the library wrote digest lists.
    JsonValue without = JsonValue::Array();
    for (const WORD wCode : inspector.GetFamiliesWithoutDigestList()) {
        // The lookup may give null, in which case the line is printed with the code alone.
        const zq::inspect::InspectedFamily* pFamily = inspector.FindFamily(wCode);
        without.Push(FamilyDirName(wCode));
        if (!out.IsJson()) {
            std::cout << FamilyDirName(wCode) << " "
                      << (pFamily != nullptr ? PrintableText(pFamily->strName) : std::string())
                      << ": has no digest list (installed before the library wrote them), so "
                         "its files cannot be checked one by one\n";
        }
    }
    JsonValue& answer = out.Answer();
    answer.Set("library", inspector.GetLibraryDirectory());
    answer.Set("family_files_checked", inspector.GetFamilyFilesMatched());
    answer.Set("families_without_digest_list", std::move(without));
    answer.Set("findings", std::move(json));
    answer.Set("families", inspector.GetFamilies().size());
    answer.Set("functions", inspector.GetFunctionCount());
    answer.Set("files_checked", inspector.GetFilesChecked());
    // Only the findings decide the status; families without a digest list do not count against it.
    if (out.IsJson()) {
        return out.Finish(findings.empty() ? kExitOk : kExitNegative);
    }
    if (!findings.empty()) {
        std::cout << Count(findings.size(), "problem", "problems") << " found in "
                  << inspector.GetLibraryDirectory() << "\n";
        return kExitNegative;
    }
    // Leaves out the file counts that the sentence below gives, since Verify did not run.
    if (bLive) {
        std::cout << "library " << inspector.GetLibraryDirectory()
                  << " as it was before the running session is in order: "
                  << Count(inspector.GetFamilies().size(), "family", "families") << ", "
                  << Count(inspector.GetFunctionCount(), "function", "functions")
                  << "; its files are checked once the session has finished\n";
        return kExitOk;
    }
    // The verbs and pronouns follow the counts: 1 gives "1 file matches" and "1 family file
    // matches its digest list", 2 gives "2 files match" and "2 family files match their digest
    // lists".
    std::cout << "library " << inspector.GetLibraryDirectory()
              << " is in order: " << Count(inspector.GetFamilies().size(), "family", "families")
              << ", " << Count(inspector.GetFunctionCount(), "function", "functions") << ", "
              << Count(inspector.GetFilesChecked(), "file", "files")
              << (inspector.GetFilesChecked() == 1 ? " matches" : " match") << " the manifest, "
              << Count(inspector.GetFamilyFilesMatched(), "family file", "family files")
              << (inspector.GetFamilyFilesMatched() == 1 ? " matches its" : " match their")
              << " digest list" << (inspector.GetFamilyFilesMatched() == 1 ? "" : "s") << "\n";
    return kExitOk;
}
