/*
 * Builds results from either direction: a cause is given a matching errno, and an errno is sorted
 * into a cause while its own value is kept for the log.
 */
#include "platform/result.h"

#include "platform/file_exception.h"

#include <cerrno>

namespace zq::platform {

namespace {

// Several causes share a value, so the cause cannot be recovered from the errno: fileNotFound and
// badPath both give ENOENT.
int ErrnoOfCause(int nCause) {
    switch (nCause) {
    case FileException::fileNotFound:
    case FileException::badPath:
        return ENOENT;
    case FileException::tooManyOpenFiles:
        return EMFILE;
    case FileException::accessDenied:
        return EACCES;
    case FileException::sharingViolation:
    case FileException::lockViolation:
        return EBUSY;
    case FileException::diskFull:
        return ENOSPC;
    default:
        return EIO;
    }
}

} // namespace

Result Result::Failure(int nCause) {
    // Replaced before the lookup, so Failure(none) carries generic with EIO.
    const int n = nCause != FileException::none ? nCause : FileException::generic;
    return Result(n, ErrnoOfCause(n));
}

Result Result::Failure(int nCause, int nErrno) {
    const int n = nCause != FileException::none ? nCause : FileException::generic;
    // An errno of 0 would read as success, so it is derived from the cause: Failure(diskFull, 0)
    // carries ENOSPC.
    return Result(n, nErrno != 0 ? nErrno : ErrnoOfCause(n));
}

Result Result::FromErrno(int nErrno, bool bParentExists) {
    switch (nErrno) {
    case 0:
        return Result();
    case ENOENT:
        // The flag changes only the cause; Errno() is ENOENT both ways.
        return Failure(bParentExists ? FileException::fileNotFound : FileException::badPath,
                       nErrno);
    case ENOTDIR:
    case ENAMETOOLONG:
        return Failure(FileException::badPath, nErrno);
    case EMFILE:
    case ENFILE:
        return Failure(FileException::tooManyOpenFiles, nErrno);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return Failure(FileException::accessDenied, nErrno);
    case ENOSPC:
#ifdef EDQUOT
    // A used-up quota counts as a full disk.
    case EDQUOT:
#endif
        return Failure(FileException::diskFull, nErrno);
    case EIO:
        return Failure(FileException::hardIO, nErrno);
    default:
        return Failure(FileException::generic, nErrno);
    }
}

} // namespace zq::platform
