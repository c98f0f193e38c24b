#include "dry_run.h"

#include "command_support.h"
#include "exit_status.h"
#include "family_code.h"
#include "inspect/library_inspector.h"
#include "inspect/package_inspector.h"
#include "package_entries.h"
#include "printable_text.h"

#include <iostream>
#include <set>

namespace {

JsonValue Strings(const std::vector<std::string>& strings) {
    JsonValue json = JsonValue::Array();
    for (const std::string& str : strings) {
        json.Push(str);
    }
    return json;
}

JsonValue PackageJson(const zq::inspect::PackageReport& r,
                      const std::vector<std::string>& subdirectories) {
    JsonValue json = JsonValue::Object();
    json.Set("package", r.strPackage);
    json.Set("family", r.bDescriptionRead
                           ? FamilyJson(r.wFamilyCode, r.strName, r.byMajor, r.byMinor, r.byKind)
                           : JsonValue());
    json.Set("would_install", r.WouldInstall());
    json.Set("elements", r.bDescriptionRead ? JsonValue(unsigned{r.wElementCount}) : JsonValue());
    json.Set("files", r.dwFiles);
    json.Set("bytes", r.qwBytes);
    json.Set("bytes_needed", r.qwNeeded);
    json.Set("problems", Strings(r.problems));
    json.Set("names_taken", Strings(r.namesTaken));
    json.Set("subdirectories_left", Strings(subdirectories));
    return json;
}

void WriteText(const zq::inspect::PackageReport& r, std::size_t i, std::size_t n,
               const std::vector<std::string>& subdirectories) {
    std::cout << Counter(i, n);
    if (r.bDescriptionRead) {
        std::cout << FamilyDirName(r.wFamilyCode) << " " << PrintableText(r.strName) << " "
                  << VersionText(r.byMajor, r.byMinor);
    } else {
        std::cout << PrintableText(r.strPackage);
    }
    if (r.WouldInstall()) {
        std::cout << " ... would install: kind " << unsigned{r.byKind} << ", "
                  << Count(r.wElementCount, "element", "elements") << ", "
                  << Count(r.dwFiles, "file", "files") << ", " << Count(r.qwBytes, "byte", "bytes")
                  << "\n";
    } else {
        std::cout << " ... would be refused:\n";
        for (const std::string& strProblem : r.problems) {
            std::cout << "    " << PrintableText(strProblem) << "\n";
        }
    }
    if (!subdirectories.empty()) {
        std::cout << "    " << SubdirectoriesText(subdirectories) << "\n";
    }
    if (!r.namesTaken.empty()) {
        std::cout << "    names that installed functions carry already:";
        for (const std::string& strName : r.namesTaken) {
            std::cout << " " << PrintableText(strName);
        }
        std::cout << "\n";
    }
}

} // namespace

int RunDryRun(const std::vector<std::string>& packages, HostOutput& out) {
    zq::inspect::LibraryInspector inspector;
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        out.Fail(LocateFailure(wLocated, inspector));
        return out.Finish(kExitLibrary);
    }
    inspector.ReadStores();
    std::set<WORD> installed;
    for (const zq::inspect::InspectedFamily& family : inspector.GetFamilies()) {
        installed.insert(family.wFamilyCode);
    }
    zq::inspect::PackageInspector packageInspector(inspector.GetLibrary());
    const std::vector<zq::inspect::PackageReport> reports =
        packageInspector.Inspect(packages, installed);
    std::size_t nWould = 0;
    JsonValue json = JsonValue::Array();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const zq::inspect::PackageReport& report = reports[i];
        nWould += report.WouldInstall() ? 1 : 0;
        const std::vector<std::string> subdirectories = PackageSubdirectories(report.strPackage);
        if (out.IsJson()) {
            json.Push(PackageJson(report, subdirectories));
        } else {
            WriteText(report, i, reports.size(), subdirectories);
        }
    }
    out.Answer().Set("packages", std::move(json));
    out.Answer().Set("would_install", nWould);
    if (!out.IsJson()) {
        std::cout << "dry run: " << nWould << " of " << Count(reports.size(), "package", "packages")
                  << " would install; nothing was changed\n";
    }
    return out.Finish(nWould == reports.size() ? kExitOk : kExitNegative);
}
