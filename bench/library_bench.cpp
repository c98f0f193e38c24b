// The library through its exported functions on libraries of 10,000, 100,000 and 1,000,000
// function rows, with the peers that bound what one pass over the same files can cost: a cp of
// the table and index files, a cp of a 256 MiB file and Boost's CRC over it.
//
// The big libraries are generated once per size, through the library's own classes, into a cache
// directory (ZQINSTAL_BENCH_DIR, else the system's temporary directory) and kept there between
// runs. Each changing iteration works on a copy restored from that pristine library outside the
// timed region.
#include "function_rows.h"
#include "library/comment_file.h"
#include "library/element_record.h"
#include "library/families_table.h"
#include "library/family_catalog.h"
#include "library/family_digest_list.h"
#include "library/family_record.h"
#include "library/file_services.h"
#include "library/functions_database.h"
#include "library/library_names.h"
#include "library/status_file.h"
#include "xbase/context.h"
#include "xbase/field.h"
#include "xbase/status.h"
#include "xbase/table.h"
#include "zqinstal.h"

#include <benchmark/benchmark.h>
#include <boost/crc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zq {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kRowsPerFamily = 256;
constexpr WORD kFirstCode = 0x0001;
// The family that the installation benchmark brings in: no generated library has it.
constexpr WORD kNewFamilyCode = 0xFF00;
constexpr std::uint64_t kBigFileSize = 256ull << 20;
// Bumped whenever the generated libraries change, so that an old cache is rebuilt.
constexpr char kCacheVersion[] = "zqinstal-bench-v1";

// Peak resident memory of the process since the last reset, in MiB (Linux: VmHWM).
void ResetPeakMemory();
double PeakMemoryMiB();

[[noreturn]] void Fail(const std::string& strWhat) {
    throw std::runtime_error(strWhat);
}

void Check(WORD wCode, const char* pszWhat) {
    if (wCode != LZQ_OK) {
        Fail(std::string(pszWhat) + " answered " + std::to_string(wCode));
    }
}

fs::path CacheRoot() {
    const char* psz = std::getenv("ZQINSTAL_BENCH_DIR");
    fs::path root = psz != nullptr && *psz != '\0' ? fs::path(psz)
                                                   : fs::temp_directory_path() / "zqinstal-bench";
    fs::create_directories(root);
    return root;
}

unsigned FamilyCount(unsigned nRows) {
    return (nRows + kRowsPerFamily - 1) / kRowsPerFamily;
}

// The rows of family i: 256 each, the last family holding what is left.
unsigned RowsOfFamily(unsigned nRows, unsigned i) {
    const unsigned nFull = nRows / kRowsPerFamily;
    return i < nFull ? kRowsPerFamily : nRows - nFull * kRowsPerFamily;
}

WORD CodeOfFamily(unsigned i) {
    return static_cast<WORD>(kFirstCode + i);
}

std::string FamilyName(WORD wCode) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "Bench family %05u", static_cast<unsigned>(wCode));
    return sz;
}

// Unique across the library: family code and row, at most 16 characters.
std::string FunctionName(WORD wCode, unsigned nRow) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "F%04X_%03u", static_cast<unsigned>(wCode), nRow);
    return sz;
}

std::string CommentText(WORD wCode, unsigned nRow) {
    char sz[96];
    std::snprintf(sz, sizeof sz, "Function block %u of family %u, generated for the benchmarks",
                  nRow, static_cast<unsigned>(wCode));
    return sz;
}

using KindOf = std::function<BYTE(unsigned)>;

BYTE KindOfFamily(unsigned i) {
    return static_cast<BYTE>(i % 3);
}

void WriteFile(const fs::path& path, const std::string& strText) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << strText;
    if (!out) {
        Fail("cannot write " + path.string());
    }
}

// Points the library location at a library directory: its INI file beside it, the error log in
// the working directory.
void UseLibrary(const fs::path& work) {
    const fs::path sys = work / "sys";
    fs::create_directories(sys);
    WriteFile(sys / "RQ4SYS.INI", "[LIBRARIES]\r\nZQLibPath=" + (work / "lib").string() + "\r\n");
    setenv("RQ4_SYSTEM_DIR", sys.c_str(), 1);
    fs::current_path(work);
}

void SessionWithoutChange() {
    LZQ_HANDLE h = nullptr;
    Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
    Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL), "LZQOpenBiblioModifSession");
    Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
    Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
}

ElementRecord Element(WORD wCode, unsigned nRow) {
    ElementRecord elt{};
    const std::string strName = FunctionName(wCode, nRow);
    std::snprintf(elt.szName, sizeof elt.szName, "%s", strName.c_str());
    elt.byClass = static_cast<BYTE>(nRow / 16);
    elt.byNumber = static_cast<BYTE>(nRow % 16);
    elt.wQlvComp = 0x0102;
    elt.wRQ4Comp = 0x0304;
    elt.byCharact = 8;
    const std::string strComment = CommentText(wCode, nRow);
    std::snprintf(elt.szComment, sizeof elt.szComment, "%s", strComment.c_str());
    return elt;
}

// The rows straight through the engine, in bulk, with the values that AddFunction gives them;
// the functions database builds its four index files at its first opening.
void WriteRows(unsigned nRows) {
    const std::vector<xbase::FieldInfo> fields = FunctionTableFields();
    std::string strBase = GetFunctionsBasePath();
    xbase::Context context;
    if (context.Init(xbase::kXbVersion) != xbase::kXbSuccess) {
        Fail("engine context");
    }
    xbase::Table* pTable = context.CreateTable(strBase, fields);
    if (pTable == nullptr) {
        Fail("table creation");
    }
    for (unsigned i = 0; i < FamilyCount(nRows); ++i) {
        const WORD wCode = CodeOfFamily(i);
        for (unsigned r = 0; r < RowsOfFamily(nRows, i); ++r) {
            const ElementRecord elt = Element(wCode, r);
            if (AppendFunctionRow(*pTable, wCode, elt) != xbase::kXbSuccess) {
                Fail("append");
            }
        }
    }
    if (pTable->EndAppend() != xbase::kXbSuccess || pTable->Close() != xbase::kXbSuccess) {
        Fail("table close");
    }
    if (context.Release() != xbase::kXbSuccess) {
        Fail("engine release");
    }
    FunctionsDatabase database;
    database.Open(FALSE);
    database.Close(FALSE);
}

// Catalog, rows and family directories written by the library's own classes, then a session
// close for the manifest.
void GenerateLibrary(const fs::path& work, unsigned nRows, const KindOf& kindOf = KindOfFamily) {
    fs::remove_all(work);
    fs::create_directories(work / "lib");
    UseLibrary(work);
    // An empty library first: its status file and first manifest.
    SessionWithoutChange();

    BYTE byKind = 0;
    DWORD dwSubject = 0;
    if (LocateLibrary(&byKind, &dwSubject) != 0) {
        Fail("cannot locate the generated library");
    }
    const unsigned nFamilies = FamilyCount(nRows);
    {
        FamilyCatalog catalog(TRUE);
        for (unsigned i = 0; i < nFamilies; ++i) {
            const WORD wCode = CodeOfFamily(i);
            const unsigned nFamilyRows = RowsOfFamily(nRows, i);
            const BYTE byFirst = static_cast<BYTE>(nFamilyRows / 2);
            const BYTE bySecond = static_cast<BYTE>(nFamilyRows - nFamilyRows / 2);
            const FamilyRecord rec(wCode, 0x0100 | (i % 10), 1, bySecond, FamilyName(wCode).c_str(),
                                   kindOf(i), byFirst, 1000 + i, static_cast<BYTE>(i % 100));
            catalog.Append(rec);
        }
        catalog.Close();
    }
    WriteRows(nRows);
    for (unsigned i = 0; i < nFamilies; ++i) {
        const WORD wCode = CodeOfFamily(i);
        std::string strDir = GetFamilyDirPath(wCode);
        fs::create_directories(strDir);
        WriteFile(fs::path(strDir) / "FAMILY.BIN", std::string(4096, static_cast<char>(i)));
        CommentFile comments;
        const unsigned nFamilyRows = RowsOfFamily(nRows, i);
        comments.Create(strDir.c_str(), static_cast<WORD>(nFamilyRows));
        for (unsigned r = 0; r < nFamilyRows; ++r) {
            const ElementRecord elt = Element(wCode, r);
            comments.AddComment(static_cast<WORD>((elt.byClass << 8) | elt.byNumber),
                                elt.szComment);
        }
        comments.Finish();
    }
    ReleaseLibraryLocation();
    // The manifest of the whole library.
    SessionWithoutChange();
}

// A package directory with its description file and one plain file.
void WritePackage(const fs::path& dir, WORD wCode, unsigned nElements, BYTE byKind = 1) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string strText = "Benchmark package\r\n";
    char sz[256];
    std::snprintf(sz, sizeof sz, "%u 1.0 1 %u %u %u 4242 7\r\n", static_cast<unsigned>(wCode),
                  nElements / 2, nElements - nElements / 2, static_cast<unsigned>(byKind));
    strText += sz;
    strText += "Name:\r\n" + FamilyName(wCode) + "\r\nElements:\r\n\r\n";
    for (unsigned r = 0; r < nElements; ++r) {
        const ElementRecord elt = Element(wCode, r);
        std::snprintf(sz, sizeof sz, "%s %u %u 2 1 4 3 8 #%s\r\n", elt.szName,
                      static_cast<unsigned>(elt.byClass), static_cast<unsigned>(elt.byNumber),
                      elt.szComment);
        strText += sz;
    }
    WriteFile(dir / "FAMDESCR.FML", strText);
    WriteFile(dir / "FAMILY.BIN", std::string(4096, 'p'));
}

// Files keep their times, as a library's files keep theirs between sessions: the close keeps
// the manifest line of a file whose time is still the line's, and reads every other file.
void CopyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_symlink()) {
            fs::copy_symlink(entry.path(), target);
        } else if (entry.is_directory()) {
            CopyTree(entry.path(), target);
        } else {
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
            fs::last_write_time(target, entry.last_write_time());
        }
    }
    fs::last_write_time(to, fs::last_write_time(from));
}

// One pristine library per size, generated when the cache lacks it, and a working copy of it
// that the benchmarks change and restore.
class BenchLibrary {
public:
    explicit BenchLibrary(unsigned nRows)
        : BenchLibrary(std::to_string(nRows), nRows,
                       [nRows](const fs::path& pristine) { GenerateLibrary(pristine, nRows); }) {}
    BenchLibrary(const std::string& strName, unsigned nRows,
                 const std::function<void(const fs::path&)>& generate)
        : m_nRows(nRows) {
        const fs::path base = CacheRoot() / strName;
        m_pristine = base / "pristine";
        m_work = base / "work";
        const fs::path stamp = m_pristine / "READY";
        if (!fs::exists(stamp) || ReadStamp(stamp) != kCacheVersion) {
            std::fprintf(stderr, "generating a library of %u rows in %s\n", nRows,
                         m_pristine.c_str());
            generate(m_pristine);
            WriteFile(stamp, kCacheVersion);
        }
        fs::remove_all(m_work);
        fs::create_directories(m_work);
        CopyTree(m_pristine / "lib", m_work / "lib");
        UseLibrary(m_work);
    }

    unsigned Rows() const { return m_nRows; }
    const fs::path& Work() const { return m_work; }
    fs::path Lib() const { return m_work / "lib"; }

    // The working copy as pristine again: the files of the library directory, the configuration
    // directory, and the family directories that a benchmark added or removed.
    void Restore() {
        const fs::path lib = m_work / "lib";
        const fs::path pristine = m_pristine / "lib";
        for (const auto& entry : fs::directory_iterator(lib)) {
            if (!fs::exists(pristine / entry.path().filename())) {
                fs::remove_all(entry.path());
            }
        }
        for (const auto& entry : fs::directory_iterator(pristine)) {
            const fs::path target = lib / entry.path().filename();
            if (entry.is_regular_file()) {
                fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
                // With its time, as a library's files keep theirs between sessions: the close
                // compares it with the manifest's line.
                fs::last_write_time(target, entry.last_write_time());
            } else if (entry.is_directory() &&
                       (entry.path().filename() == "CONFAD" || !fs::exists(target))) {
                fs::remove_all(target);
                CopyTree(entry.path(), target);
            }
        }
        UseLibrary(m_work);
        // Dirty pages of the copy would otherwise be written back inside the timed region.
        ::sync();
    }

    // A family in the middle of the library, and a function name of it.
    WORD MiddleCode() const { return CodeOfFamily(FamilyCount(m_nRows) / 2); }
    std::string MiddleName() const { return FunctionName(MiddleCode(), 128); }

    std::vector<fs::path> TableAndIndexFiles() const {
        std::vector<fs::path> files;
        for (const char* psz : {".DBF", ".NAM", ".FCO", ".IDT", ".ADR"}) {
            files.push_back(m_work / "lib" / (std::string("BIBLIZQ") + psz));
        }
        return files;
    }

private:
    static std::string ReadStamp(const fs::path& path) {
        std::ifstream in(path);
        std::string str;
        std::getline(in, str);
        return str;
    }

    unsigned m_nRows;
    fs::path m_pristine;
    fs::path m_work;
};

BenchLibrary& Library(unsigned nRows) {
    static std::map<unsigned, std::unique_ptr<BenchLibrary>> libraries;
    auto& p = libraries[nRows];
    if (!p) {
        p = std::make_unique<BenchLibrary>(nRows);
    }
    p->Restore();
    return *p;
}

// /bin/cp as a process, as a user would copy.
void RunCp(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string strCp = "/bin/cp";
    argv.push_back(strCp.data());
    std::vector<std::string> copies(args);
    for (std::string& str : copies) {
        argv.push_back(str.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/bin/cp", nullptr, nullptr, argv.data(), environ) != 0) {
        Fail("cannot start /bin/cp");
    }
    int nStatus = 0;
    if (waitpid(pid, &nStatus, 0) != pid || !WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0) {
        Fail("/bin/cp failed");
    }
}

void RowsCounter(benchmark::State& state, unsigned nRows) {
    state.counters["rows"] = nRows;
}

// Opening and closing the library: location, catalog load.
void BM_OpenClose(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        LZQ_HANDLE h = nullptr;
        Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
    }
    RowsCounter(state, lib.Rows());
}

// Every family of kind 0, first to end.
void BM_EnumerateKind(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    LZQ_HANDLE h = nullptr;
    Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
    std::size_t nFamilies = 0;
    for (auto _ : state) {
        uint32_t dwEnd = 0;
        char szName[LZQ_FAMILY_NAME_SIZE];
        uint16_t wCode = 0;
        uint8_t byMajor = 0;
        uint8_t byMinor = 0;
        Check(LZQGetFirstFamilyOfSpecifiedKind(h, 0, &dwEnd, szName, &wCode, &byMajor, &byMinor),
              "LZQGetFirstFamilyOfSpecifiedKind");
        nFamilies = 0;
        while (dwEnd == 0) {
            ++nFamilies;
            Check(LZQGetNextFamilyInCurrentKind(h, &dwEnd, szName, &wCode, &byMajor, &byMinor),
                  "LZQGetNextFamilyInCurrentKind");
        }
        benchmark::DoNotOptimize(wCode);
    }
    Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
    state.counters["families"] = static_cast<double>(nFamilies);
    RowsCounter(state, lib.Rows());
}

// The homonym test of a name that one row of the middle family carries.
void BM_Homonym(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    LZQ_HANDLE h = nullptr;
    Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
    const std::string strName = lib.MiddleName();
    for (auto _ : state) {
        int32_t bExists = 0;
        Check(LZQExistHomonymInBiblio(h, strName.c_str(), &bExists), "LZQExistHomonymInBiblio");
        if (bExists != 1) {
            Fail("the homonym test missed " + strName);
        }
    }
    Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
    RowsCounter(state, lib.Rows());
}

// Open a session, install one family of 256 functions, close the session.
void BM_InstallSession(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    const fs::path package = lib.Work() / "package";
    double dPeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.Restore();
        WritePackage(package, kNewFamilyCode, kRowsPerFamily);
        LZQ_HANDLE h = nullptr;
        Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
        ResetPeakMemory();
        state.ResumeTiming();
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL), "LZQOpenBiblioModifSession");
        Check(LZQInstallFamilyInBiblio(h, package.c_str()), "LZQInstallFamilyInBiblio");
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
        state.PauseTiming();
        dPeak = std::max(dPeak, PeakMemoryMiB());
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = dPeak;
    RowsCounter(state, lib.Rows());
}

// Open a session, remove the family in the middle of the library, close the session.
void BM_RemoveSession(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    double dPeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.Restore();
        LZQ_HANDLE h = nullptr;
        Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
        ResetPeakMemory();
        state.ResumeTiming();
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_REMOVE_FAMILIES),
              "LZQOpenBiblioModifSession");
        Check(LZQRemoveFamily(h, lib.MiddleCode()), "LZQRemoveFamily");
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
        state.PauseTiming();
        dPeak = std::max(dPeak, PeakMemoryMiB());
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = dPeak;
    RowsCounter(state, lib.Rows());
}

// A session of kind 4 that takes the middle family away and installs a package of its code (256
// functions) in its place: a removal and then an installation, the way an upgrade was made
// before the replacement.
void BM_RemoveInstallSession(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    const fs::path package = lib.Work() / "package";
    for (auto _ : state) {
        state.PauseTiming();
        lib.Restore();
        WritePackage(package, lib.MiddleCode(), kRowsPerFamily);
        LZQ_HANDLE h = nullptr;
        Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
        state.ResumeTiming();
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL_AND_REMOVE_FAMILIES),
              "LZQOpenBiblioModifSession");
        Check(LZQRemoveFamily(h, lib.MiddleCode()), "LZQRemoveFamily");
        Check(LZQInstallFamilyInBiblio(h, package.c_str()), "LZQInstallFamilyInBiblio");
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
        state.PauseTiming();
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
        state.ResumeTiming();
    }
    RowsCounter(state, lib.Rows());
}

// The same through the replacement: one change, the old directory kept aside until the close.
void BM_UpgradeSession(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    const fs::path package = lib.Work() / "package";
    for (auto _ : state) {
        state.PauseTiming();
        lib.Restore();
        WritePackage(package, lib.MiddleCode(), kRowsPerFamily);
        LZQ_HANDLE h = nullptr;
        Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
        state.ResumeTiming();
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL_AND_REMOVE_FAMILIES),
              "LZQOpenBiblioModifSession");
        Check(LZQReplaceFamilyInBiblio(h, package.c_str()), "LZQReplaceFamilyInBiblio");
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
        state.PauseTiming();
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
        state.ResumeTiming();
    }
    RowsCounter(state, lib.Rows());
}

// The close of a session that changed nothing: the manifest rewrite and the status file.
void BM_CloseSession(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    LZQ_HANDLE h = nullptr;
    Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
    for (auto _ : state) {
        state.PauseTiming();
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL), "LZQOpenBiblioModifSession");
        state.ResumeTiming();
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
    }
    Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
    RowsCounter(state, lib.Rows());
}

// Open a session, remove every family of kind 0, close the session.
void BM_RemoveKindSession(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        lib.Restore();
        LZQ_HANDLE h = nullptr;
        Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
        state.ResumeTiming();
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_REMOVE_KIND), "LZQOpenBiblioModifSession");
        Check(LZQRemoveFamiliesOfSpecifiedKind(h, 0), "LZQRemoveFamiliesOfSpecifiedKind");
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
        state.PauseTiming();
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
        state.ResumeTiming();
    }
    // Kind 0: every third family, from the first.
    state.counters["families"] = (FamilyCount(lib.Rows()) + 2) / 3;
    RowsCounter(state, lib.Rows());
}

// --- Bulk sessions -------------------------------------------------------------------------
//
// Four libraries of 1,000,000 rows (3,907 families of 256): two generated as above, two built by
// real installations of every family, one session, in a shuffled code order, so that the rows of
// a family and of a kind lie anywhere in the table. In the first of each pair kind 0 has 10
// families and kind 1 has 100; in the second kind 0 has 200 and kind 1 has 1,000; the rest are
// kind 2. The families of kinds 0 and 1 are drawn at random over the codes.

constexpr unsigned kBulkRows = 1000000;
constexpr WORD kFirstBulkPackage = 0xF000;
// The bulk library of four million rows.
constexpr int kBulk4M = 4;
constexpr unsigned kSmallPackage = 8;

struct BulkKindsSpec {
    unsigned nKind0;
    unsigned nKind1;
};
const BulkKindsSpec kBulkKinds[] = {{10, 100}, {200, 1000}};

std::vector<unsigned> ShuffledFamilies(unsigned nFamilies, unsigned nSeed) {
    std::vector<unsigned> order(nFamilies);
    for (unsigned i = 0; i < nFamilies; ++i) {
        order[i] = i;
    }
    std::mt19937 random(nSeed);
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

// The kind of each family of a bulk library.
std::vector<BYTE> BulkKinds(const BulkKindsSpec& kinds) {
    const unsigned nFamilies = FamilyCount(kBulkRows);
    std::vector<BYTE> kind(nFamilies, 2);
    const std::vector<unsigned> drawn = ShuffledFamilies(nFamilies, 17);
    for (unsigned i = 0; i < kinds.nKind0 + kinds.nKind1; ++i) {
        kind[drawn[i]] = i < kinds.nKind0 ? 0 : 1;
    }
    return kind;
}

void InstallLibrary(const fs::path& work, const std::vector<BYTE>& kinds) {
    fs::remove_all(work);
    fs::create_directories(work / "lib");
    UseLibrary(work);
    SessionWithoutChange();
    const fs::path package = work / "package";
    LZQ_HANDLE h = nullptr;
    Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
    Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL), "LZQOpenBiblioModifSession");
    const unsigned nFamilies = FamilyCount(kBulkRows);
    unsigned nDone = 0;
    for (unsigned i : ShuffledFamilies(nFamilies, 29)) {
        WritePackage(package, CodeOfFamily(i), RowsOfFamily(kBulkRows, i), kinds[i]);
        Check(LZQInstallFamilyInBiblio(h, package.c_str()), "LZQInstallFamilyInBiblio");
        if (++nDone % 500 == 0) {
            std::fprintf(stderr, "  %u of %u families installed\n", nDone, nFamilies);
        }
    }
    Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
    Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
    fs::remove_all(package);
}

// The kind of each family of bulk library nWhich.
std::vector<BYTE> KindsOfBulkLibrary(int nWhich) {
    if (nWhich != kBulk4M) {
        return BulkKinds(kBulkKinds[nWhich % 2]);
    }
    // As library 1, at four million rows: 200 families of kind 0 among 15,625.
    const unsigned nFamilies = FamilyCount(4 * kBulkRows);
    std::vector<BYTE> kind(nFamilies, 2);
    const std::vector<unsigned> drawn = ShuffledFamilies(nFamilies, 17);
    for (unsigned i = 0; i < 1200; ++i) {
        kind[drawn[i]] = i < 200 ? 0 : 1;
    }
    return kind;
}

// Library 0 to 3: generated (10, 100), generated (200, 1,000), installed (10, 100), installed
// (200, 1,000); 4: generated at four million rows (200, 1,000).
BenchLibrary& BulkLibrary(int nWhich) {
    static std::map<int, std::unique_ptr<BenchLibrary>> libraries;
    auto& p = libraries[nWhich];
    if (!p && nWhich == kBulk4M) {
        const std::vector<BYTE> kind = KindsOfBulkLibrary(kBulk4M);
        p = std::make_unique<BenchLibrary>(
            "generated-4m-200-1000", 4 * kBulkRows, [kind](const fs::path& pristine) {
                GenerateLibrary(pristine, 4 * kBulkRows, [&](unsigned i) { return kind[i]; });
            });
    }
    if (!p) {
        const bool bInstalled = nWhich >= 2;
        const BulkKindsSpec& kinds = kBulkKinds[nWhich % 2];
        const std::vector<BYTE> kind = BulkKinds(kinds);
        const std::string strName = std::string(bInstalled ? "installed-" : "generated-") +
                                    std::to_string(kinds.nKind0) + "-" +
                                    std::to_string(kinds.nKind1);
        p = std::make_unique<BenchLibrary>(strName, kBulkRows, [&](const fs::path& pristine) {
            if (bInstalled) {
                InstallLibrary(pristine, kind);
            } else {
                GenerateLibrary(pristine, kBulkRows, [&](unsigned i) { return kind[i]; });
            }
        });
    }
    p->Restore();
    return *p;
}

void ResetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

double PeakMemoryMiB() {
    std::ifstream in("/proc/self/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.compare(0, 6, "VmHWM:") == 0) {
            return std::strtod(strLine.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return 0;
}

const char* BulkLabel(int nWhich) {
    static const char* const apsz[] = {"generated", "generated", "installed", "installed",
                                       "generated, 4M rows"};
    return apsz[nWhich];
}

// Arguments: the library (0 to 3), then the kind whose families go, or -1 for a session removing
// one family of kind 0.
void BM_BulkRemoveKind(benchmark::State& state) {
    const int nWhich = static_cast<int>(state.range(0));
    const int nKind = static_cast<int>(state.range(1));
    BenchLibrary& lib = BulkLibrary(nWhich);
    const std::vector<BYTE> kind = KindsOfBulkLibrary(nWhich);
    unsigned nFamilies = 0;
    WORD wOne = 0;
    for (unsigned i = 0; i < kind.size(); ++i) {
        if (kind[i] == (nKind < 0 ? 0 : nKind)) {
            ++nFamilies;
            if (wOne == 0 && i >= kind.size() / 2) {
                wOne = CodeOfFamily(i);
            }
        }
    }
    double dPeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.Restore();
        LZQ_HANDLE h = nullptr;
        Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
        ResetPeakMemory();
        state.ResumeTiming();
        if (nKind < 0) {
            Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_REMOVE_FAMILIES),
                  "LZQOpenBiblioModifSession");
            Check(LZQRemoveFamily(h, wOne), "LZQRemoveFamily");
        } else {
            Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_REMOVE_KIND),
                  "LZQOpenBiblioModifSession");
            Check(LZQRemoveFamiliesOfSpecifiedKind(h, static_cast<uint8_t>(nKind)),
                  "LZQRemoveFamiliesOfSpecifiedKind");
        }
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
        state.PauseTiming();
        dPeak = std::max(dPeak, PeakMemoryMiB());
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
        state.ResumeTiming();
    }
    state.counters["families"] = nKind < 0 ? 1 : nFamilies;
    state.counters["peak_MiB"] = dPeak;
    state.SetLabel(BulkLabel(nWhich));
}

// Arguments: the library (0 to 3), then the packages of 8 functions that one session installs.
void BM_BulkInstall(benchmark::State& state) {
    const int nWhich = static_cast<int>(state.range(0));
    const unsigned nPackages = static_cast<unsigned>(state.range(1));
    BenchLibrary& lib = BulkLibrary(nWhich);
    const fs::path package = lib.Work() / "package";
    double dPeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.Restore();
        LZQ_HANDLE h = nullptr;
        Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
        ResetPeakMemory();
        state.ResumeTiming();
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL), "LZQOpenBiblioModifSession");
        for (unsigned i = 0; i < nPackages; ++i) {
            // Written outside the timed region: the package is the caller's, not the library's.
            state.PauseTiming();
            WritePackage(package, static_cast<WORD>(kFirstBulkPackage + i), kSmallPackage);
            state.ResumeTiming();
            Check(LZQInstallFamilyInBiblio(h, package.c_str()), "LZQInstallFamilyInBiblio");
        }
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
        state.PauseTiming();
        dPeak = std::max(dPeak, PeakMemoryMiB());
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
        state.ResumeTiming();
    }
    state.counters["packages"] = nPackages;
    state.counters["peak_MiB"] = dPeak;
    state.SetLabel(BulkLabel(nWhich));
}

// Peak memory of one operation alone: the operation runs in a process of its own (this program
// started again with --zq-op), whose peak resident memory the kernel reports at its end. A
// figure taken inside this process would include what the benchmarks before it left resident.
int RunOperation(const std::string& strOp, long nArgument) {
    LZQ_HANDLE h = nullptr;
    const WORD wInit = LZQInitInstallZQ(&h);
    if (strOp == "repair") {
        // The opening repaired the session that the killed process left.
        return wInit == 0 ? 0 : 1;
    }
    Check(wInit, "LZQInitInstallZQ");
    if (strOp == "install" || strOp == "kill-installing") {
        const unsigned nPackages = static_cast<unsigned>(nArgument);
        const fs::path package = fs::current_path() / "package";
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL), "LZQOpenBiblioModifSession");
        for (unsigned i = 0; i < nPackages; ++i) {
            WritePackage(package, static_cast<WORD>(kFirstBulkPackage + i),
                         nPackages == 1 ? kRowsPerFamily : kSmallPackage);
            Check(LZQInstallFamilyInBiblio(h, package.c_str()), "LZQInstallFamilyInBiblio");
        }
        if (strOp == "kill-installing") {
            ::_exit(0); // the session left open, as by a kill
        }
    } else if (strOp == "remove") {
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_REMOVE_FAMILIES),
              "LZQOpenBiblioModifSession");
        Check(LZQRemoveFamily(h, static_cast<WORD>(nArgument)), "LZQRemoveFamily");
    } else if (strOp == "remove-kind") {
        Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_REMOVE_KIND), "LZQOpenBiblioModifSession");
        Check(LZQRemoveFamiliesOfSpecifiedKind(h, static_cast<uint8_t>(nArgument)),
              "LZQRemoveFamiliesOfSpecifiedKind");
    } else {
        Fail("unknown operation " + strOp);
    }
    Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
    Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
    return 0;
}

// The processor time of the operations run in processes of their own, in ms.
double g_dChildCpuMs = 0;

// Runs the operation in a process of its own; answers its peak resident memory in MiB.
double PeakOfOperation(const std::string& strOp, long nArgument) {
    const std::string strOpArg = "--zq-op=" + strOp;
    const std::string strArgument = std::to_string(nArgument);
    char* argv[] = {const_cast<char*>("library_bench"), const_cast<char*>(strOpArg.c_str()),
                    const_cast<char*>(strArgument.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
        Fail("cannot start " + strOp);
    }
    int nStatus = 0;
    struct rusage usage {};
    if (::wait4(pid, &nStatus, 0, &usage) != pid || !WIFEXITED(nStatus) ||
        WEXITSTATUS(nStatus) != 0) {
        Fail("operation " + strOp + " failed");
    }
    g_dChildCpuMs += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Arguments: the operation (below) on bulk library 4 (4,000,000 rows, 200 families of kind 0).
void BM_PeakMemory(benchmark::State& state) {
    static const char* const apszLabels[] = {"install one package of 256",
                                             "install 50 packages of 8",
                                             "remove one family",
                                             "remove a kind of 200",
                                             "repair a killed installation",
                                             "rebuild the four index files"};
    const int nOp = static_cast<int>(state.range(0));
    BenchLibrary& lib = BulkLibrary(kBulk4M);
    const std::vector<BYTE> kind = KindsOfBulkLibrary(kBulk4M);
    WORD wOne = 0;
    for (unsigned i = static_cast<unsigned>(kind.size() / 2); i < kind.size() && wOne == 0; ++i) {
        wOne = kind[i] == 0 ? CodeOfFamily(i) : 0;
    }
    double dPeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lib.Restore();
        if (nOp == 4) {
            PeakOfOperation("kill-installing", 1);
            g_dChildCpuMs = 0;
        } else if (nOp == 5) {
            for (const char* pszExtension : {".NAM", ".FCO", ".IDT", ".ADR"}) {
                fs::remove(lib.Lib() / (std::string("BIBLIZQ") + pszExtension));
            }
        }
        g_dChildCpuMs = 0;
        state.ResumeTiming();
        switch (nOp) {
        case 0:
            dPeak = std::max(dPeak, PeakOfOperation("install", 1));
            break;
        case 1:
            dPeak = std::max(dPeak, PeakOfOperation("install", 50));
            break;
        case 2:
        case 5:
            dPeak = std::max(dPeak, PeakOfOperation("remove", wOne));
            break;
        case 3:
            dPeak = std::max(dPeak, PeakOfOperation("remove-kind", 0));
            break;
        default:
            dPeak = std::max(dPeak, PeakOfOperation("repair", 0));
            break;
        }
    }
    state.counters["peak_MiB"] = dPeak;
    state.counters["cpu_ms"] = g_dChildCpuMs;
    state.SetLabel(apszLabels[nOp]);
}

// The files an installation session writes: the catalog, the table, its index files and the new
// family's comment file.
std::vector<fs::path> FilesAnInstallationWrites(const BenchLibrary& lib) {
    std::vector<fs::path> files = lib.TableAndIndexFiles();
    files.push_back(lib.Lib() / "FAMILLZQ.CAT");
    files.push_back(fs::path(GetFamilyCommentPath(kNewFamilyCode)));
    return files;
}

// The library restored, and a session that has installed one package of 256 functions, still
// open: the handle.
LZQ_HANDLE InstallInOpenSession(BenchLibrary& lib) {
    lib.Restore();
    const fs::path package = lib.Work() / "package";
    WritePackage(package, kNewFamilyCode, kRowsPerFamily);
    LZQ_HANDLE h = nullptr;
    Check(LZQInitInstallZQ(&h), "LZQInitInstallZQ");
    Check(LZQOpenBiblioModifSession(h, LZQ_SESSION_INSTALL), "LZQOpenBiblioModifSession");
    Check(LZQInstallFamilyInBiblio(h, package.c_str()), "LZQInstallFamilyInBiblio");
    return h;
}

// Floor of an installation session: the save's copy with flush of the table and the catalog,
// then the CRC of every file the session writes (read after an installation made outside the
// timed region).
void BM_InstallFloor(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        LZQ_HANDLE h = InstallInOpenSession(lib);
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
        BYTE byKind = 0;
        DWORD dwSubject = 0;
        LocateLibrary(&byKind, &dwSubject);
        const std::vector<fs::path> written = FilesAnInstallationWrites(lib);
        ::sync();
        state.ResumeTiming();
        CopyOneFile((lib.Lib() / "BIBLIZQ.DBF").string(), (lib.Lib() / "BIBLIZQ.TMP").string(),
                    Durability::kFlushed, CopyWay::kInSystem);
        CopyOneFile((lib.Lib() / "FAMILLZQ.CAT").string(), (lib.Lib() / "FAMILLZQ.TMP").string(),
                    Durability::kFlushed, CopyWay::kInSystem);
        for (const fs::path& file : written) {
            benchmark::DoNotOptimize(ComputeFileCrc(file.string()));
        }
        state.PauseTiming();
        ReleaseLibraryLocation();
        state.ResumeTiming();
    }
    RowsCounter(state, lib.Rows());
}

// The close alone of a session that installed one family of 256 functions.
void BM_CloseAfterInstall(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    double dPeak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LZQ_HANDLE h = InstallInOpenSession(lib);
        ::sync();
        ResetPeakMemory();
        state.ResumeTiming();
        Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
        state.PauseTiming();
        dPeak = std::max(dPeak, PeakMemoryMiB());
        Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = dPeak;
    RowsCounter(state, lib.Rows());
}

// Floor of that close: the CRC of the files the session wrote.
void BM_CrcOfWrittenFiles(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    LZQ_HANDLE h = InstallInOpenSession(lib);
    Check(LZQCloseBiblioModifSession(h), "LZQCloseBiblioModifSession");
    Check(LZQCloseInstallZQ(h), "LZQCloseInstallZQ");
    BYTE byKind = 0;
    DWORD dwSubject = 0;
    LocateLibrary(&byKind, &dwSubject);
    const std::vector<fs::path> written = FilesAnInstallationWrites(lib);
    for (auto _ : state) {
        for (const fs::path& file : written) {
            benchmark::DoNotOptimize(ComputeFileCrc(file.string()));
        }
    }
    ReleaseLibraryLocation();
    RowsCounter(state, lib.Rows());
}

// The catalog's share of removing every family of a library: each removal opens the catalog
// for writing, verifies every record and moves the later ones up.
void BM_CatalogRemoveAll(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    const fs::path catalog = lib.Lib() / "FAMILLZQ.CAT";
    const fs::path saved = lib.Work() / "FAMILLZQ.KEEP";
    fs::copy_file(catalog, saved, fs::copy_options::overwrite_existing);
    BYTE byKind = 0;
    DWORD dwSubject = 0;
    if (LocateLibrary(&byKind, &dwSubject) != 0) {
        Fail("cannot locate the library");
    }
    int nFamilies = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(saved, catalog, fs::copy_options::overwrite_existing);
        FamiliesTable table;
        table.Load();
        nFamilies = table.GetCount();
        std::list<WORD> codes;
        table.ListFamilyCodes(codes);
        state.ResumeTiming();
        for (const WORD wCode : codes) {
            table.RemoveFamily(wCode, nullptr, nullptr);
        }
    }
    ReleaseLibraryLocation();
    fs::copy_file(saved, catalog, fs::copy_options::overwrite_existing);
    state.counters["families"] = nFamilies;
    RowsCounter(state, lib.Rows());
}

// Peer: one cp of the table and its four index files.
void BM_CpTableAndIndexes(benchmark::State& state) {
    BenchLibrary& lib = Library(static_cast<unsigned>(state.range(0)));
    const fs::path target = lib.Work() / "cp-target";
    fs::create_directories(target);
    std::vector<std::string> args;
    std::uint64_t qwBytes = 0;
    for (const fs::path& file : lib.TableAndIndexFiles()) {
        args.push_back(file.string());
        qwBytes += fs::file_size(file);
    }
    args.push_back(target.string() + "/");
    for (auto _ : state) {
        RunCp(args);
    }
    fs::remove_all(target);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * qwBytes));
    state.counters["MiB"] = static_cast<double>(qwBytes) / (1 << 20);
    RowsCounter(state, lib.Rows());
}

// The 256 MiB file of the file benchmarks, made once and read through before each benchmark.
const fs::path& BigFile() {
    static const fs::path path = [] {
        const fs::path p = CacheRoot() / "big.bin";
        if (!fs::exists(p) || fs::file_size(p) != kBigFileSize) {
            std::mt19937_64 rng(42);
            std::vector<std::uint64_t> block(1 << 17);
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            for (std::uint64_t done = 0; done < kBigFileSize; done += block.size() * 8) {
                for (auto& q : block) {
                    q = rng();
                }
                out.write(reinterpret_cast<const char*>(block.data()),
                          static_cast<std::streamsize>(block.size() * 8));
            }
            if (!out) {
                Fail("cannot write " + p.string());
            }
        }
        return p;
    }();
    // In the page cache, as the library's own files are when a session reads them.
    std::vector<char> buffer(1 << 20);
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        Fail("cannot open " + path.string());
    }
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    return path;
}

void BM_ComputeFileCrc(benchmark::State& state) {
    const std::string strPath = BigFile().string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputeFileCrc(strPath));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileSize));
    state.counters["carryless"] = Crc16CarrylessAvailable() ? 1 : 0;
}

// The SHA-256 of the same file as a digest list takes it (the system's implementation, read in
// 64 KiB blocks through the platform): its cost per MiB beside the CRC and the copy.
void BM_Sha256File(benchmark::State& state) {
    const std::string strPath = BigFile().string();
    std::string strDigest;
    for (auto _ : state) {
        int nCause = 0;
        if (!FamilyDigestList::DigestFile(strPath, strDigest, nCause)) {
            Fail("cannot hash " + strPath);
        }
        benchmark::DoNotOptimize(strDigest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileSize));
}

// What an installation adds for its digest list: every file of a family directory hashed and
// the list written, flushed and renamed into CONFAD; one family of 256 functions.
void BM_DigestListOfFamily(benchmark::State& state) {
    BenchLibrary& lib = Library(10000);
    lib.Restore();
    UseLibrary(lib.Work());
    const WORD wCode = kNewFamilyCode;
    const fs::path package = lib.Work() / "package";
    WritePackage(package, wCode, kRowsPerFamily);
    const fs::path dir = fs::path(GetFamilyDirPath(wCode));
    fs::create_directories(dir);
    for (const fs::directory_entry& entry : fs::directory_iterator(package)) {
        fs::copy_file(entry.path(), dir / entry.path().filename(),
                      fs::copy_options::overwrite_existing);
    }
    for (auto _ : state) {
        FamilyDigestList::Write(wCode);
    }
    FamilyDigestList::Remove(wCode);
    fs::remove_all(dir);
}

// Peer: Boost's CRC of the same parameters over the same file, read in the same 32 KiB blocks.
void BM_BoostCrcFile(benchmark::State& state) {
    const std::string strPath = BigFile().string();
    std::vector<char> buffer(32768);
    WORD wCrc = 0;
    for (auto _ : state) {
        const int fd = ::open(strPath.c_str(), O_RDONLY);
        if (fd < 0) {
            Fail("cannot open " + strPath);
        }
        boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> crc;
        for (ssize_t n = ::read(fd, buffer.data(), buffer.size()); n > 0;
             n = ::read(fd, buffer.data(), buffer.size())) {
            crc.process_bytes(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
        wCrc = crc.checksum();
        benchmark::DoNotOptimize(wCrc);
    }
    if (wCrc != ComputeFileCrc(strPath)) {
        Fail("Boost and the library disagree on the CRC");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileSize));
}

// The CRC steps alone, on a 32 KiB buffer that stays in the cache.
void BM_CrcInMemory(benchmark::State& state) {
    std::vector<BYTE> buffer(32768);
    std::mt19937 rng(7);
    for (BYTE& by : buffer) {
        by = static_cast<BYTE>(rng());
    }
    const int nWhich = static_cast<int>(state.range(0));
    for (auto _ : state) {
        WORD w = 0;
        switch (nWhich) {
        case 0: {
            boost::crc_optimal<16, 0x1021, 0xFFFF, 0, false, false> crc;
            crc.process_bytes(buffer.data(), buffer.size());
            w = crc.checksum();
            break;
        }
        case 1:
            w = UpdateCrc16(0xFFFF, buffer.data(), static_cast<WORD>(buffer.size()));
            break;
        case 2:
            w = UpdateCrc16Sliced(0xFFFF, buffer.data(), buffer.size());
            break;
        default:
            w = UpdateCrc16Fast(0xFFFF, buffer.data(), buffer.size());
            break;
        }
        benchmark::DoNotOptimize(w);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
    static const char* const apszLabels[] = {"boost", "UpdateCrc16", "UpdateCrc16Sliced",
                                             "UpdateCrc16Fast"};
    state.SetLabel(apszLabels[nWhich]);
}

void BM_CopyOneFile(benchmark::State& state) {
    const std::string strSource = BigFile().string();
    const std::string strTarget = (CacheRoot() / "big-copy.bin").string();
    for (auto _ : state) {
        CopyOneFile(strSource, strTarget);
    }
    fs::remove(strTarget);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileSize));
}

// Peer: /bin/cp of the same file onto the same existing target.
void BM_CpFile(benchmark::State& state) {
    const std::string strSource = BigFile().string();
    const std::string strTarget = (CacheRoot() / "big-copy.bin").string();
    for (auto _ : state) {
        RunCp({strSource, strTarget});
    }
    fs::remove(strTarget);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFileSize));
}

} // namespace
// The benchmarks reach the library's inner classes, in its namespace.
int RunBenchmarks(int argc, char** argv) {
    using benchmark::RegisterBenchmark;
    const unsigned anSizes[] = {10000, 100000, 1000000};
    auto sized = [&](const char* pszName, void (*pfn)(benchmark::State&),
                     benchmark::TimeUnit unit) {
        for (unsigned n : anSizes) {
            RegisterBenchmark(pszName, pfn)->Arg(n)->Unit(unit)->UseRealTime();
        }
    };
    // The changing sessions restore the library before each iteration: a few iterations only.
    auto changing = [&](const char* pszName, void (*pfn)(benchmark::State&),
                        std::initializer_list<std::pair<unsigned, int>> runs) {
        for (const auto& run : runs) {
            RegisterBenchmark(pszName, pfn)
                ->Arg(run.first)
                ->Iterations(run.second)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    };
    sized("BM_OpenClose", BM_OpenClose, benchmark::kMicrosecond);
    sized("BM_EnumerateKind", BM_EnumerateKind, benchmark::kMicrosecond);
    sized("BM_Homonym", BM_Homonym, benchmark::kMicrosecond);
    changing("BM_InstallSession", BM_InstallSession, {{10000, 20}, {100000, 10}, {1000000, 5}});
    changing("BM_RemoveSession", BM_RemoveSession, {{10000, 20}, {100000, 10}, {1000000, 5}});
    changing("BM_RemoveInstallSession", BM_RemoveInstallSession,
             {{10000, 20}, {100000, 10}, {1000000, 5}});
    changing("BM_UpgradeSession", BM_UpgradeSession, {{10000, 20}, {100000, 10}, {1000000, 5}});
    sized("BM_CloseSession", BM_CloseSession, benchmark::kMillisecond);
    changing("BM_RemoveKindSession", BM_RemoveKindSession, {{10000, 5}, {100000, 2}, {1000000, 1}});
    sized("BM_CatalogRemoveAll", BM_CatalogRemoveAll, benchmark::kMillisecond);
    // Each session beside its floor, at one and four million rows: five runs of one iteration,
    // their median.
    for (unsigned nRows : {1000000u, 4000000u}) {
        for (auto entry : {std::make_pair("BM_Floors/InstallSession", BM_InstallSession),
                           std::make_pair("BM_Floors/InstallFloor", BM_InstallFloor),
                           std::make_pair("BM_Floors/CloseAfterInstall", BM_CloseAfterInstall),
                           std::make_pair("BM_Floors/CrcOfWrittenFiles", BM_CrcOfWrittenFiles),
                           std::make_pair("BM_Floors/RemoveSession", BM_RemoveSession)}) {
            RegisterBenchmark(entry.first, entry.second)
                ->Arg(nRows)
                ->Iterations(1)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    RegisterBenchmark("BM_PeakMemory", BM_PeakMemory)
        ->DenseRange(0, 5)
        ->Iterations(1)
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (int nWhich : {1, kBulk4M}) {
        for (int nKind : {-1, 0}) {
            RegisterBenchmark("BM_Floors/BulkRemoveKind", BM_BulkRemoveKind)
                ->Args({nWhich, nKind})
                ->Iterations(1)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        for (int nPackages : {1, 50}) {
            RegisterBenchmark("BM_Floors/BulkInstall", BM_BulkInstall)
                ->Args({nWhich, nPackages})
                ->Iterations(1)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    // Side by side on each bulk library: one family, then whole kinds; 1, 10 and 50 packages.
    for (int nWhich = 0; nWhich < 4; ++nWhich) {
        for (int nKind : {-1, 0, 1}) {
            RegisterBenchmark("BM_BulkRemoveKind", BM_BulkRemoveKind)
                ->Args({nWhich, nKind})
                ->Iterations(nKind < 0 ? 3 : 1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        for (int nPackages : {1, 10, 50}) {
            RegisterBenchmark("BM_BulkInstall", BM_BulkInstall)
                ->Args({nWhich, nPackages})
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    sized("BM_CpTableAndIndexes", BM_CpTableAndIndexes, benchmark::kMillisecond);
    RegisterBenchmark("BM_ComputeFileCrc", BM_ComputeFileCrc)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RegisterBenchmark("BM_Sha256File", BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime();
    RegisterBenchmark("BM_DigestListOfFamily", BM_DigestListOfFamily)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    RegisterBenchmark("BM_BoostCrcFile", BM_BoostCrcFile)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RegisterBenchmark("BM_CrcInMemory", BM_CrcInMemory)
        ->DenseRange(0, 3)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("BM_CopyOneFile", BM_CopyOneFile)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    RegisterBenchmark("BM_CpFile", BM_CpFile)->Unit(benchmark::kMillisecond)->UseRealTime();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace zq

int main(int argc, char** argv) {
    if (argc == 3 && std::strncmp(argv[1], "--zq-op=", 8) == 0) {
        return zq::RunOperation(argv[1] + 8, std::strtol(argv[2], nullptr, 10));
    }
    return zq::RunBenchmarks(argc, argv);
}
