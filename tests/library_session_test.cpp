// End to end through the ten exported functions, on real library directories.
#include "zqinstal.h"

#include "support/library_fixture.h"
#include "support/raised.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

namespace zq {

namespace {

// Follows one modification session from installation to close, then reads the result twice: from
// the files on disk and through a new handle. The queries run while the session is still open, so
// they also show that a change is visible before the close.
TEST_F(LibrarySession, InstallEnumerateHomonymRemoveClose) {
    Open();
    // Kind 4 admits both installing and removing by code, so the installations and the
    // LZQRemoveFamily below can share one session.
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 4), LZQ_OK);
    for (const PackageSpec* p : {&kMotor, &kAlpha, &kValve}) {
        ASSERT_EQ(Install(*p), LZQ_OK) << m_lib.ErrorLog();
        // The package is consumed: only its subdirectories could stay.
        EXPECT_TRUE(fs::is_empty(m_lib.Root() / "pkgs" / p->strName)) << p->strName;
    }
    // Fields are name, code, major and minor version. Names sort without regard to letter case: a
    // plain byte comparison would put "Motor" before "alpha", as 'M' is 0x4D and 'a' is 0x61.
    EXPECT_EQ(Enumerate(0), (std::vector<Family>{{"alpha", 0x12, 1, 3}, {"Motor", 0x105, 2, 1}}));
    EXPECT_EQ(Enumerate(1), (std::vector<Family>{{"Valve", 0xA5, 3, 0}}));
    EXPECT_TRUE(Enumerate(2).empty());
    // Element names are matched without regard to letter case, while an unknown or empty name
    // counts as no homonym rather than as an error.
    EXPECT_TRUE(Homonym("motstart"));
    EXPECT_TRUE(Homonym("MotStop"));
    EXPECT_TRUE(Homonym("VALVEOPN"));
    EXPECT_FALSE(Homonym("NOSUCH"));
    EXPECT_FALSE(Homonym(""));

    ASSERT_EQ(LZQRemoveFamily(m_h, 0x0012), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_FALSE(Homonym("ALPHA1"));
    // The handle cannot be closed while a session is open. The refusal leaves the session usable,
    // so the proper order, session first and handle second, still succeeds afterwards.
    EXPECT_EQ(LZQCloseInstallZQ(m_h), LZQ_ERR_SESSION_STILL_OPEN);
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    Close();

    // The catalog takes 41 bytes per family and has no header: Motor and Valve remain, so 2 * 41 =
    // 82.
    EXPECT_EQ(fs::file_size(m_lib.Library() / "FAMILLZQ.CAT"), 82u);
    for (const char* pszFile :
         {"BIBLIZQ.DBF", "BIBLIZQ.NAM", "BIBLIZQ.FCO", "BIBLIZQ.IDT", "BIBLIZQ.ADR"}) {
        EXPECT_TRUE(Exists(pszFile)) << pszFile;
    }
    // A family's directory is FAM_ and its code as four hexadecimal digits, so 0x0012 lives in
    // FAM_0012 and goes away with its family.
    EXPECT_FALSE(Exists("FAM_0012"));
    EXPECT_EQ(ReadText(m_lib.Library() / "FAM_0105" / "MOTOR.BIN"), "motor code");
    EXPECT_EQ(ReadText(m_lib.Library() / "FAM_0105" / "README.TXT"), "motor docs");
    // The package's description is not carried into the family directory, where CMTGALZQ.FML is
    // found instead.
    EXPECT_FALSE(Exists("FAM_0105/FAMDESCR.FML"));
    EXPECT_TRUE(Exists("FAM_0105/CMTGALZQ.FML"));
    EXPECT_TRUE(Exists("FAM_00A5/V.BIN"));
    ExpectManifestMatchesFiles(m_lib.Library(),
                               {"FAMILLZQ.CAT", "BIBLIZQ.ADR", "BIBLIZQ.DBF", "BIBLIZQ.FCO",
                                "BIBLIZQ.IDT", "BIBLIZQ.NAM", "FAM_0105\\CMTGALZQ.FML",
                                "FAM_00A5\\CMTGALZQ.FML"});
    ExpectQuiet();

    // A new opening sees the same library.
    Open();
    // The new handle must find the state on disk, so this shows that the removal of alpha outlived
    // the session.
    EXPECT_EQ(Enumerate(0), (std::vector<Family>{{"Motor", 0x105, 2, 1}}));
    EXPECT_TRUE(Homonym("MOTSTART"));
}

TEST_F(LibrarySession, EnumerationIsASnapshotAndEndsWithInvalidRequest) {
    Open();
    Populate({kMotor, kAlpha, kPump});
    uint32_t dwEnd = 0;
    char szName[LZQ_FAMILY_NAME_SIZE];
    uint16_t wCode = 0;
    uint8_t byMajor = 0;
    uint8_t byMinor = 0;
    ASSERT_EQ(LZQGetFirstFamilyOfSpecifiedKind(m_h, 0, &dwEnd, szName, &wCode, &byMajor, &byMinor),
              LZQ_OK);
    EXPECT_STREQ(szName, "alpha");
    // A kind above 2 is refused and the running enumeration goes on.
    EXPECT_EQ(LZQGetFirstFamilyOfSpecifiedKind(m_h, 3, &dwEnd, szName, &wCode, &byMajor, &byMinor),
              LZQ_ERR_INVALID_REQUEST);
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 2), LZQ_OK);
    // Motor is removed after the enumeration has returned alpha but before it reaches Motor. The
    // next call must still return Motor with its code, because the list was fixed by the first
    // call.
    ASSERT_EQ(LZQRemoveFamily(m_h, 0x0105), LZQ_OK);
    ASSERT_EQ(LZQGetNextFamilyInCurrentKind(m_h, &dwEnd, szName, &wCode, &byMajor, &byMinor),
              LZQ_OK);
    EXPECT_STREQ(szName, "Motor");
    EXPECT_EQ(wCode, 0x0105);
    ASSERT_EQ(LZQGetNextFamilyInCurrentKind(m_h, &dwEnd, szName, &wCode, &byMajor, &byMinor),
              LZQ_OK);
    EXPECT_STREQ(szName, "Pump");
    ASSERT_EQ(LZQGetNextFamilyInCurrentKind(m_h, &dwEnd, szName, &wCode, &byMajor, &byMinor),
              LZQ_OK);
    // Running off the end is first reported as success with dwEnd set to 1. A caller must
    // therefore test dwEnd before using the other outputs; further calls give
    // LZQ_ERR_INVALID_REQUEST.
    EXPECT_EQ(dwEnd, 1u);
    EXPECT_EQ(LZQGetNextFamilyInCurrentKind(m_h, &dwEnd, szName, &wCode, &byMajor, &byMinor),
              LZQ_ERR_INVALID_REQUEST);
    EXPECT_EQ(LZQGetNextFamilyInCurrentKind(m_h, &dwEnd, szName, &wCode, &byMajor, &byMinor),
              LZQ_ERR_INVALID_REQUEST);
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
    // A fresh enumeration takes a new snapshot and no longer has Motor: 3 - 1 = 2.
    EXPECT_EQ(Enumerate(0).size(), 2u);
}

TEST_F(LibrarySession, AdmissionBySessionKind) {
    Open();
    Populate({kMotor});
    const std::string strPackage = Package(kAlpha);
    struct Case {
        uint8_t byKind;
        bool bInstall;
        bool bRemoveOne;
        bool bRemoveKind;
    };
    // Kinds 1 to 3 each admit one operation, 4 and 5 add installation to one form of removal, and
    // 0 admits none of the three.
    const Case cases[] = {{0, false, false, false}, {1, true, false, false},
                          {2, false, true, false},  {3, false, false, true},
                          {4, true, true, false},   {5, true, false, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, c.byKind), LZQ_OK);
        // Opening kind 0 succeeds but leaves no session open, as the close at the end of the loop
        // shows. Trying a second opening here would then really open one of kind 1 and spoil the
        // case.
        if (c.byKind != 0) {
            EXPECT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_ERR_SESSION_OPEN);
        }
        // Refusals come before anything else is looked at: a nonsense family kind still gives 7.
        if (!c.bInstall) {
            EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strPackage.c_str()),
                      LZQ_ERR_WRONG_SESSION_KIND);
        }
        if (!c.bRemoveOne) {
            EXPECT_EQ(LZQRemoveFamily(m_h, 0x0105), LZQ_ERR_WRONG_SESSION_KIND) << int(c.byKind);
        }
        if (!c.bRemoveKind) {
            EXPECT_EQ(LZQRemoveFamiliesOfSpecifiedKind(m_h, 3), LZQ_ERR_WRONG_SESSION_KIND)
                << int(c.byKind);
        } else {
            // Once the session kind admits the call, the family kind is checked: 3 is out of
            // range, while 2 is valid and merely has no families, so Motor survives.
            EXPECT_EQ(LZQRemoveFamiliesOfSpecifiedKind(m_h, 3), LZQ_ERR_INVALID_REQUEST);
            EXPECT_EQ(LZQRemoveFamiliesOfSpecifiedKind(m_h, 2), LZQ_OK);
        }
        EXPECT_EQ(LZQCloseBiblioModifSession(m_h), c.byKind == 0 ? LZQ_ERR_NO_SESSION : LZQ_OK);
    }
    // Session kinds end at 5. The refused opening leaves nothing behind, so there is no session to
    // close.
    EXPECT_EQ(LZQOpenBiblioModifSession(m_h, 6), LZQ_ERR_INVALID_REQUEST);
    EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_ERR_NO_SESSION);
    // Nothing refused has touched the library.
    EXPECT_EQ(Enumerate(0), (std::vector<Family>{{"Motor", 0x105, 2, 1}}));
    EXPECT_TRUE(fs::exists(fs::path(strPackage) / "FAMDESCR.FML"));
}

TEST_F(LibrarySession, NullOutputsAreRefused) {
    Open();
    uint32_t dwEnd = 0;
    char szName[LZQ_FAMILY_NAME_SIZE];
    uint16_t wCode = 0;
    uint8_t by = 0;
    EXPECT_EQ(LZQInitInstallZQ(nullptr), LZQ_ERR_INVALID_REQUEST);
    EXPECT_EQ(LZQGetFirstFamilyOfSpecifiedKind(m_h, 0, nullptr, szName, &wCode, &by, &by),
              LZQ_ERR_INVALID_REQUEST);
    EXPECT_EQ(LZQGetNextFamilyInCurrentKind(m_h, &dwEnd, nullptr, &wCode, &by, &by),
              LZQ_ERR_INVALID_REQUEST);
    EXPECT_EQ(LZQExistHomonymInBiblio(m_h, nullptr, nullptr), LZQ_ERR_INVALID_REQUEST);
    // A session that admits installation is needed here; without it the call would stop at
    // LZQ_ERR_WRONG_SESSION_KIND before the null path mattered.
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
    EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, nullptr), LZQ_ERR_INVALID_REQUEST);
}

TEST_F(LibrarySession, AlreadyInstalledIsRefusedAndLeavesFirstChangePending) {
    Open();
    Populate({kMotor});
    const std::vector<uint8_t> catalog = ReadBytes(m_lib.Library() / "FAMILLZQ.CAT");
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
    // Only the name differs from the installed family. The code 0x0105 is the same, and a new name
    // does not make it a new family.
    PackageSpec again = kMotor;
    again.strName = "Motor again";
    const std::string strAgain = Package(again, "again");
    EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strAgain.c_str()), LZQ_ERR_FAMILY_INSTALLED);
    // This refusal still uses up the description but leaves the program file, unlike a failed
    // installation, which keeps the package whole.
    EXPECT_FALSE(fs::exists(fs::path(strAgain) / "FAMDESCR.FML"));
    EXPECT_TRUE(fs::exists(fs::path(strAgain) / "MOTOR.BIN"));
    // Still pending: nothing saved, no session recorded.
    EXPECT_FALSE(Exists("ZFAMCATZ.ZZZ"));
    EXPECT_EQ(Status()[2], 0);
    ASSERT_EQ(Install(kPump), LZQ_OK);
    // Byte 2 tells the kind of change and bytes 3 and 4 the family code, low byte first: 0x0200
    // gives 00 02. The last two bytes are the negated sum of those before them: 3 + 1 + 2 = 6, and
    // 0x10000 - 6 = 0xFFFA, stored as FA FF.
    EXPECT_EQ(Status(), (std::vector<uint8_t>{3, 0, 1, 0x00, 0x02, 0, 0, 0xFA, 0xFF}));
    // The save holds the catalog as it was before the session's first change.
    EXPECT_EQ(ReadBytes(m_lib.Library() / "ZFAMCATZ.ZZZ"), catalog);
    ASSERT_EQ(Install(kAlpha), LZQ_OK);
    // A second save would already contain Pump, and the state from before the session would be
    // lost.
    EXPECT_EQ(ReadBytes(m_lib.Library() / "ZFAMCATZ.ZZZ"), catalog) << "saved a second time";
    EXPECT_EQ(Status(), (std::vector<uint8_t>{3, 0, 1, 0x00, 0x02, 0, 0, 0xFA, 0xFF}))
        << "the subject is the first family's code";
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
    ExpectQuiet();
}

// A removal that could not finish (an index file it must rewrite is read-only) is refused before
// it deletes anything or records a session, as the opening of the database would refuse it: the
// family stays whole.
TEST_F(LibrarySession, ARemovalThatCannotFinishIsRefusedBeforeItBegins) {
    Open();
    // The families must be in place before the index loses its write permission, since installing
    // them writes the database.
    Populate({kMotor, kAlpha});
    const fs::path index = m_lib.Library() / "BIBLIZQ.NAM";
    fs::permissions(index,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Both ways of removing are tried, by code in a session of kind 2 and by family kind in one of
    // kind 3, as each must check the index before its first deletion.
    for (const uint8_t byKind : {2, 3}) {
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, byKind), LZQ_OK);
        const uint16_t w =
            byKind == 2 ? LZQRemoveFamily(m_h, 0x0012) : LZQRemoveFamiliesOfSpecifiedKind(m_h, 0);
        EXPECT_EQ(w, LZQ_ERR_FAILURE) << int(byKind);
        EXPECT_NE(m_lib.ErrorLog().find(LoggedFunction(fn::kDatabaseOpenIndexes)),
                  std::string::npos)
            << m_lib.ErrorLog();
        EXPECT_NE(m_lib.ErrorLog().find(LoggedType(err::kEngineOpenIndex)), std::string::npos);
        EXPECT_EQ(Status()[2], 0) << "no session recorded";
        EXPECT_FALSE(Exists("ZFAMCATZ.ZZZ"));
        EXPECT_TRUE(Exists("FAM_0012/CMTGALZQ.FML"));
        EXPECT_TRUE(Homonym("ALPHA1"));
        // The index is still read-only here. The close succeeds because the refused removal left
        // no change to complete.
        ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    }
    // With the permission back, the same removal goes through, so the two refusals left nothing
    // that blocks a later attempt.
    fs::permissions(index, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 2), LZQ_OK);
    EXPECT_EQ(LZQRemoveFamily(m_h, 0x0012), LZQ_OK) << m_lib.ErrorLog();
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
    EXPECT_FALSE(Exists("FAM_0012"));
    EXPECT_FALSE(Homonym("ALPHA1"));
}

TEST_F(LibrarySession, RemovalOfAKindGoesInNameOrder) {
    Open();
    Populate({kPump, kMotor, kAlpha, kValve});
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 3), LZQ_OK);
    EXPECT_EQ(LZQRemoveFamiliesOfSpecifiedKind(m_h, 2), LZQ_OK);
    EXPECT_FALSE(Exists("ZFAMCATZ.ZZZ")) << "a kind without families changes nothing";
    ASSERT_EQ(LZQRemoveFamiliesOfSpecifiedKind(m_h, 0), LZQ_OK) << m_lib.ErrorLog();
    // A removal by kind leaves the code bytes at 0 here instead of naming a family. The sum is 3 +
    // 3 = 6, hence the same FA FF as for an installation of 0x0200.
    EXPECT_EQ(Status(), (std::vector<uint8_t>{3, 0, 3, 0, 0, 0, 0, 0xFA, 0xFF}));
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
    EXPECT_TRUE(Enumerate(0).empty());
    EXPECT_EQ(Enumerate(1).size(), 1u);
    EXPECT_FALSE(Homonym("PUMPRUN"));
    EXPECT_TRUE(Homonym("VALVEOPN"));
    EXPECT_FALSE(Exists("FAM_0105"));
    EXPECT_TRUE(Exists("FAM_00A5"));
    // Only Valve is left, so the catalog is one entry of 41 bytes.
    EXPECT_EQ(fs::file_size(m_lib.Library() / "FAMILLZQ.CAT"), 41u);
}

TEST_F(LibrarySession, RemovingAnUnknownCodeSavesRecordsAndChangesNothingElse) {
    Open();
    Populate({kMotor});
    const std::vector<uint8_t> catalog = ReadBytes(m_lib.Library() / "FAMILLZQ.CAT");
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 2), LZQ_OK);
    // A code that no family has is not an error, and the call still counts as a change: the status
    // file records 0x1234 as 34 12 although the catalog keeps its bytes.
    ASSERT_EQ(LZQRemoveFamily(m_h, 0x1234), LZQ_OK) << m_lib.ErrorLog();
    EXPECT_EQ(Status()[2], 2);
    EXPECT_EQ(Status()[3], 0x34);
    EXPECT_EQ(Status()[4], 0x12);
    EXPECT_EQ(ReadBytes(m_lib.Library() / "FAMILLZQ.CAT"), catalog);
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
}

TEST_F(LibrarySession, CatalogWithoutStatusFileMakesTheCloseFail) {
    Open();
    Populate({kMotor});
    // The handle is closed before the status file is deleted, so that the next opening meets a
    // catalog without it. That opening and the session's succeed; the first installation is what
    // fails.
    Close();
    fs::remove(m_lib.Library() / "STATUS.BIB");
    Open();
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
    EXPECT_EQ(Install(kPump), LZQ_ERR_INCONSISTENT_LIBRARY);
    EXPECT_EQ(Enumerate(0), (std::vector<Family>{{"Motor", 0x105, 2, 1}}))
        << "the library proper changed";
    EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_ERR_INCONSISTENT_LIBRARY);
    // A failed close does not end the session. Repeating it gives the same error, and the handle
    // stays locked behind LZQ_ERR_SESSION_STILL_OPEN.
    EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_ERR_INCONSISTENT_LIBRARY);
    EXPECT_EQ(LZQCloseInstallZQ(m_h), LZQ_ERR_SESSION_STILL_OPEN);
    EXPECT_FALSE(Exists("STATUS.BIB"));
}

TEST_F(LibrarySession, FailedInstallationKeepsThePackageWhole) {
    Open();
    Populate({kMotor});
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
    PackageSpec bad = kPump;
    // The last value, 3, is out of range, where values such as 8 and 16 are accepted. The faulty
    // element comes after Pump's valid ones, so the whole description must be checked before
    // anything is changed.
    bad.elements.push_back({"BADCHAR", 9, 9, "x", 3});
    const std::string strBad = Package(bad, "bad");
    EXPECT_EQ(LZQInstallFamilyInBiblio(m_h, strBad.c_str()), LZQ_ERR_FAILURE);
    EXPECT_NE(m_lib.ErrorLog().find(LoggedType(err::kOutOfRange)), std::string::npos)
        << m_lib.ErrorLog();
    EXPECT_EQ(ReadText(fs::path(strBad) / "FAMDESCR.FML"), DescriptionText(bad));
    EXPECT_TRUE(fs::exists(fs::path(strBad) / "P.BIN"));
    // Refused before anything changed: no family half installed, the first change still pending.
    EXPECT_EQ(Enumerate(0), (std::vector<Family>{{"Motor", 0x105, 2, 1}}));
    EXPECT_FALSE(Exists("ZFAMCATZ.ZZZ"));
    EXPECT_EQ(Status()[2], 0);
    // The session goes on and its close keeps what was done.
    ASSERT_EQ(Install(kAlpha), LZQ_OK);
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK);
    ExpectQuiet();
}

TEST_F(LibrarySession, OpeningRefusesMissingConfiguration) {
    m_lib.WriteIni("[OTHER]\nZQLibPath=x\n");
    // The handle starts as a non-null value so that the check for nullptr proves that a failed
    // opening clears it.
    LZQ_HANDLE h = reinterpret_cast<LZQ_HANDLE>(1);
    EXPECT_EQ(LZQInitInstallZQ(&h), LZQ_ERR_NO_LIBRARY_PATH);
    EXPECT_EQ(h, nullptr);
    m_lib.WriteIni("[LIBRARIES]\nZQLibPath=" + (m_lib.Root() / "nowhere").string() + "\n");
    EXPECT_EQ(LZQInitInstallZQ(&h), LZQ_ERR_LIBRARY_NOT_FOUND);
    m_lib.WriteIni("[LIBRARIES]\nZQLibPath=" + m_lib.Library().string() + "\n");
    // The checksum is right for this content, 0x10000 - 2 = 0xFFFE, so the version 2 in the first
    // byte is the sole reason for the refusal.
    WriteBytes(m_lib.Library() / "STATUS.BIB", {2, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF});
    EXPECT_EQ(LZQInitInstallZQ(&h), LZQ_ERR_STATUS_VERSION);
    // Now the version is accepted but the sum is 3, which calls for 0xFFFD; the stored 0xFFFE is
    // one too high.
    WriteBytes(m_lib.Library() / "STATUS.BIB", {3, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF});
    EXPECT_EQ(LZQInitInstallZQ(&h), LZQ_ERR_FAILURE) << "a bad checksum";
}

} // namespace

} // namespace zq
