#include "verify_command.h"

#include "command_support.h"
#include "printable_text.h"

#include <CLI/CLI.hpp>

#include <iostream>

CLI::App* VerifyCommand::Define(CLI::App& app) {
    return app.add_subcommand(
        "verify", "Check the library's files against each other and the manifest (reads only)");
}

std::vector<ExitStatusLine> VerifyCommand::ExitStatuses() const {
    return {{kExitOk, "the library is in order"},
            {kExitNegative, "a problem was found: one line each"},
            {kExitUsage, "wrong usage"},
            {kExitLibrary, "the library could not be found"}};
}

int VerifyCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    zq::inspect::LibraryInspector inspector;
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        out.Fail(LocateFailure(wLocated, inspector));
        return out.Finish(kExitLibrary);
    }
    const std::vector<zq::inspect::InspectionFinding> findings = inspector.Verify();
    JsonValue json = JsonValue::Array();
    for (const zq::inspect::InspectionFinding& finding : findings) {
        JsonValue entry = JsonValue::Object();
        entry.Set("subject", finding.strSubject);
        entry.Set("problem", finding.strProblem);
        json.Push(std::move(entry));
        if (!out.IsJson()) {
            std::cout << PrintableText(finding.strSubject) << ": "
                      << PrintableText(finding.strProblem) << "\n";
        }
    }
    JsonValue& answer = out.Answer();
    answer.Set("library", inspector.GetLibraryDirectory());
    answer.Set("findings", std::move(json));
    answer.Set("families", inspector.GetFamilies().size());
    answer.Set("functions", inspector.GetFunctionCount());
    answer.Set("files_checked", inspector.GetFilesChecked());
    if (out.IsJson()) {
        return out.Finish(findings.empty() ? kExitOk : kExitNegative);
    }
    if (!findings.empty()) {
        std::cout << Count(findings.size(), "problem", "problems") << " found in "
                  << inspector.GetLibraryDirectory() << "\n";
        return kExitNegative;
    }
    std::cout << "library " << inspector.GetLibraryDirectory()
              << " is in order: " << Count(inspector.GetFamilies().size(), "family", "families")
              << ", " << Count(inspector.GetFunctionCount(), "function", "functions") << ", "
              << Count(inspector.GetFilesChecked(), "file", "files")
              << (inspector.GetFilesChecked() == 1 ? " matches" : " match") << " the manifest\n";
    return kExitOk;
}
