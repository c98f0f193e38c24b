// A library opened through the exported functions, with packages and inspection helpers.
#pragma once

#include "zqinstal.h"

#include "library/session_state.h"
#include "support/package_builder.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace zq {

// What one step of an enumeration yields. Equality covers the name, the code and both version
// bytes, so a test can compare a whole vector from Enumerate with the families it expects.
struct Family {
    std::string strName;
    uint16_t wCode;
    uint8_t byMajor;
    uint8_t byMinor;
    bool operator==(const Family& o) const {
        return strName == o.strName && wCode == o.wCode && byMajor == o.byMajor &&
               byMinor == o.byMinor;
    }
};

// Used for the message of a failed comparison. The version bytes go through int because a stream
// prints a uint8_t as a character; the code comes out in decimal, so 0x0105 reads 261.
inline std::ostream& operator<<(std::ostream& out, const Family& f) {
    return out << f.strName << "/" << f.wCode << "/" << int(f.byMajor) << "." << int(f.byMinor);
}

// Namespace-scope constants have internal linkage, so several test sources can include this header
// without clashing definitions.
const PackageSpec kMotor{0x0105,
                         2,
                         1,
                         0,
                         "Motor",
                         {{"MOTSTART", 1, 1, "Start a motor"}, {"MOTSTOP", 1, 2, "Stop a motor"}},
                         {{"MOTOR.BIN", "motor code"}, {"README.TXT", "motor docs"}}};
const PackageSpec kAlpha{0x0012, 1, 3, 0, "alpha", {{"ALPHA1", 2, 1, ""}}, {{"A.BIN", "alpha"}}};
const PackageSpec kValve{0x00A5, 3, 0, 1, "Valve", {{"VALVEOPN", 3, 7, "Open"}}, {{"V.BIN", "v"}}};
const PackageSpec kPump{0x0200, 1, 0, 0, "Pump", {{"PUMPRUN", 4, 1, "Run"}}, {{"P.BIN", "pump"}}};

class LibrarySession : public ::testing::Test {
protected:
    TempLibrary m_lib{false};
    LZQ_HANDLE m_h = nullptr;

    // Also runs after a failed assertion, so a session may still be open. The modification session
    // is closed first and its result ignored, since there may be none.
    void TearDown() override {
        if (m_h != nullptr) {
            LZQCloseBiblioModifSession(m_h);
            if (LZQCloseInstallZQ(m_h) == LZQ_ERR_SESSION_STILL_OPEN) {
                // A session that cannot be closed: drop it so that the handle is freed.
                SessionState::Process().bySessionKind = 0;
                LZQCloseInstallZQ(m_h);
            }
        }
    }

    void Open() { ASSERT_EQ(LZQInitInstallZQ(&m_h), LZQ_OK) << m_lib.ErrorLog(); }
    // Clearing the handle keeps TearDown from closing it a second time.
    void Close() {
        ASSERT_EQ(LZQCloseInstallZQ(m_h), LZQ_OK);
        m_h = nullptr;
    }

    // The directory is named after the family unless strDir is given, so two specs with the same
    // name need different strDir values to stay apart.
    std::string Package(const PackageSpec& spec, const std::string& strDir = "") {
        return BuildPackage(m_lib.Root() / "pkgs" / (strDir.empty() ? spec.strName : strDir), spec);
    }

    // Returns the library's code unchecked, so that a test can also expect a refusal; Populate is
    // the one that asserts success.
    uint16_t Install(const PackageSpec& spec) {
        return LZQInstallFamilyInBiblio(m_h, Package(spec).c_str());
    }

    // Installs the packages in one session of kind 1 and closes it.
    void Populate(const std::vector<PackageSpec>& packages) {
        // A failed assertion returns from here with the session still open; TearDown then closes
        // it.
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
        for (const PackageSpec& spec : packages) {
            ASSERT_EQ(Install(spec), LZQ_OK) << spec.strName << "\n" << m_lib.ErrorLog();
        }
        ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    }

    std::vector<Family> Enumerate(uint8_t byKind) {
        std::vector<Family> families;
        // Starts as neither 0 nor 1, so a call that leaves the flag unset is noticed by the checks
        // after the loop.
        uint32_t dwEnd = 7;
        char szName[LZQ_FAMILY_NAME_SIZE];
        uint16_t wCode = 0;
        uint8_t byMajor = 0;
        uint8_t byMinor = 0;
        uint16_t wRet = LZQGetFirstFamilyOfSpecifiedKind(m_h, byKind, &dwEnd, szName, &wCode,
                                                         &byMajor, &byMinor);
        while (wRet == LZQ_OK && dwEnd == 0) {
            families.push_back({szName, wCode, byMajor, byMinor});
            wRet = LZQGetNextFamilyInCurrentKind(m_h, &dwEnd, szName, &wCode, &byMajor, &byMinor);
        }
        // The call that reports the end must also blank its outputs; values left over from the
        // last family would fail here.
        EXPECT_EQ(wRet, LZQ_OK);
        EXPECT_EQ(dwEnd, 1u);
        EXPECT_EQ(wCode, 0);
        EXPECT_EQ(byMajor, 0);
        EXPECT_EQ(byMinor, 0);
        EXPECT_EQ(szName[0], '\0');
        return families;
    }

    bool Homonym(const char* pszName) {
        int32_t bExists = 7;
        EXPECT_EQ(LZQExistHomonymInBiblio(m_h, pszName, &bExists), LZQ_OK);
        EXPECT_TRUE(bExists == 0 || bExists == 1);
        return bExists == 1;
    }

    bool Exists(const std::string& strName) const { return fs::exists(m_lib.Library() / strName); }
    std::vector<uint8_t> Status() const { return ReadBytes(m_lib.Library() / "STATUS.BIB"); }

    void ExpectQuiet() const {
        const std::vector<uint8_t> status = Status();
        // Asserted before the kind byte at index 2 is read, so a missing or short file ends the
        // check instead of reading out of bounds.
        ASSERT_EQ(status.size(), 9u);
        EXPECT_EQ(status[2], 0) << "the status file still records a session";
        for (const char* pszSave : {"ZFAMCATZ.ZZZ", "ZFCTCATZ.ZZZ", "ZZCONFADZ.ZZZ",
                                    "ZZCONFADZ.TMP", "FAMILLZQ.TMP", "BIBLIZQ.TMP"}) {
            EXPECT_FALSE(Exists(pszSave)) << pszSave;
        }
    }
};

// Every line of the manifest must describe the file it names.
inline void ExpectManifestMatchesFiles(const fs::path& library,
                                       const std::set<std::string>& expectedNames) {
    const std::string strManifest = ReadText(library / "CONFAD" / "1399233.95L");
    ASSERT_FALSE(strManifest.empty());
    // The heading is 42 characters plus CR LF, hence 44, which is also where the search for file
    // lines starts.
    EXPECT_EQ(strManifest.substr(0, 44), "#ADL# 1399233 95 15  A 03 00 RQ4_ZQLIB #F#\r\n");
    std::set<std::string> names;
    // The CRC field is five characters wide and may be padded with blanks, which stoul skips. An
    // expected file whose line does not fit the pattern shows up as a missing name at the end.
    const std::regex line(R"(([^,\r\n]+), ([0-9]+) bytes, [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} )"
                          R"([0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}, CRC ([ 0-9]{5})\r\n)");
    for (auto it = std::sregex_iterator(strManifest.begin() + 44, strManifest.end(), line);
         it != std::sregex_iterator(); ++it) {
        std::string strName = (*it)[1];
        std::replace(strName.begin(), strName.end(), '\\', '/');
        const std::string strContent = ReadText(library / strName);
        EXPECT_EQ(std::stoul((*it)[2]), strContent.size()) << strName;
        EXPECT_EQ(std::stoul((*it)[3]), ReferenceCrc16(strContent)) << strName;
        // The name is kept with its backslash, so expectedNames must be written that way; slashes
        // serve for opening the file.
        names.insert((*it)[1]);
    }
    EXPECT_EQ(names, expectedNames);
}

} // namespace zq
