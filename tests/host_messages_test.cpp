// The host's words for every failure it can meet: each error type of the catalogue and each file
// cause as the error log gives them, each return code of the library. Each is one sentence with
// a next step, carries no number unless --verbose asks for the numbers, and a fault of a package
// is said to be the package's.
#include "errors/codes.h"
#include "platform/file_exception.h"
#include "return_code_text.h"
#include "zqinstal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

using namespace zq;

// Every error type that a raise can write, from the catalogue itself, and every file cause.
std::vector<int> AllErrorTypes() {
    std::vector<int> types = {
#define ZQ_TYPE_NUMBER(name, number, sentence, next) number,
        ZQ_ERROR_TYPES(ZQ_TYPE_NUMBER)
#undef ZQ_TYPE_NUMBER
    };
    for (int nCause = 0; nCause <= platform::FileException::diskFull + 1; ++nCause) {
        types.push_back(err::FileError(nCause));
    }
    return types;
}

bool HasDigitRun(const std::string& str, std::size_t nLength) {
    std::size_t nRun = 0;
    for (const char c : str) {
        nRun = std::isdigit(static_cast<unsigned char>(c)) ? nRun + 1 : 0;
        if (nRun >= nLength) {
            return true;
        }
    }
    return false;
}

ErrorLogEntry Entry(int nType, int nFunction) {
    ErrorLogEntry entry;
    entry.nModule = kModuleLibrary;
    entry.nError = kErrorFieldLibrary;
    entry.nType = nType;
    entry.nFunction = nFunction;
    entry.nLine = 321;
    entry.strFile = "library_manager.cpp";
    entry.strComment = "1";
    return entry;
}

TEST(HostMessages, EveryErrorTypeIsASentenceWithANextStepAndNoNumber) {
    const std::string strLog = "/home/u/.local/state/zqinstal/ZQINSTAL.ERR";
    for (const int nFunction : {int{fn::kCatalogVerify}, int{fn::kDatabaseAddFunction},
                                int{fn::kStatusWrite}, int{fn::kDescriptionReadElements}}) {
        for (const int nType : AllErrorTypes()) {
            SCOPED_TRACE("type " + std::to_string(nType) + ", function " +
                         std::to_string(nFunction));
            Failure failure = LogEntryFailure(Entry(nType, nFunction), strLog);
            failure.returnCode = LZQ_ERR_FAILURE;
            const std::string strText = failure.Text(false);
            EXPECT_FALSE(failure.strWhat.empty());
            EXPECT_FALSE(failure.strNextStep.empty()) << strText;
            EXPECT_FALSE(HasDigitRun(strText, 3)) << strText;
            EXPECT_EQ(strText.find('\n'), std::string::npos) << strText;
            // The numbers, and where the log is, for --verbose.
            const std::string strVerbose = failure.Text(true);
            EXPECT_NE(strVerbose.find("error type " + std::to_string(nType) + ", function " +
                                      std::to_string(nFunction)),
                      std::string::npos)
                << strVerbose;
            EXPECT_NE(strVerbose.find("return code 0x8000"), std::string::npos) << strVerbose;
            EXPECT_NE(strVerbose.find(strLog), std::string::npos) << strVerbose;
            // Reading a package's description file fails through the package.
            const bool bPackage = nFunction == fn::kDescriptionReadElements;
            EXPECT_EQ(strText.rfind("the package is at fault: ", 0) == 0, bPackage) << strText;
        }
    }
}

TEST(HostMessages, AnUnknownTypeOrFunctionIsToldInWordsAndNumberedOnlyWhenVerbose) {
    const Failure failure = LogEntryFailure(Entry(29999, 999), "ZQINSTAL.ERR");
    EXPECT_EQ(failure.Text(false).find("29999"), std::string::npos) << failure.Text(false);
    EXPECT_EQ(failure.Text(false).find("999"), std::string::npos) << failure.Text(false);
    EXPECT_FALSE(failure.strNextStep.empty());
    EXPECT_NE(failure.Text(true).find("error type 29999, function 999"), std::string::npos);
}

TEST(HostMessages, EveryReturnCodeIsASentenceWithANextStep) {
    const std::uint16_t codes[] = {LZQ_ERR_NO_LIBRARY_PATH,
                                   LZQ_ERR_LIBRARY_NOT_FOUND,
                                   LZQ_ERR_STATUS_VERSION,
                                   LZQ_ERR_INCONSISTENT_LIBRARY,
                                   LZQ_ERR_SESSION_OPEN,
                                   LZQ_ERR_NO_SESSION,
                                   LZQ_ERR_WRONG_SESSION_KIND,
                                   LZQ_ERR_SESSION_STILL_OPEN,
                                   LZQ_ERR_DISK_FULL,
                                   LZQ_ERR_DIRECTORY_FULL,
                                   LZQ_ERR_NO_MEMORY,
                                   LZQ_ERR_FAMILY_INSTALLED,
                                   LZQ_ERR_FAILURE,
                                   LZQ_ERR_INVALID_REQUEST,
                                   13};
    for (const std::uint16_t wCode : codes) {
        SCOPED_TRACE(wCode);
        const Failure failure = ReturnCodeFailure(wCode);
        EXPECT_FALSE(failure.strWhat.empty());
        EXPECT_FALSE(failure.strNextStep.empty()) << failure.Text(false);
        // "kind above 5" is a word of the interface; no code number is shown.
        EXPECT_FALSE(HasDigitRun(failure.Text(false), 2)) << failure.Text(false);
        EXPECT_NE(failure.Text(true).find("return code 0x"), std::string::npos);
    }
}

TEST(HostMessages, JsonCarriesTheNumbersBesideTheSentence) {
    Failure failure = LogEntryFailure(Entry(err::kCatalogChecksum, fn::kCatalogVerify), "L");
    failure.returnCode = LZQ_ERR_FAILURE;
    const std::string strJson = failure.ToJson().Dump();
    EXPECT_NE(strJson.find("\"return_code\": 32768"), std::string::npos) << strJson;
    EXPECT_NE(strJson.find("\"error_type\": " + std::to_string(err::kCatalogChecksum)),
              std::string::npos)
        << strJson;
    EXPECT_NE(strJson.find("\"next_step\": \"put FAMILLZQ.CAT back from a backup\""),
              std::string::npos)
        << strJson;
}

} // namespace
