// The files the library writes are the same bytes on every platform. Each build runs the same
// scenario and keeps the library it wrote; the Windows build, run after the native one, compares
// its library with the native one, but for the dates in the table header and the manifest.
#include "support/library_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace zq {

namespace {

#ifndef ZQINSTAL_IDENTICAL_OUT
#error "the build names the directory that keeps this platform's library"
#endif

const char* const kFiles[] = {"FAMILLZQ.CAT",         "STATUS.BIB",         "BIBLIZQ.DBF",
                              "BIBLIZQ.NAM",          "BIBLIZQ.FCO",        "BIBLIZQ.IDT",
                              "BIBLIZQ.ADR",          "CONFAD/1399233.95L", "FAM_0105/CMTGALZQ.FML",
                              "FAM_00A5/CMTGALZQ.FML"};

#ifdef ZQINSTAL_IDENTICAL_REFERENCE
// The date of last update in the table header, and the date texts of the manifest, differ by run.
std::string WithoutDates(const std::string& strFile, std::string strContent) {
    if (strFile == "BIBLIZQ.DBF" && strContent.size() > 4) {
        strContent.replace(1, 3, "YMD");
    }
    if (strFile == "CONFAD/1399233.95L") {
        static const std::regex date(
            "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
        strContent = std::regex_replace(strContent, date, "DATE");
    }
    return strContent;
}

#endif

class IdenticalFiles : public LibrarySession {};

TEST_F(IdenticalFiles, SameBytesAsTheNativeBuild) {
    Open();
    ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 4), LZQ_OK);
    for (const PackageSpec* p : {&kMotor, &kAlpha, &kValve}) {
        ASSERT_EQ(Install(*p), LZQ_OK) << m_lib.ErrorLog();
    }
    ASSERT_EQ(LZQRemoveFamily(m_h, 0x0012), LZQ_OK) << m_lib.ErrorLog();
    ASSERT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
    Close();

    const fs::path out = fs::path(ZQINSTAL_IDENTICAL_OUT);
    fs::remove_all(out);
    for (const char* pszFile : kFiles) {
        ASSERT_TRUE(fs::exists(m_lib.Library() / pszFile)) << pszFile;
        fs::create_directories((out / pszFile).parent_path());
        fs::copy_file(m_lib.Library() / pszFile, out / pszFile);
    }

#ifdef ZQINSTAL_IDENTICAL_REFERENCE
    const fs::path reference = fs::path(ZQINSTAL_IDENTICAL_REFERENCE);
    if (!fs::exists(reference / kFiles[0])) {
        const char* pszCi = std::getenv("CI");
        ASSERT_FALSE(pszCi != nullptr && std::string(pszCi) == "true")
            << "the native tests must run first: " << reference;
        GTEST_SKIP() << "no library from the native build at " << reference;
    }
    for (const char* pszFile : kFiles) {
        EXPECT_EQ(WithoutDates(pszFile, ReadText(out / pszFile)),
                  WithoutDates(pszFile, ReadText(reference / pszFile)))
            << pszFile;
    }
#endif
}

} // namespace

} // namespace zq
