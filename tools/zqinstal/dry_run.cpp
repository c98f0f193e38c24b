/*
 * Tells what an installation would do with a list of packages, without opening a session or
 * changing the library. It sorts the installed families into those that stay and those that would
 * be replaced, has the package inspector judge the packages against the ones that stay, and then
 * drops name clashes that would vanish along with the replaced families. Each report is written as
 * text or collected as JSON, and the exit status tells whether all the packages would install.
 */
#include "dry_run.h"

#include "command_support.h"
#include "exit_status.h"
#include "family_code.h"
#include "inspect/library_inspector.h"
#include "inspect/package_inspector.h"
#include "package_entries.h"
#include "printable_text.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <set>

namespace {

JsonValue Strings(const std::vector<std::string>& strings) {
    JsonValue json = JsonValue::Array();
    for (const std::string& str : strings) {
        json.Push(str);
    }
    return json;
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char outside ASCII can have.
std::string UpperText(std::string str) {
    for (char& c : str) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return str;
}

// Installed families that the packages would replace: code and version word.
using Replaced = std::map<WORD, WORD>;

// The version word holds the major number in its high byte and the minor in its low byte: 0x020A
// is major 2, minor 10.
std::string InstalledVersion(WORD wVersion) {
    return VersionText(wVersion >> 8, wVersion & 0xFF);
}

// The fields that come from the description are filled only if it was read; otherwise they get an
// empty JsonValue, so every answer has the same keys. Strings go in as they are, without
// PrintableText.
JsonValue PackageJson(const zq::inspect::PackageReport& r,
                      const std::vector<std::string>& subdirectories, const Replaced& replaced) {
    JsonValue json = JsonValue::Object();
    json.Set("package", r.strPackage);
    json.Set("family", r.bDescriptionRead
                           ? FamilyJson(r.wFamilyCode, r.strName, r.byMajor, r.byMinor, r.byKind)
                           : JsonValue());
    json.Set("would_install", r.WouldInstall());
    // Looked up only with a description, since without one the report has no family code to go by.
    // The value is given even for a package that would be refused, so readers must look at
    // would_install too.
    const auto found = r.bDescriptionRead ? replaced.find(r.wFamilyCode) : replaced.end();
    json.Set("replaces",
             found != replaced.end() ? JsonValue(InstalledVersion(found->second)) : JsonValue());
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
               const std::vector<std::string>& subdirectories, const Replaced& replaced) {
    std::cout << Counter(i, n);
    if (r.bDescriptionRead) {
        std::cout << FamilyDirName(r.wFamilyCode) << " " << PrintableText(r.strName) << " "
                  << VersionText(r.byMajor, r.byMinor);
    } else {
        std::cout << PrintableText(r.strPackage);
    }
    const auto found = r.bDescriptionRead ? replaced.find(r.wFamilyCode) : replaced.end();
    // Replacement is mentioned only for a package that would install; a refused one lists its
    // problems instead, even if its family is installed.
    if (r.WouldInstall() && found != replaced.end()) {
        std::cout << " ... would replace version " << InstalledVersion(found->second) << " ("
                  << Count(r.wElementCount, "element", "elements") << ", "
                  << Count(r.dwFiles, "file", "files") << ", " << Count(r.qwBytes, "byte", "bytes")
                  << ")\n";
    } else if (r.WouldInstall()) {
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
    // Written for accepted and refused packages alike, as are the taken names below: neither is a
    // reason for refusal in this function.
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

// bReplace lets a package take the place of an installed family with its code. nReplacedKind names
// a kind whose families all go, whatever the packages are; a negative value means no kind.
int RunDryRun(const std::vector<std::string>& packages, HostOutput& out, bool bReplace,
              int nReplacedKind) {
    zq::inspect::LibraryInspector inspector;
    const WORD wLocated = inspector.Locate();
    if (wLocated != 0) {
        out.Fail(LocateFailure(wLocated, inspector));
        return out.Finish(kExitLibrary);
    }
    inspector.ReadStores();
    // Holds only the families whose codes still stand in a package's way; the ones to be replaced
    // go into the map instead.
    std::set<WORD> installed;
    Replaced replaced;
    // The families that go with the kind, whatever the packages.
    std::set<WORD> going;
    JsonValue goingJson = JsonValue::Array();
    for (const zq::inspect::InspectedFamily& family : inspector.GetFamilies()) {
        // A replacement takes an installed code: no refusal then.
        if (nReplacedKind >= 0 && family.byKind == nReplacedKind) {
            replaced.emplace(family.wFamilyCode, family.wVersion);
            going.insert(family.wFamilyCode);
            goingJson.Push(FamilyJson(family.wFamilyCode, family.strName, family.wVersion >> 8,
                                      family.wVersion & 0xFF, family.byKind));
            if (!out.IsJson()) {
                std::cout << "would remove " << FamilyDirName(family.wFamilyCode) << " "
                          << PrintableText(family.strName) << " "
                          << InstalledVersion(family.wVersion) << " (kind " << nReplacedKind
                          << ")\n";
            }
        } else if (bReplace) {
            // With bReplace every remaining family may be replaced, so installed stays empty. It
            // does not enter going, because it leaves only if a package with its code comes.
            replaced.emplace(family.wFamilyCode, family.wVersion);
        } else {
            installed.insert(family.wFamilyCode);
        }
    }
    // The two keys appear only when a kind was asked for. goingJson is moved from here and must
    // not be used afterwards.
    if (nReplacedKind >= 0) {
        out.Answer().Set("replaced_kind", nReplacedKind);
        out.Answer().Set("would_remove", std::move(goingJson));
    }
    zq::inspect::PackageInspector packageInspector(inspector.GetLibrary());
    std::vector<zq::inspect::PackageReport> reports = packageInspector.Inspect(packages, installed);
    // A name that only the family being replaced carries is no clash: it goes with that family.
    for (zq::inspect::PackageReport& report : reports) {
        // Names are looked at again only if this package replaces its own family or a whole kind
        // goes. In a plain installation both sets are empty, and the reported names stand.
        if (!report.bDescriptionRead ||
            (replaced.count(report.wFamilyCode) == 0 && going.empty()) ||
            report.namesTaken.empty()) {
            continue;
        }
        std::vector<zq::inspect::InspectedFunction> rows;
        std::string strProblem;
        const std::set<std::string> taken(report.namesTaken.begin(), report.namesTaken.end());
        inspector.ReadFunctions(
            [&](const zq::inspect::InspectedFunction& row) {
                // Compares the name both in upper case and as stored, so a row is found in
                // whichever of the two forms the report lists it.
                return taken.count(UpperText(row.strName)) != 0 || taken.count(row.strName) != 0;
            },
            rows, strProblem);
        std::map<std::string, bool> elsewhere;
        for (const zq::inspect::InspectedFunction& row : rows) {
            // A new entry starts as false, meaning that no family that stays has been seen with
            // the name. One such row turns it to true, and later rows cannot turn it back.
            bool& bOther = elsewhere[UpperText(row.strName)];
            // A row goes if it belongs to the family this package replaces or to one that leaves
            // with the kind.
            const bool bGoes =
                row.wFamilyCode == report.wFamilyCode || going.count(row.wFamilyCode) != 0;
            bOther = bOther || !bGoes;
        }
        // Drops the names that only leaving families carry. If family 12 is replaced and alone has
        // SIN, the name goes from the list; if family 40 has it too and stays, it remains. A name
        // for which no row was found also remains.
        report.namesTaken.erase(std::remove_if(report.namesTaken.begin(), report.namesTaken.end(),
                                               [&](const std::string& strName) {
                                                   const auto it =
                                                       elsewhere.find(UpperText(strName));
                                                   return it != elsewhere.end() && !it->second;
                                               }),
                                report.namesTaken.end());
    }
    std::size_t nWould = 0;
    JsonValue json = JsonValue::Array();
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const zq::inspect::PackageReport& report = reports[i];
        // Counted in both output forms, since the exit status and would_install depend on it.
        nWould += report.WouldInstall() ? 1 : 0;
        const std::vector<std::string> subdirectories = PackageSubdirectories(report.strPackage);
        if (out.IsJson()) {
            json.Push(PackageJson(report, subdirectories, replaced));
        } else {
            WriteText(report, i, reports.size(), subdirectories, replaced);
        }
    }
    // In text mode this array is empty, because the reports have already been written to standard
    // output one by one.
    out.Answer().Set("packages", std::move(json));
    out.Answer().Set("would_install", nWould);
    if (!out.IsJson()) {
        std::cout << "dry run: " << nWould << " of " << Count(reports.size(), "package", "packages")
                  << " would install; nothing was changed\n";
    }
    // Two of three packages that would install give kExitNegative, so a script can require that
    // the whole list goes through.
    return out.Finish(nWould == reports.size() ? kExitOk : kExitNegative);
}
