#include "dry_run.h"

#include "exit_status.h"
#include "family_code.h"
#include "inspect/library_inspector.h"
#include "inspect/package_inspector.h"
#include "json_text.h"

#include <cstdio>
#include <iostream>
#include <set>

namespace {

// Control bytes of a name or path written as \xNN, so that no input drives the terminal.
std::string Printable(const std::string& strText) {
    std::string strOut;
    for (const char c : strText) {
        const auto by = static_cast<unsigned char>(c);
        if (by < 0x20 || by == 0x7F) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\x%02X", by);
            strOut += sz;
        } else {
            strOut += c;
        }
    }
    return strOut;
}

std::string Version(const zq::inspect::PackageReport& report) {
    return std::to_string(report.byMajor) + "." + std::to_string(report.byMinor);
}

void WriteJson(const std::vector<zq::inspect::PackageReport>& reports, std::size_t nWould) {
    std::cout << "{\"packages\": [";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const zq::inspect::PackageReport& r = reports[i];
        std::cout << (i == 0 ? "" : ", ") << "{\"package\": " << JsonString(r.strPackage)
                  << ", \"wouldInstall\": " << (r.WouldInstall() ? "true" : "false");
        if (r.bDescriptionRead) {
            std::cout << ", \"code\": " << JsonString(FamilyDirName(r.wFamilyCode))
                      << ", \"name\": " << JsonString(r.strName)
                      << ", \"version\": " << JsonString(Version(r))
                      << ", \"kind\": " << unsigned{r.byKind}
                      << ", \"elements\": " << r.wElementCount;
        }
        std::cout << ", \"files\": " << r.dwFiles << ", \"bytes\": " << r.qwBytes
                  << ", \"bytesNeeded\": " << r.qwNeeded << ", \"problems\": [";
        for (std::size_t j = 0; j < r.problems.size(); ++j) {
            std::cout << (j == 0 ? "" : ", ") << JsonString(r.problems[j]);
        }
        std::cout << "], \"namesTaken\": [";
        for (std::size_t j = 0; j < r.namesTaken.size(); ++j) {
            std::cout << (j == 0 ? "" : ", ") << JsonString(r.namesTaken[j]);
        }
        std::cout << "]}";
    }
    std::cout << "], \"wouldInstall\": " << nWould << ", \"packageCount\": " << reports.size()
              << "}\n";
}

void WriteText(const std::vector<zq::inspect::PackageReport>& reports, std::size_t nWould) {
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const zq::inspect::PackageReport& r = reports[i];
        std::cout << "[" << i + 1 << "/" << reports.size() << "] ";
        if (r.bDescriptionRead) {
            std::cout << FamilyDirName(r.wFamilyCode) << " " << Printable(r.strName) << " "
                      << Version(r);
        } else {
            std::cout << Printable(r.strPackage);
        }
        if (r.WouldInstall()) {
            std::cout << " ... would install: kind " << unsigned{r.byKind} << ", "
                      << r.wElementCount << (r.wElementCount == 1 ? " element, " : " elements, ")
                      << r.dwFiles << (r.dwFiles == 1 ? " file, " : " files, ") << r.qwBytes
                      << " bytes\n";
        } else {
            std::cout << " ... would be refused:\n";
            for (const std::string& strProblem : r.problems) {
                std::cout << "    " << Printable(strProblem) << "\n";
            }
        }
        if (!r.namesTaken.empty()) {
            std::cout << "    names that installed functions carry already:";
            for (const std::string& strName : r.namesTaken) {
                std::cout << " " << Printable(strName);
            }
            std::cout << "\n";
        }
    }
    std::cout << "dry run: " << nWould << " of " << reports.size()
              << (reports.size() == 1 ? " package" : " packages")
              << " would install; nothing was changed\n";
}

} // namespace

int RunDryRun(const std::vector<std::string>& packages, bool bJson) {
    zq::inspect::LibraryInspector inspector;
    if (inspector.Locate() != 0) {
        std::cerr << "zqinstal: the library directory cannot be found (see RQ4SYS.INI, or give "
                     "--library DIR)\n";
        return kExitLibrary;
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
    for (const zq::inspect::PackageReport& report : reports) {
        nWould += report.WouldInstall() ? 1 : 0;
    }
    if (bJson) {
        WriteJson(reports, nWould);
    } else {
        WriteText(reports, nWould);
    }
    return nWould == reports.size() ? kExitOk : kExitNegative;
}
