// `zqinstal install --dry-run`, run as a process: what it tells of good and bad packages, its
// exit status, its JSON, and that it changes nothing: not the library, not the packages, and no
// error log in the working directory.
#include "support/package_builder.h"
#include "support/process_runner.h"
#include "support/temp_library.h"
#include "support/tree_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifndef ZQINSTAL_CLI_PATH
#define ZQINSTAL_CLI_PATH ""
#endif

namespace zq {

namespace {

// SetUp installs this family for real, so its code 0x0105 and its function names, such as
// MOTSTART, are the ones that later packages collide with.
const PackageSpec kMotor{0x0105,
                         2,
                         1,
                         0,
                         "Motor",
                         {{"MOTSTART", 1, 1, "Start a motor"}, {"MOTSTOP", 1, 2, "Stop a motor"}},
                         {{"MOTOR.BIN", "motor code"}, {"README.TXT", "motor docs"}}};
// The package the tests try out. The bad cases search its description file for exact text, such as
// code 0x0200 written as 512 and version 1.4, so a change here must be carried over to their
// search strings.
const PackageSpec kPump{0x0200,
                        1,
                        4,
                        1,
                        "Pump",
                        {{"PUMPRUN", 4, 1, "Run"}, {"PUMPSTOP", 4, 2, "Stop"}, {"PUMPX", 4, 3, ""}},
                        {{"P.BIN", "pump code"}, {"Q.DAT", std::string(1000, 'q')}}};

// Adds up the listed files only, without the description file: for kPump 9 bytes of P.BIN and 1000
// of Q.DAT make 1009.
std::uint64_t FileBytes(const PackageSpec& spec) {
    std::uint64_t n = 0;
    for (const auto& [strName, strContent] : spec.files) {
        n += strContent.size();
    }
    return n;
}

// Each test gets its own library with kMotor installed, and runs the command-line program as a
// separate process against it.
class DryRunTest : public ::testing::Test {
protected:
    TempLibrary m_lib;

    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test tries to start a
        // program that is not there.
        if (std::string(ZQINSTAL_CLI_PATH).empty()) {
            GTEST_SKIP() << "the command-line host is not built";
        }
        const ProcessResult result = Zq({"install", Build(kMotor, "installed")});
        ASSERT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
        // Removes an error log the installation may have left, so that one found later comes from
        // the run under test. Removing a file that does not exist is no error here.
        fs::remove(m_lib.Root() / "ZQINSTAL.ERR");
    }

    ProcessResult Zq(std::vector<std::string> args) {
        // The program itself has to be the first element of the command line.
        args.insert(args.begin(), ZQINSTAL_CLI_PATH);
        return RunProcess(args);
    }

    // Packages are built under the library's root, so the snapshots that DryRun takes of the root
    // cover them too.
    std::string Build(const PackageSpec& spec, const std::string& strDir) {
        return BuildPackage(m_lib.Root() / "pkgs" / strDir, spec);
    }

    // Runs the dry run and checks that nothing changed anywhere under the root.
    ProcessResult DryRun(std::vector<std::string> args) {
        const TreeSnapshot before = SnapshotTree(m_lib.Root());
        // The fixed words go in front of the caller's: {"--json", a, b} becomes install --dry-run
        // --json a b.
        args.insert(args.begin(), {"install", "--dry-run"});
        ProcessResult result;
        // The time limit matters for the FIFO case: opening a FIFO to read waits for a writer, and
        // none ever comes, so a program that opened it would hang the test.
        EXPECT_TRUE(ReturnsWithin(30, [&] { result = Zq(args); })) << "the dry run blocks";
        const TreeSnapshot after = SnapshotTree(m_lib.Root());
        EXPECT_TRUE(after == before) << TreeDifferences(before, after);
        return result;
    }
};

TEST_F(DryRunTest, GoodPackagesAreToldWithWhatWouldMove) {
    const std::string strPump = Build(kPump, "pump");
    const ProcessResult result = DryRun({strPump});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // For kPump the line ends in "kind 1, 3 elements, 2 files, 1009 bytes"; the counts are taken
    // from the spec, so they follow a change to it.
    const std::string strLine = "[1/1] FAM_0200 Pump 1.4 ... would install: kind 1, " +
                                std::to_string(kPump.elements.size()) + " elements, " +
                                std::to_string(kPump.files.size()) + " files, " +
                                std::to_string(FileBytes(kPump)) + " bytes";
    EXPECT_TRUE(Contains(result.strOut, strLine)) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "dry run: 1 of 1 package would install")) << result.strOut;
    EXPECT_TRUE(fs::exists(fs::path(strPump) / "FAMDESCR.FML"));
}

// A package spoiled one way, and a sentence the dry run must give for it.
struct BadCase {
    // Also becomes the name of the test, so it must be unique and hold only letters, digits and
    // underscores.
    const char* pszName;
    // Damages the freshly built package, or leaves it alone, and answers the path to give to the
    // dry run, which may be another directory than pkg. No value means that the system cannot make
    // the case, and the test is skipped.
    std::function<std::optional<std::string>(const fs::path& pkg, const fs::path& lib)> spoil;
    // Looked for as a part of the output, so other text may stand around it.
    const char* pszReason;
};

// Changes the first match only. A missing text fails the test, but the assertion leaves just this
// function: the caller goes on with the file unchanged.
void Replace(const fs::path& file, const std::string& strFrom, const std::string& strTo) {
    std::string strText = ReadText(file);
    const std::size_t n = strText.find(strFrom);
    ASSERT_NE(n, std::string::npos) << strFrom;
    strText.replace(n, strFrom.size(), strTo);
    WriteText(file, strText);
}

const BadCase kBadCases[] = {
    {"KindOutOfRange",
     [](const fs::path& pkg, const fs::path&) -> std::optional<std::string> {
         // The neighbouring fields are part of the search text so that the kind is hit and not
         // another 1; it goes from 1 to 7.
         Replace(pkg / "FAMDESCR.FML", " 0 1 1234 7", " 0 7 1234 7");
         return pkg.string();
     },
     "a value read from a file lies outside its range (FAMDESCR.FML line 2, header field kind), "
     "while reading the header of the package's description file FAMDESCR.FML"},
    {"ElementLineCut",
     [](const fs::path& pkg, const fs::path&) -> std::optional<std::string> {
         // The line now ends after the class, so NUMBER is the first field that is missing, and
         // the one the reason names.
         Replace(pkg / "FAMDESCR.FML", "PUMPSTOP 4 2 1 0 2 0 8 #Stop", "PUMPSTOP 4");
         return pkg.string();
     },
     "a file's content is not in the expected form (FAMDESCR.FML line 8, field NUMBER of element "
     "PUMPSTOP), while reading the element lines of the package's description file "
     "FAMDESCR.FML"},
    {"RepeatedClassAndNumber",
     [](const fs::path& pkg, const fs::path&) -> std::optional<std::string> {
         // PUMPRUN already has class 4 number 1; the reason names PUMPSTOP, the later of the two.
         Replace(pkg / "FAMDESCR.FML", "PUMPSTOP 4 2", "PUMPSTOP 4 1");
         return pkg.string();
     },
     "PUMPSTOP: class 4 number 1 is given to two elements"},
    {"CodeInstalled",
     [](const fs::path& pkg, const fs::path&) -> std::optional<std::string> {
         // 261 is 0x0105, the code of the family that SetUp installed.
         Replace(pkg / "FAMDESCR.FML", "512 1.4", "261 1.4");
         return pkg.string();
     },
     "family code FAM_0105 is installed already"},
    {"ReadOnlySubdirectory",
     [](const fs::path& pkg, const fs::path&) -> std::optional<std::string> {
         fs::create_directory(pkg / "DOCS");
         std::error_code ec;
         // The error code overload keeps a refusal from throwing; the permissions are then read
         // back, because a call that reports success may still have changed nothing.
         fs::permissions(pkg / "DOCS", fs::perms::owner_write, fs::perm_options::remove, ec);
         // Where the system keeps no read-only mark on a directory (Wine), nothing to test.
         const bool bMarked = !ec && (fs::status(pkg / "DOCS").permissions() &
                                      fs::perms::owner_write) == fs::perms::none;
         return bMarked ? std::optional<std::string>(pkg.string()) : std::nullopt;
     },
     "DOCS: a directory with a further attribute"},
    {"PackageIsTheLibrary",
     [](const fs::path&, const fs::path& lib) -> std::optional<std::string> {
         // The built package is not used: the library's own directory is offered as the package.
         return lib.string();
     },
     "the package directory is the library directory"},
    {"PackageInsideTheLibrary",
     [](const fs::path&, const fs::path& lib) -> std::optional<std::string> {
         // This is the directory of the family that SetUp installed.
         return (lib / "FAM_0105").string();
     },
     "the package directory lies inside the library"},
    {"LinkEntry",
     [](const fs::path& pkg, const fs::path& lib) -> std::optional<std::string> {
         std::error_code ec;
         // The link points to the library's catalog, a file that exists, so the refusal is due to
         // the link itself and not to a missing target. Where links cannot be made, ec is set and
         // the case is skipped.
         fs::create_symlink(lib / "FAMILLZQ.CAT", pkg / "CAT.BIN", ec);
         return ec ? std::nullopt : std::optional<std::string>(pkg.string());
     },
     "CAT.BIN: a link, which is never followed"},
    {"FifoEntry",
     [](const fs::path& pkg, const fs::path&) -> std::optional<std::string> {
#ifdef _WIN32
         (void)pkg;
         return std::nullopt;
#else
         // The FIFO has no writer, so the dry run must recognise it without opening it for
         // reading.
         if (::mkfifo((pkg / "PIPE.BIN").c_str(), 0666) != 0) {
             return std::nullopt;
         }
         return pkg.string();
#endif
     },
     "PIPE.BIN: a FIFO, device or socket, not a regular file"},
    {"NoDescription",
     [](const fs::path& pkg, const fs::path&) -> std::optional<std::string> {
         // The other package files stay, so only the description file is missing.
         fs::remove(pkg / "FAMDESCR.FML");
         return pkg.string();
     },
     "a file error: file not found, while reading the package's description file FAMDESCR.FML"},
};

// GoogleTest finds this function through the namespace of BadCase and prints the case's name in
// its messages; without it, it would dump the bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.pszName;
}

// SetUp runs again for each case, so the damage done by one case cannot reach the next.
class DryRunBad : public DryRunTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(DryRunBad, TellsWhyAndChangesNothing) {
    const fs::path pkg = Build(kPump, "pump");
    // The package is spoiled before DryRun takes its first snapshot, so the damage does not count
    // as a change made by the run.
    const std::optional<std::string> target = GetParam().spoil(pkg, m_lib.Library());
    if (!target) {
        GTEST_SKIP() << "this system cannot make the entry the case needs";
    }
    const ProcessResult result = DryRun({*target});
    EXPECT_EQ(result.nExitStatus, 1) << result.strOut << result.strErr;
    EXPECT_TRUE(Contains(result.strOut, "would be refused:")) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, GetParam().pszReason)) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "dry run: 0 of 1 package would install")) << result.strOut;
}

INSTANTIATE_TEST_SUITE_P(Cases, DryRunBad, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(DryRunTest, EveryReasonIsToldAndJsonEscapesNames) {
    PackageSpec spec = kPump;
    spec.nCode = 0x0105; // installed
    // The name carries an escape byte and the rest of a terminal's clear-screen sequence, to show
    // that output does not pass it on raw.
    spec.strName = "Pu\x1b[2Jmp";
    // MOTSTART belongs to the installed kMotor, and class 4 number 1 to PUMPRUN of this same
    // package, so one element brings two problems beside the installed code.
    spec.elements.push_back(
        {"MOTSTART", 4, 1, "again"}); // a taken name, and class 4 number 1 twice
    const std::string strBad = Build(spec, "bad");
    const std::string strGood = Build(kPump, "good");

    // One refused package is enough for exit status 1, though the good one is still reported as
    // installable.
    const ProcessResult text = DryRun({strGood, strBad});
    EXPECT_EQ(text.nExitStatus, 1) << text.strOut << text.strErr;
    for (const char* pszPart :
         {"[1/2] FAM_0200 Pump 1.4 ... would install", "[2/2] FAM_0105 Pu\\x1B[2Jmp 1.4",
          "family code FAM_0105 is installed already",
          "MOTSTART: class 4 number 1 is given to two elements",
          "names that installed functions carry already: MOTSTART",
          "dry run: 1 of 2 packages would install"}) {
        EXPECT_TRUE(Contains(text.strOut, pszPart)) << pszPart << "\n" << text.strOut;
    }
    EXPECT_FALSE(Contains(text.strOut, "\x1b")) << "a control byte reached the terminal";

    const ProcessResult json = DryRun({"--json", strGood, strBad});
    EXPECT_EQ(json.nExitStatus, 1);
    // These parts include line breaks and indentation, so they fix the layout of the JSON as well
    // as its values. For a package would_install is true or false; in the closing summary it is a
    // count, here 1 of the 2 packages.
    for (const char* pszPart :
         {"\"family\": {\n          \"code\": \"FAM_0200\",\n          \"code_number\": 512,\n"
          "          \"name\": \"Pump\",",
          "\"would_install\": true,", "\"name\": \"Pu\\u001b[2Jmp\"",
          "\"problems\": [\n          \"family code FAM_0105 is installed already\",",
          "\"names_taken\": [\n          \"MOTSTART\"\n        ]",
          "    ],\n    \"would_install\": 1\n  }\n}\n"}) {
        EXPECT_TRUE(Contains(json.strOut, pszPart)) << pszPart << "\n" << json.strOut;
    }
}

// What the dry run refuses, the installation refuses too, before it changes anything.
TEST_F(DryRunTest, AnInstallationRefusesWhatTheDryRunRefuses) {
    PackageSpec spec = kPump;
    // PUMPSTOP already has class 4 number 2, so this element repeats the pair under a new name.
    spec.elements.push_back({"PUMPAGAIN", 4, 2, ""});
    const std::string strBad = Build(spec, "bad");
    const ProcessResult dry = DryRun({strBad});
    EXPECT_EQ(dry.nExitStatus, 1);
    EXPECT_TRUE(Contains(dry.strOut, "class 4 number 2 is given to two elements")) << dry.strOut;

    // Taken after the dry run and before the real one, so a difference can only come from the real
    // installation.
    const TreeSnapshot packageBefore = SnapshotTree(strBad);
    const std::string strCatalog = ReadText(m_lib.Library() / "FAMILLZQ.CAT");
    const ProcessResult real = Zq({"install", strBad});
    EXPECT_EQ(real.nExitStatus, 1) << real.strOut << real.strErr;
    // The installation words this refusal differently from the dry run, and the message is
    // accepted on either output stream.
    EXPECT_TRUE(Contains(real.strOut + real.strErr,
                         "a function with the same family, class and number exists under "
                         "another name"))
        << real.strOut << real.strErr;
    // Package files are still in place, the catalog reads the same, and no directory was left for
    // code 0x0200: the refusal came before any of these was touched for good.
    EXPECT_TRUE(SnapshotTree(strBad) == packageBefore);
    EXPECT_EQ(ReadText(m_lib.Library() / "FAMILLZQ.CAT"), strCatalog);
    EXPECT_FALSE(fs::exists(m_lib.Library() / "FAM_0200"));
}

} // namespace

} // namespace zq
