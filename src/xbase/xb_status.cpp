/*
 * Maps file exception causes to status codes; several causes share one code, and a cause not
 * listed gets the default the caller passes in.
 */
#include "xbase/xb_status.h"

#include "platform/file_exception.h"

int XbStatusFromFileCause(int nCause, int nDefault) {
    switch (nCause) {
    case CFileException::fileNotFound:
    case CFileException::badPath:
        return kXbErrFileFind;
    case CFileException::accessDenied:
        return kXbErrPermission;
    case CFileException::sharingViolation:
    case CFileException::lockViolation:
        return kXbErrAccess;
    default:
        return nDefault;
    }
}
