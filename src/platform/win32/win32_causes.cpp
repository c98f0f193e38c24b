/*
 * Sorts Win32 error codes into file-error causes and wraps them as platform results. Both
 * functions take the code as an argument, so the caller has to fetch it before another system call
 * replaces it.
 */
#include "platform/win32/win32_causes.h"

#include "platform/file_exception.h"
#include "platform/win32/windows_api.h"

namespace zq::platform {

namespace {
// Not in every SDK's headers.
constexpr unsigned long kErrorDiskQuotaExceeded = 1295;
} // namespace

int CauseFromLastError(unsigned long dwError) {
    switch (dwError) {
    case NO_ERROR:
        return FileException::none;
    case ERROR_FILE_NOT_FOUND:
        return FileException::fileNotFound;
    // Kept apart from a missing file in the cause, although Result gives both the errno ENOENT.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return FileException::badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_SHARING_BUFFER_EXCEEDED:
        return FileException::tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS:
    case ERROR_WRITE_PROTECT:
    // A name that is already taken shares its cause with a permission failure, so the cause alone
    // does not tell them apart.
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
        return FileException::accessDenied;
    case ERROR_INVALID_HANDLE:
        return FileException::invalidFile;
    case ERROR_CURRENT_DIRECTORY:
        return FileException::removeCurrentDir;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_BAD_UNIT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
        return FileException::hardIO;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_SECTOR_NOT_FOUND:
        return FileException::badSeek;
    case ERROR_SHARING_VIOLATION:
        return FileException::sharingViolation;
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED:
    case ERROR_DRIVE_LOCKED:
        return FileException::lockViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    // Treated like a full disk, as Result::FromErrno does with EDQUOT.
    case kErrorDiskQuotaExceeded:
        return FileException::diskFull;
    case ERROR_HANDLE_EOF:
        return FileException::endOfFile;
    // An unlisted code is still a failure; its result carries EIO.
    default:
        return FileException::generic;
    }
}

Result ResultOfLastError(unsigned long dwError) {
    // NO_ERROR must not reach Failure, which turns the cause none into generic and would make a
    // success look like an error.
    return dwError == NO_ERROR ? Result() : Result::Failure(CauseFromLastError(dwError));
}

} // namespace zq::platform
