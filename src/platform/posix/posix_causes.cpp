#include "platform/posix/posix_causes.h"

#include "platform/file_exception.h"

#include <cerrno>
#include <sys/stat.h>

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
        return CFileException::none;
    case ENOENT:
        return ParentExists(strPath) ? CFileException::fileNotFound : CFileException::badPath;
    case ENOTDIR:
    case ENAMETOOLONG:
        return CFileException::badPath;
    case EMFILE:
    case ENFILE:
        return CFileException::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return CFileException::accessDenied;
    case ENOSPC:
    case EDQUOT:
        return CFileException::diskFull;
    case EIO:
        return CFileException::hardIO;
    default:
        return CFileException::generic;
    }
}
