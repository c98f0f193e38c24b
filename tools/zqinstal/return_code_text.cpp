#include "return_code_text.h"

#include "zqinstal.h"

#include "errors/codes.h"

#include <string>

std::string DescribeReturnCode(std::uint16_t wCode) {
    switch (wCode) {
    case LZQ_OK:
        return "done";
    case LZQ_ERR_NO_LIBRARY_PATH:
        return "no library directory is configured: set ZQLibPath in section [LIBRARIES] of "
               "RQ4SYS.INI, or give --library DIR";
    case LZQ_ERR_LIBRARY_NOT_FOUND:
        return "the library directory that RQ4SYS.INI names does not exist";
    case LZQ_ERR_STATUS_VERSION:
        return "the library's status file STATUS.BIB has another version than 3: this library "
               "cannot work on it";
    case LZQ_ERR_INCONSISTENT_LIBRARY:
        return "the library's files are inconsistent (a saved copy that the repair of an "
               "interrupted session needs is missing, or the library holds files without a "
               "status file): run `zqinstal verify` to see what is off, and put the files in "
               "order, from a backup if need be, before trying again";
    case LZQ_ERR_SESSION_OPEN:
        return "a modification session is already open";
    case LZQ_ERR_NO_SESSION:
        return "no modification session is open";
    case LZQ_ERR_WRONG_SESSION_KIND:
        return "the open session's kind does not admit this operation";
    case LZQ_ERR_SESSION_STILL_OPEN:
        return "the library cannot be closed while a modification session is open";
    case LZQ_ERR_DISK_FULL:
        return "the disk is full";
    case LZQ_ERR_DIRECTORY_FULL:
        return "the directory is full";
    case LZQ_ERR_NO_MEMORY:
        return "the library ran out of memory";
    case LZQ_ERR_FAMILY_INSTALLED:
        return "a family with this code is already installed: remove it first to install this "
               "package";
    case LZQ_ERR_FAILURE:
        return "the library failed";
    case LZQ_ERR_INVALID_REQUEST:
        return "invalid request (a session kind above 5 or a family kind above 2)";
    default:
        return "unknown return code " + std::to_string(wCode);
    }
}

std::string DescribeErrorLogEntry(const ErrorLogEntry& entry, const std::string& strLogPath) {
    std::string str = zq::DescribeErrorType(entry.nType).strSentence + ", while " +
                      zq::DescribeFunction(entry.nFunction) + " (" + strLogPath + ": type " +
                      std::to_string(entry.nType) + ", function " + std::to_string(entry.nFunction);
    if (!entry.strComment.empty()) {
        str += ", comment \"" + entry.strComment + "\"";
    }
    return str + ")";
}

std::string DescribeFailure(std::uint16_t wCode, const ErrorLogWatch& watch) {
    std::string str = DescribeReturnCode(wCode);
    if (wCode != LZQ_ERR_FAILURE && wCode != LZQ_ERR_INCONSISTENT_LIBRARY) {
        return str;
    }
    ErrorLogEntry entry;
    if (watch.ReadNewEntry(entry)) {
        str += "; detail: " + DescribeErrorLogEntry(entry, watch.GetPath().string());
    } else if (wCode == LZQ_ERR_FAILURE) {
        str += " (the error log " + watch.GetPath().string() + " holds no entry of this call)";
    }
    return str;
}
