#include "list_command.h"

#include "command_support.h"
#include "family_code.h"
#include "library_opening.h"
#include "printable_text.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>

CLI::App* ListCommand::Define(CLI::App& app) {
    CLI::App* pList = app.add_subcommand("list", "List the installed families");
    pList->add_option("--kind", m_kind, "Only the families of this kind")
        ->check(CLI::Range(0, 2))
        ->type_name("K");
    return pList;
}

std::vector<ExitStatusLine> ListCommand::ExitStatuses() const {
    return {{kExitOk, "the families were listed (none installed included)"},
            {kExitUsage, "wrong usage"},
            {kExitLibrary, "the library could not be opened or read"}};
}

int ListCommand::Run(HostContext& context) {
    HostOutput& out = context.out;
    HostLibrary library;
    if (!OpenLibrary(library, out)) {
        return out.Finish(kExitLibrary);
    }
    std::vector<FamilyRow> rows;
    Failure failure;
    const bool bListed =
        m_kind ? library.ListKind(*m_kind, rows, failure) : library.ListAll(rows, failure);
    if (!bListed) {
        out.Fail(failure);
        return out.Finish(kExitLibrary);
    }
    if (!FinishLibrary(library, out)) {
        return out.Finish(kExitLibrary);
    }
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
    if (rows.empty()) {
        std::cout << (m_kind ? "no family of kind " + std::to_string(*m_kind) + " is installed"
                             : std::string("no family is installed"))
                  << "\n";
        return kExitOk;
    }
    std::size_t nVersionWidth = 7;
    for (const FamilyRow& row : rows) {
        nVersionWidth = std::max(nVersionWidth, VersionText(row.nMajor, row.nMinor).size());
    }
    std::cout << "KIND  CODE      " << Pad("VERSION", nVersionWidth) << "  NAME\n";
    for (const FamilyRow& row : rows) {
        std::cout << Pad(std::to_string(row.nKind), 4) << "  " << FamilyDirName(row.wFamilyCode)
                  << "  " << Pad(VersionText(row.nMajor, row.nMinor), nVersionWidth) << "  "
                  << PrintableText(row.strName) << "\n";
    }
    return kExitOk;
}
