// Where the library finds its INI file, and --library: a private "RQ4SYS.INI" naming the
// directory given, for this process only.
#pragma once

#include <string>

namespace zq::platform {

class PrivateIni {
public:
    PrivateIni() = default;
    // Removes the private INI file and its directory.
    ~PrivateIni();
    PrivateIni(const PrivateIni&) = delete;
    PrivateIni& operator=(const PrivateIni&) = delete;

    // Writes an INI file that names strLibraryDir and makes the library read it; false and a
    // sentence when that cannot be done here.
    bool Use(const std::string& strLibraryDir, std::string& strError);
    bool IsUsed() const { return !m_strDirectory.empty(); }

private:
    std::string m_strDirectory;
};

// Where the library reads "RQ4SYS.INI" in this process, in words; never the private file's
// temporary path, which is gone once the host ends.
std::string DescribeIniLocation();
// ", or give --library DIR" where the option works, else nothing.
std::string LibraryOptionAdvice();

} // namespace zq::platform
