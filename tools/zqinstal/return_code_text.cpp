/*
 * Turns the library's return codes and error log entries into a Failure that says what went wrong
 * and what to do next. ReturnCodeFailure goes by the code alone and LogEntryFailure by a log entry
 * alone. LibraryFailure joins the two: it starts from the code and, for the two codes that can
 * have more detail in the log, asks the watch for a new entry. The words for log entries come from
 * DescribeErrorType and DescribeFunction.
 */
#include "return_code_text.h"

#include "platform/host_private_ini.h"
#include "zqinstal.h"

#include "errors/codes.h"

using zq::platform::DescribeIniLocation;
using zq::platform::LibraryOptionAdvice;

namespace {

struct ErrorTypeText {
    std::string strSentence;
    std::string strNextStep;
};

// The catalogue's words; a number it does not know is told in words too, the number itself
// being for --verbose.
ErrorTypeText TypeText(int nType) {
    const zq::ErrorText text = zq::DescribeErrorType(nType);
    // An unknown type is told by the answer itself, which is then just "error " and the number,
    // such as "error 999" for 999. If that wording changed in DescribeErrorType, this test would
    // no longer match and the bare number would reach the user.
    if (text.strSentence == "error " + std::to_string(nType)) {
        return {"the library failed with an error this program does not know",
                "run `zqinstal verify` to see what is off in the library"};
    }
    return {text.strSentence, text.strNextStep};
}

std::string FunctionText(int nFunction) {
    const std::string str = zq::DescribeFunction(nFunction);
    return str == "function " + std::to_string(nFunction) ? "working on the library" : str;
}

// The raises that read a package's description file: their failure is the package's.
bool IsPackageFunction(int nFunction) {
    return nFunction == zq::fn::kDescriptionOpenOrLine ||
           nFunction == zq::fn::kDescriptionReadLine ||
           nFunction == zq::fn::kDescriptionReadHeader ||
           nFunction == zq::fn::kDescriptionReadElements;
}

} // namespace

// Gives every code a text, LZQ_OK included. The number is stored before the switch, so a code that
// falls to the default is still carried in returnCode.
Failure ReturnCodeFailure(std::uint16_t wCode) {
    Failure failure;
    failure.returnCode = wCode;
    auto set = [&](const char* pszWhat, const std::string& strNext) {
        failure.strWhat = pszWhat;
        failure.strNextStep = strNext;
    };
    switch (wCode) {
    case LZQ_OK:
        set("done", "");
        break;
    case LZQ_ERR_NO_LIBRARY_PATH:
        set("no library directory is configured", "set ZQLibPath in section [LIBRARIES] of " +
                                                      DescribeIniLocation() +
                                                      LibraryOptionAdvice());
        break;
    case LZQ_ERR_LIBRARY_NOT_FOUND:
        set("the library directory that RQ4SYS.INI names does not exist",
            "create it, or correct ZQLibPath in " + DescribeIniLocation() + LibraryOptionAdvice());
        break;
    case LZQ_ERR_STATUS_VERSION:
        set("the library's status file STATUS.BIB has another version than 3, which this "
            "library cannot work on",
            "use the program that wrote the library, or put STATUS.BIB back from a backup");
        break;
    case LZQ_ERR_INCONSISTENT_LIBRARY:
        set("the library's files are inconsistent (a saved copy that the repair of an "
            "interrupted session needs is missing, or the library holds files without a status "
            "file)",
            "run `zqinstal verify` to see what is off, and put the files in order, from a "
            "backup if need be, before trying again");
        break;
    case LZQ_ERR_SESSION_OPEN:
        set("a modification session is already open", "close it before opening another");
        break;
    case LZQ_ERR_NO_SESSION:
        set("no modification session is open", "open one first");
        break;
    case LZQ_ERR_WRONG_SESSION_KIND:
        set("the open session's kind does not admit this operation",
            "use a session kind that admits it (see `zqinstal install --help`)");
        break;
    case LZQ_ERR_SESSION_STILL_OPEN:
        set("the library cannot be closed while a modification session is open",
            "close the session first");
        break;
    case LZQ_ERR_DISK_FULL:
        set("the disk is full", "free space on the library's drive and try again");
        break;
    case LZQ_ERR_DIRECTORY_FULL:
        set("the directory is full", "remove entries from the library's drive and try again");
        break;
    case LZQ_ERR_NO_MEMORY:
        set("the library ran out of memory", "close other programs and try again");
        break;
    case LZQ_ERR_FAMILY_INSTALLED:
        set("a family with this code is already installed",
            "remove it first (`zqinstal remove CODE`) to install this package");
        break;
    case LZQ_ERR_FAILURE:
        set("the library failed", "the error log tells more (run again with --verbose)");
        break;
    case LZQ_ERR_INVALID_REQUEST:
        set("invalid request (a session kind above 5 or a family kind above 2)",
            "give a session kind from 1 to 5 and a family kind from 0 to 2");
        break;
    default:
        set("the library answered a return code this program does not know",
            "use a zqinstal host of the library's own version");
        break;
    }
    return failure;
}

// Blames the package or the library by the function that raised the error. For a package the
// advice is to correct its description, and the catalogue's own next step is left out. returnCode
// is not set here; LibraryFailure adds it.
Failure LogEntryFailure(const ErrorLogEntry& entry, const std::string& strLogPath) {
    Failure failure;
    const ErrorTypeText text = TypeText(entry.nType);
    if (IsPackageFunction(entry.nFunction)) {
        failure.bPackageFault = true;
        failure.strWhat = "the package is at fault: " + text.strSentence + ", while " +
                          FunctionText(entry.nFunction);
        failure.strNextStep = "correct the package's FAMDESCR.FML (`zqinstal install --dry-run "
                              "PKGDIR` checks it without changing anything)";
    } else {
        failure.strWhat = text.strSentence + ", while " + FunctionText(entry.nFunction);
        failure.strNextStep = text.strNextStep;
    }
    failure.logEntry = entry;
    failure.strLogPath = strLogPath;
    return failure;
}

Failure LibraryFailure(std::uint16_t wCode, const ErrorLogWatch& watch) {
    Failure failure = ReturnCodeFailure(wCode);
    // Only these two codes are looked up in the log; the text of any other code is returned as it
    // is.
    if (wCode != LZQ_ERR_FAILURE && wCode != LZQ_ERR_INCONSISTENT_LIBRARY) {
        return failure;
    }
    ErrorLogEntry entry;
    if (watch.ReadNewEntry(entry)) {
        Failure detailed = LogEntryFailure(entry, watch.GetPath().string());
        detailed.returnCode = wCode;
        // Here the general sentence says something of its own, so it is kept in front of the
        // logged one. For LZQ_ERR_FAILURE it is only "the library failed", and the logged sentence
        // replaces it. The next step comes from the entry in both cases.
        if (wCode == LZQ_ERR_INCONSISTENT_LIBRARY) {
            detailed.strWhat = failure.strWhat + "; " + detailed.strWhat;
        }
        return detailed;
    }
    // The advice set by ReturnCodeFailure points to the error log, which has nothing new for this
    // call, so it is replaced. An inconsistent library keeps its advice, which does not rest on
    // the log.
    if (wCode == LZQ_ERR_FAILURE) {
        failure.strNextStep = "the error log " + watch.GetPath().string() +
                              " holds no entry of this call; try again with --verbose";
    }
    return failure;
}
