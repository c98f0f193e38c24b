#include "return_code_text.h"

#include "private_ini.h"
#include "zqinstal.h"

#include "platform/file_exception.h"

#include <cstdio>

namespace {

constexpr int kFileErrorBase = 408;

std::string TypeSentence(int nType) {
    switch (nType) {
    case 21100:
        return "the session kind or the family kind is not one the save handles";
    case 21102:
        return "a file's content is not in the expected form";
    case 21103:
        return "a value read from a file lies outside its range";
    case 21108:
        return "a function with the same family, class and number exists under another name";
    case 21109:
        return "a directory cannot be created";
    case 21110:
        return "the free space of the drive cannot be read";
    case 21111:
        return "the drive has not enough free space";
    case 21112:
        return "a record of the family catalog has a wrong checksum";
    case 21114:
        return "a directory cannot be removed";
    case 21115:
        return "the library's files are inconsistent";
    case 21116:
        return "the status file's checksum is wrong";
    case 21118:
        return "a file cannot be renamed";
    case 21121:
        return "the target of a directory copy exists and is not a directory";
    case 21122:
        return "a file's attributes cannot be reset";
    case 21123:
        return "the package directory is the library, lies inside it or holds it";
    case 21124:
        return "two elements of the package have the same class and number";
    case 21125:
        return "an entry of the package is a link, FIFO, device or socket, not a regular file";
    default:
        return "the library failed with an error this program does not know";
    }
}

struct ErrorTypeText {
    std::string strSentence;
    std::string strNextStep;
};

ErrorTypeText TypeText(int nType) {
    if (nType >= kFileErrorBase && nType <= kFileErrorBase + 14) {
        return {"a file error: " +
                    zq::platform::FileException::DescribeCause(nType - kFileErrorBase),
                "check that the library's files may be read and written by this user and are not "
                "held by another program, then try again"};
    }
    if (nType >= 21200 && nType <= 21213) {
        return {"the table engine failed",
                "run `zqinstal verify` to see whether BIBLIZQ.DBF is damaged, and try again"};
    }
    return {TypeSentence(nType), "run `zqinstal verify` to see what is off in the library"};
}

// What the raising routine was doing, by its function number.
std::string FunctionText(int nFunction) {
    if (nFunction == 67) {
        return "saving the library before the session's first change";
    }
    if (nFunction >= 80 && nFunction <= 86) {
        return "working on the family catalog FAMILLZQ.CAT";
    }
    if (nFunction == 100) {
        return "adding a function to the functions database BIBLIZQ";
    }
    if (nFunction == 113) {
        return "removing a family's functions from the functions database BIBLIZQ";
    }
    if (nFunction == 116) {
        return "searching the functions database BIBLIZQ for a name";
    }
    if ((nFunction >= 90 && nFunction <= 97)) {
        return "opening or closing the functions database BIBLIZQ";
    }
    if (nFunction == 140 || nFunction == 141) {
        return "reading the package's description file FAMDESCR.FML";
    }
    if (nFunction == 142) {
        return "reading the header of the package's description file FAMDESCR.FML";
    }
    if (nFunction == 143) {
        return "reading the element lines of the package's description file FAMDESCR.FML";
    }
    if (nFunction == 144) {
        return "deleting the package's description file FAMDESCR.FML";
    }
    if (nFunction >= 157 && nFunction <= 159) {
        return "saving or restoring the catalog and the functions table";
    }
    if (nFunction == 162 || nFunction == 163) {
        return "saving or restoring the configuration directory CONFAD";
    }
    if (nFunction == 161) {
        return "computing a file's CRC";
    }
    if (nFunction >= 151 && nFunction <= 160) {
        return "copying, moving or deleting files";
    }
    if (nFunction >= 180 && nFunction <= 184) {
        return "checking the package and the library before the installation";
    }
    if (nFunction == 145) {
        return "putting the package's description file FAMDESCR.FML back";
    }
    if (nFunction >= 170 && nFunction <= 172) {
        return "writing the family's comment file CMTGALZQ.FML";
    }
    if (nFunction >= 240 && nFunction <= 246) {
        return "reading or writing the status file STATUS.BIB";
    }
    if (nFunction >= 251 && nFunction <= 255) {
        return "writing the library manifest in CONFAD";
    }
    return "function " + std::to_string(nFunction);
}

// The raises that read a package's description file: their failure is the package's.
bool IsPackageFunction(int nFunction) {
    return nFunction >= 140 && nFunction <= 143;
}

} // namespace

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

Failure LogEntryFailure(const ErrorLogEntry& entry, const std::string& strLogPath) {
    Failure failure;
    const ErrorTypeText text = TypeText(entry.nType);
    if (IsPackageFunction(entry.nFunction)) {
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
    if (wCode != LZQ_ERR_FAILURE && wCode != LZQ_ERR_INCONSISTENT_LIBRARY) {
        return failure;
    }
    ErrorLogEntry entry;
    if (watch.ReadNewEntry(entry)) {
        Failure detailed = LogEntryFailure(entry, watch.GetPath().string());
        detailed.returnCode = wCode;
        if (wCode == LZQ_ERR_INCONSISTENT_LIBRARY) {
            detailed.strWhat = failure.strWhat + "; " + detailed.strWhat;
        }
        return detailed;
    }
    if (wCode == LZQ_ERR_FAILURE) {
        failure.strNextStep = "the error log " + watch.GetPath().string() +
                              " holds no entry of this call; try again with --verbose";
    }
    return failure;
}
