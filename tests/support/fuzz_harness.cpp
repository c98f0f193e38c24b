/*
 * Turns arbitrary bytes into library files, runs the library's code on them and checks what is
 * left on disk. A target answers an empty string when its expectations held and otherwise a
 * sentence naming the one that broke; TargetNamed finds the target for a name. Apart from the ini
 * target, which works in memory, the targets empty the one library directory first and then fill
 * it, so two of them must not run at once on the same library. Refusals by exception are normal
 * answers, and the checks compare files before and after to see that a refusal changed nothing.
 */
#include "support/fuzz_harness.h"

#include "inspect/library_inspector.h"
#include "library/description_file.h"
#include "library/families_table.h"
#include "library/family_catalog.h"
#include "library/family_record.h"
#include "library/functions_database.h"
#include "library/library_manager.h"
#include "library/library_names.h"
#include "library/manifest_line.h"
#include "library/manifest_writer.h"
#include "library/status_file.h"
#include "platform/exception.h"
#include "platform/ini_reader.h"
#include "platform/platform.h"
#include "xbase/context.h"
#include "xbase/status.h"
#include "xbase/table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <new>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zq {

namespace fs = std::filesystem;

namespace fuzz {

namespace {

fs::path LibraryDir() {
    std::string strLibrary = GetLibraryPath();
    // parent_path drops what follows the last separator, so a library path of /tmp/lib/ gives
    // /tmp/lib. EmptyLibrary deletes everything in the directory answered here.
    return fs::path(strLibrary).parent_path();
}

void Put(const fs::path& path, const std::uint8_t* pData, std::size_t nSize) {
    // Binary mode keeps the input's bytes as they are, with no line end translation. A size of
    // zero still creates an empty file, which is a different case from an absent one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(pData), static_cast<std::streamsize>(nSize));
}

// Every file of the library directory goes, so that each input starts alone.
void EmptyLibrary() {
    // With an error code, a directory that cannot be opened gives an empty iteration instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(LibraryDir(), ec)) {
        fs::remove_all(e.path(), ec);
    }
}

std::string Get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned Word(const std::string& s, std::size_t n) {
    // The low byte comes first: the bytes 34 12 give 0x1234. The casts keep bytes above 0x7F from
    // being sign-extended. The caller must make sure that n + 1 lies inside the string.
    return static_cast<unsigned char>(s[n]) | (static_cast<unsigned char>(s[n + 1]) << 8);
}

// The word checksum, written again here: the harness must not trust what it tests.
unsigned Checksum(const std::string& s, std::size_t nOffset, std::size_t nLength) {
    unsigned nSum = 0;
    for (std::size_t i = 0; i + 1 < nLength; i += 2) {
        nSum += Word(s, nOffset + i);
    }
    // An odd last byte counts as the low half of a word whose high half is zero.
    if (nLength % 2 != 0) {
        nSum += static_cast<unsigned char>(s[nOffset + nLength - 1]);
    }
    // The result is what brings the sum to a multiple of 65536. The bytes 01 00 02 00 03 sum to 1
    // + 2 + 3 = 6 and give 65530. The outer remainder turns 65536 into 0 when the sum is already a
    // multiple.
    return (65536 - nSum % 65536) % 65536;
}

// A catalog is a run of 41-byte records, 39 bytes of data and then their checksum word, with no
// file header. An empty file is therefore sound, and 82 bytes hold two records.
bool SoundCatalog(const std::string& s) {
    if (s.size() % 41 != 0) {
        return false;
    }
    for (std::size_t n = 0; n < s.size(); n += 41) {
        if (Checksum(s, n, 39) != Word(s, n + 39)) {
            return false;
        }
    }
    return true;
}

// The checksum at offset 7 covers the seven bytes before it, and the byte at offset 2 may be at
// most 5. Bytes from offset 9 on are allowed and not judged. The size test comes first so that the
// reads stay inside the string.
bool SoundStatus(const std::string& s) {
    return s.size() >= 9 && static_cast<unsigned char>(s[2]) <= 5 &&
           Checksum(s, 0, 7) == Word(s, 7);
}

// Runs a reader; the library's own exceptions and memory exhaustion are expected answers.
// Answers whether it ended normally.
template <class Work> bool Expected(Work&& work) {
    // Any other exception type passes through to the caller, so it is not mistaken for an ordinary
    // refusal.
    try {
        work();
        return true;
    } catch (const platform::Exception&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

} // namespace

std::string FuzzDescriptionFile(const std::uint8_t* pData, std::size_t nSize) {
    EmptyLibrary();
    const fs::path package = LibraryDir() / "PKG";
    fs::create_directories(package);
    const fs::path file = package / kDescriptionFileName;
    Put(file, pData, nSize);
    // CloseAndDelete comes last, so an exception from the header or the elements skips it and the
    // file should still be there afterwards.
    const bool bRead = Expected([&] {
        DescriptionFile reader(package.string().c_str());
        FamilyRecord record;
        reader.ReadHeader(record);
        ElementRecordList elements;
        reader.ReadElements(elements);
        reader.CloseAndDelete();
    });
    std::error_code ec;
    // Reading and existing must be opposites: a file read whole has to be gone, and a refused one
    // has to remain. Equal values mean that one of the two rules broke.
    if (bRead == fs::exists(file, ec)) {
        return bRead ? "a description file read whole stays" : "a refused description file went";
    }
    if (!bRead && Get(file) != std::string(reinterpret_cast<const char*>(pData), nSize)) {
        return "a refused description file changed";
    }
    return std::string();
}

std::string FuzzCatalog(const std::uint8_t* pData, std::size_t nSize) {
    EmptyLibrary();
    std::string strCatalog = GetCatalogPath();
    Put(strCatalog, pData, nSize);
    const std::string strBefore(reinterpret_cast<const char*>(pData), nSize);
    const bool bDone = Expected([&] {
        FamiliesTable table;
        try {
            table.Load();
            // The lists themselves are not checked; these calls are here to walk the loaded
            // records before anything is changed.
            for (BYTE byKind = 0; byKind <= 3; ++byKind) {
                FamilyItemList items;
                table.ListFamiliesOfKind(byKind, items);
            }
            std::list<WORD> codes;
            table.ListFamilyCodes(codes);
            if (!codes.empty()) {
                DWORD dwNumber = 0;
                BYTE bySubNumber = 0;
                table.RemoveFamily(codes.back(), &dwNumber, &bySubNumber);
            }
            table.AddFamily(FamilyRecord(0x0F0F, 0x0102, 5, 0, "FUZZ", 1, 2, 42, 7));
        } catch (...) {
            // The table is cleared on the failing path as well, and the exception is thrown on so
            // that Expected can tell a refusal from something else.
            table.Clear();
            throw;
        }
        table.Clear();
    });
    const std::string strAfter = Get(strCatalog);
    // The harness's own verdict on the input decides what is expected: a damaged catalog must be
    // refused and keep its bytes, while a sound one must go through the removal and the addition.
    if (!SoundCatalog(strBefore)) {
        return bDone ? "a damaged catalog was accepted"
                     : (strAfter != strBefore ? "a damaged catalog changed" : "");
    }
    if (!bDone) {
        return "a sound catalog was refused";
    }
    // The first record of the last record's code went, and the new record came at the end.
    std::string strKept = strBefore;
    if (!strKept.empty()) {
        // The family code is the first word of a record. With three records coded 0101, 0102 and
        // 0101, the last code is 0101, so the first record is erased; 82 bytes are kept and the
        // new record brings the file back to 123.
        const unsigned nCode = Word(strKept, strKept.size() - 41);
        for (std::size_t n = 0; n < strKept.size(); n += 41) {
            if (Word(strKept, n) == nCode) {
                strKept.erase(n, 41);
                break;
            }
        }
    }
    // The size is tested first, which makes the later read of the new record's code at the end of
    // the kept part stay in range.
    if (strAfter.size() != strKept.size() + 41 || !SoundCatalog(strAfter) ||
        strAfter.compare(0, strKept.size(), strKept) != 0 ||
        Word(strAfter, strKept.size()) != 0x0F0F) {
        return "a removal and an addition left another catalog";
    }
    return std::string();
}

std::string FuzzStatusFile(const std::uint8_t* pData, std::size_t nSize) {
    EmptyLibrary();
    std::string strStatus = GetStatusFilePath();
    Put(strStatus, pData, nSize);
    const std::string strBefore(reinterpret_cast<const char*>(pData), nSize);
    // Reading and writing run apart, so a damaged file has to be refused by both, even when the
    // reader has already thrown.
    const bool bRead = Expected([&] {
        StatusFile status(strStatus);
        status.IsVersionCurrent();
        BYTE byKind = 0;
        DWORD dwSubject = 0;
        status.ReadSession(&byKind, &dwSubject);
    });
    const bool bWritten = Expected([&] {
        StatusFile status;
        status.RecordFamilySession(4, 0x1234);
        status.RecordKindSession(5, 2);
        // The clearing comes last because the check below expects the byte at offset 2 to be zero
        // in the end, whatever the two recordings put there.
        status.ClearSession();
    });
    const std::string strAfter = Get(strStatus);
    if (!SoundStatus(strBefore)) {
        if (bRead || bWritten) {
            return "a damaged status file was accepted";
        }
        return strAfter != strBefore ? "a damaged status file changed" : "";
    }
    if (!bRead || !bWritten) {
        return "a sound status file was refused";
    }
    // Only the bytes from offset 2 to 8 may differ from the input: the first two and everything
    // from offset 9 on must be unchanged, and the checksum must fit the new content.
    if (strAfter.size() != strBefore.size() || !SoundStatus(strAfter) || strAfter[2] != 0 ||
        strAfter.compare(0, 2, strBefore, 0, 2) != 0 ||
        strAfter.compare(9, std::string::npos, strBefore, 9, std::string::npos) != 0) {
        return "a record and a clearing left another status file";
    }
    return std::string();
}

std::string FuzzFunctionsDatabase(const std::uint8_t* pData, std::size_t nSize) {
    EmptyLibrary();
    std::string strBase = GetFunctionsBasePath();
    static const char* const kExtensions[] = {".DBF", ".NAM", ".FCO", ".IDT", ".ADR"};
    // The first eight bytes hold four lengths, low byte first, for the first four files; the fifth
    // takes what remains, and 0xFFFF leaves a file out. With 20 bytes and the lengths 5, 0xFFFF,
    // 100 and 3, .DBF gets 5 bytes, .NAM is absent, .FCO is cut to the 7 left, and .IDT and .ADR
    // are empty. An input under eight bytes goes whole into .DBF, and the other four files are
    // empty.
    std::size_t nHeader = nSize >= 8 ? 8 : 0;
    std::size_t nPos = nHeader;
    for (int i = 0; i < 5; ++i) {
        std::size_t nLength = nSize - nPos;
        bool bPresent = true;
        if (i < 4 && nHeader != 0) {
            nLength = pData[2 * i] | (static_cast<std::size_t>(pData[2 * i + 1]) << 8);
            bPresent = nLength != 0xFFFF;
            nLength = bPresent ? std::min(nLength, nSize - nPos) : 0;
        }
        if (bPresent) {
            Put(strBase + kExtensions[i], pData + nPos, nLength);
        }
        nPos += nLength;
    }
    // One object serves both passes, so after an exception in the first pass the second Open
    // starts from the state that left behind. The contents are not judged here: what can fail is a
    // crash or an exception that Expected does not catch.
    FunctionsDatabase database;
    Expected([&] {
        database.Open(FALSE);
        for (const char* pszName : {"F0101A", "SHARED", "", "F0104B", "NOSUCHNAME"}) {
            database.ExistHomonym(pszName);
        }
        database.Close(FALSE);
    });
    Expected([&] {
        database.Open(TRUE);
        database.RemoveFamilyFunctions(0x0101);
        ElementRecord element{};
        std::snprintf(element.szName, sizeof element.szName, "%s", "FUZZED");
        element.byClass = 1;
        element.byNumber = 9;
        database.AddFunction(0x0F0F, element);
        database.ExistHomonym("FUZZED");
        database.Close(TRUE);
    });
    return std::string();
}

std::string FuzzIni(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strAll(reinterpret_cast<const char*>(pData), nSize);
    const std::size_t nFirst = strAll.find('\n');
    const std::size_t nSecond =
        nFirst == std::string::npos ? nFirst : strAll.find('\n', nFirst + 1);
    // With fewer than two line ends there is no section and key to split off, so the whole input
    // is searched as the text under fixed names and the value is not checked.
    if (nSecond == std::string::npos) {
        platform::FindIniValue(strAll, "LIBRARIES", "ZQLibPath", "", 256);
        return std::string();
    }
    // The first line is the section, the second the key and the rest the text: A, B, [A], B=1 on
    // four lines looks up key B of section A in the last two.
    const std::string strSection = strAll.substr(0, nFirst);
    const std::string strKey = strAll.substr(nFirst + 1, nSecond - nFirst - 1);
    const std::string strText = strAll.substr(nSecond + 1);
    // A limit of 1 leaves room for nothing but an empty value, and a limit of 8 for seven
    // characters.
    for (const std::size_t nMax : {std::size_t{256}, std::size_t{1}, std::size_t{8}}) {
        const std::string strValue = platform::FindIniValue(strText, strSection, strKey, "", nMax);
        if (strValue.size() >= nMax) {
            return "a value longer than the buffer"; // it is cut to nMax - 1 characters
        }
    }
    return std::string();
}

namespace {

// Every entry below a directory, links as links: name to type and content.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    // An error ends the walk, and the entries gathered so far are the answer.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The entry's own status is asked for, since following a link would report the type of its
        // target.
        const fs::file_status status = it->symlink_status();
        const std::string strName = fs::relative(it->path(), root).generic_string();
        if (fs::is_symlink(status)) {
            tree[strName] = "link " + fs::read_symlink(it->path(), ec).generic_string();
            it.disable_recursion_pending();
        } else if (fs::is_directory(status)) {
            tree[strName] = "dir";
        } else if (fs::is_regular_file(status)) {
            tree[strName] = "file " + Get(it->path());
        } else {
            // A FIFO ends up here and its content is not read, because opening one that has no
            // writer would block.
            tree[strName] = "other";
        }
    }
    return tree;
}

// The library's files but those a session's first change may leave: its status file and saves.
std::map<std::string, std::string> LibraryFiles(const fs::path& library) {
    std::map<std::string, std::string> tree = Tree(library);
    // The map's keys are paths relative to the library, so these names are dropped at its top
    // level and kept in a subdirectory.
    for (const char* pszSession : {"STATUS.BIB", "ZFAMCATZ.ZZZ", "ZFCTCATZ.ZZZ", "ZZCONFADZ.ZZZ"}) {
        tree.erase(pszSession);
    }
    return tree;
}

// Types 0 and 4 make a plain file, 1 a directory, 2 a link and the remaining 3 a FIFO where the
// system has them. A failure is answered, not thrown.
bool MakeEntry(int nType, const fs::path& path, const std::string& strContent,
               const fs::path& root) {
    std::error_code ec;
    switch (nType) {
    case 0:
    case 4:
        Put(path, reinterpret_cast<const std::uint8_t*>(strContent.data()), strContent.size());
        return true;
    case 1:
        return fs::create_directory(path, ec);
    case 2: {
        // The first content byte picks the target: a file or a directory outside the package, a
        // name that does not exist, the library itself, or the description file's bare name, which
        // resolves inside the package. A byte of 7 gives 7 % 5 = 2, the dangling link; empty
        // content picks the first.
        const fs::path targets[] = {root / "sentinel" / "secret.txt", root / "sentinel",
                                    root / "nowhere", LibraryDir(), fs::path(kDescriptionFileName)};
        const unsigned char by = strContent.empty() ? 0 : static_cast<unsigned char>(strContent[0]);
        fs::create_symlink(targets[by % 5], path, ec);
        return !ec;
    }
    default:
#ifdef _WIN32
        return false;
#else
        return ::mkfifo(path.c_str(), 0666) == 0;
#endif
    }
}

} // namespace

std::string FuzzPackage(const std::uint8_t* pData, std::size_t nSize) {
    EmptyLibrary();
    const fs::path root = LibraryDir().parent_path();
    const fs::path package = root / "fuzzpkg";
    std::error_code ec;
    // The package and the sentinel lie beside the library directory, out of reach of EmptyLibrary,
    // so what the previous input left there is removed here.
    fs::remove_all(package, ec);
    fs::remove_all(root / "sentinel", ec);
    fs::create_directories(package);
    fs::create_directories(root / "sentinel");
    Put(root / "sentinel" / "secret.txt", reinterpret_cast<const std::uint8_t*>("keep"), 4);
    Put(root / "sentinel" / kCommentFileName, reinterpret_cast<const std::uint8_t*>("keep"), 4);

    static const char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.";
    std::size_t n = 0;
    // An entry is a type byte, a name length byte, the name, a two-byte content length and the
    // content. The bytes 00 03 00 01 02 02 00 68 69 make a plain file ABC that contains "hi". A
    // content length beyond the input is cut to what is left.
    for (int nEntries = 0; nEntries < 16 && n + 4 <= nSize; ++nEntries) {
        const int nType = pData[n] % 5;
        const std::size_t nName = pData[n + 1] % 13;
        n += 2;
        std::string strName;
        for (std::size_t i = 0; i < nName && n < nSize; ++i, ++n) {
            // The 38 characters include no path separator, so a name cannot lead into another
            // directory.
            strName += kNameChars[pData[n] % 38];
        }
        // Without this stop, nSize - n - 2 below would wrap to a huge length and the two length
        // bytes would be read past the input.
        if (n + 2 > nSize) {
            break;
        }
        const std::size_t nContent =
            std::min<std::size_t>(pData[n] | (pData[n + 1] << 8), nSize - n - 2);
        n += 2;
        const std::string strContent(reinterpret_cast<const char*>(pData + n), nContent);
        n += nContent;
        // Type 4 always takes the description file's name, so that inputs reach the installer's
        // reader without having to spell it.
        if (nType == 4) {
            strName = kDescriptionFileName;
        } else if (strName.find_first_not_of('.') == std::string::npos ||
                   fs::exists(fs::symlink_status(package / strName))) {
            // Empty names, "." and "..", which name the package itself or its parent, are skipped
            // along with duplicates. The entry's bytes are already consumed, so the next one
            // starts in the right place. A dangling link counts as existing because the link
            // itself is asked about.
            continue;
        }
        MakeEntry(nType, package / strName, strContent, root);
    }

    // The snapshots are taken after the entries are built, so an entry that could not be made is
    // simply not expected later.
    const std::map<std::string, std::string> packageBefore = Tree(package);
    const std::map<std::string, std::string> libraryBefore = LibraryFiles(LibraryDir());
    const std::map<std::string, std::string> sentinelBefore = Tree(root / "sentinel");
    WORD wCode = 0xFFFF;
    const bool bInstalled = Expected([&] {
        LibraryManager manager;
        BOOL bFirstChange = TRUE;
        wCode = manager.InstallFamily(package.string().c_str(), 1, &bFirstChange);
    });
    // This comes before the outcome is looked at, because neither a refusal nor an installation
    // may write through a link to the outside.
    if (Tree(root / "sentinel") != sentinelBefore) {
        return "the sentinel beside the library changed";
    }
    if (!bInstalled) {
        if (Tree(package) != packageBefore) {
            return "a refused package changed";
        }
        if (LibraryFiles(LibraryDir()) != libraryBefore) {
            return "a refused package changed the library";
        }
        return std::string();
    }
    if (wCode != 0) {
        return "an installation into an empty library answered " + std::to_string(wCode);
    }
    // Every plain file moved into the one family directory, with its bytes.
    fs::path family;
    for (const fs::directory_entry& e : fs::directory_iterator(LibraryDir(), ec)) {
        if (e.path().filename().string().rfind("FAM_", 0) == 0) {
            family = e.path();
        }
    }
    if (family.empty()) {
        return "an installation left no family directory";
    }
    // Links, directories, FIFOs and the description and comment files are passed over; the rule
    // that follows is for the other plain files at the top of the package.
    for (const auto& [strName, strEntry] : packageBefore) {
        if (strEntry.rfind("file ", 0) != 0 || strName.find('/') != std::string::npos ||
            strName == kDescriptionFileName || strName == kCommentFileName) {
            continue;
        }
        if (fs::exists(package / strName)) {
            return "a plain file stayed in the package: " + strName;
        }
        if ("file " + Get(family / strName) != strEntry) {
            return "a file did not reach the family's directory whole: " + strName;
        }
    }
    if (fs::exists(package / kDescriptionFileName)) {
        return "an installed package kept its description file";
    }
    return std::string();
}

namespace {

// The findings of one file.
std::size_t FindingsOf(const std::vector<inspect::InspectionFinding>& findings,
                       const std::string& strSubject) {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [&](const inspect::InspectionFinding& f) {
            return f.strSubject == strSubject;
        }));
}

// What the library's own readers make of the files the inspector judged.
std::string InspectorAgreesWithTheLibrary(const inspect::LibraryInspector& inspector,
                                          const std::vector<inspect::InspectionFinding>& findings,
                                          bool bStatus, bool bCatalog, bool bTable) {
    // The flags tell which files were written for this input, and an absent file is not compared.
    // For the status file the two verdicts must agree in both directions.
    if (bStatus) {
        const bool bOpens = Expected([] { StatusFile().Open(FALSE); });
        if (bOpens != inspector.GetStatus().bValid) {
            return bOpens ? "the inspector refused a status file the library opens"
                          : "the inspector accepted a status file the library refuses";
        }
    }
    if (bCatalog) {
        std::vector<FamilyRecord> records;
        const bool bReads = Expected([&] {
            FamilyCatalog catalog(FALSE);
            FamilyRecord record;
            while (catalog.ReadNext(record) == 0) {
                records.push_back(record);
            }
            catalog.Close();
        });
        // A refused catalog needs at least one finding. The families are compared only after a
        // complete read, since an exception may have left the record list partly filled.
        if (!bReads && FindingsOf(findings, "FAMILLZQ.CAT") == 0) {
            return "the inspector found nothing in a catalog the library refuses";
        }
        const auto& families = inspector.GetFamilies();
        // The sizes are compared first because this form of std::equal assumes that the second
        // range is at least as long as the first.
        if (bReads && (records.size() != families.size() ||
                       !std::equal(records.begin(), records.end(), families.begin(),
                                   [](const FamilyRecord& r, const inspect::InspectedFamily& f) {
                                       return r.m_wFamilyCode == f.wFamilyCode &&
                                              r.m_strName == f.strName &&
                                              r.m_wVersion == f.wVersion &&
                                              r.m_byKind == f.byKind && r.m_dwNumber == f.dwNumber;
                                   }))) {
            return "the inspector read other families than the library";
        }
    }
    if (bTable) {
        xbase::Context context;
        context.Init(xbase::kXbVersion);
        context.SetReadOnly(true);
        xbase::Table* pTable = context.OpenTable(GetFunctionsBasePath());
        // The demand goes one way: a table the engine refuses must have a finding, but the
        // inspector may also report on a table the engine opens.
        if (pTable == nullptr && FindingsOf(findings, "BIBLIZQ.DBF") == 0) {
            return "the inspector found nothing in a table the engine refuses";
        }
        if (pTable != nullptr) {
            pTable->Close();
        }
    }
    return std::string();
}

} // namespace

std::string FuzzInspector(const std::uint8_t* pData, std::size_t nSize) {
    EmptyLibrary();
    const fs::path library = LibraryDir();
    // The order matters: the lengths in the input's header belong to the first four files, the
    // comment file takes the rest, and the later checks use the same positions in present.
    const fs::path files[] = {
        library / "FAMILLZQ.CAT", library / "STATUS.BIB", library / "BIBLIZQ.DBF",
        library / "CONFAD" /
            GetConfigFileName(ManifestWriter::kLibraryNumber, ManifestWriter::kLibraryVersion),
        library / "FAM_0101" / kCommentFileName};
    fs::create_directories(library / "CONFAD");
    fs::create_directories(library / "FAM_0101");
    bool present[5] = {};
    const std::size_t nHeader = nSize >= 8 ? 8 : 0;
    std::size_t nPos = nHeader;
    for (int i = 0; i < 5; ++i) {
        std::size_t nLength = nSize - nPos;
        present[i] = true;
        if (i < 4 && nHeader != 0) {
            nLength = pData[2 * i] | (static_cast<std::size_t>(pData[2 * i + 1]) << 8);
            present[i] = nLength != 0xFFFF;
            nLength = present[i] ? std::min(nLength, nSize - nPos) : 0;
        }
        if (present[i]) {
            Put(files[i], pData + nPos, nLength);
        }
        nPos += nLength;
    }
    const std::map<std::string, std::string> before = Tree(library);
    // The name is relative, so the log is looked for in the current directory. If one was there
    // already, the later check cannot tell who wrote it and is skipped.
    const bool bErrorLog = fs::exists("ZQINSTAL.ERR");

    inspect::LibraryInspector inspector;
    if (inspector.Locate() != 0) {
        return "the inspector cannot find the fuzzed library";
    }
    const std::vector<inspect::InspectionFinding> findings = inspector.Verify();
    std::vector<inspect::InspectedFunction> rows;
    std::string strProblem;
    // The results are not compared with anything; these calls run so that the check of the
    // directory below covers them too. The family code 0x0101 belongs to the FAM_0101 directory
    // made above.
    inspector.ReadFunctions(nullptr, rows, strProblem);
    std::vector<inspect::InspectedComment> comments;
    inspector.ReadComments(0x0101, comments, strProblem);
    std::vector<inspect::InspectedFile> listed;
    inspector.ListFamilyFiles(0x0101, listed, strProblem);

    if (Tree(library) != before) {
        return "the inspector changed the library";
    }
    if (!bErrorLog && fs::exists("ZQINSTAL.ERR")) {
        return "the inspector wrote the error log";
    }
    // Every line the manifest's reader takes reads back the same once written again.
    const std::string strManifest = present[3] ? Get(files[3]) : std::string();
    std::size_t nStart = 0;
    while (nStart < strManifest.size()) {
        std::size_t nEnd = strManifest.find('\n', nStart);
        // The last line may lack its line end. In "A\r\nB" the first line ends at 2 and loses its
        // carriage return; the second starts at 3 and runs to the size, 4.
        nEnd = nEnd == std::string::npos ? strManifest.size() : nEnd;
        std::string strLine = strManifest.substr(nStart, nEnd - nStart);
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        ManifestLine line;
        ManifestLine again;
        // Lines that the parser refuses are passed over. For the others the four fields are
        // compared, not the text, so a line may be written in another form as long as it means the
        // same.
        if (ManifestLine::Parse(strLine, line) &&
            (!ManifestLine::Parse(
                 ManifestLine::FileLine(line.strName, line.dwSize, line.strDate, line.wCrc),
                 again) ||
             again.strName != line.strName || again.dwSize != line.dwSize ||
             again.strDate != line.strDate || again.wCrc != line.wCrc)) {
            return "a manifest line read back otherwise once written again";
        }
        nStart = nEnd + 1;
    }
    // This runs after the directory was compared, so whatever the library's own readers do to the
    // files is not held against the inspector.
    return InspectorAgreesWithTheLibrary(inspector, findings, present[1], present[0], present[2]);
}

// The match is exact, including case. An unknown name gives null, which the caller must test
// before calling the target.
Target TargetNamed(const std::string& strName) {
    if (strName == "description_file") {
        return FuzzDescriptionFile;
    }
    if (strName == "catalog") {
        return FuzzCatalog;
    }
    if (strName == "status_file") {
        return FuzzStatusFile;
    }
    if (strName == "functions_database") {
        return FuzzFunctionsDatabase;
    }
    if (strName == "ini") {
        return FuzzIni;
    }
    if (strName == "package") {
        return FuzzPackage;
    }
    if (strName == "inspector") {
        return FuzzInspector;
    }
    return nullptr;
}

} // namespace fuzz

} // namespace zq
