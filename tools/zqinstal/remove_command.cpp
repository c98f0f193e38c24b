/*
 * Removes installed families, either those named by code or all of one kind, and reports the
 * outcome as text or JSON. Run checks the codes, opens the library and lists its rows, then hands
 * over to RemoveCodes or RemoveKind. Both keep pointers into those rows, which Run holds until
 * they return, and note failures in m_failed. CloseAfterFailedRemovals reads that list afterwards,
 * since closing the session may still complete a failed removal and better the exit status.
 * FinishLibrary comes last.
 */
#include "remove_command.h"

#include "command_support.h"
#include "family_code.h"
#include "library_opening.h"
#include "printable_text.h"
#include "progress.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <set>

namespace {

std::string FamilyLabel(const FamilyRow& row) {
    return FamilyDirName(row.wFamilyCode) + " " + PrintableText(row.strName) + " " +
           VersionText(row.nMajor, row.nMinor);
}

JsonValue RowJson(const FamilyRow& row) {
    return FamilyJson(row.wFamilyCode, row.strName, row.nMajor, row.nMinor, row.nKind);
}

// Tells what will go before anything is removed; the flush puts the list out before the long work
// starts. JSON output must stay free of it.
void NameWhatGoes(const std::string& strHeading, const std::vector<const FamilyRow*>& rows,
                  HostOutput& out) {
    if (out.IsJson() || rows.empty()) {
        return;
    }
    std::cout << strHeading << ":\n";
    for (const FamilyRow* pRow : rows) {
        std::cout << "  " << FamilyLabel(*pRow) << "\n";
    }
    std::cout << std::flush;
}

} // namespace

// Binds the options straight to m_codes and m_kind, so this object must outlive the parse. m_kind
// stays empty unless --kind is given, which is how Run picks its path.
CLI::App* RemoveCommand::Define(CLI::App& app) {
    CLI::App* pRemove = app.add_subcommand(
        "remove", "Remove families by code (session kind 2), or every family of a kind (3)");
    CLI::Option* pCodes =
        pRemove->add_option("CODE", m_codes, "Family codes, hexadecimal as list shows them");
    CLI::Option* pKind = pRemove->add_option("--kind", m_kind, "Remove every family of this kind")
                             ->check(CLI::Range(0, 2))
                             ->type_name("K");
    pCodes->excludes(pKind);
    // excludes bars codes and --kind together; this callback bars giving neither. It runs once the
    // options are parsed, when both members hold their values.
    pRemove->callback([this]() {
        if (m_codes.empty() && !m_kind) {
            throw CLI::ValidationError("remove", "give family codes or --kind K");
        }
    });
    return pRemove;
}

std::vector<ExitStatusLine> RemoveCommand::ExitStatuses() const {
    return {{kExitOk, "every family named was removed (with --kind: none of the kind is left)"},
            {kExitNegative, "a family named is not installed, or was not removed"},
            {kExitUsage, "wrong usage, or a family code that is not hexadecimal"},
            {kExitLibrary, "the library could not be opened, or the session could not be "
                           "opened or closed"},
            {kExitInterrupted, "Ctrl-C ended the session as a kill would; the next command that "
                               "opens the library completes the removals"}};
}

int RemoveCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    std::vector<std::uint16_t> codes;
    // All codes are parsed before the library is opened, so one bad code among several ends the
    // command with nothing removed.
    for (const std::string& strCode : m_codes) {
        std::uint16_t wCode = 0;
        if (!ParseCodeArgument(strCode, wCode, out)) {
            return out.Finish(kExitUsage);
        }
        codes.push_back(wCode);
    }
    out.Answer().Set("kind", m_kind ? JsonValue(*m_kind) : JsonValue());
    HostLibrary library;
    if (!OpenLibrary(library, out)) {
        return out.Finish(kExitLibrary);
    }
    std::vector<FamilyRow> rows;
    Failure failure;
    if (!library.ListAll(rows, failure)) {
        out.Fail(failure);
        return out.Finish(kExitLibrary);
    }
    int nExit = m_kind ? RemoveKind(library, rows, out) : RemoveCodes(library, codes, rows, out);
    // Has to stand between the removals and FinishLibrary, and takes nExit by reference because
    // the close can turn it to kExitOk.
    if (!CloseAfterFailedRemovals(library, out, nExit)) {
        return out.Finish(kExitLibrary);
    }
    return out.Finish(FinishLibrary(library, out) ? nExit : kExitLibrary);
}

// Acts only if a removal failed and the session is still open. It closes the session, lists the
// library anew and looks for the failed codes in the new list.
bool RemoveCommand::CloseAfterFailedRemovals(HostLibrary& library, HostOutput& out, int& nExit) {
    if (m_failed.empty() || !library.IsSessionOpen()) {
        return true;
    }
    Failure failure;
    if (!library.CloseSession(failure)) {
        failure.strNextStep =
            "the session stays recorded: the next command that opens the library (list, "
            "install, remove or homonym) repairs it, which completes every removal it began";
        out.Fail(failure);
        return false;
    }
    // The rows that Run read date from before the removals, so they cannot show what the close
    // did. A failed code absent from this new list counts as removed.
    std::vector<FamilyRow> rows;
    if (!library.ListAll(rows, failure)) {
        out.Fail(failure);
        return false;
    }
    std::size_t nCompleted = 0;
    for (const auto& [wCode, strLabel] : m_failed) {
        if (std::none_of(rows.begin(), rows.end(),
                         [&](const FamilyRow& row) { return row.wFamilyCode == wCode; })) {
            ++nCompleted;
            if (!out.IsJson()) {
                std::cout << strLabel << " ... removed by the session's close\n";
            }
        }
    }
    // Every failed code must be gone, and no named code may have been missing from the start. With
    // one failed code completed by the close and another code not installed, 1 == 1 holds but
    // m_nNotInstalled is 1, so kExitNegative stays.
    if (nCompleted == m_failed.size() && m_nNotInstalled == 0 && nExit == kExitNegative) {
        nExit = kExitOk;
    }
    return true;
}

// Needs m_kind to be set. The library takes the whole kind in one call, so all its families share
// one result, and the same error goes into each JSON entry.
int RemoveCommand::RemoveKind(HostLibrary& library, const std::vector<FamilyRow>& rows,
                              HostOutput& out) {
    std::vector<const FamilyRow*> ofKind;
    JsonValue families = JsonValue::Array();
    for (const FamilyRow& row : rows) {
        if (row.nKind == *m_kind) {
            ofKind.push_back(&row);
        }
    }
    // A kind without families counts as success and opens no session.
    if (ofKind.empty()) {
        out.Answer().Set("families", std::move(families));
        out.Answer().Set("removed", 0);
        if (!out.IsJson()) {
            std::cout << "no family of kind " << *m_kind << " is installed: nothing to remove\n";
        }
        return kExitOk;
    }
    NameWhatGoes("removing " + Count(ofKind.size(), "family", "families") + " of kind " +
                     std::to_string(*m_kind),
                 ofKind, out);
    Failure failure;
    if (!library.OpenSession(LZQ_SESSION_REMOVE_KIND, failure)) {
        out.Fail(failure);
        return kExitLibrary;
    }
    Progress progress;
    progress.Step(0, 1, "removing the families of kind", std::to_string(*m_kind));
    // The cast loses nothing, since the option's check admits only 0 to 2.
    const HostLibrary::Result result = library.RemoveKind(static_cast<std::uint8_t>(*m_kind));
    progress.Clear();
    for (const FamilyRow* pRow : ofKind) {
        JsonValue family = JsonValue::Object();
        family.Set("code", FamilyDirName(pRow->wFamilyCode));
        family.Set("family", RowJson(*pRow));
        family.Set("result", result.wCode == LZQ_OK ? "removed" : "failed");
        family.Set("error", result.wCode == LZQ_OK ? JsonValue() : result.failure.ToJson());
        families.Push(std::move(family));
    }
    out.Answer().Set("families", std::move(families));
    out.Answer().Set("removed", result.wCode == LZQ_OK ? ofKind.size() : 0);
    if (result.wCode != LZQ_OK) {
        for (const FamilyRow* pRow : ofKind) {
            m_failed.emplace_back(pRow->wFamilyCode, "  " + FamilyLabel(*pRow));
        }
    }
    if (!out.IsJson()) {
        std::cout << "... "
                  << (result.wCode == LZQ_OK ? "removed" : "failed: " + out.Text(result.failure))
                  << "\n";
    }
    return result.wCode == LZQ_OK ? kExitOk : kExitNegative;
}

// Answers each code in the order given, repeats included. For the codes 12, 12 and 34, with 34 not
// installed, the results are removed, repeated and not_installed; one family counts as removed and
// the status is kExitNegative.
int RemoveCommand::RemoveCodes(HostLibrary& library, const std::vector<std::uint16_t>& codes,
                               const std::vector<FamilyRow>& rows, HostOutput& out) {
    // Named before anything goes: what each code is, or that it is not there.
    std::vector<const FamilyRow*> found;
    std::vector<const FamilyRow*> toRemove;
    std::set<std::uint16_t> named;
    for (const std::uint16_t wCode : codes) {
        const auto at = std::find_if(rows.begin(), rows.end(), [&](const FamilyRow& row) {
            return row.wFamilyCode == wCode;
        });
        // found runs parallel to codes, with null for a code not installed; toRemove holds each
        // family once, for the heading.
        found.push_back(at != rows.end() ? &*at : nullptr);
        if (at != rows.end() && named.insert(wCode).second) {
            toRemove.push_back(&*at);
        }
    }
    NameWhatGoes("removing " + Count(toRemove.size(), "family", "families"), toRemove, out);

    Progress progress;
    std::size_t nNotRemoved = 0;
    std::set<std::uint16_t> removed;
    JsonValue families = JsonValue::Array();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::uint16_t wCode = codes[i];
        const std::string strLabel =
            found[i] != nullptr ? FamilyLabel(*found[i]) : FamilyDirName(wCode);
        JsonValue family = JsonValue::Object();
        family.Set("code", FamilyDirName(wCode));
        family.Set("family", found[i] != nullptr ? RowJson(*found[i]) : JsonValue());
        // Moves family into the list, so it may run only once in each round of the loop. It takes
        // the progress line off first, or the outcome would be written behind it on a terminal.
        auto report = [&](const char* pszResult, const std::string& strOutcome, JsonValue error) {
            progress.Clear();
            family.Set("result", pszResult);
            family.Set("error", std::move(error));
            families.Push(std::move(family));
            if (!out.IsJson()) {
                std::cout << Counter(i, codes.size()) << strLabel << " ... " << strOutcome << "\n"
                          << std::flush;
            }
        };
        // Comes before the test of found[i], which still points to the old row after a removal. A
        // code that failed is not in removed, so its repeat is tried again.
        if (removed.count(wCode) != 0) {
            report("repeated", "already removed above", JsonValue());
            continue;
        }
        if (found[i] == nullptr) {
            // Nothing is changed for a family that is not there.
            report("not_installed", "not installed: nothing to remove", JsonValue());
            ++nNotRemoved;
            ++m_nNotInstalled;
            continue;
        }
        Failure failure;
        // The session is opened at the first installed code and serves those after it; a run with
        // only missing codes opens none.
        if (!library.IsSessionOpen() &&
            !library.OpenSession(LZQ_SESSION_REMOVE_FAMILIES, failure)) {
            out.Fail(failure);
            out.Answer().Set("families", std::move(families));
            return kExitLibrary;
        }
        progress.Step(i, codes.size(), "removing", strLabel);
        const HostLibrary::Result result = library.Remove(wCode);
        if (result.wCode == LZQ_OK) {
            removed.insert(wCode);
            report("removed", "removed", JsonValue());
        } else {
            ++nNotRemoved;
            m_failed.emplace_back(wCode, Counter(i, codes.size()) + strLabel);
            report("failed", "failed: " + out.Text(result.failure), result.failure.ToJson());
        }
    }
    out.Answer().Set("families", std::move(families));
    out.Answer().Set("removed", removed.size());
    return nNotRemoved == 0 ? kExitOk : kExitNegative;
}
