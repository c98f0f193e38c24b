// The command-line host, run as a process on real libraries: each command's output and exit
// status, and what verify finds in a library damaged in one place. The host works in a state
// directory of the test's own, named through the environment.
#include "errors/codes.h"
#include "library/word_checksum.h"
#include "platform/file_exception.h"
#include "platform/sha256.h"
#include "support/package_builder.h"
#include "support/process_runner.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>

#ifndef ZQINSTAL_CLI_PATH
// The guard looks at the CLI path alone but supplies both macros. A build that defines the path
// therefore has to define ZQINSTAL_EXAMPLES_DIR too, or Package does not compile.
#define ZQINSTAL_CLI_PATH ""
#define ZQINSTAL_EXAMPLES_DIR ""
#endif

namespace zq {

namespace {

// verify prints the paths it reports with the platform's separator, so the expected lines are put
// together with this string. The dynamic initializers of kDamages further down read it, which
// works because it is defined earlier in the same translation unit. The manifest's own text is
// different: InstallShowsOneLinePerPackageAndKeepsThePackages looks for a backslash in it on
// either platform.
const std::string kSep(1, static_cast<char>(fs::path::preferred_separator));
// An ordinary constant instead of a preprocessor switch, so both branches of the tests that ask
// for it are compiled on either platform. It is true for a Windows build wherever that runs, under
// Wine as well.
const bool kWindows = fs::path::preferred_separator == '\\';
// The order counts. InstallSamples installs in this order, and the rows of the functions table and
// the records of the catalog follow it. With four functions to a family, motor_control gets rows 1
// to 4, valves 5 to 8, pid_regulation 9 to 12 and alarms 13 to 16. The expected row numbers and
// the damages that aim at a certain catalog record depend on this.
const char* const kSamples[] = {"motor_control", "valves", "pid_regulation", "alarms"};

// Splits at line feeds and drops carriage returns wherever they stand, so one expectation fits
// both platforms' line ends. Empty lines in the middle are kept: "a\r\n\r\nb" gives "a", "" and
// "b". An empty text gives no line at all.
std::vector<std::string> Lines(const std::string& strText) {
    std::vector<std::string> lines;
    std::string strLine;
    for (char c : strText) {
        if (c == '\n') {
            lines.push_back(strLine);
            strLine.clear();
        } else if (c != '\r') {
            strLine += c;
        }
    }
    // A last line without a line feed still counts. After a final line feed strLine is empty, so
    // "a\n" gives one line and not two.
    if (!strLine.empty()) {
        lines.push_back(strLine);
    }
    return lines;
}

// Standard error as a file: line ends as the platform writes them, dropped for comparing.
std::string WithoutCr(std::string str) {
    // std::remove moves the characters that stay to the front and returns their new end; erase
    // then cuts off what is left behind it.
    str.erase(std::remove(str.begin(), str.end(), '\r'), str.end());
    return str;
}

// Every file under a directory with its content.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    // Keys are relative to the root, so a snapshot compares equal to one taken of another
    // directory with the same tree. Two snapshots differ when a file was added, removed, renamed
    // or changed. Times and permissions do not take part, so a file rewritten with the same bytes
    // passes as untouched.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string strName = fs::relative(entry.path(), root).string();
        // Directories get an entry of their own, so that an empty directory that appears or goes
        // is noticed as well.
        files[strName] = entry.is_regular_file() ? ReadText(entry.path()) : std::string("<dir>");
    }
    return files;
}

// Builds the nine bytes of STATUS.BIB: two fixed bytes, the session kind, the subject in four
// bytes with the lowest first, and a checksum word. StatusBytes(2, 0x0102) starts 3, 0, 2, 0x02,
// 0x01, 0, 0. Kind 0 with subject 0 is what a library holds after its session was closed, so tests
// compare against it to see that a session ended and write other values to feign one that did not.
std::vector<std::uint8_t> StatusBytes(std::uint8_t byKind, std::uint32_t dwSubject) {
    std::vector<std::uint8_t> bytes = {3,
                                       0,
                                       byKind,
                                       static_cast<std::uint8_t>(dwSubject & 0xFF),
                                       static_cast<std::uint8_t>((dwSubject >> 8) & 0xFF),
                                       static_cast<std::uint8_t>((dwSubject >> 16) & 0xFF),
                                       static_cast<std::uint8_t>((dwSubject >> 24) & 0xFF)};
    // The checksum covers the seven bytes before it, so it has to be computed before its own bytes
    // are appended, low byte first. With a wrong checksum the host would report a damaged file and
    // not an interrupted session.
    const WORD wChecksum = ComputeWordChecksum(bytes.data(), 7);
    bytes.push_back(static_cast<std::uint8_t>(wChecksum & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(wChecksum >> 8));
    return bytes;
}

// Changes one byte and leaves the length as it was. The exclusive or with 0x20 gives a different
// value for whatever byte is there, so the damage cannot come out as no change; a second call at
// the same offset would undo the first.
void FlipByte(const fs::path& path, std::size_t nOffset) {
    std::vector<std::uint8_t> bytes = ReadBytes(path);
    // A fatal assertion leaves this helper, not the test that called it. The file is then not
    // written, and the caller goes on with an undamaged library but is already marked as failed.
    ASSERT_LT(nOffset, bytes.size()) << path;
    bytes[nOffset] ^= 0x20;
    WriteBytes(path, bytes);
}

// The host runs as a separate process, so one command hands something to the next only through
// files below m_lib.Root(). GoogleTest makes a new fixture object for every test, and with it a
// new temporary library, so a test starts from an empty library and the order of the tests has no
// effect.
class CliTest : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so the bodies need no check of
    // their own. CliVerifyTest inherits this.
    void SetUp() override {
        if (std::string(ZQINSTAL_CLI_PATH).empty()) {
            GTEST_SKIP() << "the command-line host is not built";
        }
    }

    // Where the host keeps the error log.
    fs::path StateDir() const { return m_lib.Root() / "state" / "zqinstal"; }
    // Read this after a command that failed and logged. The path lies below m_lib.Root(), so a
    // snapshot of the root also shows whether a command wrote a log.
    std::string StateLog() const { return ReadText(StateDir() / "ZQINSTAL.ERR"); }

    // Takes the arguments by value because the program's own path is put in front of them, while
    // the caller's vector stays as it was. Nothing is quoted or joined here: a blank or an empty
    // string in an element belongs to that one argument, and the tests of refused family codes
    // pass such elements.
    ProcessResult Zq(std::vector<std::string> args) {
        args.insert(args.begin(), ZQINSTAL_CLI_PATH);
        return RunProcess(args);
    }

    // A fresh copy of a sample package: installing consumes it.
    std::string Package(const std::string& strName) {
        // The directory depends on the sample's name alone, so a second call for the same sample
        // gives the same path with fresh content. Tests use this to install a sample again after
        // it was removed. To keep two variants of a sample side by side, they need different
        // names.
        const fs::path target = m_lib.Root() / "packages" / strName;
        // Clears what an earlier call left, including files a test added to the package; for a
        // path that does not exist this does nothing. Without it the copy would run into files
        // that are already there.
        fs::remove_all(target);
        // The recursive copy creates the target directory itself but not a missing parent, so
        // "packages" has to exist first.
        fs::create_directories(target.parent_path());
        fs::copy(fs::path(ZQINSTAL_EXAMPLES_DIR) / "packages" / strName, target,
                 fs::copy_options::recursive);
        return target.string();
    }

    // Installs the four samples with one command, hence in one session. Afterwards the library
    // holds FAM_0101, FAM_0102, FAM_0205 and FAM_0310 with sixteen functions. The assertion
    // returns from this helper only, so after a failure here the calling test still runs on, and
    // its later failures are consequences of the first.
    void InstallSamples() {
        std::vector<std::string> args = {"install"};
        for (const char* pszName : kSamples) {
            args.push_back(Package(pszName));
        }
        const ProcessResult result = Zq(args);
        ASSERT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    }

    // The manifest lies in the library's CONFAD directory. The MissingManifest entry of kDamages
    // spells the same path out, because a damage function gets the library's path and not the
    // fixture, so the two have to be changed together.
    fs::path Manifest() const { return m_lib.Library() / "CONFAD" / "1399233.95L"; }
    std::string Lib() const { return m_lib.Library().string(); }

    // Root() holds the library, the host's state directory, the package copies and whatever
    // scratch directories a test makes. A test that compares snapshots of the whole root therefore
    // has to create its scratch files before the first snapshot.
    TempLibrary m_lib;
};

// Pins down what scripts rely on: the global help, the help of every command, and the exit
// statuses each of them documents. A command that gains or loses a status has to be changed both
// in its help text and in the table below.
TEST_F(CliTest, VersionAndHelpOfEveryCommand) {
    const ProcessResult version = Zq({"--version"});
    EXPECT_EQ(version.nExitStatus, 0);
    // rfind with start position 0 can match at the very beginning only, so this is a test of the
    // prefix. The version number itself is left open, and a new release does not break the test.
    EXPECT_EQ(version.strOut.rfind("zqinstal ", 0), 0u) << version.strOut;

    const ProcessResult help = Zq({"--help"});
    EXPECT_EQ(help.nExitStatus, 0);
    for (const char* pszPart : {"list", "install", "remove", "homonym", "show", "which", "export",
                                "status", "verify", "--library", "--quiet", "--verbose", "--json",
                                "Exit statuses of every command:", "3  the library could not",
                                "Family codes are hexadecimal"}) {
        EXPECT_TRUE(Contains(help.strOut, pszPart)) << pszPart << "\n" << help.strOut;
    }
    // Each command's help names the statuses that command answers, and no other.
    const struct {
        const char* pszCommand;
        std::vector<int> statuses;
    } commands[] = {
        {"list", {0, 2, 3}},       {"install", {0, 1, 2, 3, 130}}, {"remove", {0, 1, 2, 3, 130}},
        {"homonym", {0, 1, 2, 3}}, {"show", {0, 1, 2, 3}},         {"which", {0, 1, 2, 3}},
        {"export", {0, 1, 2, 3}},  {"status", {0, 1, 2, 3}},       {"verify", {0, 1, 2, 3}}};
    for (const auto& command : commands) {
        const ProcessResult result = Zq({command.pszCommand, "--help"});
        EXPECT_EQ(result.nExitStatus, 0) << command.pszCommand;
        EXPECT_TRUE(Contains(result.strOut, std::string("zqinstal ") + command.pszCommand))
            << result.strOut;
        // If the heading is missing, find returns npos, and substr would throw for a start beyond
        // the end. Limiting the start to the size gives an empty string instead, so the loop below
        // fails with a message that names the command.
        const std::string strStatuses = result.strOut.substr(
            std::min(result.strOut.find("Exit statuses:"), result.strOut.size()));
        // Goes through the statuses in both directions: one the command answers must be listed,
        // another must not. That is how a status copied into the wrong command's help is caught.
        for (const int nStatus : {0, 1, 2, 3, 130}) {
            const bool bListed = std::find(command.statuses.begin(), command.statuses.end(),
                                           nStatus) != command.statuses.end();
            // The line feed and two blanks in front and the blank behind tie the match to a whole
            // entry of the list. Looking for status 1 means looking for "\n  1 ", which an entry
            // for 130 does not contain.
            EXPECT_EQ(Contains(strStatuses, "\n  " + std::to_string(nStatus) + " "), bListed)
                << command.pszCommand << " status " << nStatus << "\n"
                << strStatuses;
        }
    }
}

// A wrong command line has to be recognized before the library is changed. The loop runs against
// one and the same empty library, so the checks after it hold for the cases together.
TEST_F(CliTest, WrongUsageExitsWithTwoAndChangesNothing) {
    // A real package, so that the case with session kind 2 has nothing wrong in it but the kind.
    // Were the package missing as well, the case could pass for the wrong reason.
    const std::string strPackage = Package("valves");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"list", "--kind", "3"},
        {"list", "--kind", "x"},
        {"install"},
        {"install", "--session-kind", "2", strPackage},
        {"remove"},
        {"remove", "0xZZ"},
        {"remove", "10000"},
        {"remove", "FAM_"},
        {"remove", "1", "--kind", "1"},
        {"homonym"},
        {"show"},
        {"show", "0102", "0103"},
        {"which"},
        {"export", "0102"},
        {"install", "--move"},
        {"homonym", "--package", (m_lib.Root() / "nowhere").string()}};
    for (const auto& args : cases) {
        // The arguments are joined for the failure message alone; the host gets them one by one.
        // The first case has no arguments, so its trace is empty.
        std::string strArgs;
        for (const auto& strArg : args) {
            strArgs += strArg + " ";
        }
        SCOPED_TRACE(strArgs);
        const ProcessResult result = Zq(args);
        EXPECT_EQ(result.nExitStatus, 2) << result.strOut << result.strErr;
        EXPECT_FALSE(result.strErr.empty());
    }
    // An empty library directory means that none of the refused commands got as far as writing a
    // status file or a catalog. The package's description must still be there too, which shows
    // that nothing consumed it.
    EXPECT_TRUE(fs::is_empty(m_lib.Library()));
    EXPECT_TRUE(fs::exists(fs::path(strPackage) / "FAMDESCR.FML"));
}

// The plain good case, looked at from all sides: the output, the packages afterwards, the
// installed files, the closed session, the manifest and finally verify's own judgement.
TEST_F(CliTest, InstallShowsOneLinePerPackageAndKeepsThePackages) {
    std::vector<std::string> args = {"install"};
    std::vector<std::map<std::string, std::string>> sources;
    for (const char* pszName : kSamples) {
        args.push_back(Package(pszName));
        // Taken before the host runs, and from the path just pushed, so that the comparison after
        // the installation has something to compare with.
        sources.push_back(Snapshot(args.back()));
    }
    const ProcessResult result = Zq(args);
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "[1/4] FAM_0101 MOTOR CONTROL 2.1 ... installed\n"
                             "[2/4] FAM_0102 VALVES 1.4 ... installed\n"
                             "[3/4] FAM_0205 PID REGULATION 3.0 ... installed\n"
                             "[4/4] FAM_0310 ALARMS 1.2 ... installed\n"
                             "installed 4 of 4 packages\n");
    // The library consumed copies: every source is as it was.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // args[0] is the command "install", so the package with snapshot i has its path at args[i
        // + 1].
        EXPECT_EQ(Snapshot(args[i + 1]), sources[i]) << args[i + 1];
    }
    // Three of these come with the package. CMTGALZQ.FML is made by the installation: an exported
    // package lacks it, and installing that export produces it again.
    for (const char* pszFile : {"MOTCTL.LIB", "MOTCTL.HLP", "README.TXT", "CMTGALZQ.FML"}) {
        EXPECT_TRUE(fs::exists(m_lib.Library() / "FAM_0101" / pszFile)) << pszFile;
    }
    EXPECT_EQ(ReadText(m_lib.Library() / "FAM_0101" / "MOTCTL.LIB"),
              ReadText(fs::path(args[1]) / "MOTCTL.LIB"));
    // The session was closed: no session recorded, and the manifest lists the families.
    EXPECT_EQ(ReadBytes(m_lib.Library() / "STATUS.BIB"), StatusBytes(0, 0));
    EXPECT_TRUE(Contains(ReadText(Manifest()), "FAM_0310\\CMTGALZQ.FML, "));
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

// No staged copy outlives the command, whether the installation went through or not.
TEST_F(CliTest, TheStagedCopyGoesWhateverHappens) {
    // One package that fails, one that goes in and one that is refused, so a single command passes
    // through the three ways a staged copy can end. The duplicate has to come after the good
    // package, since both carry code FAM_0102 and the first one to be installed wins.
    const std::string strBroken = Package("dosing_broken");
    const std::string strGood = Package("valves");
    const std::string strDuplicate = Package("valves_duplicate");
    const ProcessResult result = Zq({"install", strBroken, strGood, strDuplicate});
    EXPECT_EQ(result.nExitStatus, 1) << result.strOut << result.strErr;
    const fs::path parent = m_lib.Library().parent_path();
    // Staged copies are made beside the library directory, not in it, so the library's parent is
    // searched. The name is searched for the prefix anywhere, whatever the host appends to it.
    for (const auto& entry : fs::directory_iterator(parent)) {
        EXPECT_EQ(entry.path().filename().string().find(".zqinstal-staging"), std::string::npos)
            << entry.path();
    }
    // The packages that did not go in still have their descriptions, so they can be corrected or
    // installed later. verify then shows that the two failures left nothing half done around the
    // good family.
    EXPECT_TRUE(fs::exists(fs::path(strBroken) / "FAMDESCR.FML"));
    EXPECT_TRUE(fs::exists(fs::path(strDuplicate) / "FAMDESCR.FML"));
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

// A copy that a killed host left is known by the host's marker, its owner and its age, and goes
// with the next installation; one of a running installation stays, and so does an old
// directory that merely shares the prefix, and one of another user.
TEST_F(CliTest, AbandonedStagedCopiesGoWithTheNextInstallation) {
    // Of the five directories just one fulfils every condition for being cleared away, and each of
    // the others misses a single one: "running" is too young, "other" lacks the leading dot of the
    // prefix, "unmarked" lacks the marker file, and "foreign" has another owner. If a condition
    // were dropped from the host, the directory that tests it would vanish and its expectation
    // would fail.
    const fs::path parent = m_lib.Library().parent_path();
    const fs::path abandoned = parent / ".zqinstal-staging-1";
    const fs::path running = parent / ".zqinstal-staging-2";
    const fs::path other = parent / "zqinstal-staging-3";
    const fs::path unmarked = parent / ".zqinstal-staging-my-notes";
    const fs::path foreign = parent / ".zqinstal-staging-4";
    for (const fs::path& dir : {abandoned, running, other, unmarked, foreign}) {
        fs::create_directories(dir / "valves");
        WriteText(dir / "valves" / "VALVES.LIB", "x");
        // The marker is an empty file inside the directory; its presence counts here.
        if (dir != unmarked) {
            WriteText(dir / ".zqinstal-staging", "");
        }
    }
    // Stays false where the owner could not be changed. The directory then meets every condition
    // like "abandoned" and may be cleared away, so nothing is expected of it at the end.
    bool bForeign = false;
#ifndef _WIN32
    // Root can give a directory to another user; elsewhere that case is not made.
    bForeign = ::geteuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;
#endif
    // Twenty-five hours back is old enough for the host to take a copy for abandoned. "running" is
    // left out of the loop below and keeps the time of its creation a moment ago.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    std::error_code ec;
    // This must come after the files were written: creating an entry in a directory sets the
    // directory's own time anew, and the copies would look young again.
    for (const fs::path& dir : {abandoned, other, unmarked, foreign}) {
        fs::last_write_time(dir, old, ec);
    }
    if (ec) {
        // mingw's run-time opens a directory in a way that Wine refuses for setting its time.
        GTEST_SKIP() << "cannot make a directory look old here: " << ec.message();
    }
    // An ordinary installation does the clearing as a side job. It has to succeed as well, so
    // directories that stay behind must not get in its way.
    ASSERT_EQ(Zq({"install", Package("valves")}).nExitStatus, 0);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(running / "valves" / "VALVES.LIB"));
    EXPECT_TRUE(fs::exists(other / "valves" / "VALVES.LIB"));
    EXPECT_TRUE(fs::exists(unmarked / "valves" / "VALVES.LIB"));
    if (bForeign) {
        EXPECT_TRUE(fs::exists(foreign / "valves" / "VALVES.LIB"));
    }
}

// With --move the library works on the given package itself and not on a copy. The first half
// shows what that does to a package that goes in, the second what happens to one that is refused.
TEST_F(CliTest, MoveLetsTheLibraryConsumeThePackage) {
    const std::string strPackage = Package("motor_control");
    const ProcessResult result = Zq({"install", "--move", strPackage});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "[1/1] FAM_0101 MOTOR CONTROL 2.1 ... installed\n"
                             "installed 1 of 1 package\n");
    // The files are gone, but the directory the user named is still there, empty.
    EXPECT_TRUE(fs::is_empty(strPackage));
    EXPECT_TRUE(fs::exists(m_lib.Library() / "FAM_0101" / "MOTCTL.LIB"));

    // A refused package is put back whole, so that it can be installed later.
    const std::string strDuplicate = Package("valves_duplicate");
    // Snapshot first, then the installation that takes the code. With FAM_0102 occupied, the
    // duplicate is refused, and the comparison at the end shows that its files came back with the
    // same names and bytes.
    const auto duplicate = Snapshot(strDuplicate);
    ASSERT_EQ(Zq({"install", Package("valves")}).nExitStatus, 0);
    const ProcessResult refused = Zq({"install", "--move", strDuplicate});
    EXPECT_EQ(refused.nExitStatus, 1);
    EXPECT_TRUE(Contains(refused.strOut, "(the package is left as it was)")) << refused.strOut;
    EXPECT_EQ(Snapshot(strDuplicate), duplicate);
}

// A close that fails keeps the session recorded, and the next opening undoes it: nothing may be
// reported as installed. A directory in the way of the manifest's temporary name fails it.
TEST_F(CliTest, InstallWhoseCloseFailsReportsNothingInstalled) {
    ASSERT_EQ(Zq({"install", Package("valves")}).nExitStatus, 0);
    // The directory bears the name under which the manifest is first written, so the new manifest
    // cannot be written. The installation of the package itself goes through up to that point, and
    // the failure comes at the close of the session.
    fs::create_directories(m_lib.Library() / "CONFAD" / "1399233.TMP");
    const ProcessResult result = Zq({"install", Package("motor_control")});
    // Status 3 and not 1, because it is the library that failed and not the package.
    EXPECT_EQ(result.nExitStatus, 3) << result.strOut << result.strErr;
    // The word must be missing from the whole of standard output, the summary line included.
    // Anything else would tell a script that the family is there, although the next opening takes
    // it out again.
    EXPECT_FALSE(Contains(result.strOut, "installed")) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "FAM_0101 MOTOR CONTROL 2.1 ... not kept"))
        << result.strOut;
    EXPECT_FALSE(result.strErr.empty());
}

// The three installations go into one library, so the list at the end holds them together. A
// session kind is something other than a family's kind: alarms goes in through session kind 5 and
// is still listed as kind 2. Session kind 2 is refused as wrong usage, which
// WrongUsageExitsWithTwoAndChangesNothing covers.
TEST_F(CliTest, InstallInEverySessionKindThatAdmitsIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"1", "motor_control"}, {"4", "valves"}, {"5", "alarms"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const ProcessResult result = Zq({"install", "--session-kind", c.first, Package(c.second)});
        EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
        EXPECT_TRUE(Contains(result.strOut, "... installed\n")) << result.strOut;
        // Looked at after each installation, not just once at the end, so a session kind that
        // leaves its record open is named by the trace.
        EXPECT_EQ(ReadBytes(m_lib.Library() / "STATUS.BIB"), StatusBytes(0, 0));
    }
    EXPECT_EQ(Zq({"list"}).strOut, "KIND  CODE      VERSION  NAME\n"
                                   "0     FAM_0101  2.1      MOTOR CONTROL\n"
                                   "0     FAM_0102  1.4      VALVES\n"
                                   "2     FAM_0310  1.2      ALARMS\n");
}

// Starts with the empty library, because both forms have an answer of their own for it: a sentence
// in the table form, an empty array in JSON.
TEST_F(CliTest, ListAsATableAndAsJson) {
    EXPECT_EQ(Zq({"list"}).strOut, "no family is installed\n");
    // The whole answer is compared, blanks included, so the frame around a result is fixed here:
    // command, exit status, errors, notes and result. "kind" is null because no --kind was given.
    EXPECT_EQ(Zq({"list", "--json"}).strOut, "{\n"
                                             "  \"command\": \"list\",\n"
                                             "  \"exit_status\": 0,\n"
                                             "  \"errors\": [],\n"
                                             "  \"notes\": [],\n"
                                             "  \"result\": {\n"
                                             "    \"kind\": null,\n"
                                             "    \"families\": []\n"
                                             "  }\n"
                                             "}\n");
    InstallSamples();

    const ProcessResult all = Zq({"list"});
    EXPECT_EQ(all.nExitStatus, 0);
    EXPECT_EQ(all.strOut, "KIND  CODE      VERSION  NAME\n"
                          "0     FAM_0101  2.1      MOTOR CONTROL\n"
                          "0     FAM_0102  1.4      VALVES\n"
                          "1     FAM_0205  3.0      PID REGULATION\n"
                          "2     FAM_0310  1.2      ALARMS\n");
    EXPECT_EQ(Zq({"list", "--kind", "1"}).strOut, "KIND  CODE      VERSION  NAME\n"
                                                  "1     FAM_0205  3.0      PID REGULATION\n");
    const ProcessResult json = Zq({"list", "--kind", "0", "--json"});
    EXPECT_EQ(json.nExitStatus, 0);
    // The code as list prints it, its number beside it; the same form in every answer.
    const std::string strFamilies = json.strOut.substr(json.strOut.find("\"families\""));
    // Cut off at "families", since the frame was compared above. code_number is the code as a
    // plain number: 0x0101 is 1 * 256 + 1 = 257, and 0x0102 is 258. Code and number stand side by
    // side so that a reader of the JSON need not parse the hexadecimal form.
    EXPECT_EQ(strFamilies, "\"families\": [\n"
                           "      {\n"
                           "        \"code\": \"FAM_0101\",\n"
                           "        \"code_number\": 257,\n"
                           "        \"name\": \"MOTOR CONTROL\",\n"
                           "        \"version\": \"2.1\",\n"
                           "        \"major\": 2,\n"
                           "        \"minor\": 1,\n"
                           "        \"kind\": 0\n"
                           "      },\n"
                           "      {\n"
                           "        \"code\": \"FAM_0102\",\n"
                           "        \"code_number\": 258,\n"
                           "        \"name\": \"VALVES\",\n"
                           "        \"version\": \"1.4\",\n"
                           "        \"major\": 1,\n"
                           "        \"minor\": 4,\n"
                           "        \"kind\": 0\n"
                           "      }\n"
                           "    ]\n"
                           "  }\n"
                           "}\n");
    // alarms has kind 2, so the sentence for an empty answer must not appear.
    EXPECT_EQ(Zq({"list", "--kind", "2"}).strOut.find("no family"), std::string::npos);
}

TEST_F(CliTest, InstallGoesOnAfterARefusedPackageAndKeepsWhatWasInstalled) {
    // valves_duplicate carries the code of valves but another name and version, FAM_0102 VALVES
    // SPECIAL 2.0. It stands in the middle of the command, so the package after it shows that the
    // host went on.
    const std::string strDuplicate = Package("valves_duplicate");
    const auto duplicate = Snapshot(strDuplicate);
    const ProcessResult result =
        Zq({"install", Package("valves"), strDuplicate, Package("motor_control")});
    EXPECT_EQ(result.nExitStatus, 1);
    const std::vector<std::string> lines = Lines(result.strOut);
    // A fatal check, because the lines are indexed below: three packages and the summary.
    ASSERT_EQ(lines.size(), 4u) << result.strOut;
    EXPECT_EQ(lines[0], "[1/3] FAM_0102 VALVES 1.4 ... installed");
    // The refusal names the version installed and the command that replaces it.
    EXPECT_EQ(lines[1], "[2/3] FAM_0102 VALVES SPECIAL 2.0 ... not installed: family FAM_0102 "
                        "VALVES is installed at version 1.4: use zqinstal upgrade (or install "
                        "--reinstall) to replace it (the package is left as it was)");
    // The library consumed a copy: the refused package is as it was.
    EXPECT_EQ(Snapshot(strDuplicate), duplicate);
    EXPECT_EQ(lines[2], "[3/3] FAM_0101 MOTOR CONTROL 2.1 ... installed");
    EXPECT_EQ(lines[3], "installed 2 of 3 packages");
    // Closed at the end whatever happened: both stay, and the manifest covers them.
    const ProcessResult verify = Zq({"verify"});
    EXPECT_EQ(verify.nExitStatus, 0) << verify.strOut;
    EXPECT_TRUE(Contains(Zq({"list"}).strOut, "FAM_0102  1.4      VALVES\n"));
}

// Three different faults in one command: a value out of range in the description, a directory
// without a description, and a directory that does not exist. Each line has to say whose fault it
// is and what to do. The last part then compares the answers with --move and --verbose.
TEST_F(CliTest, AFailureShowsTheDetailOfTheErrorLogKeptInTheStateDirectory) {
    const std::string strPackage = Package("dosing_broken");
    const fs::path empty = m_lib.Root() / "empty";
    fs::create_directory(empty);
    const fs::path nowhere = m_lib.Root() / "no" / "where";
    // The path that --verbose is expected to print further down, built from the test's own state
    // directory.
    const std::string strLog = (StateDir() / "ZQINSTAL.ERR").string();
    const ProcessResult result = Zq({"install", strPackage, empty.string(), nowhere.string()});
    EXPECT_EQ(result.nExitStatus, 1);
    const std::vector<std::string> lines = Lines(result.strOut);
    ASSERT_EQ(lines.size(), 4u) << result.strOut;
    // The package's fault is said to be the package's, with what to do; no number.
    // With the line and the field at fault, as the library's reader finds them.
    EXPECT_EQ(lines[0], "[1/3] FAM_0106 DOSING 1.0 ... failed: the package is at fault: a value "
                        "read from a file lies outside its range (FAMDESCR.FML line 8, field "
                        "CHARACT of element DOSE_TOTAL, which holds 12), while reading the "
                        "element lines of the package's description file FAMDESCR.FML: correct "
                        "the package's FAMDESCR.FML (`zqinstal install --dry-run PKGDIR` checks "
                        "it without changing anything) (the package is left as it was)");
    EXPECT_EQ(lines[1], "[2/3] " + empty.string() +
                            " ... failed: the package is at fault: a file error: file not found, "
                            "while reading the package's description file FAMDESCR.FML: correct "
                            "the package's FAMDESCR.FML (`zqinstal install --dry-run PKGDIR` "
                            "checks it without changing anything) (the package is left as it "
                            "was)");
    // Without --move the host has to copy the package first, so it notices the missing directory
    // itself and answers in its own words. With --move, below, the same path gives the answer of
    // the library, a file error of type "bad path".
    EXPECT_EQ(lines[2], "[3/3] " + nowhere.string() + " ... failed: the package directory " +
                            nowhere.string() +
                            " does not exist or is not a directory: give the directory that "
                            "holds the package's FAMDESCR.FML");
    EXPECT_EQ(lines[3], "installed 0 of 3 packages");
    // The log is in the state directory, not where the user stands.
    EXPECT_TRUE(Contains(StateLog(), "Type = " + std::to_string(err::FileError(
                                                     platform::FileException::fileNotFound))));
    // The host's current directory is the root of the temporary library, so a log written to the
    // current directory would turn up here.
    EXPECT_FALSE(fs::exists(m_lib.Root() / "ZQINSTAL.ERR"));
    EXPECT_TRUE(fs::exists(fs::path(strPackage) / "FAMDESCR.FML"));

    // The library's own answer for a missing package, with --move; the numbers and the log's
    // place only with --verbose.
    const ProcessResult moved = Zq({"install", "--move", nowhere.string()});
    EXPECT_EQ(moved.nExitStatus, 1);
    EXPECT_TRUE(Contains(moved.strOut, "a file error: bad path, while reading the package's "
                                       "description file FAMDESCR.FML: "))
        << moved.strOut;
    const int nBadPath = err::FileError(platform::FileException::badPath);
    // The number is looked for outside the package's path, whose random part may hold it.
    std::string strWords = moved.strOut;
    // Assigns and tests in one condition. Each round cuts out one occurrence of the path and makes
    // the string shorter, so the loop ends when none is left.
    for (std::size_t n; (n = strWords.find(nowhere.string())) != std::string::npos;) {
        strWords.erase(n, nowhere.string().size());
    }
    EXPECT_FALSE(Contains(strWords, std::to_string(nBadPath))) << moved.strOut;
    // The bracketed part carries the return code, then the error type, function, module and error
    // field in this order, and the log's place last. They are built from the same constants the
    // library uses.
    const ProcessResult verbose = Zq({"install", "--verbose", "--move", nowhere.string()});
    EXPECT_TRUE(Contains(verbose.strOut,
                         "[return code 0x8000; error type " + std::to_string(nBadPath) +
                             ", function " + std::to_string(fn::kDescriptionOpenOrLine) +
                             ", module " + std::to_string(kModuleLibrary) + ", error " +
                             std::to_string(kErrorFieldLibrary) + ", logged in " + strLog + "]"))
        << verbose.strOut;
    EXPECT_FALSE(fs::exists(m_lib.Root() / "ZQINSTAL.ERR"));
}

// The output comes in two parts: first the full list of what will go, then one line for each code
// as it is done. Codes may be written in different forms within one command, here 0x0102 and
// fam_0205.
TEST_F(CliTest, RemoveNamesWhatItRemovesBeforeItGoesOn) {
    InstallSamples();
    ProcessResult result = Zq({"remove", "0x0102", "fam_0205"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "removing 2 families:\n"
                             "  FAM_0102 VALVES 1.4\n"
                             "  FAM_0205 PID REGULATION 3.0\n"
                             "[1/2] FAM_0102 VALVES 1.4 ... removed\n"
                             "[2/2] FAM_0205 PID REGULATION 3.0 ... removed\n");
    EXPECT_FALSE(fs::exists(m_lib.Library() / "FAM_0102"));

    // Codes of no installed family change nothing.
    const std::vector<std::uint8_t> status = ReadBytes(m_lib.Library() / "STATUS.BIB");
    // Answers print the code in four capital digits whatever was typed: 1Ab comes back as
    // FAM_01AB. Nothing was removed, so the status is 1.
    result = Zq({"remove", "0136", "1Ab"});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.strOut, "[1/2] FAM_0136 ... not installed: nothing to remove\n"
                             "[2/2] FAM_01AB ... not installed: nothing to remove\n");
    EXPECT_EQ(ReadBytes(m_lib.Library() / "STATUS.BIB"), status);

    // 0310 is the alarms family, as list shows it, not decimal 310.
    result = Zq({"remove", "0310", "310"});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.strOut, "removing 1 family:\n"
                             "  FAM_0310 ALARMS 1.2\n"
                             "[1/2] FAM_0310 ALARMS 1.2 ... removed\n"
                             "[2/2] FAM_0310 ALARMS 1.2 ... already removed above\n");
    EXPECT_EQ(Zq({"list"}).strOut, "KIND  CODE      VERSION  NAME\n"
                                   "0     FAM_0101  2.1      MOTOR CONTROL\n");
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

// Every command that takes a family code reads it the same way.
TEST_F(CliTest, FamilyCodesAreHexadecimalAsListShowsThem) {
    InstallSamples();
    // Leading zeros, the prefixes 0x and FAM_ and the case of letters make no difference: these
    // seven forms all mean 0x0102.
    for (const char* pszForm :
         {"0102", "102", "0x0102", "0X102", "FAM_0102", "fam_0102", "Fam_102"}) {
        SCOPED_TRACE(pszForm);
        const ProcessResult result = Zq({"show", pszForm});
        EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
        EXPECT_EQ(Lines(result.strOut).at(0), "family      FAM_0102 VALVES");
    }
    EXPECT_EQ(Lines(Zq({"show", "fam_00aB"}).strErr).at(0),
              "zqinstal: no family FAM_00AB is installed: `zqinstal list` shows the installed "
              "families and their codes");

    // From here on nothing may change. The snapshot covers the library directory, and the check
    // for "exported" at the end covers the target the export command was given.
    const auto before = Snapshot(m_lib.Root() / "lib");
    // No digits at all, five digits, a character that is no hexadecimal digit, a sign, a blank on
    // either side, a missing underscore or a prefix given twice. 10000 would be 65536, one more
    // than a code of four digits can hold.
    const char* const refused[] = {"",      "0x",   "FAM_",  "10000",    "0x10000", "0x1G",
                                   "-1",    "+102", " 102",  "102 ",     "FAM0102", "0x-1",
                                   "FAM_x", "1.0",  "0x0x1", "FAM_FAM_1"};
    for (const char* pszForm : refused) {
        for (const char* pszCommand : {"show", "remove", "export"}) {
            SCOPED_TRACE(std::string(pszCommand) + " [" + pszForm + "]");
            std::vector<std::string> args = {pszCommand, pszForm};
            // export needs a target as well. Without one the missing argument would already give
            // status 2, and the family code would not be what is tested.
            if (std::string(pszCommand) == "export") {
                args.push_back((m_lib.Root() / "exported").string());
            }
            const ProcessResult result = Zq(args);
            EXPECT_EQ(result.nExitStatus, 2) << result.strOut << result.strErr;
            EXPECT_TRUE(Contains(result.strErr, "write it in hexadecimal, one to four digits, as "
                                                "list shows it: 0102, 0x0102 or FAM_0102"))
                << result.strErr;
            // The complaint goes to standard error alone, so a script that reads standard output
            // gets nothing it could mistake for a result.
            EXPECT_EQ(result.strOut, "");
        }
    }
    EXPECT_EQ(Snapshot(m_lib.Root() / "lib"), before);
    EXPECT_FALSE(fs::exists(m_lib.Root() / "exported"));
}

// Removal by kind is a single change to the library, so the two families are listed first and
// share one closing "... removed" line, where removal by code writes a line for each.
TEST_F(CliTest, RemoveEveryFamilyOfAKind) {
    InstallSamples();
    ProcessResult result = Zq({"remove", "--kind", "0"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "removing 2 families of kind 0:\n"
                             "  FAM_0101 MOTOR CONTROL 2.1\n"
                             "  FAM_0102 VALVES 1.4\n"
                             "... removed\n");
    EXPECT_FALSE(fs::exists(m_lib.Library() / "FAM_0101"));
    EXPECT_FALSE(fs::exists(m_lib.Library() / "FAM_0102"));
    EXPECT_EQ(Zq({"list"}).strOut, "KIND  CODE      VERSION  NAME\n"
                                   "1     FAM_0205  3.0      PID REGULATION\n"
                                   "2     FAM_0310  1.2      ALARMS\n");

    const std::vector<std::uint8_t> status = ReadBytes(m_lib.Library() / "STATUS.BIB");
    // Asking for a kind with no families left succeeds, while asking for a single code that is not
    // installed ends with 1. In either case the status file keeps its bytes, which shows that no
    // session was opened for nothing.
    result = Zq({"remove", "--kind", "0"});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.strOut, "no family of kind 0 is installed: nothing to remove\n");
    EXPECT_EQ(ReadBytes(m_lib.Library() / "STATUS.BIB"), status);
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

// Status 0 means that every name asked for is free, 1 that at least one is taken. So one taken
// name among several decides the status, while the output still has a line for each.
TEST_F(CliTest, HomonymTellsForEachNameWhetherItIsTaken) {
    EXPECT_EQ(Zq({"homonym", "MOTOR_START"}).nExitStatus, 0);
    InstallSamples();
    ProcessResult result = Zq({"homonym", "MOTOR_START", "PUMP_RUN"});
    EXPECT_EQ(result.nExitStatus, 1);
    // The first column is as wide as the longest name plus two blanks, hence the gap after
    // PUMP_RUN. The name is printed as it was typed, but compared without regard to case:
    // valve_travel below is taken by VALVE_TRAVEL.
    EXPECT_EQ(result.strOut, "MOTOR_START  taken: a function of the library carries it\n"
                             "PUMP_RUN     free\n");
    result = Zq({"homonym", "pump_run"});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.strOut, "pump_run  free\n");
    EXPECT_EQ(Zq({"homonym", "valve_travel"}).nExitStatus, 1);

    // With --package the names are read from the package's description and answered in its order.
    // The package is only read, so its description must still be there afterwards.
    const std::string strPackage = Package("pump_control");
    result = Zq({"homonym", "--package", strPackage});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.strOut, "PUMP_RUN     free\n"
                             "PUMP_DUTY    free\n"
                             "MOTOR_START  taken: a function of the library carries it\n");
    EXPECT_TRUE(fs::exists(fs::path(strPackage) / "FAMDESCR.FML"));
}

TEST_F(CliTest, StatusTellsWhereTheLibraryIsAndWhatItHolds) {
    ProcessResult result = Zq({"status"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    std::vector<std::string> lines = Lines(result.strOut);
    ASSERT_EQ(lines.size(), 5u) << result.strOut;
    EXPECT_EQ(lines[0], "library directory  " + Lib());
    // Only the start is compared, because the rest of the line is the path of the INI file, which
    // differs from run to run.
    EXPECT_EQ(lines[1].rfind("found through      key ZQLibPath in section [LIBRARIES] of ", 0), 0u);
    EXPECT_EQ(lines[2], "families           0 (kind 0: 0, kind 1: 0, kind 2: 0)");
    EXPECT_EQ(lines[3], "functions          0");
    // A library that was never changed has no status file, and that is no fault: the command still
    // ends with 0.
    EXPECT_EQ(lines[4].rfind("status file        none yet", 0), 0u) << lines[4];

    InstallSamples();
    lines = Lines(Zq({"status"}).strOut);
    ASSERT_EQ(lines.size(), 5u);
    // Kind 0 has FAM_0101 and FAM_0102, kind 1 has FAM_0205, kind 2 has FAM_0310. The function
    // count is the sum over the four families.
    EXPECT_EQ(lines[2], "families           4 (kind 0: 2, kind 1: 1, kind 2: 1)");
    EXPECT_EQ(lines[3], "functions          16");
    EXPECT_EQ(lines[4], "status file        no interrupted session");
}

TEST_F(CliTest, AnInterruptedSessionIsReportedAndLeftAlone) {
    InstallSamples();
    const fs::path statusPath = m_lib.Library() / "STATUS.BIB";
    // Overwrites the closed record with one of kind 2 that names FAM_0102. A session that was
    // really cut off would also have left saved copies of the catalogs and of the configuration
    // directory. They are missing here on purpose, so that the repair cannot succeed.
    WriteBytes(statusPath, StatusBytes(2, 0x0102));
    // Taken after the record was written, so that status and verify are measured against the
    // library in this state.
    const auto before = Snapshot(m_lib.Root());

    // A session waits for its repair: no longer "done", and the commands that repair it named.
    const ProcessResult status = Zq({"status"});
    EXPECT_EQ(status.nExitStatus, 1);
    EXPECT_TRUE(Contains(status.strOut, "status file        records an interrupted session of "
                                        "kind 2 (removal of single families), first change: "
                                        "family FAM_0102; the next command that opens the "
                                        "library (list, install, remove or homonym) repairs "
                                        "it\n"))
        << status.strOut;

    const ProcessResult verify = Zq({"verify"});
    EXPECT_EQ(verify.nExitStatus, 1);
    const std::vector<std::string> lines = Lines(verify.strOut);
    // The four findings are the record itself and the three saved copies that its repair would
    // need. The whole list is compared, so the order of the lines counts as well.
    const std::vector<std::string> expected = {
        "STATUS.BIB: records an unfinished session of kind 2 (removal of single families, first "
        "change: family FAM_0102): the next opening of the library repairs it",
        "ZFAMCATZ.ZZZ: is missing, and the repair of the unfinished session needs it: the "
        "library cannot be opened",
        "ZFCTCATZ.ZZZ: is missing, and the repair of the unfinished session needs it: the "
        "library cannot be opened",
        "ZZCONFADZ.ZZZ: is missing, and the repair of the unfinished session needs it: the "
        "library cannot be opened",
        "4 problems found in " + Lib()};
    EXPECT_EQ(lines, expected);
    // Reading only: not a byte changed, no error log written.
    EXPECT_EQ(Snapshot(m_lib.Root()), before);

    // Opening the library through the interface tries the repair, which needs the saves.
    const ProcessResult list = Zq({"list"});
    // The repair fails for want of the saved copies, so the command ends with 3. Standard error
    // first says which session was found and then why the library cannot be opened.
    EXPECT_EQ(list.nExitStatus, 3);
    EXPECT_TRUE(Contains(list.strErr, "the library records an interrupted session of kind 2"));
    EXPECT_TRUE(Contains(list.strErr, "cannot open the library: the library's files are "
                                      "inconsistent"))
        << list.strErr;
}

// The command that opens the library says that it repairs a session, and then what the repair
// did: the first installation into an empty library, killed before its close, is undone.
TEST_F(CliTest, TheRepairAtOpeningSaysWhatItDid) {
    ASSERT_EQ(Zq({"install", Package("motor_control")}).nExitStatus, 0);
    // Puts a record of kind 1 over a finished installation. That gives the picture of a host that
    // was killed after its work and before its close: the family is there, but the session was not
    // ended.
    WriteBytes(m_lib.Library() / "STATUS.BIB", StatusBytes(1, 0x0101));
    const ProcessResult list = Zq({"list"});
    EXPECT_EQ(list.nExitStatus, 0) << list.strErr;
    // The listing shows the library after the repair, which took FAM_0101 out. What the repair has
    // to say goes to standard error, so the table on standard output stays free of it.
    EXPECT_EQ(list.strOut, "no family is installed\n");
    EXPECT_EQ(Lines(list.strErr),
              (std::vector<std::string>{
                  "zqinstal: the library records an interrupted session of kind 1 "
                  "(installation, first change: family FAM_0101): opening the library repairs "
                  "it first",
                  "zqinstal: repaired an interrupted session of kind 1 (installation): undid "
                  "the installation of 1 family (FAM_0101); its package can be installed "
                  "again"}));
    // Repaired once: the next command has nothing to say.
    const ProcessResult again = Zq({"list"});
    EXPECT_EQ(again.strErr, "");
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

TEST_F(CliTest, WithoutItsLibraryEveryCommandSaysWhy) {
    // The INI names a directory that was not created. Reading commands and opening commands must
    // both give the reason and status 3, since it is the library that cannot be reached.
    m_lib.WriteIni("[LIBRARIES]\nZQLibPath=" + (m_lib.Root() / "elsewhere").string() + "\n");
    for (const char* pszCommand : {"status", "verify", "list"}) {
        const ProcessResult result = Zq({pszCommand});
        EXPECT_EQ(result.nExitStatus, 3) << pszCommand;
        EXPECT_TRUE(Contains(result.strErr, "does not exist")) << result.strErr;
    }

    // Now the INI has no entry for the library at all, which is a different sentence from a
    // directory that does not exist.
    m_lib.WriteIni("; nothing\n");
    ProcessResult result = Zq({"verify"});
    EXPECT_EQ(result.nExitStatus, 3);
    EXPECT_TRUE(Contains(result.strErr, "no library directory is configured")) << result.strErr;
    result = Zq({"homonym", "X"});
    EXPECT_EQ(result.nExitStatus, 3);
    EXPECT_TRUE(Contains(result.strErr, "cannot open the library: no library directory is "
                                        "configured"))
        << result.strErr;
    result = Zq({"install", Package("valves")});
    EXPECT_EQ(result.nExitStatus, 3);
    // The library is opened before the packages are taken up, so not even a first "[1/1]" line
    // appears.
    EXPECT_EQ(result.strOut, "");
}

TEST_F(CliTest, TheLibraryOptionNamesTheDirectoryForOneProcess) {
    // The INI leads nowhere, so a command that succeeds below can have found the library only
    // through the option.
    m_lib.WriteIni("[LIBRARIES]\nZQLibPath=" + (m_lib.Root() / "elsewhere").string() + "\n");
    ProcessResult result = Zq({"--library", Lib(), "install", Package("valves")});
    if (kWindows) {
        // The Windows directory's INI is the only one the library reads there.
        EXPECT_EQ(result.nExitStatus, 2);
        EXPECT_TRUE(Contains(result.strErr, "--library is not available on Windows"))
            << result.strErr;
        // There the option is refused as wrong usage, and the rest of the test has nothing to look
        // at.
        return;
    }
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
    // The option also works after the command.
    result = Zq({"status", "--library", Lib()});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    const std::vector<std::string> lines = Lines(result.strOut);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "library directory  " + Lib());
    // The private INI is a temporary file: its path, gone once the host ends, is never shown.
    EXPECT_EQ(lines[1], "found through      --library on the command line");
    EXPECT_EQ(lines[2], "families           1 (kind 0: 1, kind 1: 0, kind 2: 0)");
    EXPECT_FALSE(Contains(result.strOut + result.strErr, "zqinstal-ini"));
    // The directory is missing this time, so the message has to name a place. It must name what
    // the user gave and not the temporary INI through which the host passes it on.
    result = Zq({"--library", (m_lib.Root() / "elsewhere").string(), "status"});
    EXPECT_EQ(result.nExitStatus, 3);
    EXPECT_FALSE(Contains(result.strOut + result.strErr, "zqinstal-ini")) << result.strErr;
    // Relative to the current directory.
    result = Zq({"--library", "lib", "list"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_TRUE(Contains(result.strOut, "FAM_0102  1.4      VALVES")) << result.strOut;
    // The INI of the system is left as it was.
    EXPECT_EQ(Zq({"list"}).nExitStatus, 3);
}

TEST_F(CliTest, VerifyOfALibraryInOrder) {
    // An empty library is in order too, with every count at zero, although it has neither a
    // manifest nor a status file yet.
    ProcessResult result = Zq({"verify"});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(result.strOut, "library " + Lib() +
                                 " is in order: 0 families, 0 functions, 0 files match the "
                                 "manifest, 0 family files match their digest lists\n");

    InstallSamples();
    // One line of the manifest is not the entry of a file, so it is taken off. The expected counts
    // are worked out from the library on disk and not written as numbers, and a sample package can
    // gain a file without breaking this test.
    const std::size_t nListed = Lines(ReadText(Manifest())).size() - 1;
    // Every file of every family directory is in its family's digest list; the comment files
    // are the manifest's to check.
    std::size_t nFamilyFiles = 0;
    for (const fs::directory_entry& dir : fs::directory_iterator(m_lib.Library())) {
        if (dir.is_directory() && dir.path().filename().string().compare(0, 4, "FAM_") == 0) {
            // Counts the entries of the directory and takes off one for the comment file, which
            // each family directory holds. FAM_0102 has CMTGALZQ.FML, VALVES.HLP and VALVES.LIB,
            // so it adds 2.
            nFamilyFiles += static_cast<std::size_t>(
                std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()) - 1);
        }
    }
    result = Zq({"verify"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut;
    EXPECT_EQ(result.strOut, "library " + Lib() + " is in order: 4 families, 16 functions, " +
                                 std::to_string(nListed) + " files match the manifest, " +
                                 std::to_string(nFamilyFiles) +
                                 " family files match their digest lists\n");
}

// One damage done to a library holding the four sample families, and the lines that verify
// writes for it: exact lines, and lines known by their start when they carry a CRC.
struct Damage {
    // Becomes the last part of the test's name, so it has to be unique within the table and
    // consist of letters and digits.
    const char* pszName;
    // Called with the library directory after the samples were installed and before the snapshot
    // is taken, so the damage itself does not count as a change made by verify.
    std::function<void(const fs::path& library)> damage;
    // Whole lines that must appear; their order does not matter.
    std::vector<std::string> exact;
    // Beginnings of lines whose rest is a checksum, which the table would otherwise have to repeat
    // as a number.
    std::vector<std::string> starts;
    // The number of lines before the summary. In the entries below it equals the entries of exact
    // and starts together, so a further finding that no one expected makes the count wrong and
    // cannot slip through. A new damage has to keep to this.
    std::size_t nFindings;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Damage. Without it a failing test would show the struct as raw bytes.
void PrintTo(const Damage& damage, std::ostream* pStream) {
    *pStream << damage.pszName;
}

// CliTest brings the library and the host, WithParamInterface brings GetParam. Every entry of
// kDamages becomes a test with a library of its own, so one damage has no bearing on another.
class CliVerifyTest : public CliTest, public ::testing::WithParamInterface<Damage> {};

// Installs, damages, verifies, then compares in a fixed order: the summary is the last line and is
// taken off, so that what remains can be counted and searched as findings.
TEST_P(CliVerifyTest, FindsTheDamageOnALineOfItsOwn) {
    InstallSamples();
    GetParam().damage(m_lib.Library());
    const auto before = Snapshot(m_lib.Root());

    const ProcessResult result = Zq({"verify"});
    EXPECT_EQ(result.nExitStatus, 1);
    std::vector<std::string> lines = Lines(result.strOut);
    ASSERT_FALSE(lines.empty());
    // The word after the number follows the count, "1 problem" but "2 problems".
    const std::string strSummary = std::to_string(GetParam().nFindings) +
                                   (GetParam().nFindings == 1 ? " problem" : " problems") +
                                   " found in " + Lib();
    EXPECT_EQ(lines.back(), strSummary) << result.strOut;
    lines.pop_back();
    EXPECT_EQ(lines.size(), GetParam().nFindings) << result.strOut;
    for (const std::string& strLine : GetParam().exact) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), strLine), lines.end())
            << strLine << "\nin\n"
            << result.strOut;
    }
    for (const std::string& strStart : GetParam().starts) {
        // rfind from position 0 matches at the start of the line only, so the text cannot be found
        // somewhere in the middle of another finding.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& s) { return s.rfind(strStart, 0) == 0; }))
            << strStart << "\nin\n"
            << result.strOut;
    }
    // verify reads only, and writes no error log.
    EXPECT_EQ(Snapshot(m_lib.Root()), before);
}

// Many entries expect two lines, because a damage can break a rule of the file itself and also its
// entry in the manifest. The offset 41 + 9 in DamagedCatalogRecord is byte 9 of the second 41-byte
// record. The code in that record's first two bytes stays whole, so verify can still name family
// 0x0102, and the checksum fails.
const Damage kDamages[] = {
    {"ChangedByteInACommentFile",
     [](const fs::path& lib) { FlipByte(lib / "FAM_0101" / "CMTGALZQ.FML", 30); },
     {},
     {"FAM_0101" + kSep + "CMTGALZQ.FML: has changed: CRC "},
     1},
    {"RemovedFamilyDirectory",
     [](const fs::path& lib) { fs::remove_all(lib / "FAM_0102"); },
     {"FAM_0102: family \"VALVES\" is catalogued, but its directory is missing",
      "FAM_0102" + kSep + "CMTGALZQ.FML: is listed in the manifest, but missing"},
     {},
     2},
    {"MissingCommentFile",
     [](const fs::path& lib) { fs::remove(lib / "FAM_0205" / "CMTGALZQ.FML"); },
     {"FAM_0205: family \"PID REGULATION\" is catalogued, but its comment file CMTGALZQ.FML is "
      "missing",
      "FAM_0205" + kSep + "CMTGALZQ.FML: is listed in the manifest, but missing"},
     {},
     2},
    {"DamagedCatalogRecord",
     [](const fs::path& lib) { FlipByte(lib / "FAMILLZQ.CAT", 41 + 9); },
     {"FAMILLZQ.CAT: record 2 (family code 0x0102 by its first bytes) has a wrong checksum: the "
      "library refuses the catalog"},
     {"FAMILLZQ.CAT: has changed: CRC "},
     2},
    {"CatalogOfAnOddLength",
     [](const fs::path& lib) {
         std::vector<std::uint8_t> bytes = ReadBytes(lib / "FAMILLZQ.CAT");
         // Four records of 41 bytes are 164, and three more make 167. The records themselves are
         // sound; the length alone is at fault.
         bytes.insert(bytes.end(), {0, 0, 0});
         WriteBytes(lib / "FAMILLZQ.CAT", bytes);
     },
     {"FAMILLZQ.CAT: is 167 bytes long, not a whole number of 41-byte records: the library "
      "refuses it"},
     {"FAMILLZQ.CAT: has changed: 167 bytes and CRC "},
     2},
    {"FunctionsOfAFamilyTheCatalogLacks",
     [](const fs::path& lib) {
         std::vector<std::uint8_t> bytes = ReadBytes(lib / "FAMILLZQ.CAT");
         // Keeps 3 * 41 = 123 bytes and so cuts off the fourth record, alarms, at its boundary.
         // The catalog stays well formed, but the functions, the directory and the manifest entry
         // of FAM_0310 have no family any more. That makes three findings, and the changed catalog
         // is the fourth.
         bytes.resize(3 * 41);
         WriteBytes(lib / "FAMILLZQ.CAT", bytes);
     },
     {"FAM_0310: has 4 functions in BIBLIZQ.DBF, but the catalog lacks the family",
      "FAM_0310: is a family directory that the catalog does not know",
      "FAM_0310" + kSep +
          "CMTGALZQ.FML: is listed in the manifest, but the catalog lacks "
          "family FAM_0310"},
     {"FAMILLZQ.CAT: has changed: 123 bytes and CRC "},
     4},
    {"UnknownFamilyDirectory",
     [](const fs::path& lib) { fs::create_directory(lib / "FAM_0777"); },
     {"FAM_0777: is a family directory that the catalog does not know"},
     {},
     1},
    {"LeftOverSavedCatalog",
     [](const fs::path& lib) { fs::copy_file(lib / "FAMILLZQ.CAT", lib / "ZFAMCATZ.ZZZ"); },
     {"ZFAMCATZ.ZZZ: is a saved copy left over from an earlier session (the next session "
      "replaces it; nothing reads it)"},
     {},
     1},
    {"LeftOverSavedConfigDirectory",
     [](const fs::path& lib) {
         // Empty directories are enough, since they are reported because they are there. The two
         // names are different things to verify: one is a finished saved copy, the other a copy
         // whose saving was broken off.
         fs::create_directory(lib / "ZZCONFADZ.ZZZ");
         fs::create_directory(lib / "ZZCONFADZ.TMP");
     },
     {"ZZCONFADZ.ZZZ: is a saved copy left over from an earlier session (the next session "
      "replaces it; nothing reads it)",
      "ZZCONFADZ.TMP: is a temporary copy left over from an interrupted save"},
     {},
     2},
    {"MissingStatusFile",
     [](const fs::path& lib) { fs::remove(lib / "STATUS.BIB"); },
     {"STATUS.BIB: is missing although the library holds files: every change fails with code 4"},
     {},
     1},
    {"DamagedStatusFile",
     [](const fs::path& lib) { FlipByte(lib / "STATUS.BIB", 8); },
     {"STATUS.BIB: has a wrong checksum: the library can neither be opened nor changed until "
      "the file is put in order"},
     {},
     1},
    {"MissingManifest",
     [](const fs::path& lib) { fs::remove(lib / "CONFAD" / "1399233.95L"); },
     {"CONFAD" + kSep + "1399233.95L: the manifest is missing"},
     {},
     1},
    {"FileTheManifestDoesNotList",
     [](const fs::path& lib) { WriteText(lib / "BIBLIZQ.XYZ", "stray"); },
     {"BIBLIZQ.XYZ: exists, but the manifest does not list it"},
     {},
     1},
    {"TruncatedFunctionsTable",
     [](const fs::path& lib) {
         std::vector<std::uint8_t> bytes = ReadBytes(lib / "BIBLIZQ.DBF");
         // Shortens the file at its end, so the header still says 16 rows while the last one is no
         // longer complete. The table thus contradicts itself, and the manifest notices the change
         // as well.
         bytes.resize(bytes.size() - 30);
         WriteBytes(lib / "BIBLIZQ.DBF", bytes);
     },
     {"BIBLIZQ.DBF: counts 16 rows in its header, but the file holds only 15"},
     {"BIBLIZQ.DBF: has changed: "},
     2},
};

// Makes one test out of each entry. The last argument names it after the entry, so a failure shows
// up as, for example, MissingManifest and not as a bare index, and a single damage can be run by
// its name.
INSTANTIATE_TEST_SUITE_P(Damages, CliVerifyTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                             return std::string(info.param.pszName);
                         });

} // namespace

namespace {

// The JSON of show without the row numbers, which a new installation changes.
std::string WithoutRowNumbers(std::string strJson) {
    const std::string strKey = "\"row\": ";
    for (std::size_t nAt = strJson.find(strKey); nAt != std::string::npos;
         nAt = strJson.find(strKey, nAt)) {
        const std::size_t nEnd = strJson.find(", ", nAt);
        strJson.erase(nAt, nEnd + 2 - nAt);
    }
    return strJson;
}

// The catalog record of a family, as the catalog file holds it.
std::vector<std::uint8_t> CatalogRecord(const fs::path& library, std::uint16_t wCode) {
    // Searches by code and not by position, because a family that was removed and installed again
    // may stand elsewhere in the catalog.
    const std::vector<std::uint8_t> bytes = ReadBytes(library / "FAMILLZQ.CAT");
    // The bound lets in complete records only. Of 167 bytes it looks at the four records up to 164
    // and leaves the last three alone.
    for (std::size_t i = 0; i + 41 <= bytes.size(); i += 41) {
        // The code is stored low byte first: the bytes 0x02, 0x01 give 0x0102.
        if ((bytes[i] | (bytes[i + 1] << 8)) == wCode) {
            return std::vector<std::uint8_t>(bytes.begin() + i, bytes.begin() + i + 41);
        }
    }
    // An empty vector stands for a family that was not found. The caller has to test for it, or
    // two missing records would compare as equal.
    return {};
}

// A family of 300 elements: its first count, 260, keeps only 4 in the catalog record. Its
// name ends in blanks, and its comments hold a "#", nothing, or 80 characters.
std::string ManyElementsDescription() {
    // 4660 is 0x1234, so the family is installed as FAM_1234. The counts 260 and 40 add up to the
    // 300 elements written by the loop. The name has blanks in front of it as well as behind, and
    // a description written by export has to bring the same catalog record back.
    std::string strText = "Many elements\r\n4660 2.7 9 260 40 1 98765432 99\r\nName\r\n"
                          "   ROUND TRIP  \r\nElements\r\n----\r\n";
    for (int i = 0; i < 300; ++i) {
        char sz[160];
        // The first three elements take the odd comments, the others a numbered one. Since "#"
        // also starts the comment on its line, the first case shows that a second one belongs to
        // the text.
        const std::string strComment = i == 0   ? "a # inside"
                                       : i == 1 ? ""
                                       : i == 2 ? std::string(80, 'c')
                                                : "element " + std::to_string(i);
        // The first two numbers stay distinct as a pair: element 199 gets 1 and 199, element 200
        // gets 2 and 0. The next two run through a byte in opposite directions, so element 255 has
        // 255 and 0 and element 256 has 0 and 255. The longest line, the one with 80 characters of
        // comment, fits into the buffer of 160; snprintf would cut a longer one.
        std::snprintf(sz, sizeof sz, "f%03d %d %d %d %d %d %d %d #%s", i, 1 + i / 200, i % 200,
                      i % 256, 255 - i % 256, 7, 8, i % 2 == 0 ? 8 : 264, strComment.c_str());
        strText += std::string(sz) + "\r\n";
    }
    return strText;
}

} // namespace

// Compares the text form as a whole for one family and the JSON in parts for another, then asks
// for a family that is not installed. The snapshot around the three commands shows that they only
// read.
TEST_F(CliTest, ShowGivesTheRecordTheFunctionsAndTheFiles) {
    InstallSamples();
    const auto before = Snapshot(m_lib.Root());
    ProcessResult result = Zq({"show", "0102"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    // Each file: its name, size (padded to the longest, "191 bytes"), SHA-256 and path.
    const auto FileLine = [&](const std::string& strName) {
        // Works out the expected line from the installed file itself, so size and digest follow
        // the sample and need not be written down here.
        const fs::path path = m_lib.Library() / "FAM_0102" / strName;
        const std::string strContent = ReadText(path);
        platform::Sha256 hash;
        platform::Sha256::Digest digest{};
        hash.Update(strContent.data(), strContent.size());
        hash.Finish(digest);
        std::string strSize = std::to_string(strContent.size()) + " bytes";
        // Nine characters are the length of "191 bytes". resize pads shorter sizes but would cut
        // longer ones, so a file of 1000 bytes or more in this sample would need a wider column
        // here. The same goes for names beyond the twelve characters of CMTGALZQ.FML.
        strSize.resize(9, ' ');
        std::string strShown = strName;
        strShown.resize(12, ' ');
        return "  " + strShown + "  " + strSize + "  sha256 " + platform::Sha256::Hex(digest) +
               "  " + path.string() + "\n";
    };
    EXPECT_EQ(result.strOut,
              "family      FAM_0102 VALVES\n"
              "version     1.4\n"
              "kind        0\n"
              "parameters  param 1, element counts 4 and 0, number 10250002, sub-number 1\n"
              "functions   4\n"
              "  NAME            CLASS  NUMBER  QLV     RQ4     CHARACT  COMMENT\n"
              "  VALVE_OPEN      1      1       0x0100  0x0200  8        Opens an on/off valve "
              "and watches its end switch\n"
              "  VALVE_CLOSE     1      2       0x0100  0x0200  8        Closes an on/off valve "
              "and watches its end switch\n"
              "  VALVE_POSITION  1      3       0x0100  0x0200  24       Positioner output for a "
              "control valve\n"
              "  VALVE_TRAVEL    1      4       0x0100  0x0200  16       Travel time supervision\n"
              "files       3\n" +
                  FileLine("CMTGALZQ.FML") + FileLine("VALVES.HLP") + FileLine("VALVES.LIB"));

    result = Zq({"show", "FAM_0310", "--json"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    const std::vector<std::string> lines = Lines(result.strOut);
    ASSERT_GE(lines.size(), 3u) << result.strOut;
    EXPECT_EQ(lines[5], "  \"result\": {") << result.strOut;
    // 784 is 0x0310, 3 * 256 + 16. Here the family carries further fields of its catalog record
    // that the JSON of list does not have.
    EXPECT_TRUE(Contains(result.strOut, "    \"family\": {\n"
                                        "      \"code\": \"FAM_0310\",\n"
                                        "      \"code_number\": 784,\n"
                                        "      \"name\": \"ALARMS\",\n"
                                        "      \"version\": \"1.2\",\n"
                                        "      \"major\": 1,\n"
                                        "      \"minor\": 2,\n"
                                        "      \"kind\": 2,\n"
                                        "      \"param\": 1,\n"
                                        "      \"first_count\": 4,\n"
                                        "      \"second_count\": 0,\n"
                                        "      \"number\": 30720016,\n"
                                        "      \"sub_number\": 0\n"
                                        "    },\n"))
        << result.strOut;
    // ALARM_ACK is the second function of alarms, and the three families installed before it fill
    // rows 1 to 12, hence row 14. The text form shows the two values after the number in
    // hexadecimal, 0x0100 and 0x0200, where JSON has 256 and 512.
    EXPECT_TRUE(Contains(result.strOut, "        \"name\": \"ALARM_ACK\",\n"
                                        "        \"row\": 14,\n"
                                        "        \"class\": 1,\n"
                                        "        \"number\": 2,\n"
                                        "        \"qlv_comp\": 256,\n"
                                        "        \"rq4_comp\": 512,\n"))
        << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "        \"name\": \"ALARMS.LIB\",\n"
                                        "        \"size\": "))
        << result.strOut;

    result = Zq({"show", "0abc"});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(WithoutCr(result.strErr), "zqinstal: no family FAM_0ABC is installed: `zqinstal "
                                        "list` shows the installed families and their codes\n");
    // Reading only: no byte changed, no error log.
    EXPECT_EQ(Snapshot(m_lib.Root()), before);
}

// Two damages of different weight. Without its comments a family can still be shown; without a
// readable functions table neither show nor which has anything to answer.
TEST_F(CliTest, ShowAndWhichOnADamagedLibrary) {
    InstallSamples();
    // A damaged comment file: the record and the rows are still shown, and the damage said.
    const fs::path comments = m_lib.Library() / "FAM_0101" / "CMTGALZQ.FML";
    // Three bytes in place of the whole file, fewer than the header needs. show therefore puts a
    // remark where the comments would stand and still ends with 0.
    WriteBytes(comments, {0x10, 0, 0});
    ProcessResult result = Zq({"show", "0101"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_TRUE(Contains(result.strOut, "(none in the comment file)")) << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "CMTGALZQ.FML holds 3 bytes, fewer than its 6-byte header"))
        << result.strOut;
    // export has to write the comments into a new description, so for it the same damage is fatal.
    // It must give up before it leaves a target directory behind.
    result = Zq({"export", "0101", (m_lib.Root() / "out").string()});
    EXPECT_EQ(result.nExitStatus, 3);
    EXPECT_TRUE(Contains(result.strErr, "its comment file has no comment for function "))
        << result.strErr;
    EXPECT_FALSE(fs::exists(m_lib.Root() / "out"));

    // A functions table cut short: one sentence, exit 3, for both.
    const fs::path table = m_lib.Library() / "BIBLIZQ.DBF";
    std::vector<std::uint8_t> bytes = ReadBytes(table);
    // Ten bytes do not even hold the header. The comment file of FAM_0102 was not touched, so the
    // error of "show 0102" can come from the table alone.
    bytes.resize(10);
    WriteBytes(table, bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show", "0102"}, std::vector<std::string>{"which", "X"}}) {
        result = Zq(args);
        EXPECT_EQ(result.nExitStatus, 3) << args[0];
        EXPECT_TRUE(Contains(result.strErr, "BIBLIZQ.DBF is 10 bytes long, too short for a dBASE "
                                            "header"))
            << result.strErr;
    }
    EXPECT_FALSE(fs::exists(m_lib.Root() / "ZQINSTAL.ERR"));
}

// The statuses are the other way round from homonym: 0 when every name is found, 1 when one is
// missing. The test begins on an empty library, where a name is missing without anything being
// wrong.
TEST_F(CliTest, WhichTellsTheFamilyAndRowOfEachName) {
    ProcessResult result = Zq({"which", "MOTOR_START"});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.strOut, "MOTOR_START  not in the library\n");

    InstallSamples();
    result = Zq({"which", "motor_start", "Valve_Travel", "PUMP_RUN", "ALARM_ACK"});
    EXPECT_EQ(result.nExitStatus, 1);
    // The first column repeats the name as typed, the brackets give it as stored. Row numbers
    // start at 1 and run over the whole table: VALVE_TRAVEL is the fourth function of valves,
    // after the four of motor control, so it stands in row 8.
    EXPECT_EQ(result.strOut, "motor_start   FAM_0101 MOTOR CONTROL 2.1, row 1 (MOTOR_START, "
                             "class 1, number 1)\n"
                             "Valve_Travel  FAM_0102 VALVES 1.4, row 8 (VALVE_TRAVEL, class 1, "
                             "number 4)\n"
                             "PUMP_RUN      not in the library\n"
                             "ALARM_ACK     FAM_0310 ALARMS 1.2, row 14 (ALARM_ACK, class 1, "
                             "number 2)\n");
    result = Zq({"which", "--json", "pid_limit", "nope"});
    EXPECT_EQ(result.nExitStatus, 1);
    // A name that was not found keeps its entry, with an empty list of functions, so the answer
    // has one entry for each name asked. PID_LIMIT stands in row 11, the third after the eight
    // rows of the first two families.
    EXPECT_TRUE(Contains(result.strOut, "    \"names\": [\n"
                                        "      {\n"
                                        "        \"name\": \"pid_limit\",\n"
                                        "        \"functions\": [\n"
                                        "          {\n"
                                        "            \"code\": \"FAM_0205\",\n"
                                        "            \"family\": {\n"
                                        "              \"code\": \"FAM_0205\",\n"
                                        "              \"code_number\": 517,\n"
                                        "              \"name\": \"PID REGULATION\",\n"
                                        "              \"version\": \"3.0\",\n"
                                        "              \"major\": 3,\n"
                                        "              \"minor\": 0,\n"
                                        "              \"kind\": 1\n"
                                        "            },\n"
                                        "            \"function\": \"PID_LIMIT\",\n"
                                        "            \"row\": 11,\n"
                                        "            \"class\": 2,\n"
                                        "            \"number\": 1\n"
                                        "          }\n"
                                        "        ]\n"
                                        "      },\n"
                                        "      {\n"
                                        "        \"name\": \"nope\",\n"
                                        "        \"functions\": []\n"
                                        "      }\n"
                                        "    ]\n"))
        << result.strOut;
    EXPECT_EQ(Zq({"which", "MOTOR_START", "pid_regul"}).nExitStatus, 0);
    // Names the homonym test cannot match: longer than a function name, or holding a blank.
    result = Zq({"which", "MOTOR_START_LONGER_THAN_16", "MOTOR START"});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(Lines(result.strOut).size(), 2u);
    EXPECT_TRUE(Contains(result.strOut, "MOTOR START                 not in the library"))
        << result.strOut;
}

// Here the host's standard error is not a terminal, so progress comes as whole lines, one for each
// step. ProgressOnATerminalIsRewrittenInPlace covers the other case. The commands build on one
// another: what is installed is exported, then removed, then installed again.
TEST_F(CliTest, ProgressGoesToStandardErrorAsPlainLinesUnlessQuiet) {
    ProcessResult result = Zq({"install", Package("valves"), Package("alarms")});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_EQ(WithoutCr(result.strErr), "[1/2] copying FAM_0102 VALVES 1.4\n"
                                        "[1/2] installing FAM_0102 VALVES 1.4\n"
                                        "[2/2] copying FAM_0310 ALARMS 1.2\n"
                                        "[2/2] installing FAM_0310 ALARMS 1.2\n");
    result = Zq({"export", "0102", (m_lib.Root() / "exported").string()});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    // Two of the family's three files are copied. The comment file is not among them, because its
    // content goes into the description that export writes.
    EXPECT_EQ(WithoutCr(result.strErr), "[1/2] copying VALVES.HLP\n"
                                        "[2/2] copying VALVES.LIB\n");
    result = Zq({"remove", "0102", "0310"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_EQ(WithoutCr(result.strErr), "[1/2] removing FAM_0102 VALVES 1.4\n"
                                        "[2/2] removing FAM_0310 ALARMS 1.2\n");

    // --quiet, before or after the command: the same results, no progress.
    result = Zq({"--quiet", "install", Package("valves"), Package("alarms")});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(WithoutCr(result.strErr), "");
    EXPECT_EQ(Lines(result.strOut).size(), 3u) << result.strOut;
    result = Zq({"remove", "--kind", "2", "-q"});
    EXPECT_EQ(result.nExitStatus, 0);
    EXPECT_EQ(WithoutCr(result.strErr), "");
    EXPECT_EQ(result.strOut, "removing 1 family of kind 2:\n  FAM_0310 ALARMS 1.2\n... removed\n");
}

// Install, export, remove, install the export: the same record, rows and files.
TEST_F(CliTest, AnExportedFamilyInstallsAsItWas) {
    // The four samples and a fifth family made for the purpose go through the same round trip. The
    // fifth has the values that are easily lost on the way: a count above 255, blanks around the
    // name, and unusual comments.
    InstallSamples();
    const fs::path many = m_lib.Root() / "packages" / "many";
    fs::create_directories(many);
    WriteText(many / "FAMDESCR.FML", ManyElementsDescription());
    // The length is given because the text begins with a zero byte, at which the constructor would
    // otherwise stop. Three control bytes, seven characters and the line end make 12.
    WriteText(many / "MANY.LIB", std::string("\x00\x01\x02 binary\r\n", 12));
    ASSERT_EQ(Zq({"install", many.string()}).nExitStatus, 0);

    const std::pair<const char*, std::uint16_t> families[] = {
        {"0101", 0x0101}, {"0102", 0x0102}, {"0205", 0x0205}, {"0310", 0x0310}, {"1234", 0x1234}};
    for (const auto& family : families) {
        SCOPED_TRACE(family.first);
        const fs::path familyDir = m_lib.Library() / ("FAM_" + std::string(family.first));
        // The state before the round trip is taken down in three forms: what show says, the raw
        // catalog record and the family's files. It has to be complete before the removal.
        const std::string strShown = Zq({"show", family.first, "--json"}).strOut;
        const std::vector<std::uint8_t> record = CatalogRecord(m_lib.Library(), family.second);
        const auto files = Snapshot(familyDir);
        ASSERT_FALSE(record.empty());

        const fs::path exported = m_lib.Root() / "exports" / family.first;
        ProcessResult result = Zq({"export", family.first, exported.string()});
        ASSERT_EQ(result.nExitStatus, 0) << result.strErr;
        EXPECT_TRUE(Contains(result.strOut, "exported FAM_")) << result.strOut;
        // The comment file belongs to the library and is made anew at installation. The comparison
        // of the family directories further down includes it, so it has to come out with the same
        // bytes.
        EXPECT_FALSE(fs::exists(exported / "CMTGALZQ.FML"));
        ASSERT_EQ(Zq({"remove", family.first}).nExitStatus, 0);
        // Makes sure that the family is really gone. Otherwise the comparisons below could be
        // passed by the old installation.
        ASSERT_EQ(Zq({"show", family.first}).nExitStatus, 1);

        result = Zq({"install", exported.string()});
        ASSERT_EQ(result.nExitStatus, 0) << result.strOut << result.strErr;
        // Byte for byte, so fields that no command prints would be noticed too.
        EXPECT_EQ(CatalogRecord(m_lib.Library(), family.second), record);
        EXPECT_EQ(WithoutRowNumbers(Zq({"show", family.first, "--json"}).strOut),
                  WithoutRowNumbers(strShown));
        EXPECT_EQ(Snapshot(familyDir), files);
    }
    EXPECT_EQ(Zq({"verify"}).nExitStatus, 0);
}

TEST_F(CliTest, ExportRefusesWhatItCannotDoAndLeavesNothing) {
    InstallSamples();
    // The directory with a file in it and the plain file are targets that must be refused without
    // being touched. They are made before the snapshot, which therefore guards their content as
    // well as the library.
    const fs::path full = m_lib.Root() / "full";
    fs::create_directories(full);
    WriteText(full / "KEEP.TXT", "mine");
    const fs::path file = m_lib.Root() / "a-file";
    WriteText(file, "mine");
    const auto before = Snapshot(m_lib.Root());
    struct Case {
        std::string strCode;
        fs::path target;
        // An unknown family ends with 1, an unsuitable target with 2, since the latter is a fault
        // of the command line.
        int nExit;
        const char* pszSays;
    };
    // The target "inside" does not exist, so it is its place below the library that rules it out.
    // The library directory itself is refused already for not being empty.
    const Case cases[] = {
        {"0abc", m_lib.Root() / "new", 1, "no family FAM_0ABC is installed"},
        {"0102", full, 2, "exists and is not an empty directory"},
        {"0102", file, 2, "exists and is not an empty directory"},
        {"0102", m_lib.Library() / "inside", 2, "lies inside the library"},
        {"0102", m_lib.Library(), 2, "exists and is not an empty directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        const ProcessResult result = Zq({"export", c.strCode, c.target.string()});
        EXPECT_EQ(result.nExitStatus, c.nExit) << result.strErr;
        EXPECT_TRUE(Contains(result.strErr, c.pszSays)) << result.strErr;
    }
    EXPECT_EQ(Snapshot(m_lib.Root()), before);
    // A link to an empty directory is no target: the files would land wherever it points.
    const fs::path elsewhere = m_lib.Root() / "elsewhere";
    // Made after the comparison above, since the root gains entries from here on.
    fs::create_directory(elsewhere);
    std::error_code ec;
    // Where links cannot be made, ec is set and this part is left out without failing the test.
    fs::create_directory_symlink(elsewhere, m_lib.Root() / "link-to-empty", ec);
    if (!ec) {
        const ProcessResult result =
            Zq({"export", "0102", (m_lib.Root() / "link-to-empty").string()});
        EXPECT_EQ(result.nExitStatus, 2) << result.strErr;
        EXPECT_TRUE(Contains(result.strErr, "exists and is not an empty directory"))
            << result.strErr;
        // Nothing was written through the link before it was recognized.
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    // An empty directory is taken.
    fs::create_directory(m_lib.Root() / "empty");
    EXPECT_EQ(Zq({"export", "0102", (m_lib.Root() / "empty").string()}).nExitStatus, 0);
    EXPECT_TRUE(fs::exists(m_lib.Root() / "empty" / "FAMDESCR.FML"));
}

// Description files the host must not choke on: one sentence, exit 1 or 3, nothing changed.
TEST_F(CliTest, HostileDescriptionFilesGetOneSentence) {
    struct Hostile {
        const char* pszName;
        // Links to devices and FIFOs exist only on POSIX systems. Such a case is passed over under
        // Windows with a line of output, and the rest of the loop still runs.
        bool bPosixOnly;
        // Gets the package directory, which exists and is empty, and has to put something named
        // FAMDESCR.FML into it.
        std::function<void(const fs::path& package)> make;
        const char* pszSays;
    };
    const Hostile cases[] = {
        {"directory", false, [](const fs::path& p) { fs::create_directories(p / "FAMDESCR.FML"); },
         "is a directory, not a regular file"},
        {"too large", false,
         [](const fs::path& p) {
             // The text starts like a proper description, and the file is then stretched to 17
             // MiB, the added part reading as zeros. So the size is what the host objects to, not
             // the first lines.
             WriteText(p / "FAMDESCR.FML", "x\r\n258 1.0 1 0 0 0 1 1\r\n");
             fs::resize_file(p / "FAMDESCR.FML", 17u * 1024 * 1024);
         },
         "more than a description file can need"},
        {"link to /dev/zero", true,
         [](const fs::path& p) { fs::create_symlink("/dev/zero", p / "FAMDESCR.FML"); },
         "is a symbolic link, not a regular file"},
        {"FIFO", true,
         [](const fs::path& p) {
             const std::string strCommand = "mkfifo '" + (p / "FAMDESCR.FML").string() + "'";
             // The path stands in quotes because the shell runs the command. If mkfifo fails, the
             // assertion leaves this lambda and marks the test as failed, but the loop goes on.
             ASSERT_EQ(std::system(strCommand.c_str()), 0);
         },
         "is a FIFO, not a regular file"},
    };
    for (const Hostile& hostile : cases) {
        SCOPED_TRACE(hostile.pszName);
        if (hostile.bPosixOnly && kWindows) {
            std::cout << "skipped under Windows, which cannot make it: " << hostile.pszName << "\n";
            continue;
        }
        const fs::path package = m_lib.Root() / "hostile" / hostile.pszName;
        fs::create_directories(package);
        hostile.make(package);
        const auto before = Snapshot(m_lib.Root() / "lib");
        // Three ways to a package's description: through a staged copy, in the package itself, and
        // for reading names alone. The host must look at the kind of file before it reads: opening
        // a FIFO for reading waits until someone writes, and /dev/zero has no end, so a command
        // that read first would not return.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"install", package.string()},
              std::vector<std::string>{"install", "--move", package.string()},
              std::vector<std::string>{"homonym", "--package", package.string()}}) {
            SCOPED_TRACE(args[1]);
            const ProcessResult result = Zq(args);
            EXPECT_TRUE(result.nExitStatus == 1 || result.nExitStatus == 3)
                << result.nExitStatus << "\n"
                << result.strOut << result.strErr;
            // The two streams are joined because install reports on its package's line while
            // homonym may complain elsewhere. The sentence has to appear, in whichever of them.
            EXPECT_TRUE(Contains(result.strOut + result.strErr, hostile.pszSays))
                << result.strOut << result.strErr;
        }
        EXPECT_EQ(Snapshot(m_lib.Root() / "lib"), before);
        EXPECT_FALSE(fs::exists(m_lib.Root() / "ZQINSTAL.ERR"));
    }
}

// A package that holds a link or a FIFO is refused before anything is copied.
TEST_F(CliTest, PackageEntriesThatAreNotFilesAreRefused) {
    if (kWindows) {
        GTEST_SKIP() << "Wine cannot make symbolic links or FIFOs";
    }
    // Both packages are complete samples with one entry added, so that entry is the only reason to
    // refuse them. The first has a link that leads out of the package, the second a FIFO.
    const std::string strLinked = Package("valves");
    fs::create_symlink("/etc/passwd", fs::path(strLinked) / "PASSWD.LIB");
    const fs::path fifo = m_lib.Root() / "packages" / "fifo";
    // Copied to a name of its own; the recursive copy creates the directory. "packages" exists
    // already, because Package has made it.
    fs::copy(Package("alarms"), fifo, fs::copy_options::recursive);
    ASSERT_EQ(std::system(("mkfifo '" + (fifo / "PIPE.LIB").string() + "'").c_str()), 0);
    const ProcessResult result = Zq({"install", strLinked, fifo.string()});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_TRUE(Contains(result.strOut, "PASSWD.LIB, which is a symbolic link: a package holds "
                                        "regular files and directories only"))
        << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "PIPE.LIB, which is a FIFO")) << result.strOut;
    // Neither family went in, not even with its regular files.
    EXPECT_EQ(Zq({"list"}).strOut, "no family is installed\n");
}

TEST_F(CliTest, ControlBytesOfNamesAreEscaped) {
    PackageSpec spec;
    spec.nCode = 0x0222;
    // A bell, an escape sequence that clears a screen, and a byte above 0x7F that terminals can
    // take for the start of such a sequence. Printed raw, they would act on the user's terminal
    // when the library is listed.
    spec.strName = "BELL\x07 \x1b[2J\x9b";
    spec.elements = {{"ESC_FN", 1, 1, "wipes \x1b[2J the screen"}};
    const std::string strPackage = BuildPackage(m_lib.Root() / "packages" / "bell", spec);
    ASSERT_EQ(Zq({"install", strPackage}).nExitStatus, 0);
    ProcessResult result = Zq({"list"});
    EXPECT_TRUE(Contains(result.strOut, "FAM_0222  1.0      BELL\\x07 \\x1B[2J\\x9B\n"))
        << result.strOut;
    EXPECT_TRUE(Contains(Zq({"list", "--json"}).strOut, "\"BELL\\u0007 \\u001b[2J\\u009b\""));
    result = Zq({"show", "0222"});
    EXPECT_TRUE(Contains(result.strOut, "wipes \\x1B[2J the screen")) << result.strOut;
    // Looking for the raw bytes in the whole output also covers places other than the two checked
    // above, such as the family's heading line.
    EXPECT_EQ(result.strOut.find('\x1b'), std::string::npos);
    EXPECT_EQ(result.strOut.find('\x07'), std::string::npos);
    EXPECT_TRUE(Contains(Zq({"show", "0222", "--json"}).strOut,
                         "\"comment\": \"wipes \\u001b[2J the screen\""));
    result = Zq({"remove", "0222"});
    EXPECT_EQ(result.strOut.find('\x1b'), std::string::npos) << result.strOut;
}

// On a terminal the progress line is rewritten in place and taken away before each result.
TEST_F(CliTest, ProgressOnATerminalIsRewrittenInPlace) {
    // Also skipped where script(1) is not installed, which the shell's "command -v" finds out.
    if (kWindows || std::system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs script(1) to give the host a terminal";
    }
    const std::string strCommand = std::string("'") + ZQINSTAL_CLI_PATH + "' install '" +
                                   Package("valves") + "' '" + Package("alarms") + "'";
    // script runs the command on a pseudo-terminal, so the host sees a terminal. -q leaves out
    // script's own messages, -e passes on the command's exit status, -c takes the command line,
    // and the recording goes to /dev/null. The command is a single string for a shell, hence the
    // quotes around the paths.
    const ProcessResult result = RunProcess({"script", "-qec", strCommand, "/dev/null"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strOut;
    // Back to the first column, then erase to the end of the line. Without the erasing, the tail
    // of a longer text would remain behind a shorter one.
    const std::string strRewind = "\r\x1b[K";
    // The results wait for the session's close, which decides whether they are kept.
    EXPECT_TRUE(Contains(result.strOut, strRewind + "[1/2] copying FAM_0102 VALVES 1.4" +
                                            strRewind + "[1/2] installing FAM_0102 VALVES 1.4" +
                                            strRewind + "[2/2] copying FAM_0310 ALARMS 1.2"))
        << result.strOut;
    // The progress line is cleared once before the first result; the second result follows
    // directly. The line end is "\r\n" because the terminal adds the carriage return.
    EXPECT_TRUE(Contains(result.strOut, strRewind + "[1/2] FAM_0102 VALVES 1.4 ... installed\r\n" +
                                            "[2/2] FAM_0310 ALARMS 1.2 ... installed"))
        << result.strOut;
    EXPECT_TRUE(Contains(result.strOut, "installed 2 of 2 packages")) << result.strOut;
    // Quiet: nothing but the results.
    const ProcessResult quiet = RunProcess(
        {"script", "-qec", std::string("'") + ZQINSTAL_CLI_PATH + "' -q remove 0102", "/dev/null"});
    // With -q there is no progress line, so there is nothing to clear, and no escape character may
    // appear even on a terminal.
    EXPECT_EQ(quiet.strOut.find('\x1b'), std::string::npos) << quiet.strOut;
    EXPECT_TRUE(Contains(quiet.strOut, "[1/1] FAM_0102 VALVES 1.4 ... removed")) << quiet.strOut;
}

} // namespace zq
