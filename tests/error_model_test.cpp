#include "errors/throw_install_error.h"
#include "platform/file_exception.h"
#include "platform/memory_exception.h"
#include "support/temp_library.h"
#include "zqinstal/exception_to_return_code.h"

#include <gtest/gtest.h>

#include <regex>

namespace zq {

namespace {

TEST(ErrorLog, WithoutCommentEndsWithBareEquals) {
    TempLibrary lib(false);
    EXPECT_THROW(ThrowInstallError(165, 67, 4, 21100, nullptr, "Szqsdkgs.cpp", 2670),
                 InstallException);
    const std::string strLog = lib.ErrorLog();
    const std::regex date(
        "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(strLog, match, date)) << strLog;
    EXPECT_EQ(match.length(0), 26);
    EXPECT_EQ(strLog.substr(26),
              "Module = 165 / Function = 67 / Error = 4 / Type = 21100 / Line = 2670\r\n\r"
              "File = Szqsdkgs.cpp\r\n\rComment =");
}

TEST(ErrorLog, CommentAndEmptyComment) {
    TempLibrary lib(false);
    EXPECT_THROW(ThrowInstallError(165, 85, 4, 21112, "3", "a.cpp", 7), InstallException);
    EXPECT_EQ(lib.ErrorLog().substr(26),
              "Module = 165 / Function = 85 / Error = 4 / Type = 21112 / Line = 7\r\n\r"
              "File = a.cpp\r\n\rComment = 3");
    EXPECT_THROW(ThrowInstallError(165, 85, 4, 21112, "", "a.cpp", 7), InstallException);
    const std::string strLog = lib.ErrorLog();
    EXPECT_EQ(strLog.substr(strLog.size() - 10), "Comment = ");
}

TEST(ErrorLog, LatestRaiseWinsAndInstanceHoldsIt) {
    TempLibrary lib(false);
    try {
        try {
            ZQ_THROW(83, 21102, nullptr);
        } catch (const InstallException&) {
            ZQ_THROW(84, 419, "second");
        }
    } catch (const InstallException& e) {
        EXPECT_EQ(e.m_nFunction, 84);
        EXPECT_EQ(e.m_nType, 419);
        EXPECT_EQ(e.m_strComment, "second");
        EXPECT_EQ(e.m_strFile, "error_model_test.cpp");
    }
    EXPECT_EQ(g_InstallException.m_nFunction, 84);
    EXPECT_NE(lib.ErrorLog().find("Function = 84"), std::string::npos);
    EXPECT_EQ(lib.ErrorLog().find("Function = 83"), std::string::npos);
}

TEST(ErrorLog, UnwritableLogDoesNotStopTheRaise) {
    TempLibrary lib(false);
    fs::create_directory(lib.Root() / "ZQINSTAL.ERR");
    EXPECT_THROW(ZQ_THROW(67, 21100, nullptr), InstallException);
    EXPECT_EQ(g_InstallException.m_nType, 21100);
}

int CodeOfInstallError(int nType) {
    try {
        ZQ_THROW(1, nType, nullptr);
    } catch (const platform::Exception& e) {
        return ExceptionToReturnCode(&e);
    }
    return -1;
}

TEST(ExceptionToReturnCode, EveryClassAndCause) {
    TempLibrary lib(false);
    EXPECT_EQ(CodeOfInstallError(21115), 4);
    EXPECT_EQ(CodeOfInstallError(21111), 0x8000);
    EXPECT_EQ(CodeOfInstallError(421), 0x8000);
    EXPECT_EQ(CodeOfInstallError(21102), 0x8000);
    for (int nCause = 0; nCause <= 14; ++nCause) {
        const platform::FileException e(nCause, "x");
        const int nExpected = nCause == 13 ? 9 : (nCause == 8 ? 10 : 0x8000);
        EXPECT_EQ(ExceptionToReturnCode(&e), nExpected) << nCause;
    }
    const platform::MemoryException memory;
    EXPECT_EQ(ExceptionToReturnCode(&memory), 11);
    const platform::Exception other;
    EXPECT_EQ(ExceptionToReturnCode(&other), 0x8000);
}

TEST(FileOperationWrapper, RaisesFileErrorAsTypeWithCause) {
    TempLibrary lib(false);
    try {
        ZQ_FILE_OP(152, nullptr,
                   (throw platform::FileException(platform::FileException::diskFull, "f"), 0));
        FAIL() << "no raise";
    } catch (const InstallException& e) {
        EXPECT_EQ(e.m_nType, 421);
        EXPECT_EQ(e.m_nFunction, 152);
        EXPECT_EQ(e.GetReturnCode(), 0x8000);
    }
}

} // namespace

} // namespace zq
