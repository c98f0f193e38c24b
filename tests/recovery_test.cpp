// A session that makes its first change and then dies without closing: the next opening
// repairs the library. The dying session runs in a child process (fork), so these tests are
// POSIX only.
#include "zqinstal.h"

#include "support/library_fixture.h"
#include "support/scoped_platform.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace zq {

namespace {

enum class End { Exit, Kill };

// Runs the work in a child that ends without closing anything; answers whether the work
// reported success and the child ended as asked.
bool InDyingChild(const std::function<bool()>& work, End end = End::Exit) {
    const pid_t pid = fork();
    if (pid == 0) {
        const bool bOk = work();
        if (bOk && end == End::Kill) {
            raise(SIGKILL);
        }
        _exit(bOk ? 0 : 1);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    if (end == End::Kill) {
        return WIFSIGNALED(nStatus) && WTERMSIG(nStatus) == SIGKILL;
    }
    return WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

// Ends the process at the Nth file deletion, before it happens.
class CrashAtRemove : public TestPlatform {
public:
    explicit CrashAtRemove(int nAt) : m_nAt(nAt) {}
    platform::Result RemoveFile(const std::string& strPath) override {
        if (++m_nCount == m_nAt) {
            _exit(3);
        }
        return TestPlatform::RemoveFile(strPath);
    }

private:
    int m_nAt;
    int m_nCount = 0;
};

class Recovery : public LibrarySession {
protected:
    // A library with Motor and alpha (kind 0) and Valve (kind 1), closed.
    void PopulateAndClose() {
        Open();
        Populate({kMotor, kAlpha, kValve});
        Close();
        m_strManifestBefore = ReadText(m_lib.Library() / "CONFAD" / "1399233.95L");
    }

    // In a child: open, start a session of this kind, run the changes, die.
    bool DieInSession(uint8_t byKind, const std::function<bool(LZQ_HANDLE)>& changes,
                      End end = End::Exit) {
        return InDyingChild(
            [&] {
                LZQ_HANDLE h = nullptr;
                return LZQInitInstallZQ(&h) == LZQ_OK &&
                       LZQOpenBiblioModifSession(h, byKind) == LZQ_OK && changes(h);
            },
            end);
    }

    bool InstallIn(LZQ_HANDLE h, const PackageSpec& spec) {
        return LZQInstallFamilyInBiblio(h, Package(spec).c_str()) == LZQ_OK;
    }

    std::vector<std::string> Names(uint8_t byKind) {
        std::vector<std::string> names;
        for (const Family& f : Enumerate(byKind)) {
            names.push_back(f.strName);
        }
        return names;
    }

    std::string m_strManifestBefore;
};

// Every installation the journal names is undone. A library whose session left no journal (one
// written before the journal existed) is repaired from the status file alone: only the recorded
// family's directory goes, a later one stays behind, listed nowhere.
TEST_F(Recovery, Kind1UndoesTheInstallationsOfTheSession) {
    for (const bool bJournal : {true, false}) {
        PopulateAndClose();
        PackageSpec other{0x0300, 1, 0, 0, "Other", {{"OTHER1", 1, 1, ""}}, {{"O.BIN", "o"}}};
        ASSERT_TRUE(DieInSession(
            1, [&](LZQ_HANDLE h) { return InstallIn(h, kPump) && InstallIn(h, other); }));
        EXPECT_EQ(Status()[2], 1);
        ASSERT_TRUE(Exists("SESSION.JNL"));
        if (!bJournal) {
            fs::remove(m_lib.Library() / "SESSION.JNL");
        }
        Open();
        ExpectQuiet();
        EXPECT_FALSE(Exists("SESSION.JNL"));
        EXPECT_EQ(Names(0), (std::vector<std::string>{"alpha", "Motor"}));
        EXPECT_FALSE(Homonym("PUMPRUN"));
        EXPECT_FALSE(Homonym("OTHER1"));
        EXPECT_FALSE(Exists("FAM_0200"));
        EXPECT_EQ(Exists("FAM_0300"), !bJournal) << bJournal;
        // The index files were built again: the manifest lists them as they are now.
        ExpectManifestMatchesFiles(m_lib.Library(),
                                   {"FAMILLZQ.CAT", "BIBLIZQ.ADR", "BIBLIZQ.DBF", "BIBLIZQ.FCO",
                                    "BIBLIZQ.IDT", "BIBLIZQ.NAM", "FAM_0105\\CMTGALZQ.FML",
                                    "FAM_0012\\CMTGALZQ.FML", "FAM_00A5\\CMTGALZQ.FML"});
        Close();
        fs::remove_all(m_lib.Library());
        fs::create_directory(m_lib.Library());
    }
}

TEST_F(Recovery, Kind1InAnEmptyLibraryLeavesItEmpty) {
    ASSERT_TRUE(DieInSession(
        1, [&](LZQ_HANDLE h) { return InstallIn(h, kMotor); }, End::Kill));
    EXPECT_TRUE(Exists("FAMILLZQ.CAT"));
    Open();
    ExpectQuiet();
    for (const char* pszName :
         {"FAMILLZQ.CAT", "BIBLIZQ.DBF", "BIBLIZQ.NAM", "CONFAD", "FAM_0105"}) {
        EXPECT_FALSE(Exists(pszName)) << pszName;
    }
    EXPECT_TRUE(Names(0).empty());
}

// Nothing could be saved at the first change: the session is recorded as an installation,
// whose recovery accepts that, so that the library is not refused for good.
TEST_F(Recovery, Kinds4And5InAnEmptyLibraryLeaveItEmpty) {
    for (uint8_t byKind : {4, 5}) {
        ASSERT_TRUE(DieInSession(byKind, [&](LZQ_HANDLE h) { return InstallIn(h, kMotor); }));
        EXPECT_EQ(Status()[2], 1) << int(byKind);
        EXPECT_EQ(Status()[3], 0x05) << "the family code of the installation";
        Open();
        ExpectQuiet();
        for (const char* pszName : {"FAMILLZQ.CAT", "BIBLIZQ.DBF", "CONFAD", "FAM_0105"}) {
            EXPECT_FALSE(Exists(pszName)) << pszName << " " << int(byKind);
        }
        EXPECT_TRUE(Names(0).empty());
        Close();
    }
}

TEST_F(Recovery, Kind2CompletesTheRemoval) {
    PopulateAndClose();
    ASSERT_TRUE(DieInSession(
        2, [](LZQ_HANDLE h) { return LZQRemoveFamily(h, 0x0012) == LZQ_OK; }, End::Kill));
    Open();
    ExpectQuiet();
    EXPECT_EQ(Names(0), (std::vector<std::string>{"Motor"}));
    EXPECT_FALSE(Homonym("ALPHA1"));
    EXPECT_TRUE(Homonym("MOTSTART"));
    EXPECT_FALSE(Exists("FAM_0012"));
    ExpectManifestMatchesFiles(m_lib.Library(),
                               {"FAMILLZQ.CAT", "BIBLIZQ.ADR", "BIBLIZQ.DBF", "BIBLIZQ.FCO",
                                "BIBLIZQ.IDT", "BIBLIZQ.NAM", "FAM_0105\\CMTGALZQ.FML",
                                "FAM_00A5\\CMTGALZQ.FML"});
}

// The restore alone would list Motor again although its files are gone: its removal is completed.
TEST_F(Recovery, LaterRemovalsOfTheSessionAreCompletedToo) {
    for (uint8_t byKind : {2, 4}) {
        PopulateAndClose();
        ASSERT_TRUE(DieInSession(byKind, [](LZQ_HANDLE h) {
            return LZQRemoveFamily(h, 0x0012) == LZQ_OK && LZQRemoveFamily(h, 0x0105) == LZQ_OK;
        }));
        Open();
        ExpectQuiet();
        EXPECT_TRUE(Names(0).empty()) << int(byKind);
        EXPECT_EQ(Names(1), (std::vector<std::string>{"Valve"}));
        EXPECT_FALSE(Homonym("MOTSTART"));
        EXPECT_FALSE(Homonym("ALPHA1"));
        ExpectManifestMatchesFiles(m_lib.Library(),
                                   {"FAMILLZQ.CAT", "BIBLIZQ.ADR", "BIBLIZQ.DBF", "BIBLIZQ.FCO",
                                    "BIBLIZQ.IDT", "BIBLIZQ.NAM", "FAM_00A5\\CMTGALZQ.FML"});
        Close();
        fs::remove_all(m_lib.Library());
        fs::create_directory(m_lib.Library());
    }
}

TEST_F(Recovery, Kind2InterruptedRecoveryRunsAgainToTheSameResult) {
    PopulateAndClose();
    ASSERT_TRUE(DieInSession(2, [](LZQ_HANDLE h) { return LZQRemoveFamily(h, 0x0012) == LZQ_OK; }));
    // The first recovery dies right after it has deleted the catalog.
    const pid_t pid = fork();
    if (pid == 0) {
        CrashAtRemove crash(2);
        ScopedPlatform scoped(crash);
        LZQ_HANDLE h = nullptr;
        LZQInitInstallZQ(&h);
        _exit(0);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 3);
    EXPECT_FALSE(Exists("FAMILLZQ.CAT"));
    EXPECT_TRUE(Exists("ZFAMCATZ.ZZZ"));
    Open();
    ExpectQuiet();
    EXPECT_EQ(Names(0), (std::vector<std::string>{"Motor"}));
    EXPECT_EQ(Names(1), (std::vector<std::string>{"Valve"}));
    EXPECT_FALSE(Homonym("ALPHA1"));
    EXPECT_TRUE(Homonym("VALVEOPN"));
}

TEST_F(Recovery, Kind3RemovesTheWholeKind) {
    PopulateAndClose();
    ASSERT_TRUE(DieInSession(
        3, [](LZQ_HANDLE h) { return LZQRemoveFamiliesOfSpecifiedKind(h, 0) == LZQ_OK; }));
    Open();
    ExpectQuiet();
    EXPECT_TRUE(Names(0).empty());
    EXPECT_EQ(Names(1), (std::vector<std::string>{"Valve"}));
    EXPECT_FALSE(Homonym("MOTSTART"));
    EXPECT_FALSE(Exists("FAM_0105"));
    EXPECT_FALSE(Exists("FAM_0012"));
}

TEST_F(Recovery, Kind4RemovesTheFamilyFirstInstalled) {
    PopulateAndClose();
    ASSERT_TRUE(DieInSession(4, [&](LZQ_HANDLE h) { return InstallIn(h, kPump); }));
    EXPECT_EQ(Status()[3], 0x00);
    EXPECT_EQ(Status()[4], 0x02);
    Open();
    ExpectQuiet();
    EXPECT_EQ(Names(0), (std::vector<std::string>{"alpha", "Motor"}));
    EXPECT_FALSE(Homonym("PUMPRUN"));
    EXPECT_FALSE(Exists("FAM_0200"));
    EXPECT_TRUE(Exists("FAM_0105/MOTOR.BIN"));
}

// The session's first change installs a family of kind 1. With its journal, the repair undoes
// that installation and no other family: Valve, of the same kind, stays. Without one, the
// status file names only the kind, and every family of it goes. Either way the repair of this
// kind ends by sweeping the directories that no catalogued family owns.
TEST_F(Recovery, Kind5ActsOnWhatTheSessionBegan) {
    for (const bool bJournal : {true, false}) {
        PopulateAndClose();
        fs::create_directory(m_lib.Library() / "FAM_ZZZZ");
        PackageSpec pump1 = kPump;
        pump1.nKind = 1;
        ASSERT_TRUE(DieInSession(5, [&](LZQ_HANDLE h) { return InstallIn(h, pump1); }));
        EXPECT_EQ(Status()[2], 5);
        EXPECT_EQ(Status()[3], 1);
        if (!bJournal) {
            fs::remove(m_lib.Library() / "SESSION.JNL");
        }
        Open();
        ExpectQuiet();
        EXPECT_EQ(Names(0), (std::vector<std::string>{"alpha", "Motor"}));
        EXPECT_FALSE(Homonym("PUMPRUN"));
        EXPECT_FALSE(Exists("FAM_0200"));
        EXPECT_TRUE(Exists("FAM_0012"));
        EXPECT_EQ(Names(1),
                  bJournal ? std::vector<std::string>{"Valve"} : std::vector<std::string>{})
            << bJournal;
        EXPECT_EQ(Homonym("VALVEOPN"), bJournal);
        EXPECT_EQ(Exists("FAM_00A5"), bJournal);
        EXPECT_FALSE(Exists("FAM_ZZZZ")) << bJournal;
        Close();
        fs::remove_all(m_lib.Library());
        fs::create_directory(m_lib.Library());
    }
}

TEST_F(Recovery, OpeningDuringOwnSessionRepairsFirst) {
    PopulateAndClose();
    Open();
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
    ASSERT_EQ(Install(kPump), LZQ_OK);
    LZQ_HANDLE h2 = nullptr;
    ASSERT_EQ(LZQInitInstallZQ(&h2), LZQ_OK) << m_lib.ErrorLog();
    // The session kind went back to 0 without the work of a close; the library was repaired.
    EXPECT_EQ(LZQCloseBiblioModifSession(h2), LZQ_ERR_NO_SESSION);
    ExpectQuiet();
    EXPECT_FALSE(Exists("FAM_0200"));
    EXPECT_EQ(LZQCloseInstallZQ(h2), LZQ_OK);
}

} // namespace

} // namespace zq

#endif
