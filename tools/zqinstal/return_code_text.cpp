#include "return_code_text.h"

#include "zqinstal.h"

#include "platform/file_exception.h"

#include <cstdio>

namespace {

constexpr int kFileErrorBase = 408;

std::string TypeText(int nType) {
    if (nType >= kFileErrorBase && nType <= kFileErrorBase + 14) {
        return "a file error: " +
               zq::platform::FileException::DescribeCause(nType - kFileErrorBase);
    }
    if (nType >= 21200 && nType <= 21213) {
        return "the table engine failed";
    }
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
        return "error " + std::to_string(nType);
    }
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

} // namespace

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
    std::string str = TypeText(entry.nType) + ", while " + FunctionText(entry.nFunction) + " (" +
                      strLogPath + ": type " + std::to_string(entry.nType) + ", function " +
                      std::to_string(entry.nFunction);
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
