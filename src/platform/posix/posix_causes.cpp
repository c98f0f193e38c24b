/*
 * Turns an errno into a Result, checking on ENOENT whether the path's parent directory is there.
 */
#include "platform/posix/posix_causes.h"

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

Result ResultOfErrno(int nErrno, const std::string& strPath) {
    // Other errno values skip the stat and pass true, whatever the state of the parent.
    return Result::FromErrno(nErrno, nErrno != ENOENT || ParentExists(strPath));
}

} // namespace zq::platform
