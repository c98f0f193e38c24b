// The README's example of a host program: the README shows examples/host_example.c verbatim, and
// that very file, built against the shared library, runs as the README says.
#include "support/process_runner.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifndef ZQINSTAL_HOST_EXAMPLE_PATH
#define ZQINSTAL_HOST_EXAMPLE_PATH ""
#define ZQINSTAL_SOURCE_DIR ""
#endif

namespace zq {

namespace {

const fs::path kSourceDir = ZQINSTAL_SOURCE_DIR;

// Removes every carriage return, so "a\r\nb" and "a\nb" compare equal whichever line endings the
// two files were checked out with.
std::string WithoutCarriageReturns(std::string str) {
    str.erase(std::remove(str.begin(), str.end(), '\r'), str.end());
    return str;
}

class ReadmeExampleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the README comparison is skipped as
        // well, although it starts no process.
        if (std::string(ZQINSTAL_HOST_EXAMPLE_PATH).empty()) {
            GTEST_SKIP() << "the host example is not built";
        }
    }

    // Copies a sample package under the temporary root, so the example works on a copy and not on
    // the source tree. Ask for each name only once per test: the copy has no overwrite option and
    // fails on files that already exist.
    std::string Package(const std::string& strName) {
        const fs::path target = m_lib.Root() / "packages" / strName;
        fs::create_directories(target.parent_path());
        fs::copy(kSourceDir / "examples" / "packages" / strName, target,
                 fs::copy_options::recursive);
        return target.string();
    }

    ProcessResult RunExample(const std::vector<std::string>& args) {
        std::vector<std::string> all = {ZQINSTAL_HOST_EXAMPLE_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return RunProcess(all);
    }

    TempLibrary m_lib;
};

TEST_F(ReadmeExampleTest, TheReadmeShowsTheExampleFileVerbatim) {
    const std::string strExample =
        WithoutCarriageReturns(ReadText(kSourceDir / "examples" / "host_example.c"));
    const std::string strReadme = WithoutCarriageReturns(ReadText(kSourceDir / "README.md"));
    // Guards the search below: with an empty example, a bare pair of fences would be enough to
    // match.
    ASSERT_GT(strExample.size(), 100u);
    // The closing fence follows the text directly, so the example file must end with a newline.
    EXPECT_NE(strReadme.find("```c\n" + strExample + "```\n"), std::string::npos)
        << "README.md must hold examples/host_example.c whole, in a ```c block";
}

TEST_F(ReadmeExampleTest, TheExampleInstallsTestsANameAndLists) {
    // The three runs are separate processes sharing one library, so their order matters: each
    // listing includes what earlier runs installed.
    ProcessResult result = RunExample({Package("motor_control"), "MOTOR_START"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "MOTOR_START is free\n"
                             "install: code 0\n"
                             "FAM_0101 MOTOR CONTROL 2.1\n");

    // The lower-case spelling is found taken because the first run installed MOTOR_START, so the
    // lookup ignores case.
    result = RunExample({Package("valves"), "motor_start"});
    EXPECT_EQ(result.nExitStatus, 0) << result.strErr;
    EXPECT_EQ(result.strOut, "motor_start is taken\n"
                             "install: code 0\n"
                             "FAM_0101 MOTOR CONTROL 2.1\n"
                             "FAM_0102 VALVES 1.4\n");

    // A second family under the valves' code is refused with code 12; the example says so.
    result = RunExample({Package("valves_duplicate"), "VALVE_SPECIAL"});
    // The refusal shows in the exit status, yet the listing is still printed and holds the same
    // two families as before.
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.strOut, "VALVE_SPECIAL is free\n"
                             "install: code 12\n"
                             "FAM_0101 MOTOR CONTROL 2.1\n"
                             "FAM_0102 VALVES 1.4\n");

    // Every session was closed: none is recorded, and the manifest lists both families.
    EXPECT_EQ(ReadBytes(m_lib.Library() / "STATUS.BIB")[2], 0);
    const std::string strManifest = ReadText(m_lib.Library() / "CONFAD" / "1399233.95L");
    EXPECT_NE(strManifest.find("FAM_0101\\CMTGALZQ.FML, "), std::string::npos);
    EXPECT_NE(strManifest.find("FAM_0102\\CMTGALZQ.FML, "), std::string::npos);
}

TEST_F(ReadmeExampleTest, TheExampleRefusesWrongUsageAndAMissingLibrary) {
    EXPECT_EQ(RunExample({}).nExitStatus, 2);
    // With no entry under the section, the library cannot be opened, which gives status 1 where
    // wrong usage gives 2.
    m_lib.WriteIni("[LIBRARIES]\n");
    const ProcessResult result = RunExample({Package("valves"), "X"});
    EXPECT_EQ(result.nExitStatus, 1);
    EXPECT_EQ(result.strErr.rfind("cannot open the library: code 1", 0), 0u) << result.strErr;
}

} // namespace

} // namespace zq
