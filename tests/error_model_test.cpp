/*
 * Raises install errors and checks the traces a raise leaves: the thrown InstallException, the
 * copy kept in g_InstallException and the text in the library's error log. A TempLibrary is set up
 * first in each test, because raising writes the log there. The later tests pass exceptions of
 * several classes through ExceptionToReturnCode, and send a platform file error through ZQ_FILE_OP
 * to see it come out as an InstallException.
 */
#include "zqinstal.h"

#include "errors/throw_install_error.h"
#include "platform/file_exception.h"
#include "platform/memory_exception.h"
#include "support/raised.h"
#include "support/temp_library.h"
#include "zqinstal/exception_to_return_code.h"

#include <gtest/gtest.h>

#include <regex>

namespace zq {

namespace {

TEST(ErrorLog, WithoutCommentEndsWithBareEquals) {
    TempLibrary lib(false);
    EXPECT_THROW(ThrowInstallError(kModuleLibrary, fn::kManager, kErrorFieldLibrary,
                                   err::kUnsavableSession, nullptr, "Szqsdkgs.cpp", 2670),
                 InstallException);
    const std::string strLog = lib.ErrorLog();
    const std::regex date(
        "^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\r\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(strLog, match, date)) << strLog;
    // The date has a fixed width: 3+1+3+1+2+1+8+1+4 = 24 characters, then CR and LF. That is why
    // the tests can cut it off with substr(26) and compare the rest exactly.
    EXPECT_EQ(match.length(0), 26);
    // With a null comment the text stops right after the equals sign, with no space and no line
    // end.
    EXPECT_EQ(strLog.substr(26),
              "Module = 165 / Function = 67 / Error = 4 / Type = 21100 / Line = 2670\r\n\r"
              "File = Szqsdkgs.cpp\r\n\rComment =");
}

TEST(ErrorLog, CommentAndEmptyComment) {
    TempLibrary lib(false);
    EXPECT_THROW(ThrowInstallError(kModuleLibrary, fn::kCatalogVerify, kErrorFieldLibrary,
                                   err::kCatalogChecksum, "3", "a.cpp", 7),
                 InstallException);
    EXPECT_EQ(lib.ErrorLog().substr(26),
              "Module = 165 / Function = 85 / Error = 4 / Type = 21112 / Line = 7\r\n\r"
              "File = a.cpp\r\n\rComment = 3");
    EXPECT_THROW(ThrowInstallError(kModuleLibrary, fn::kCatalogVerify, kErrorFieldLibrary,
                                   err::kCatalogChecksum, "", "a.cpp", 7),
                 InstallException);
    // An empty comment differs from a null one: the space after the equals sign is written, so the
    // last ten characters are "Comment = ".
    const std::string strLog = lib.ErrorLog();
    EXPECT_EQ(strLog.substr(strLog.size() - 10), "Comment = ");
}

TEST(ErrorLog, LatestRaiseWinsAndInstanceHoldsIt) {
    TempLibrary lib(false);
    try {
        try {
            ZQ_THROW(fn::kCatalogOpen, err::kBadForm, nullptr);
        } catch (const InstallException&) {
            // Raised while the first exception is still being handled, so it leaves the inner try
            // and reaches the outer handler. Both the log and g_InstallException must then
            // describe this second raise.
            ZQ_THROW(fn::kCatalogClose, err::FileError(platform::FileException::sharingViolation),
                     "second");
        }
    } catch (const InstallException& e) {
        EXPECT_EQ(e.m_nFunction, fn::kCatalogClose);
        EXPECT_EQ(e.m_nType, err::FileError(platform::FileException::sharingViolation));
        EXPECT_EQ(e.m_strComment, "second");
        // The macro records the bare file name, without the directories a compiler may put into
        // it.
        EXPECT_EQ(e.m_strFile, "error_model_test.cpp");
    }
    EXPECT_EQ(g_InstallException.m_nFunction, fn::kCatalogClose);
    EXPECT_NE(lib.ErrorLog().find(LoggedFunction(fn::kCatalogClose)), std::string::npos);
    EXPECT_EQ(lib.ErrorLog().find(LoggedFunction(fn::kCatalogOpen)), std::string::npos);
}

TEST(ErrorLog, UnwritableLogDoesNotStopTheRaise) {
    TempLibrary lib(false);
    // A directory under the log's name keeps the log from being opened as a file. The exception
    // and the global copy must come through all the same.
    fs::create_directory(lib.Root() / "ZQINSTAL.ERR");
    EXPECT_THROW(ZQ_THROW(fn::kManager, err::kUnsavableSession, nullptr), InstallException);
    EXPECT_EQ(g_InstallException.m_nType, err::kUnsavableSession);
}

// Catches by the base class, so ExceptionToReturnCode has to find out for itself that it was given
// an InstallException. The -1 is reached only if the macro does not throw.
int CodeOfInstallError(int nType) {
    try {
        ZQ_THROW(fn::kManager, nType, nullptr);
    } catch (const platform::Exception& e) {
        return ExceptionToReturnCode(&e);
    }
    return -1;
}

TEST(ExceptionToReturnCode, EveryClassAndCause) {
    TempLibrary lib(false);
    EXPECT_EQ(CodeOfInstallError(err::kInconsistentLibrary), LZQ_ERR_INCONSISTENT_LIBRARY);
    EXPECT_EQ(CodeOfInstallError(err::kNotEnoughSpace), LZQ_ERR_FAILURE);
    // A full disk wrapped in an InstallException gives the general failure code, while the bare
    // FileException below gives LZQ_ERR_DISK_FULL.
    EXPECT_EQ(CodeOfInstallError(err::FileError(platform::FileException::diskFull)),
              LZQ_ERR_FAILURE);
    EXPECT_EQ(CodeOfInstallError(err::kBadForm), LZQ_ERR_FAILURE);
    // Of the causes 0 to 14, two have a return code of their own; the others share the general
    // one.
    for (int nCause = 0; nCause <= 14; ++nCause) {
        const platform::FileException e(nCause, "x");
        const int nExpected = nCause == platform::FileException::diskFull ? LZQ_ERR_DISK_FULL
                              : nCause == platform::FileException::directoryFull
                                  ? LZQ_ERR_DIRECTORY_FULL
                                  : LZQ_ERR_FAILURE;
        EXPECT_EQ(ExceptionToReturnCode(&e), nExpected) << nCause;
    }
    const platform::MemoryException memory;
    EXPECT_EQ(ExceptionToReturnCode(&memory), LZQ_ERR_NO_MEMORY);
    const platform::Exception other;
    EXPECT_EQ(ExceptionToReturnCode(&other), LZQ_ERR_FAILURE);
}

TEST(FileOperationWrapper, RaisesFileErrorAsTypeWithCause) {
    TempLibrary lib(false);
    try {
        // The comma expression gives the throw a value of type int, so it can stand where the
        // macro expects a result. The outer parentheses keep the preprocessor from taking the 0 as
        // one more argument.
        ZQ_FILE_OP(fn::kCopyOneFile, nullptr,
                   (throw platform::FileException(platform::FileException::diskFull, "f"), 0));
        FAIL() << "no raise";
    } catch (const InstallException& e) {
        EXPECT_EQ(e.m_nType, err::FileError(platform::FileException::diskFull));
        EXPECT_EQ(e.m_nFunction, fn::kCopyOneFile);
        EXPECT_EQ(e.GetReturnCode(), LZQ_ERR_FAILURE);
    }
}

} // namespace

} // namespace zq
