/*
 * Maps the causes of a file exception to engine status values; a cause without a case of its own
 * gives the default that the caller passes in.
 */
#include "xbase/status.h"

#include "platform/file_exception.h"

namespace zq::xbase {

int XbStatusFromFileCause(int nCause, int nDefault) {
    switch (nCause) {
    case platform::FileException::fileNotFound:
    case platform::FileException::badPath:
        return kXbErrFileFind;
    case platform::FileException::accessDenied:
        return kXbErrPermission;
    case platform::FileException::sharingViolation:
    case platform::FileException::lockViolation:
        return kXbErrAccess;
    default:
        return nDefault;
    }
}

} // namespace zq::xbase
