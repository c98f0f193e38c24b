// What a library directory holds, read straight from its files (the catalog, the dBASE table,
// the family directories, the status file, the manifest), and the checks that an interrupted
// or failed session left it consistent. Used by the crash, fault and two-process tests.
#pragma once

#include "zqinstal.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zq {

namespace crash {

namespace fs = std::filesystem;

// A family package as these tests write it: deterministic from its code.
struct CrashElement {
    std::string strName;
    unsigned nClass = 1;
    unsigned nNumber = 1;
    unsigned nCharact = 8;
    std::string strComment;
};

struct CrashPackage {
    std::uint16_t wCode = 0;
    std::uint8_t byKind = 0;
    std::string strName;
    std::vector<CrashElement> elements;
    std::map<std::string, std::string> files; // besides the description file
    std::string strVersion = "1.2";
    // Another package of the same code, in a directory of its own (see PackageDir).
    std::uint8_t byVariant = 0;
};

// Two elements of its own and, for even codes, one named "SHARED" that other families carry
// too; plain files A.BIN and Z.DAT on either side of the comment file in listing order.
CrashPackage TestPackage(std::uint16_t wCode, std::uint8_t byKind);
// A later version of TestPackage(wCode, byKind): another version, an element renamed, a file
// changed, one gone and one new.
CrashPackage UpgradePackage(std::uint16_t wCode, std::uint8_t byKind);
// A version after UpgradePackage, its variant 1: an element renamed again, every file changed.
CrashPackage SecondUpgradePackage(std::uint16_t wCode, std::uint8_t byKind);
// Writes the package into a fresh directory.
void WritePackage(const fs::path& directory, const CrashPackage& package);
// The directory name of a package below a root: "P" and four hexadecimal digits, then "." and
// the variant for a variant other than 0.
fs::path PackageDir(const fs::path& root, std::uint16_t wCode, std::uint8_t byVariant = 0);

// One family as the library holds it.
struct FamilyState {
    std::string strRecord; // the 41 catalog bytes
    std::multiset<std::string> rows;
    bool bHasDir = false;
    std::map<std::string, std::string> files;
    std::optional<std::string> digestList; // CONFAD/FAM_xxxx.SHA
    bool operator==(const FamilyState& o) const {
        return strRecord == o.strRecord && rows == o.rows && bHasDir == o.bHasDir &&
               files == o.files && digestList == o.digestList;
    }
};

struct Snapshot {
    std::vector<std::string> problems; // files that do not have their form
    bool bHasCatalog = false;
    std::vector<std::uint16_t> order; // catalog order
    std::map<std::uint16_t, std::string> records;
    bool bHasTable = false;
    std::map<std::uint16_t, std::multiset<std::string>> rows; // live rows by family
    std::set<std::string> liveNames;
    std::set<std::string> deletedNames;
    std::map<std::uint16_t, std::map<std::string, std::string>> dirs; // FAM_xxxx directories
    std::map<std::uint16_t, std::string> digestLists;                 // CONFAD/FAM_xxxx.SHA
    std::optional<std::string> status;
    std::set<std::string> entries; // names in the library directory
    bool bManifestTemp = false;    // a manifest being written in CONFAD

    bool Catalogued(std::uint16_t wCode) const { return records.count(wCode) != 0; }
    std::uint8_t KindOf(std::uint16_t wCode) const;
    FamilyState Family(std::uint16_t wCode) const;
};

Snapshot ReadSnapshot(const fs::path& library);

// The session a scenario runs.
struct SessionOp {
    enum Kind { kInstall, kRemoveOne, kRemoveKind, kReplace, kReplaceKind } kind;
    std::uint16_t wCode;        // install, remove one, replace
    std::uint8_t byKind;        // remove kind, replace kind
    std::uint8_t byVariant = 0; // install, replace: the package of the code (see CrashPackage)
};
struct SessionPlan {
    std::uint8_t bySessionKind = 0;
    std::vector<SessionOp> ops;
};

// The session kind and subject that a status file's bytes record; kind 0 without a file.
std::pair<std::uint8_t, std::uint32_t> RecordedSession(const std::optional<std::string>& status);

// What the library may hold after an interruption of the plan's session started from s0.
// Each reference is a whole state that a quiet status file allows (before, after).
struct Expectation {
    const Snapshot* pBefore = nullptr;
    std::vector<const Snapshot*> quiet;
    SessionPlan plan;
    // Element names of every package the test used: absent ones must answer FALSE.
    std::set<std::string> names;
    // What the status file must record before the reopening, where the crash point tells.
    enum Recorded { kEither, kQuiet, kSession } recorded = kEither;
};

// Problems of a library that was just reopened, given what its status file recorded before
// the reopening: structure, homonyms through the exported function (the handle is open),
// and the state family by family. Empty when all is well.
std::string CheckLibrary(LZQ_HANDLE hLibrary, const fs::path& library, const Expectation& expect,
                         std::uint8_t byRecordedKind, std::uint32_t dwRecordedSubject);
// The structural checks alone.
std::string CheckStructure(LZQ_HANDLE hLibrary, const Snapshot& snap,
                           const std::set<std::string>& names, const fs::path& library);

// Leftovers of sessions in the library directory: saved and temporary copies.
std::vector<std::string> Leftovers(const Snapshot& snap);

// CRC-16/CCITT-FALSE, bit by bit.
std::uint16_t Crc16(const std::string& strBytes);

} // namespace crash

} // namespace zq
