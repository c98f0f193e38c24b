#include "platform/posix/posix_causes.h"

#include "platform/file_exception.h"

#include <cerrno>
#include <sys/stat.h>

namespace zq::platform {

namespace {

bool ParentExists(const std::string& strPath) {
    const std::size_t nSlash = strPath.find_last_of('/');
    const std::string strParent =
        nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : strPath.substr(0, nSlash));
    struct stat st {};
    return ::stat(strParent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int CauseFromErrno(int nErrno, const std::string& strPath) {
    switch (nErrno) {
    case 0:
        return FileException::none;
    case ENOENT:
        return ParentExists(strPath) ? FileException::fileNotFound : FileException::badPath;
    case ENOTDIR:
    case ENAMETOOLONG:
        return FileException::badPath;
    case EMFILE:
    case ENFILE:
        return FileException::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return FileException::accessDenied;
    case ENOSPC:
    case EDQUOT:
        return FileException::diskFull;
    case EIO:
        return FileException::hardIO;
    default:
        return FileException::generic;
    }
}

} // namespace zq::platform
