/*
 * Splits a path into a parent with its links resolved and a last component left unresolved, so
 * that the caller can refuse a link there.
 */
#include "platform/host_directory.h"

#include <system_error>

namespace fs = std::filesystem;

namespace zq::platform {

bool HostDirectory::ResolveParent(const fs::path& path, fs::path& absolute, fs::path& parent,
                                  fs::path& name, std::string& strError) {
    std::error_code ec;
    absolute = fs::absolute(path, ec).lexically_normal();
    if (ec || absolute.empty()) {
        strError = "cannot find " + path.string() + ": " + ec.message();
        return false;
    }
    // A trailing separator leaves an empty filename: "/a/b/" is cut to "/a/b", so that name
    // becomes "b" and not empty.
    if (!absolute.has_filename() && absolute != absolute.root_path()) {
        absolute = absolute.parent_path();
    }
    parent = absolute.root_path();
    name.clear();
    if (absolute != absolute.root_path()) {
        parent = fs::canonical(absolute.parent_path(), ec);
        if (ec) {
            strError = "cannot find " + absolute.parent_path().string() + ": " + ec.message();
            return false;
        }
        name = absolute.filename();
    }
    return true;
}

} // namespace zq::platform
