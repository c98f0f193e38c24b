/*
 * Answers for a list of function names whether each one is already carried by a function of the
 * library. CollectNames first joins the names given on the command line with those read from the
 * packages' description files, and only when that succeeds does Run open the library. Each name is
 * then tested, printed at once in text mode and gathered for the JSON answer. A single taken name
 * is enough to turn the exit status negative.
 */
#include "homonym_command.h"

#include "command_support.h"
#include "library_opening.h"
#include "package_description.h"
#include "package_entries.h"
#include "platform/host_files.h"
#include "printable_text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

namespace fs = std::filesystem;

CLI::App* HomonymCommand::Define(CLI::App& app) {
    CLI::App* pHomonym = app.add_subcommand(
        "homonym", "Tell for each name whether a function of the library carries it");
    pHomonym->add_option("NAME", m_names, "Function names");
    pHomonym
        ->add_option("--package", m_packages,
                     "Also test every function name of this package (read from its "
                     "FAMDESCR.FML)")
        ->type_name("PKGDIR");
    return pHomonym;
}

std::vector<ExitStatusLine> HomonymCommand::ExitStatuses() const {
    return {{kExitOk, "no name is taken"},
            {kExitNegative, "a name is taken: a function of the library carries it"},
            {kExitUsage, "wrong usage: no name given, or a package directory that does not "
                         "exist or holds no readable description file"},
            {kExitLibrary, "the library could not be opened or searched, or a package's "
                           "description file cannot be read safely (a link, a FIFO, too large)"}};
}

// The host moves to the state directory before Run, so relative package paths have to be made
// absolute here, while the user's directory is still the current one.
void HomonymCommand::ResolvePaths() {
    for (std::string& strPackage : m_packages) {
        strPackage = zq::platform::AbsolutePath(strPackage).string();
    }
}

// names starts with those of the command line, followed by each package's in the order given;
// duplicates stay and are tested again. The first package that fails ends the work, with its
// message written and nExit set.
bool HomonymCommand::CollectNames(std::vector<std::string>& names, int& nExit,
                                  HostOutput& out) const {
    names = m_names;
    for (const std::string& strPackage : m_packages) {
        if (zq::platform::ExamineEntry(strPackage).type !=
            zq::platform::HostEntryType::kDirectory) {
            out.Fail(HostFailure("the package directory " + PrintableText(strPackage) +
                                     " does not exist or is not a directory",
                                 "give the directory that holds the package's FAMDESCR.FML"));
            nExit = kExitUsage;
            return false;
        }
        std::string strProblem;
        DescriptionState state = DescriptionState::kAbsent;
        PackageDescription description;
        const bool bRead = ReadPackageDescription(strPackage, description, state, strProblem);
        // A refused file is told apart from one that is absent or unreadable: it answers the
        // library status with the reader's own reason, the other cases count as wrong usage. It
        // must be tested before bRead, or the general message would hide that reason.
        if (state == DescriptionState::kRefused) {
            out.Fail(HostFailure(strProblem, "correct the package's FAMDESCR.FML"));
            nExit = kExitLibrary;
            return false;
        }
        if (!bRead) {
            out.Fail(HostFailure("cannot read the description file FAMDESCR.FML of the package " +
                                     PrintableText(strPackage),
                                 "check that the package holds a FAMDESCR.FML with its header"));
            nExit = kExitUsage;
            return false;
        }
        names.insert(names.end(), description.elementNames.begin(), description.elementNames.end());
    }
    // Tested after the packages, since names may come from them alone. A readable package that
    // lists no function ends here too if no name was given.
    if (names.empty()) {
        out.Fail(HostFailure("no name to test", "give at least one name, or a package with "
                                                "--package PKGDIR"));
        nExit = kExitUsage;
        return false;
    }
    return true;
}

int HomonymCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    std::vector<std::string> names;
    int nExit = kExitOk;
    if (!CollectNames(names, nExit, out)) {
        return out.Finish(nExit);
    }
    HostLibrary library;
    if (!OpenLibrary(library, out)) {
        return out.Finish(kExitLibrary);
    }
    // The width is measured on the text as it is printed, over all names before the first line
    // goes out, so that the answers line up in one column.
    std::size_t nWidth = 0;
    for (const std::string& strName : names) {
        nWidth = std::max(nWidth, PrintableText(strName).size());
    }
    bool bAnyTaken = false;
    JsonValue json = JsonValue::Array();
    for (const std::string& strName : names) {
        bool bExists = false;
        const HostLibrary::Result result = library.ExistsHomonym(strName, bExists);
        if (result.wCode != LZQ_OK) {
            Failure failure = result.failure;
            failure.strWhat =
                "cannot test the name " + PrintableText(strName) + ": " + failure.strWhat;
            out.Fail(failure);
            // The names tested before the failure still reach the JSON answer: if the third of
            // five fails, the answer holds two.
            out.Answer().Set("names", std::move(json));
            return out.Finish(kExitLibrary);
        }
        bAnyTaken = bAnyTaken || bExists;
        JsonValue name = JsonValue::Object();
        // JSON gets the name as given, while the text output shows it through PrintableText.
        name.Set("name", strName);
        name.Set("taken", bExists);
        json.Push(std::move(name));
        if (!out.IsJson()) {
            const std::string strShown = PrintableText(strName);
            std::cout << Pad(strShown, nWidth) << "  "
                      << (bExists ? "taken: a function of the library carries it" : "free") << "\n";
        }
    }
    out.Answer().Set("names", std::move(json));
    // The library is finished before the verdict is given: if that fails, the library status
    // replaces both the positive and the negative answer.
    if (!FinishLibrary(library, out)) {
        return out.Finish(kExitLibrary);
    }
    return out.Finish(bAnyTaken ? kExitNegative : kExitOk);
}
