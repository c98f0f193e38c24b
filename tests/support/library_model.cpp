/*
 * Reads a library directory straight from its files and judges whether a session, finished or cut
 * short, left it in a permitted state. ReadSnapshot parses the files into a Snapshot and gathers
 * what it cannot accept as problems instead of stopping. CheckStructure tests that snapshot for
 * consistency, asks the library itself about function names, and rereads the manifest and the
 * files it lists, so the directory must not change in between. CheckLibrary adds the comparison
 * with reference states or with the state before the session. The package builders produce
 * predictable input, so expected states can be compared byte for byte.
 */
#include "support/library_model.h"

#include "platform/sha256.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace zq {

namespace crash {

namespace {

// 39 bytes covered by the checksum, then the two bytes of the checksum itself.
constexpr std::size_t kRecordSize = 41;
constexpr char kCommentFile[] = "CMTGALZQ.FML";
constexpr char kManifestName[] = "1399233.95L";
constexpr char kManifestTemp[] = "1399233.TMP";
// Without its line end; the check of the first line adds the CR that getline leaves.
constexpr char kManifestHead[] = "#ADL# 1399233 95 15  A 03 00 RQ4_ZQLIB #F#";

// A file that cannot be opened reads as an empty string, just like an empty file, so callers that
// care about the difference test for existence first. Binary mode keeps the CR bytes that the
// manifest checks need.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian: the bytes 05 01 give 0x0105. The casts stop a signed char from extending a byte
// such as 0xFF over the upper bits. The caller must make sure that s[n + 1] exists.
unsigned Word(const std::string& s, std::size_t n) {
    return static_cast<unsigned char>(s[n]) | (static_cast<unsigned char>(s[n + 1]) << 8);
}

std::uint32_t Dword(const std::string& s, std::size_t n) {
    return Word(s, n) | (static_cast<std::uint32_t>(Word(s, n + 2)) << 16);
}

// The negated sum of the little-endian words, so that the words plus the checksum make 0 modulo
// 65536. With an odd length the last byte counts as a low byte: 03 00 02 sums to 3 + 2 = 5 and
// gives 65531. The outer modulo turns 65536 into 0 when the sum is itself a multiple of 65536.
std::uint16_t WordChecksum(const std::string& s, std::size_t nLength) {
    std::uint32_t nSum = 0;
    for (std::size_t i = 0; i + 1 < nLength; i += 2) {
        nSum += Word(s, i);
    }
    if (nLength % 2 != 0) {
        nSum += static_cast<unsigned char>(s[nLength - 1]);
    }
    return static_cast<std::uint16_t>((65536 - nSum % 65536) % 65536);
}

// Removes the blanks that pad a table field on the right; leading blanks stay, and a field of
// blanks becomes empty.
std::string Trim(const std::string& s) {
    const std::size_t nEnd = s.find_last_not_of(' ');
    return nEnd == std::string::npos ? std::string() : s.substr(0, nEnd + 1);
}

// Upper case with leading zeros, the same form that FamilyDirCode accepts after "FAM_".
std::string Hex4(std::uint16_t w) {
    char sz[8];
    std::snprintf(sz, sizeof sz, "%04X", w);
    return sz;
}

// Changes A to Z and leaves other bytes alone, whatever the locale.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// "FAM_0012" gives 0x0012; anything else no code.
std::optional<std::uint16_t> FamilyDirCode(const std::string& strName) {
    // The whole name must match, so "FAM_00a5" and "FAM_00123" are refused. Exactly four
    // hexadecimal digits also guarantee that the value fits 16 bits.
    static const std::regex re("FAM_([0-9A-F]{4})");
    std::smatch m;
    if (!std::regex_match(strName, m, re)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::stoul(m[1].str(), nullptr, 16));
}

// A missing catalog is no problem in itself; bHasCatalog records the difference from an empty one.
// A bad record is reported and left out while reading goes on, so its family later counts as not
// catalogued and can cause further messages.
void ReadCatalog(const fs::path& path, Snapshot& snap) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return;
    }
    snap.bHasCatalog = true;
    const std::string s = ReadFile(path);
    // Without a whole number of records the boundaries cannot be relied on, so none is read.
    if (s.size() % kRecordSize != 0) {
        snap.problems.push_back("catalog of " + std::to_string(s.size()) + " bytes");
        return;
    }
    for (std::size_t n = 0; n < s.size(); n += kRecordSize) {
        const std::string strRecord = s.substr(n, kRecordSize);
        if (WordChecksum(strRecord, 39) != Word(strRecord, 39)) {
            snap.problems.push_back("catalog record " + std::to_string(n / kRecordSize + 1) +
                                    " has a wrong checksum");
            continue;
        }
        const auto wCode = static_cast<std::uint16_t>(Word(strRecord, 0));
        // The first record of a code wins. This keeps order and records on the same set of codes,
        // without duplicates.
        if (snap.records.count(wCode) != 0) {
            snap.problems.push_back("family " + Hex4(wCode) + " catalogued twice");
            continue;
        }
        // The map sorts by code, so the sequence of the file has to be kept separately for the
        // order checks.
        snap.order.push_back(wCode);
        snap.records[wCode] = strRecord;
    }
}

// The dBASE table as any reader sees it: header, field descriptors, rows with their flag.
void ReadTable(const fs::path& path, Snapshot& snap) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return;
    }
    snap.bHasTable = true;
    const std::string s = ReadFile(path);
    // 32 bytes of fixed header and at least the 0x0D that ends the field descriptors.
    if (s.size() < 33 || static_cast<unsigned char>(s[0]) != 0x03) {
        snap.problems.push_back("BIBLIZQ.DBF has no dBASE III header");
        return;
    }
    const std::uint32_t nRows = Dword(s, 4);
    const unsigned nHeader = Word(s, 8);
    const unsigned nRowLength = Word(s, 10);
    struct Field {
        std::string strName;
        unsigned nOffset;
        unsigned nLength;
    };
    std::vector<Field> fields;
    // Byte 0 of a row is its deletion flag, so the first field starts at 1.
    unsigned nOffset = 1;
    std::size_t n = 32;
    // Each descriptor takes 32 bytes; the bound is tested first so that a truncated one is not
    // read.
    for (; n + 32 <= s.size() && s[n] != 0x0D; n += 32) {
        std::string strName = s.substr(n, 11);
        // Names are padded with zero bytes. One that fills all 11 has none, and find then returns
        // npos, which keeps the whole string.
        strName = strName.substr(0, strName.find('\0'));
        const unsigned nLength = static_cast<unsigned char>(s[n + 16]);
        if (s[n + 11] != 'C') {
            snap.problems.push_back("BIBLIZQ.DBF field " + strName + " is not a character field");
        }
        fields.push_back({strName, nOffset, nLength});
        nOffset += nLength;
    }
    // The header may be longer than the descriptors need, but not shorter: ten fields put the 0x0D
    // at 32 + 10 * 32 = 352, so nHeader must be at least 353. A row must be exactly the flag plus
    // the field lengths, or the offsets would be wrong.
    if (n >= s.size() || s[n] != 0x0D || nHeader < n + 1 || nRowLength != nOffset) {
        snap.problems.push_back("BIBLIZQ.DBF header does not match its field descriptors");
        return;
    }
    static const char* const kFields[] = {"EltName",    "EltFamily",  "EltClass",   "EltNumber",
                                          "EltQlvComp", "EltRQ4Comp", "EltLoction", "EltCodeAdr",
                                          "EltDescAdr", "EltCharact"};
    if (fields.size() != std::size(kFields)) {
        snap.problems.push_back("BIBLIZQ.DBF has " + std::to_string(fields.size()) + " fields");
        return;
    }
    // The rows below are read by position (0 name, 1 family, 2 class, 3 number), so the order of
    // the fields matters as much as their names.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].strName != kFields[i]) {
            snap.problems.push_back("BIBLIZQ.DBF field " + std::to_string(i + 1) + " is " +
                                    fields[i].strName);
            return;
        }
    }
    // Computed in 64 bits, since a large row count times the row length can exceed 32. Bytes after
    // the last row are accepted.
    if (s.size() < nHeader + static_cast<std::uint64_t>(nRows) * nRowLength) {
        snap.problems.push_back("BIBLIZQ.DBF is shorter than its " + std::to_string(nRows) +
                                " rows");
        return;
    }
    std::set<std::string> identities;
    for (std::uint32_t r = 0; r < nRows; ++r) {
        const std::string strRow = s.substr(nHeader + r * nRowLength, nRowLength);
        std::vector<std::string> values;
        std::string strCanonical;
        for (const Field& f : fields) {
            values.push_back(Trim(strRow.substr(f.nOffset, f.nLength)));
            // Trimmed values joined by a bar, so rows that differ only in trailing blanks compare
            // equal.
            strCanonical += (strCanonical.empty() ? "" : "|") + values.back();
        }
        if (strRow[0] == '*') {
            // A deleted row keeps its name on record, because CheckStructure later verifies that
            // the indexes no longer find it unless a live row shares it.
            snap.deletedNames.insert(values[0]);
            continue;
        }
        if (strRow[0] != ' ') {
            snap.problems.push_back("BIBLIZQ.DBF row " + std::to_string(r + 1) +
                                    " has deletion flag " + std::to_string(strRow[0]));
            continue;
        }
        // Family, class and number identify a function; the name does not, as different families
        // may use the same one. A duplicate is reported, yet its row is still stored.
        const std::string strIdentity = values[1] + "|" + values[2] + "|" + values[3];
        if (!identities.insert(strIdentity).second) {
            snap.problems.push_back("BIBLIZQ.DBF holds two rows for " + strIdentity);
        }
        unsigned long nFamily = 0;
        try {
            // The family is stored as decimal text, so 0x0105 is "261". stoul throws when there
            // are no digits or the value is too large, and such a row is left out of rows and
            // liveNames.
            nFamily = std::stoul(values[1]);
        } catch (const std::exception&) {
            snap.problems.push_back("BIBLIZQ.DBF row " + std::to_string(r + 1) + " has family " +
                                    values[1]);
            continue;
        }
        snap.rows[static_cast<std::uint16_t>(nFamily)].insert(strCanonical);
        snap.liveNames.insert(values[0]);
    }
}

// A directory that cannot be opened gives an empty map, because the iterator takes an error code.
// The map sorts by name, an order CheckDigestLists relies on. Anything but a regular file goes to
// problems, since family directories and CONFAD are expected to be flat.
std::map<std::string, std::string> ReadFlatDirectory(const fs::path& dir,
                                                     std::vector<std::string>& problems) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        if (e.is_regular_file()) {
            files[e.path().filename().string()] = ReadFile(e.path());
        } else {
            problems.push_back(e.path().string() + " is not a plain file");
        }
    }
    return files;
}

} // namespace

// Everything follows from the code and the kind, so the same arguments give the same bytes on each
// call and states from separate runs can be compared. A.BIN gets 8 pieces of 5 characters, 40
// bytes, and Z.DAT 40 pieces, 200 bytes.
CrashPackage TestPackage(std::uint16_t wCode, std::uint8_t byKind) {
    CrashPackage p;
    p.wCode = wCode;
    p.byKind = byKind;
    p.strName = "Family " + Hex4(wCode);
    p.elements.push_back({"F" + Hex4(wCode) + "A", 1, 1, 8, "first of " + Hex4(wCode)});
    p.elements.push_back({"F" + Hex4(wCode) + "B", 1, 2, 10, "second of " + Hex4(wCode)});
    // Families with even codes share one function name. With 0x0012 and 0x0200 installed, removing
    // one must leave "SHARED" findable through the other.
    if (wCode % 2 == 0) {
        p.elements.push_back({"SHARED", 2, 1, 0, ""});
    }
    std::string strA;
    std::string strZ;
    for (int i = 0; i < 8; ++i) {
        strA += "a" + Hex4(static_cast<std::uint16_t>(wCode + i));
    }
    for (int i = 0; i < 40; ++i) {
        strZ += "z" + Hex4(static_cast<std::uint16_t>(wCode * 7 + i));
    }
    p.files["A.BIN"] = strA;
    p.files["Z.DAT"] = strZ;
    return p;
}

// Covers the ways a replacement can touch a family: A.BIN goes, Z.DAT grows from 200 to 208 bytes,
// and N.TXT is new. The second function changes its name but keeps class 1 and number 2, so the
// old name must vanish from the indexes while the identity stays.
CrashPackage UpgradePackage(std::uint16_t wCode, std::uint8_t byKind) {
    CrashPackage p = TestPackage(wCode, byKind);
    p.strVersion = "2.0";
    p.elements[1].strName = "F" + Hex4(wCode) + "C";
    p.elements[1].strComment = "second of " + Hex4(wCode) + ", renamed";
    p.files.erase("A.BIN");
    p.files["Z.DAT"] += "upgraded";
    p.files["N.TXT"] = "new in 2.0 of " + Hex4(wCode);
    return p;
}

// Builds on the first upgrade, so A.BIN is still absent and Z.DAT reaches 214 bytes. Variant 1
// makes PackageDir choose a directory of its own, so this package can lie beside another of the
// same family.
CrashPackage SecondUpgradePackage(std::uint16_t wCode, std::uint8_t byKind) {
    CrashPackage p = UpgradePackage(wCode, byKind);
    p.strVersion = "3.0";
    p.byVariant = 1;
    p.elements[1].strName = "F" + Hex4(wCode) + "D";
    p.elements[1].strComment = "second of " + Hex4(wCode) + ", renamed again";
    p.files["Z.DAT"] += " again";
    p.files["N.TXT"] = "new in 3.0 of " + Hex4(wCode);
    return p;
}

// Overwrites files of the same name but does not empty the directory, so a file that the package
// no longer has would remain from an earlier one.
void WritePackage(const fs::path& directory, const CrashPackage& package) {
    fs::create_directories(directory);
    std::ostringstream text;
    // Numbers are written in decimal: code 0x0012 becomes 18, and three times that, 54, follows
    // the kind. The kind is cast because a stream would print a uint8_t as a character. Line ends
    // are spelled CR LF, and binary mode keeps them so on every platform.
    text << "Family description\r\n"
         << package.wCode << " " << package.strVersion << " 5 " << package.elements.size() << " 0 "
         << static_cast<unsigned>(package.byKind) << " " << package.wCode * 3u << " 7\r\n"
         << "name\r\n"
         << package.strName << "\r\n"
         << "elements\r\n"
         << "name class number qlv rq4 characteristics\r\n";
    for (const CrashElement& e : package.elements) {
        text << e.strName << " " << e.nClass << " " << e.nNumber << " 1 2 3 4 " << e.nCharact
             << " #" << e.strComment << "\r\n";
    }
    std::ofstream(directory / "FAMDESCR.FML", std::ios::binary) << text.str();
    for (const auto& [strName, strContent] : package.files) {
        std::ofstream(directory / strName, std::ios::binary) << strContent;
    }
}

fs::path PackageDir(const fs::path& root, std::uint16_t wCode, std::uint8_t byVariant) {
    // Code 0x0012 gives "P0012" for variant 0 and "P0012.1" for variant 1.
    return root / ("P" + Hex4(wCode) + (byVariant != 0 ? "." + std::to_string(byVariant) : ""));
}

// 255 stands for a family that is not catalogued; otherwise the kind is byte 32 of its record.
std::uint8_t Snapshot::KindOf(std::uint16_t wCode) const {
    const auto it = records.find(wCode);
    return it == records.end() ? 255 : static_cast<std::uint8_t>(it->second[32]);
}

// Gathers what the snapshot holds of one family. Parts not found keep their defaults, so a family
// without a trace equals FamilyState{}, which is how CheckLibrary recognizes a removed one.
// bHasDir tells an empty directory from a missing one.
FamilyState Snapshot::Family(std::uint16_t wCode) const {
    FamilyState f;
    if (const auto it = records.find(wCode); it != records.end()) {
        f.strRecord = it->second;
    }
    if (const auto it = rows.find(wCode); it != rows.end()) {
        f.rows = it->second;
    }
    if (const auto it = dirs.find(wCode); it != dirs.end()) {
        f.bHasDir = true;
        f.files = it->second;
    }
    if (const auto it = digestLists.find(wCode); it != digestLists.end()) {
        f.digestList = it->second;
    }
    return f;
}

// Missing files and directories leave their part of the snapshot empty. Whether that is acceptable
// is decided by the checks, not here.
Snapshot ReadSnapshot(const fs::path& library) {
    Snapshot snap;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(library, ec)) {
        const std::string strName = e.path().filename().string();
        snap.entries.insert(strName);
        if (strName.rfind("FAM_", 0) == 0) {
            const std::optional<std::uint16_t> code = FamilyDirCode(strName);
            // The prefix alone is not enough: a plain file, or a name without a four-digit code,
            // is a problem and is not taken as a family.
            if (!code || !e.is_directory()) {
                snap.problems.push_back("unexpected " + strName);
                continue;
            }
            snap.dirs[*code] = ReadFlatDirectory(e.path(), snap.problems);
        }
    }
    ReadCatalog(library / "FAMILLZQ.CAT", snap);
    ReadTable(library / "BIBLIZQ.DBF", snap);
    if (fs::exists(library / "STATUS.BIB", ec)) {
        snap.status = ReadFile(library / "STATUS.BIB");
    }
    snap.bManifestTemp = fs::exists(library / "CONFAD" / kManifestTemp, ec);
    for (const fs::directory_entry& e : fs::directory_iterator(library / "CONFAD", ec)) {
        const std::string strName = e.path().filename().string();
        // The length test avoids a wrapped substr length for names under four characters.
        // "FAM_0012.SHA" has 12: eight with the code, four of suffix. Other names are passed over
        // here and left to CheckManifest.
        const auto code =
            FamilyDirCode(strName.substr(0, strName.size() < 4 ? 0 : strName.size() - 4));
        if (code && strName.size() == 12 && strName.compare(8, 4, ".SHA") == 0) {
            snap.digestLists[*code] = ReadFile(e.path());
        }
    }
    return snap;
}

// Byte 2 is the session kind and bytes 3 to 6 its subject, little-endian. A missing or short file
// counts as no session. The checksum is not looked at here; CheckStructure does that.
std::pair<std::uint8_t, std::uint32_t> RecordedSession(const std::optional<std::string>& status) {
    if (!status || status->size() < 9) {
        return {0, 0};
    }
    return {static_cast<std::uint8_t>((*status)[2]), Dword(*status, 3)};
}

// Temporary and saved files that a session may leave when cut short. CheckStructure tolerates
// these names; CheckLibrary reports them once a repair has run, as a repair has to clear them
// away.
std::vector<std::string> Leftovers(const Snapshot& snap) {
    static const char* const kLeftovers[] = {"ZFAMCATZ.ZZZ",  "ZFCTCATZ.ZZZ", "ZZCONFADZ.ZZZ",
                                             "ZZCONFADZ.TMP", "FAMILLZQ.TMP", "BIBLIZQ.TMP",
                                             "STATUS.TMP",    "SESSION.JNL"};
    std::vector<std::string> found;
    for (const char* psz : kLeftovers) {
        if (snap.entries.count(psz) != 0) {
            found.push_back(psz);
        }
    }
    if (snap.bManifestTemp) {
        found.push_back(std::string("CONFAD/") + kManifestTemp);
    }
    for (const std::string& strName : snap.entries) {
        if (strName.compare(0, 4, "ZZF_") == 0) {
            found.push_back(strName); // an old family directory kept aside by a replacement
        }
    }
    return found;
}

// Polynomial 0x1021, start value 0xFFFF, high bit first, no final inversion. The usual test string
// "123456789" gives 0x29B1, 10673 in the manifest's decimal notation; an empty file gives 65535.
std::uint16_t Crc16(const std::string& strBytes) {
    std::uint16_t wCrc = 0xFFFF;
    for (const char c : strBytes) {
        wCrc = static_cast<std::uint16_t>(wCrc ^ (static_cast<unsigned char>(c) << 8));
        for (int i = 0; i < 8; ++i) {
            wCrc =
                static_cast<std::uint16_t>((wCrc & 0x8000) != 0 ? (wCrc << 1) ^ 0x1021 : wCrc << 1);
        }
    }
    return wCrc;
}

namespace {

// Every catalogued family has the digest list of exactly the files of its directory, and no
// other family has one.
void CheckDigestLists(const Snapshot& snap, std::vector<std::string>& out) {
    for (const auto& [w, strList] : snap.digestLists) {
        if (!snap.Catalogued(w)) {
            out.push_back("digest list of family " + Hex4(w) + ", which is not catalogued");
        }
    }
    for (const std::uint16_t w : snap.order) {
        const auto list = snap.digestLists.find(w);
        const auto dir = snap.dirs.find(w);
        if (list == snap.digestLists.end()) {
            out.push_back("family " + Hex4(w) + " has no digest list");
            continue;
        }
        // A catalogued family without a directory must have an empty list. Otherwise the text is
        // rebuilt in name order and compared whole, so order, the two blanks and the line feeds
        // count too.
        std::string strExpected;
        if (dir != snap.dirs.end()) {
            for (const auto& [strName, strContent] : dir->second) {
                zq::platform::Sha256 hash;
                zq::platform::Sha256::Digest digest{};
                hash.Update(strContent.data(), strContent.size());
                hash.Finish(digest);
                strExpected += zq::platform::Sha256::Hex(digest) + "  " + strName + "\n";
            }
        }
        if (list->second != strExpected) {
            out.push_back("digest list of family " + Hex4(w) + " does not match its files");
        }
    }
}

void CheckManifest(const fs::path& library, const Snapshot& snap, std::vector<std::string>& out) {
    std::error_code ec;
    const fs::path config = library / "CONFAD";
    if (!fs::exists(config, ec)) {
        return;
    }
    std::vector<std::string> problems;
    std::map<std::string, std::string> files = ReadFlatDirectory(config, problems);
    // A manifest being written; what it replaces is whole, and that is what is checked.
    files.erase(kManifestTemp);
    // The digest lists are checked on their own.
    for (auto it = files.begin(); it != files.end();) {
        const bool bList = it->first.size() == 12 && it->first.compare(8, 4, ".SHA") == 0;
        it = bList ? files.erase(it) : std::next(it);
    }
    out.insert(out.end(), problems.begin(), problems.end());
    // A stray file is reported and the check goes on; without the manifest there is nothing left
    // to parse.
    if (files.size() != 1 || files.count(kManifestName) == 0) {
        out.push_back("CONFAD holds " + std::to_string(files.size()) + " files, not the manifest");
        if (files.count(kManifestName) == 0) {
            return;
        }
    }
    std::istringstream text(files.at(kManifestName));
    std::string strLine;
    // getline removes the LF but leaves the CR, so the expected text ends with one. After a wrong
    // first line the rest is not judged.
    if (!std::getline(text, strLine) || strLine != std::string(kManifestHead) + "\r") {
        out.push_back("manifest first line is \"" + strLine + "\"");
        return;
    }
    // Any 24 characters pass as the date, the width of "Mon Jan 01 00:00:00 1996"; its value is
    // not compared with the file.
    static const std::regex re("(.*), ([0-9]+) bytes, (.{24}), CRC ([ 0-9]{5})\r");
    std::set<std::uint16_t> listed;
    bool bCatalogListed = false;
    bool bTableListed = false;
    std::set<std::string> databaseListed;
    while (std::getline(text, strLine)) {
        std::smatch m;
        if (!std::regex_match(strLine, m, re)) {
            out.push_back("manifest line \"" + strLine + "\"");
            continue;
        }
        const std::string strName = m[1].str();
        const std::uint64_t nSize = std::stoull(m[2].str());
        const unsigned nCrc = static_cast<unsigned>(std::stoul(m[4].str()));
        fs::path file;
        if (strName == "FAMILLZQ.CAT") {
            bCatalogListed = true;
            file = library / strName;
        } else if (strName == "BIBLIZQ.DBF") {
            // The table is tested before the general "BIBLIZQ." prefix because it sets its own
            // flag besides joining databaseListed.
            bTableListed = true;
            databaseListed.insert(strName);
            file = library / strName;
        } else if (strName.rfind("BIBLIZQ.", 0) == 0) {
            databaseListed.insert(strName);
            file = library / strName;
        } else if (strName.size() == 9 + sizeof kCommentFile - 1 && strName[8] == '\\' &&
                   strName.substr(9) == kCommentFile && FamilyDirCode(strName.substr(0, 8))) {
            // Reached for names such as "FAM_0012\CMTGALZQ.FML", 9 + 12 = 21 characters. sizeof
            // counts the closing zero, hence the 1 taken off, and testing the length first keeps
            // the look at character 8 within bounds.
            const std::uint16_t wCode = *FamilyDirCode(strName.substr(0, 8));
            listed.insert(wCode);
            file = library / strName.substr(0, 8) / kCommentFile;
        } else {
            out.push_back("manifest lists " + strName);
            continue;
        }
        if (!fs::exists(file, ec)) {
            out.push_back("manifest lists " + strName + ", which is missing");
            continue;
        }
        const std::string strContent = ReadFile(file);
        if (strContent.size() != nSize || Crc16(strContent) != nCrc) {
            out.push_back("manifest line of " + strName + " does not match the file");
        }
    }
    // The opposite direction: database files in the directory must also be listed. BIBLIZQ.TMP is
    // exempt as a temporary file.
    for (const std::string& strName : snap.entries) {
        if (strName.rfind("BIBLIZQ.", 0) == 0 && strName != "BIBLIZQ.TMP" &&
            databaseListed.count(strName) == 0) {
            out.push_back("manifest misses " + strName);
        }
    }
    // Comparing the two flags catches both a file that is not listed and a line without its file.
    if (bCatalogListed != snap.bHasCatalog) {
        out.push_back(snap.bHasCatalog ? "manifest misses the catalog"
                                       : "manifest lists a catalog that is missing");
    }
    if (bTableListed != snap.bHasTable) {
        out.push_back(snap.bHasTable ? "manifest misses BIBLIZQ.DBF"
                                     : "manifest lists a BIBLIZQ.DBF that is missing");
    }
    // Compared as sets, so the order of the manifest lines does not matter.
    std::set<std::uint16_t> catalogued(snap.order.begin(), snap.order.end());
    if (listed != catalogued) {
        out.push_back("manifest lists the comment files of other families than the catalog");
    }
}

// No lines give an empty string, which callers read as success.
std::string Join(const std::vector<std::string>& lines) {
    std::string str;
    for (const std::string& s : lines) {
        str += s + "\n";
    }
    return str;
}

// Shows file sizes, not contents, so two states that differ only in bytes of equal length can
// print alike although the comparison failed.
std::string Describe(const FamilyState& f) {
    std::ostringstream os;
    os << (f.strRecord.empty() ? "not catalogued" : "catalogued") << ", " << f.rows.size()
       << " rows, ";
    if (f.bHasDir) {
        os << "directory {";
        for (const auto& [strName, strContent] : f.files) {
            os << " " << strName << ":" << strContent.size();
        }
        os << " }";
    } else {
        os << "no directory";
    }
    return os.str();
}

// Differences between two states, family by family, catalog order included.
std::vector<std::string> Differences(const Snapshot& actual, const Snapshot& reference) {
    std::vector<std::string> out;
    if (actual.order != reference.order) {
        out.push_back("catalog order differs");
    }
    // The union of both sides, so that a family present in just one of them is noticed. Records,
    // rows and directories all contribute, since a half-done change may leave only one of these.
    std::set<std::uint16_t> codes;
    for (const Snapshot* p : {&actual, &reference}) {
        for (const auto& [w, r] : p->records) {
            codes.insert(w);
        }
        for (const auto& [w, r] : p->rows) {
            codes.insert(w);
        }
        for (const auto& [w, d] : p->dirs) {
            codes.insert(w);
        }
    }
    for (const std::uint16_t w : codes) {
        const FamilyState a = actual.Family(w);
        const FamilyState r = reference.Family(w);
        if (!(a == r)) {
            out.push_back("family " + Hex4(w) + ": " + Describe(a) + "; expected " + Describe(r));
        }
    }
    return out;
}

} // namespace

// Needs an open handle on the same library that snap was read from. Problems found while reading
// come first, and the checks continue past a failure so that one run reports as much as it can.
std::string CheckStructure(LZQ_HANDLE hLibrary, const Snapshot& snap,
                           const std::set<std::string>& names, const fs::path& library) {
    std::vector<std::string> out = snap.problems;
    // The status file: present, valid and quiet; absent only in a library without files.
    if (snap.status) {
        const std::string& s = *snap.status;
        // The size is tested first because Word does not check bounds. The checksum covers bytes 0
        // to 6 and stands in 7 and 8: a quiet file 03 00 00 00 00 00 00 sums to 3, so it must end
        // in FD FF, which is 65533.
        if (s.size() < 9 || Word(s, 0) != 3 || WordChecksum(s, 7) != Word(s, 7)) {
            out.push_back("status file is not valid");
        } else if (s[2] != 0) {
            out.push_back("status file records session kind " + std::to_string(s[2]));
        }
    } else if (snap.bHasCatalog || snap.bHasTable || snap.entries.count("ZFAMCATZ.ZZZ") != 0 ||
               snap.entries.count("ZFCTCATZ.ZZZ") != 0) {
        out.push_back("library files without a status file");
    }
    for (const std::string& strName : snap.entries) {
        static const std::set<std::string> kKnown = {
            "FAMILLZQ.CAT",  "STATUS.BIB",    "CONFAD",       "BIBLIZQ.DBF",  "BIBLIZQ.NAM",
            "BIBLIZQ.FCO",   "BIBLIZQ.IDT",   "BIBLIZQ.ADR",  "ZFAMCATZ.ZZZ", "ZFCTCATZ.ZZZ",
            "ZZCONFADZ.ZZZ", "ZZCONFADZ.TMP", "FAMILLZQ.TMP", "BIBLIZQ.TMP",  "STATUS.TMP",
            "ZQINSTAL.LCK",  "SESSION.JNL",   "ZQINSTAL.WHO"};
        // What a close cut short after clearing the status file leaves, as it leaves the
        // saves: the package records and set-aside stray files of the installations it kept,
        // and the old directories of the families it replaced.
        const bool bSessionLeftover = strName.size() == 10 && strName[0] == 'Z' &&
                                      (strName[1] == 'D' || strName[1] == 'A') &&
                                      strName.compare(6, 4, ".ZZZ") == 0;
        // Judges the name alone; the saves and temporary files pass here even when they should be
        // gone, and Leftovers deals with those.
        if (kKnown.count(strName) == 0 && !FamilyDirCode(strName) && !bSessionLeftover &&
            strName.compare(0, 4, "ZZF_") != 0) {
            out.push_back("unexpected entry " + strName + " in the library directory");
        }
    }
    // From the catalog to the directories and rows; the next loop goes from the rows back to the
    // catalog. Both are needed to find a family that was added or removed halfway.
    for (const std::uint16_t w : snap.order) {
        const auto dir = snap.dirs.find(w);
        if (dir == snap.dirs.end()) {
            out.push_back("family " + Hex4(w) + " is catalogued without its directory");
        } else if (dir->second.count(kCommentFile) == 0) {
            out.push_back("family " + Hex4(w) + " has no comment file");
        }
        if (snap.rows.count(w) == 0) {
            out.push_back("family " + Hex4(w) + " is catalogued without functions");
        }
    }
    for (const auto& [w, rows] : snap.rows) {
        if (!snap.Catalogued(w)) {
            out.push_back(std::to_string(rows.size()) + " functions of family " + Hex4(w) +
                          ", which is not catalogued");
        }
    }
    // The indexes answer what the table holds.
    std::set<std::string> absent = names;
    // Names that the indexes must deny: those the caller supplied and those of deleted rows, less
    // the names that a live row still bears. "SHARED" can be deleted for one family and live for
    // another.
    absent.insert(snap.deletedNames.begin(), snap.deletedNames.end());
    for (const std::string& strName : snap.liveNames) {
        absent.erase(strName);
        // Asked in lower case as well, because the homonym test must ignore case. bExists starts
        // at -1, so an answer that was not written counts as a failure.
        for (const std::string& strAsked : {strName, Lower(strName)}) {
            int32_t bExists = -1;
            const uint16_t w = LZQExistHomonymInBiblio(hLibrary, strAsked.c_str(), &bExists);
            if (w != LZQ_OK || bExists != 1) {
                out.push_back("homonym test of " + strAsked + " answers " + std::to_string(w) +
                              "/" + std::to_string(bExists) + " for a function of the table");
            }
        }
    }
    for (const std::string& strName : absent) {
        int32_t bExists = -1;
        const uint16_t w = LZQExistHomonymInBiblio(hLibrary, strName.c_str(), &bExists);
        if (w != LZQ_OK || bExists != 0) {
            out.push_back("homonym test of " + strName + " answers " + std::to_string(w) + "/" +
                          std::to_string(bExists) + " for a function the table lacks");
        }
    }
    CheckDigestLists(snap, out);
    CheckManifest(library, snap, out);
    return Join(out);
}

// The recorded kind chooses the rule: 0 demands equality with one of expect.quiet, anything else
// the outcome of a repair, judged against expect.pBefore, which must then not be null. The
// structure checks apply either way.
std::string CheckLibrary(LZQ_HANDLE hLibrary, const fs::path& library, const Expectation& expect,
                         std::uint8_t byRecordedKind, std::uint32_t dwRecordedSubject) {
    const Snapshot snap = ReadSnapshot(library);
    std::vector<std::string> out;
    const std::string strStructure = CheckStructure(hLibrary, snap, expect.names, library);
    if (!strStructure.empty()) {
        out.push_back(strStructure);
    }
    if (byRecordedKind == 0) {
        // A quiet status file: one whole state of the references.
        std::vector<std::string> diffs;
        bool bMatched = false;
        // One matching reference is enough, since an interruption may fall before or after the
        // point where a change takes effect. The differences are printed only if no reference
        // matches.
        for (const Snapshot* pRef : expect.quiet) {
            std::vector<std::string> d = Differences(snap, *pRef);
            if (snap.dirs.size() != pRef->dirs.size()) {
                d.push_back("family directories differ");
            }
            if (d.empty()) {
                bMatched = true;
                break;
            }
            diffs.push_back("against a reference state:\n  " + Join(d));
        }
        if (!bMatched) {
            out.push_back("quiet library matches no reference state:\n" + Join(diffs));
        }
        return Join(out);
    }

    // A repair ran: the saved state less the families of the removals that the session had
    // begun, in the order it began them, and nothing of what it installed; no leftover.
    const Snapshot& before = *expect.pBefore;
    // A removal of a kind forms one set, because its families must go together. Operations that
    // would have removed nothing are left out, and so are installations, which a repair undoes.
    std::vector<std::set<std::uint16_t>> removals; // by operation, in order
    for (const SessionOp& op : expect.plan.ops) {
        if (op.kind == SessionOp::kRemoveOne) {
            if (before.Catalogued(op.wCode)) {
                removals.push_back({op.wCode});
            }
        } else if (op.kind == SessionOp::kRemoveKind) {
            std::set<std::uint16_t> ofKind;
            for (const std::uint16_t w : before.order) {
                if (before.KindOf(w) == op.byKind) {
                    ofKind.insert(w);
                }
            }
            if (!ofKind.empty()) {
                removals.push_back(ofKind);
            }
        }
    }
    (void)byRecordedKind;
    (void)dwRecordedSubject;
    std::set<std::uint16_t> lost;
    std::vector<std::uint16_t> expectedOrder;
    for (const std::uint16_t w : before.order) {
        const FamilyState actual = snap.Family(w);
        // A family of the saved state must be untouched or gone without a trace; one that lost
        // only its rows or its directory is an error.
        if (actual == before.Family(w)) {
            expectedOrder.push_back(w);
        } else if (actual == FamilyState{}) {
            lost.insert(w);
        } else {
            out.push_back("family " + Hex4(w) + ": " + Describe(actual) + "; expected " +
                          Describe(before.Family(w)) + " or nothing");
        }
    }
    // The families gone are those of the first removals, whole operations at a time.
    std::set<std::uint16_t> prefix;
    // Adds the removals one after another and looks for the moment when they equal the lost
    // families. With {0012} then {0105, 0200}, losing nothing, 0012 alone or all three is
    // accepted; losing 0105 alone, or 0012 and 0105, is not. Once set, bPrefix stays set.
    bool bPrefix = lost.empty();
    for (const std::set<std::uint16_t>& removal : removals) {
        prefix.insert(removal.begin(), removal.end());
        bPrefix = bPrefix || prefix == lost;
    }
    if (!bPrefix) {
        std::string strLost;
        for (const std::uint16_t w : lost) {
            strLost += " " + Hex4(w);
        }
        out.push_back("families gone that the session had not begun to remove:" + strLost);
    }
    // The surviving families must stand in the sequence they had before. A family already reported
    // as damaged is missing from expectedOrder and can bring this message as well.
    if (snap.order != expectedOrder) {
        out.push_back("catalog order differs from the saved one");
    }
    for (const std::uint16_t w : snap.order) {
        if (!before.Catalogued(w)) {
            out.push_back("family " + Hex4(w) + " of the interrupted session is catalogued");
        }
    }
    // Catches directories of installations that the repair should have undone, and those of
    // removed families that stayed on disk.
    for (const auto& [w, files] : snap.dirs) {
        if (!snap.Catalogued(w)) {
            out.push_back("directory FAM_" + Hex4(w) + " without a catalogued family");
        }
    }
    for (const std::string& str : Leftovers(snap)) {
        out.push_back("the repair left " + str);
    }
    return Join(out);
}

} // namespace crash

} // namespace zq
