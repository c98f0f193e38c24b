/*
 * Answers which families of the library carry given function names or, with the file flag, hold
 * given file names. Define binds the command line to the members, and Run then either hands over
 * to RunFiles or searches the functions table itself. Both paths first load the library through
 * InspectLibrary, collect the matches and report them per name in the order given, as text or as
 * JSON. A name without a match does not stop the run; it only turns the final status from kExitOk
 * to kExitNegative.
 */
#include "which_command.h"

#include "command_support.h"
#include "family_code.h"
#include "family_content.h"
#include "platform/pattern_match.h"
#include "printable_text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <set>

namespace {

// Folds a name to the form used as key in the carriers map, so "OpenFile" and "OPENFILE" meet in
// one entry. The parameter is taken by value, so the caller's string keeps its spelling for
// display.
std::string Upper(std::string str) {
    for (char& c : str) {
        // std::toupper is undefined for negative values other than EOF, which a plain char can
        // hold for bytes above 0x7F, hence the cast to unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return str;
}

// One "*" or "?" anywhere is enough to make a name a pattern; Run uses this both to gather the
// patterns and to keep their keys out of the exact lookup.
bool IsPattern(const std::string& strName) {
    return strName.find_first_of("*?") != std::string::npos;
}

// The version is packed into one word, high byte first: 0x0203 is passed on as 2 and 3.
std::string FamilyVersion(const zq::inspect::InspectedFamily& family) {
    return VersionText(family.wVersion >> 8, family.wVersion & 0xFF);
}

// pFamily may be null when the row's family code has no catalog entry. The code and row details
// are still given then, and "family" holds a default JsonValue.
JsonValue CarrierJson(const zq::inspect::InspectedFunction& row,
                      const zq::inspect::InspectedFamily* pFamily) {
    JsonValue json = JsonValue::Object();
    json.Set("code", FamilyDirName(row.wFamilyCode));
    json.Set("family", pFamily != nullptr ? FamilyJson(pFamily->wFamilyCode, pFamily->strName,
                                                       pFamily->wVersion >> 8,
                                                       pFamily->wVersion & 0xFF, pFamily->byKind)
                                          : JsonValue());
    json.Set("function", row.strName);
    json.Set("row", row.dwRow);
    // Widened to unsigned so that the value is stored as a number and not taken for a character.
    json.Set("class", unsigned{row.byClass});
    json.Set("number", unsigned{row.byNumber});
    return json;
}

// Text form of one name's result. nWidth must be the widest printable name of the whole run, so
// that the columns of successive calls line up.
void PrintCarriers(const std::string& strName, std::size_t nWidth,
                   const std::vector<zq::inspect::InspectedFunction>& found,
                   const zq::inspect::LibraryInspector& inspector) {
    const std::string strShown = PrintableText(strName);
    if (found.empty()) {
        std::cout << Pad(strShown, nWidth) << "  not in the library\n";
        return;
    }
    // Two more than the name column, for the two spaces after the padded name: with nWidth 6,
    // further rows start after 8 spaces, right under the first.
    const std::string strIndent(nWidth + 2, ' ');
    for (std::size_t j = 0; j < found.size(); ++j) {
        const zq::inspect::InspectedFunction& row = found[j];
        const zq::inspect::InspectedFamily* pFamily = inspector.FindFamily(row.wFamilyCode);
        std::cout << (j == 0 ? Pad(strShown, nWidth) + "  " : strIndent)
                  << FamilyDirName(row.wFamilyCode) << " "
                  << (pFamily != nullptr
                          ? PrintableText(pFamily->strName) + " " + FamilyVersion(*pFamily)
                          : std::string("(not in the catalog)"))
                  << ", row " << row.dwRow << " (" << PrintableText(row.strName) << ", class "
                  << static_cast<unsigned>(row.byClass) << ", number "
                  << static_cast<unsigned>(row.byNumber) << ")\n";
    }
}

} // namespace

CLI::App* WhichCommand::Define(CLI::App& app) {
    CLI::App* pWhich = app.add_subcommand(
        "which", "Tell for each function name which family and row carry it, letter case "
                 "ignored (reads only)");
    // Because the option is required, m_names holds at least one entry by the time Run is called.
    pWhich
        ->add_option("NAME", m_names,
                     "Function names, or patterns with \"*\" and \"?\" (with --file: file "
                     "names or patterns)")
        ->required();
    pWhich->add_flag("--file", m_bFile,
                     "Tell which family holds each file of this name, as dpkg -S does");
    return pWhich;
}

// The same statuses serve the file search, where "carried" means that at least one family holds a
// matching file.
std::vector<ExitStatusLine> WhichCommand::ExitStatuses() const {
    return {{kExitOk, "every name is carried by a function of the library"},
            {kExitNegative, "a name is carried by no function"},
            {kExitUsage, "wrong usage"},
            {kExitLibrary, "the library could not be found, or its functions table cannot be "
                           "read"}};
}

// Lists the files of the families first and then matches each name against that list, so a
// family's directory is not listed again for every name.
int WhichCommand::RunFiles(HostOutput& out) {
    zq::inspect::LibraryInspector inspector;
    if (!InspectLibrary(inspector, out)) {
        return out.Finish(kExitLibrary);
    }
    // Every plain file of every catalogued family, listed once.
    struct Held {
        // Points into the inspector's family list, so the inspector must outlive the held entries
        // and its list must stay in place.
        const zq::inspect::InspectedFamily* pFamily;
        zq::inspect::InspectedFile file;
    };
    std::vector<Held> held;
    std::set<WORD> seen;
    for (const zq::inspect::InspectedFamily& family : inspector.GetFamilies()) {
        std::vector<zq::inspect::InspectedFile> files;
        std::string strProblem;
        // The insert comes first, so a family code seen before is skipped without listing its
        // files again. A family whose listing fails adds no files, and the search goes on.
        if (seen.insert(family.wFamilyCode).second &&
            inspector.ListFamilyFiles(family.wFamilyCode, files, strProblem)) {
            for (zq::inspect::InspectedFile& file : files) {
                held.push_back({&family, std::move(file)});
            }
        }
    }
    std::size_t nWidth = 0;
    for (const std::string& strName : m_names) {
        nWidth = std::max(nWidth, PrintableText(strName).size());
    }
    bool bAllFound = true;
    JsonValue files = JsonValue::Array();
    for (const std::string& strName : m_names) {
        // Pointers into held, which is complete by now; adding to it during this loop could move
        // the entries and leave these dangling.
        std::vector<const Held*> found;
        for (const Held& entry : held) {
            if (zq::platform::MatchesFilePattern(entry.file.strName, strName)) {
                found.push_back(&entry);
            }
        }
        bAllFound = bAllFound && !found.empty();
        JsonValue holders = JsonValue::Array();
        const std::string strShown = PrintableText(strName);
        if (found.empty() && !out.IsJson()) {
            std::cout << Pad(strShown, nWidth) << "  no family holds it\n";
        }
        for (std::size_t j = 0; j < found.size(); ++j) {
            const zq::inspect::InspectedFamily& family = *found[j]->pFamily;
            // Matching used the bare file name; the answer shows it with the family's files
            // directory in front.
            const std::string strPath =
                inspector.FamilyFilesDirName(family.wFamilyCode) + "/" + found[j]->file.strName;
            JsonValue holder = JsonValue::Object();
            holder.Set("family",
                       FamilyJson(family.wFamilyCode, family.strName, family.wVersion >> 8,
                                  family.wVersion & 0xFF, family.byKind));
            holder.Set("file", strPath);
            // Held before another process's session, which has removed it since.
            const bool bGone = found[j]->file.bGone;
            // A file that is gone has no size to report, so "size" gets a default JsonValue and
            // the extra "gone" key is set; other files have no such key.
            holder.Set("size", bGone ? JsonValue() : JsonValue(found[j]->file.qwSize));
            if (bGone) {
                holder.Set("gone", true);
            }
            holders.Push(std::move(holder));
            if (!out.IsJson()) {
                std::cout << (j == 0 ? Pad(strShown, nWidth) : std::string(nWidth, ' ')) << "  "
                          << FamilyDirName(family.wFamilyCode) << " "
                          << PrintableText(family.strName) << " " << FamilyVersion(family) << ": "
                          << PrintableText(strPath)
                          << (bGone ? std::string(" (gone: ") + kBeingRemovedText + " the family)"
                                    : std::string())
                          << "\n";
            }
        }
        JsonValue entry = JsonValue::Object();
        entry.Set("name", strName);
        entry.Set("holders", std::move(holders));
        files.Push(std::move(entry));
    }
    out.Answer().Set("files", std::move(files));
    return out.Finish(bAllFound ? kExitOk : kExitNegative);
}

int WhichCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    if (m_bFile) {
        return RunFiles(out);
    }
    zq::inspect::LibraryInspector inspector;
    if (!InspectLibrary(inspector, out)) {
        return out.Finish(kExitLibrary);
    }
    // One pass over the table for all the names, compared as the homonym test compares them.
    std::map<std::string, std::vector<zq::inspect::InspectedFunction>> carriers;
    for (const std::string& strName : m_names) {
        // The bare lookup creates an empty entry for the name. Without it the count test in wanted
        // would find no exact name, and names without a carrier would have no empty list to
        // report.
        carriers[Upper(strName)];
    }
    std::vector<zq::inspect::InspectedFunction> rows;
    std::string strProblem;
    // A name with "*" or "?" is a pattern, letter case ignored.
    std::vector<std::string> patterns;
    for (const std::string& strName : m_names) {
        if (IsPattern(strName)) {
            patterns.push_back(strName);
        }
    }
    const auto matches = [&](const zq::inspect::InspectedFunction& row) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& strPattern) {
            return zq::platform::MatchesFilePattern(row.strName, strPattern);
        });
    };
    // Keeps a row if its folded name is a key or a pattern matches it.
    const auto wanted = [&](const zq::inspect::InspectedFunction& row) {
        return carriers.count(Upper(row.strName)) != 0 || matches(row);
    };
    if (!inspector.ReadFunctions(wanted, rows, strProblem)) {
        out.Fail(
            HostFailure("cannot read the functions of the library: " + PrintableText(strProblem),
                        "run `zqinstal verify` to see what else is off in the library"));
        return out.Finish(kExitLibrary);
    }
    // A row can answer several names. With "Open*" and "openfile" asked for, the row "OpenFile" is
    // copied under "OPEN*" and then moved under "OPENFILE". The move must stay last, since the
    // pattern loop still reads the row.
    for (zq::inspect::InspectedFunction& row : rows) {
        for (const std::string& strPattern : patterns) {
            if (zq::platform::MatchesFilePattern(row.strName, strPattern)) {
                carriers[Upper(strPattern)].push_back(row);
            }
        }
        const auto exact = carriers.find(Upper(row.strName));
        // Pattern keys live in the same map, so a function name that itself contains "*" or "?"
        // could hit one here; the pattern loop has already dealt with those.
        if (exact != carriers.end() && !IsPattern(exact->first)) {
            exact->second.push_back(std::move(row));
        }
    }
    std::size_t nWidth = 0;
    // Measured on the printable form, since that is what gets padded and may differ in length from
    // the raw name.
    for (const std::string& strName : m_names) {
        nWidth = std::max(nWidth, PrintableText(strName).size());
    }
    bool bAllFound = true;
    JsonValue names = JsonValue::Array();
    for (const std::string& strName : m_names) {
        // The entry exists for every name since the map was filled, so this lookup adds nothing.
        const std::vector<zq::inspect::InspectedFunction>& found = carriers[Upper(strName)];
        bAllFound = bAllFound && !found.empty();
        if (!out.IsJson()) {
            PrintCarriers(strName, nWidth, found, inspector);
            // In text mode the JSON is not built, so the names array stays empty.
            continue;
        }
        JsonValue name = JsonValue::Object();
        name.Set("name", strName);
        JsonValue functions = JsonValue::Array();
        for (const zq::inspect::InspectedFunction& row : found) {
            functions.Push(CarrierJson(row, inspector.FindFamily(row.wFamilyCode)));
        }
        name.Set("functions", std::move(functions));
        names.Push(std::move(name));
    }
    out.Answer().Set("names", std::move(names));
    return out.Finish(bAllFound ? kExitOk : kExitNegative);
}
