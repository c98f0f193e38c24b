/*
 * Collects the installed families as rows, narrows them by name pattern and prints them as a JSON
 * answer or an aligned table. Run has two sources: the store files while another process holds the
 * library, otherwise the library itself, opened and closed once per attempt. A generation taken
 * before the reading and checked after it tells whether a session came in between, in which case
 * the rows are taken again. The kind is applied while reading, the name pattern only to the final
 * rows.
 */
#include "list_command.h"

#include "command_support.h"
#include "family_code.h"
#include "inspect/library_holder.h"
#include "library_opening.h"
#include "platform/pattern_match.h"
#include "printable_text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>

CLI::App* ListCommand::Define(CLI::App& app) {
    CLI::App* pList = app.add_subcommand("list", "List the installed families");
    // Without the option m_kind stays empty, which is distinct from kind 0.
    pList->add_option("--kind", m_kind, "Only the families of this kind")
        ->check(CLI::Range(0, 2))
        ->type_name("K");
    pList
        ->add_option("--name", m_strName,
                     "Only the families whose name matches this pattern (\"*\", \"?\", letter "
                     "case ignored)")
        ->type_name("PATTERN");
    return pList;
}

std::vector<ExitStatusLine> ListCommand::ExitStatuses() const {
    return {{kExitOk, "the families were listed (none installed included)"},
            {kExitUsage, "wrong usage"},
            {kExitLibrary, "the library could not be opened or read"}};
}

namespace {

// During another process's session: the families before it, read from the files, by kind
// and then by name as the library lists them.
bool ListBeforeLiveSession(std::optional<unsigned> kind, std::vector<FamilyRow>& rows,
                           HostOutput& out) {
    // False adds no row and sends Run on to OpenLibrary, which waits for a session that is still
    // live.
    zq::inspect::LibraryInspector inspector;
    std::string strWho;
    if (inspector.Locate() != 0 ||
        !zq::inspect::LibraryHolder::IsHeld(inspector.GetLibrary().Path(), strWho) ||
        !ReadStoresBesideSessions(inspector, out)) {
        return false;
    }
    for (const zq::inspect::InspectedFamily& family : inspector.GetFamilies()) {
        if (!kind || family.byKind == *kind) {
            // The version word is split into its high and low bytes: 0x0203 gives 2 and 3.
            rows.push_back({family.byKind, family.wFamilyCode,
                            static_cast<unsigned>(family.wVersion >> 8),
                            static_cast<unsigned>(family.wVersion & 0xFF), family.strName});
        }
    }
    // Stable, so names that differ only in letter case keep the order the inspector gave them.
    std::stable_sort(rows.begin(), rows.end(), [](const FamilyRow& a, const FamilyRow& b) {
        if (a.nKind != b.nKind) {
            return a.nKind < b.nKind;
        }
        return std::lexicographical_compare(a.strName.begin(), a.strName.end(), b.strName.begin(),
                                            b.strName.end(), [](char x, char y) {
                                                // The cast matters: std::toupper is undefined for
                                                // the negative values a plain char can hold.
                                                return std::toupper(static_cast<unsigned char>(x)) <
                                                       std::toupper(static_cast<unsigned char>(y));
                                            });
    });
    return true;
}

} // namespace

int ListCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    std::vector<FamilyRow> rows;
    // A session of another process may begin or end while the library is listed: the listing
    // is taken again until it is of one state.
    constexpr int kAttempts = 5;
    for (int i = 0; i < kAttempts; ++i) {
        // Rows of an attempt that was not settled would otherwise be listed twice.
        rows.clear();
        // Taken before either source is read, so that a session starting at any later point shows
        // up in NoSessionSince.
        const std::vector<BYTE> before = LibraryGeneration();
        if (ListBeforeLiveSession(m_kind, rows, out)) {
            break;
        }
        HostLibrary library;
        if (!OpenLibrary(library, out)) {
            return out.Finish(kExitLibrary);
        }
        Failure failure;
        const bool bListed =
            m_kind ? library.ListKind(*m_kind, rows, failure) : library.ListAll(rows, failure);
        const bool bSettled = NoSessionSince(before);
        // A failure while another session came in may be that session's doing, so it is told only
        // when the state was settled or on the fifth attempt.
        if (!bListed && (bSettled || i + 1 == kAttempts)) {
            out.Fail(failure);
            return out.Finish(kExitLibrary);
        }
        // Closed before the settled test, so the next attempt starts from a fresh opening. A
        // failed close ends the command without a listing.
        if (!FinishLibrary(library, out)) {
            return out.Finish(kExitLibrary);
        }
        // When the fifth listing succeeds but is still not settled, the loop ends and its rows are
        // used as they are.
        if (bListed && bSettled) {
            break;
        }
    }
    if (!m_strName.empty()) {
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const FamilyRow& row) {
                                      return !zq::platform::MatchesFilePattern(row.strName,
                                                                               m_strName);
                                  }),
                   rows.end());
    }
    // JSON output leaves here even with no rows: "families" is then an empty array, and "kind" is
    // null unless --kind was given.
    if (out.IsJson()) {
        JsonValue families = JsonValue::Array();
        for (const FamilyRow& row : rows) {
            families.Push(
                FamilyJson(row.wFamilyCode, row.strName, row.nMajor, row.nMinor, row.nKind));
        }
        out.Answer().Set("kind", m_kind ? JsonValue(*m_kind) : JsonValue());
        out.Answer().Set("families", std::move(families));
        return out.Finish(kExitOk);
    }
    // The pattern takes precedence in the sentence: with both --kind and --name given, only the
    // pattern is named.
    if (rows.empty()) {
        std::cout << (!m_strName.empty() ? "no installed family has a name that matches " +
                                               PrintableText(m_strName)
                      : m_kind ? "no family of kind " + std::to_string(*m_kind) + " is installed"
                               : std::string("no family is installed"))
                  << "\n";
        return kExitOk;
    }
    // Starts at the length of the heading "VERSION"; a version text of 9 characters would widen
    // the column to 9.
    std::size_t nVersionWidth = 7;
    for (const FamilyRow& row : rows) {
        nVersionWidth = std::max(nVersionWidth, VersionText(row.nMajor, row.nMinor).size());
    }
    // The heading gives the code eight columns and a gap of two, so rows line up as long as
    // FamilyDirName yields eight characters.
    std::cout << "KIND  CODE      " << Pad("VERSION", nVersionWidth) << "  NAME\n";
    for (const FamilyRow& row : rows) {
        std::cout << Pad(std::to_string(row.nKind), 4) << "  " << FamilyDirName(row.wFamilyCode)
                  << "  " << Pad(VersionText(row.nMajor, row.nMinor), nVersionWidth) << "  "
                  << PrintableText(row.strName) << "\n";
    }
    return kExitOk;
}
