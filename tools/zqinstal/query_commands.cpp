// show and which: what the library holds, read through the inspector; nothing is written.
#include "command_support.h"
#include "commands.h"
#include "exit_status.h"
#include "family_code.h"
#include "family_content.h"
#include "inspect/family_digest_check.h"
#include "json_text.h"
#include "platform/pattern_match.h"
#include "platform/platform.h"
#include "printable_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

namespace {

// Pads on the right and never cuts: resize alone would shorten a longer text, so the larger length
// is taken. Pad("ABS", 5) gives "ABS" and two blanks; a text of 8 stays 8 long.
std::string Pad(std::string str, std::size_t nWidth) {
    str.resize(std::max(str.size(), nWidth), ' ');
    return str;
}

std::string Upper(std::string str) {
    // The step through unsigned char is needed: toupper is undefined for negative values other
    // than EOF, and a byte from 0x80 up is negative where char is signed.
    for (char& c : str) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return str;
}

// The version is one word, major number in the high byte and minor in the low: 0x0102 goes to
// VersionText as 1 and 2.
std::string FamilyVersion(const zq::inspect::InspectedFamily& family) {
    return VersionText(family.wVersion >> 8, family.wVersion & 0xFF);
}

std::string Hex4(unsigned n) {
    // "0x", four digits and the closing zero take 7 of the 8 bytes. The mask to 16 bits keeps it
    // so, as %04X sets a least width, not a greatest. 0x1F becomes "0x001F".
    char sz[8];
    std::snprintf(sz, sizeof sz, "0x%04X", n & 0xFFFF);
    return sz;
}

bool IsPattern(const std::string& strName) {
    return strName.find_first_of("*?") != std::string::npos;
}

// What ReadFileFacts found out about one file of a family. Both printers pair it with the entry of
// the same index in content.files.
struct FileFacts {
    std::string strPath;
    std::string strDigest; // empty when it cannot be read, and strProblem says why
    std::string strProblem;
};

// Writes the JSON by hand, one object with a functions and a files array. files must be as long as
// content.files, because files[i] is read without a check. Texts go through JsonString, not
// PrintableText.
void PrintShowJson(const FamilyContent& content, const std::vector<FileFacts>& files) {
    const zq::inspect::InspectedFamily& family = content.family;
    // One-byte fields are widened to unsigned before they are streamed, since a character type
    // would print as a character: a kind of 2 would come out as a control byte.
    std::cout << "{\"code\": " << family.wFamilyCode
              << ", \"directory\": " << JsonString(FamilyDirName(family.wFamilyCode))
              << ", \"name\": " << JsonString(family.strName)
              << ", \"version\": " << JsonString(FamilyVersion(family))
              << ", \"major\": " << (family.wVersion >> 8)
              << ", \"minor\": " << (family.wVersion & 0xFF)
              << ", \"kind\": " << static_cast<unsigned>(family.byKind)
              << ", \"param\": " << family.wParam
              << ", \"first_count\": " << static_cast<unsigned>(family.byFirstCount)
              << ", \"second_count\": " << static_cast<unsigned>(family.bySecondCount)
              << ", \"number\": " << family.dwNumber
              << ", \"sub_number\": " << static_cast<unsigned>(family.bySubNumber)
              << ",\n \"functions\": [";
    for (std::size_t i = 0; i < content.functions.size(); ++i) {
        const FamilyFunction& function = content.functions[i];
        const zq::inspect::InspectedFunction& row = function.row;
        std::cout << (i == 0 ? "\n" : ",\n") << "  {\"name\": " << JsonString(row.strName)
                  << ", \"row\": " << row.dwRow
                  << ", \"class\": " << static_cast<unsigned>(row.byClass)
                  << ", \"number\": " << static_cast<unsigned>(row.byNumber)
                  << ", \"qlv_comp\": " << row.wQlvComp << ", \"rq4_comp\": " << row.wRQ4Comp
                  << ", \"characteristics\": " << static_cast<unsigned>(row.byCharact)
                  << ", \"comment\": "
                  << (function.bHasComment ? JsonString(function.strComment) : "null") << "}";
    }
    std::cout << (content.functions.empty() ? "],\n" : "\n ],\n") << " \"files\": [";
    for (std::size_t i = 0; i < content.files.size(); ++i) {
        const FileFacts& facts = files[i];
        // A file without a digest keeps its entry, with null for sha256; only the text form tells
        // the reason in strProblem.
        std::cout << (i == 0 ? "\n" : ",\n")
                  << "  {\"name\": " << JsonString(content.files[i].strName)
                  << ", \"size\": " << content.files[i].qwSize
                  << ", \"path\": " << JsonString(facts.strPath) << ", \"sha256\": "
                  << (facts.strDigest.empty() ? std::string("null") : JsonString(facts.strDigest))
                  << "}";
    }
    std::cout << (content.files.empty() ? "]}\n" : "\n ]}\n");
}

// Writes the same content as a table. Names pass PrintableText when a column is measured as well
// as when it is written, so widths count what is shown: a byte 0x07 takes four columns as \x07.
void PrintShowText(const FamilyContent& content, const std::vector<FileFacts>& files) {
    const zq::inspect::InspectedFamily& family = content.family;
    std::cout << "family      " << FamilyDirName(family.wFamilyCode) << " "
              << PrintableText(family.strName) << "\n"
              << "version     " << FamilyVersion(family) << "\n"
              << "kind        " << static_cast<unsigned>(family.byKind) << "\n"
              << "parameters  param " << family.wParam << ", element counts "
              << static_cast<unsigned>(family.byFirstCount) << " and "
              << static_cast<unsigned>(family.bySecondCount) << ", number " << family.dwNumber
              << ", sub-number " << static_cast<unsigned>(family.bySubNumber) << "\n"
              << "functions   " << content.functions.size() << "\n";
    if (!content.functions.empty()) {
        std::size_t nWidth = 4;
        for (const FamilyFunction& function : content.functions) {
            nWidth = std::max(nWidth, PrintableText(function.row.strName).size());
        }
        // The headings are spaced by hand to the widths used below: 5 for CLASS, 6 for NUMBER, 7
        // for CHARACT, and the 6 characters of Hex4 for QLV and RQ4. Change the two together.
        std::cout << "  " << Pad("NAME", nWidth)
                  << "  CLASS  NUMBER  QLV     RQ4     CHARACT  COMMENT\n";
        for (const FamilyFunction& function : content.functions) {
            const zq::inspect::InspectedFunction& row = function.row;
            std::cout << "  " << Pad(PrintableText(row.strName), nWidth) << "  "
                      << Pad(std::to_string(row.byClass), 5) << "  "
                      << Pad(std::to_string(row.byNumber), 6) << "  " << Hex4(row.wQlvComp) << "  "
                      << Hex4(row.wRQ4Comp) << "  " << Pad(std::to_string(row.byCharact), 7) << "  "
                      << (function.bHasComment ? PrintableText(function.strComment)
                                               : std::string("(none in the comment file)"))
                      << "\n";
        }
    }
    if (!content.strCommentProblem.empty()) {
        std::cout << "comments    " << PrintableText(content.strCommentProblem) << "\n";
    }
    std::cout << "files       " << content.files.size() << "\n";
    std::size_t nWidth = 0;
    for (const zq::inspect::InspectedFile& file : content.files) {
        nWidth = std::max(nWidth, PrintableText(file.strName).size());
    }
    std::size_t nSizeWidth = 0;
    for (const zq::inspect::InspectedFile& file : content.files) {
        // 6 is the length of " bytes", and serves for the shorter " byte" too. A size of 1234 asks
        // for 4 + 6 = 10 columns.
        nSizeWidth = std::max(nSizeWidth, std::to_string(file.qwSize).size() + 6);
    }
    for (std::size_t i = 0; i < content.files.size(); ++i) {
        const zq::inspect::InspectedFile& file = content.files[i];
        const FileFacts& facts = files[i];
        std::cout << "  " << Pad(PrintableText(file.strName), nWidth) << "  "
                  << Pad(std::to_string(file.qwSize) + (file.qwSize == 1 ? " byte" : " bytes"),
                         nSizeWidth)
                  << "  sha256 "
                  << (facts.strDigest.empty() ? PrintableText(facts.strProblem) : facts.strDigest)
                  << "  " << PrintableText(facts.strPath) << "\n";
    }
}

// Where each file lies and its SHA-256, read now.
std::vector<FileFacts> ReadFileFacts(const zq::inspect::LibraryInspector& inspector,
                                     const FamilyContent& content) {
    std::vector<FileFacts> facts;
    const std::string strDir = inspector.GetLibraryDirectory() + zq::platform::kPathSeparator +
                               FamilyDirName(content.family.wFamilyCode) +
                               zq::platform::kPathSeparator;
    // Every file yields a fact, even when its digest fails, so the result keeps the order and
    // length of content.files that the printers count on.
    for (const zq::inspect::InspectedFile& file : content.files) {
        FileFacts fact;
        fact.strPath = strDir + file.strName;
        fact.strDigest = zq::inspect::FamilyDigestCheck::DigestOf(fact.strPath, fact.strProblem);
        facts.push_back(std::move(fact));
    }
    return facts;
}

} // namespace

// Prints one installed family. The code is parsed before the library is touched, so a bad code
// gives kExitUsage even where no library can be read.
int RunShow(const std::string& strCode, bool bJson) {
    std::uint16_t wCode = 0;
    if (!ParseFamilyCode(strCode, wCode)) {
        Error(FamilyCodeUsage(PrintableText(strCode)));
        return kExitUsage;
    }
    zq::inspect::LibraryInspector inspector;
    if (!InspectLibrary(inspector)) {
        return kExitLibrary;
    }
    FamilyContent content;
    int nExit = kExitOk;
    // On false, the status left in nExit is returned as it stands, and nothing is printed here.
    if (!ReadInstalledFamily(inspector, wCode, content, nExit)) {
        return nExit;
    }
    const std::vector<FileFacts> files = ReadFileFacts(inspector, content);
    if (bJson) {
        PrintShowJson(content, files);
    } else {
        PrintShowText(content, files);
    }
    return kExitOk;
}

// Lists, for each name, the families with a matching file. The files are gathered once and then
// searched for each name, so many names cost one walk over the library. The exit status is kExitOk
// only if every name matched something.
int RunWhichFile(const std::vector<std::string>& names, bool bJson) {
    zq::inspect::LibraryInspector inspector;
    if (!InspectLibrary(inspector)) {
        return kExitLibrary;
    }
    // Every plain file of every catalogued family, read once.
    struct Held {
        // Points into the inspector's family list and is read until the end of the command, so the
        // inspector must outlive held and its list must stay unchanged.
        const zq::inspect::InspectedFamily* pFamily;
        zq::inspect::InspectedFile file;
    };
    std::vector<Held> held;
    std::set<WORD> seen;
    for (const zq::inspect::InspectedFamily& family : inspector.GetFamilies()) {
        std::vector<zq::inspect::InspectedFile> files;
        std::string strProblem;
        // A code that stands twice in the catalogue is listed once: the second insert answers
        // false and the listing is skipped. Otherwise its files would be reported twice.
        if (seen.insert(family.wFamilyCode).second &&
            inspector.ListFamilyFiles(family.wFamilyCode, files, strProblem)) {
            for (zq::inspect::InspectedFile& file : files) {
                held.push_back({&family, std::move(file)});
            }
        }
    }
    bool bAllFound = true;
    std::size_t nWidth = 0;
    for (const std::string& strName : names) {
        nWidth = std::max(nWidth, PrintableText(strName).size());
    }
    if (bJson) {
        std::cout << "[";
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::vector<const Held*> found;
        for (const Held& entry : held) {
            // Plain names go through the pattern match as well. A file that fits several names is
            // reported under each of them.
            if (zq::platform::MatchesFilePattern(entry.file.strName, names[i])) {
                found.push_back(&entry);
            }
        }
        bAllFound = bAllFound && !found.empty();
        if (bJson) {
            std::cout << (i == 0 ? "\n" : ",\n") << "  {\"file\": " << JsonString(names[i])
                      << ", \"families\": [";
            for (std::size_t j = 0; j < found.size(); ++j) {
                const zq::inspect::InspectedFamily& family = *found[j]->pFamily;
                std::cout << (j == 0 ? "" : ", ") << "{\"code\": " << family.wFamilyCode
                          << ", \"directory\": " << JsonString(FamilyDirName(family.wFamilyCode))
                          << ", \"family\": " << JsonString(family.strName)
                          << ", \"version\": " << JsonString(FamilyVersion(family))
                          << ", \"name\": " << JsonString(found[j]->file.strName)
                          << ", \"size\": " << found[j]->file.qwSize << "}";
            }
            std::cout << "]}";
            continue;
        }
        const std::string strShown = PrintableText(names[i]);
        if (found.empty()) {
            std::cout << Pad(strShown, nWidth) << "  no family holds it\n";
            continue;
        }
        for (std::size_t j = 0; j < found.size(); ++j) {
            const zq::inspect::InspectedFamily& family = *found[j]->pFamily;
            // The name stands on its first line only; further matches get as many blanks, which
            // keeps the families in one column.
            std::cout << (j == 0 ? Pad(strShown, nWidth) : std::string(nWidth, ' ')) << "  "
                      << FamilyDirName(family.wFamilyCode) << " " << PrintableText(family.strName)
                      << " " << FamilyVersion(family) << ": " << FamilyDirName(family.wFamilyCode)
                      << "/" << PrintableText(found[j]->file.strName) << "\n";
        }
    }
    if (bJson) {
        std::cout << (names.empty() ? "]\n" : "\n]\n");
    }
    return bAllFound ? kExitOk : kExitNegative;
}

// Finds functions by name or pattern in three steps: an empty list is made for each name, the
// wanted rows are read in one pass, and the rows are then shared out among the lists. The output
// follows the order of names, not that of the map.
int RunWhich(const std::vector<std::string>& names, bool bJson) {
    zq::inspect::LibraryInspector inspector;
    if (!InspectLibrary(inspector)) {
        return kExitLibrary;
    }
    // One pass over the table for all the names, compared as the homonym test compares them.
    std::map<std::string, std::vector<zq::inspect::InspectedFunction>> carriers;
    for (const std::string& strName : names) {
        // operator[] makes an empty list under the upper-case name, for patterns too. So count can
        // tell below whether a name was asked for, and "abs" and "ABS" share one list.
        carriers[Upper(strName)];
    }
    std::vector<zq::inspect::InspectedFunction> rows;
    std::string strProblem;
    // A name with "*" or "?" is a pattern, letter case ignored.
    std::vector<std::string> patterns;
    for (const std::string& strName : names) {
        if (IsPattern(strName)) {
            patterns.push_back(strName);
        }
    }
    // Keeps only the rows that some name or pattern asks for. The patterns are tried only when the
    // look into the map finds nothing.
    const auto wanted = [&](const zq::inspect::InspectedFunction& row) {
        return carriers.count(Upper(row.strName)) != 0 ||
               std::any_of(patterns.begin(), patterns.end(), [&](const std::string& strPattern) {
                   return zq::platform::MatchesFilePattern(row.strName, strPattern);
               });
    };
    // This comes before the opening bracket is written, so a failed read leaves no half-written
    // JSON array behind.
    if (!inspector.ReadFunctions(wanted, rows, strProblem)) {
        Error("cannot read the functions of the library: " + PrintableText(strProblem));
        return kExitLibrary;
    }
    // A row may belong to several lists: with the names "abs" and "AB*", a row Abs is copied to
    // the list AB*, then moved to the list ABS. The move has to come last, since the pattern loop
    // still reads row.strName.
    for (zq::inspect::InspectedFunction& row : rows) {
        for (const std::string& strPattern : patterns) {
            if (zq::platform::MatchesFilePattern(row.strName, strPattern)) {
                carriers[Upper(strPattern)].push_back(row);
            }
        }
        // A row whose own name holds "*" or "?" can only equal a key made from a pattern, and the
        // loop above has dealt with those. Without the second test it would be entered twice.
        if (carriers.count(Upper(row.strName)) != 0 && !IsPattern(row.strName)) {
            carriers[Upper(row.strName)].push_back(std::move(row));
        }
    }
    // May give null, as a function row can carry a code that the catalogue does not hold; both
    // output forms test for that before they read the family.
    auto familyOf = [&](WORD wCode) { return inspector.FindFamily(wCode); };

    bool bAllFound = true;
    if (bJson) {
        std::cout << "[";
    }
    std::size_t nWidth = 0;
    for (const std::string& strName : names) {
        nWidth = std::max(nWidth, PrintableText(strName).size());
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::vector<zq::inspect::InspectedFunction>& found = carriers[Upper(names[i])];
        // One name without a carrier makes the exit status kExitNegative, but the remaining names
        // are still answered.
        bAllFound = bAllFound && !found.empty();
        if (bJson) {
            std::cout << (i == 0 ? "\n" : ",\n") << "  {\"name\": " << JsonString(names[i])
                      << ", \"functions\": [";
            for (std::size_t j = 0; j < found.size(); ++j) {
                const zq::inspect::InspectedFunction& row = found[j];
                const zq::inspect::InspectedFamily* pFamily = familyOf(row.wFamilyCode);
                std::cout << (j == 0 ? "" : ", ") << "{\"code\": " << row.wFamilyCode
                          << ", \"directory\": " << JsonString(FamilyDirName(row.wFamilyCode))
                          << ", \"family\": "
                          << (pFamily != nullptr ? JsonString(pFamily->strName) : "null")
                          << ", \"version\": "
                          << (pFamily != nullptr ? JsonString(FamilyVersion(*pFamily)) : "null")
                          << ", \"function\": " << JsonString(row.strName)
                          << ", \"row\": " << row.dwRow
                          << ", \"class\": " << static_cast<unsigned>(row.byClass)
                          << ", \"number\": " << static_cast<unsigned>(row.byNumber) << "}";
            }
            std::cout << "]}";
            continue;
        }
        const std::string strShown = PrintableText(names[i]);
        // As wide as the padded name and the two blanks after it: with a longest name of 8,
        // further lines start with 10 blanks.
        const std::string strIndent(nWidth + 2, ' ');
        if (found.empty()) {
            std::cout << Pad(strShown, nWidth) << "  not in the library\n";
            continue;
        }
        for (std::size_t j = 0; j < found.size(); ++j) {
            const zq::inspect::InspectedFunction& row = found[j];
            const zq::inspect::InspectedFamily* pFamily = familyOf(row.wFamilyCode);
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
    if (bJson) {
        std::cout << (names.empty() ? "]\n" : "\n]\n");
    }
    return bAllFound ? kExitOk : kExitNegative;
}
