// On POSIX the library reads "RQ4SYS.INI" in the directory named by RQ4_SYSTEM_DIR, else /etc.
#include "platform/host_private_ini.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <system_error>

namespace zq::platform {

namespace {

constexpr char kSystemDirVariable[] = "RQ4_SYSTEM_DIR";
// The library reads at most 255 characters of the value.
constexpr std::size_t kMaxValueLength = 255;
// The private file of --library is in use in this process.
bool g_bPrivateIniUsed = false;

} // namespace

PrivateIni::~PrivateIni() {
    if (!m_strDirectory.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_strDirectory, ec);
    }
}

bool PrivateIni::Use(const std::string& strLibraryDir, std::string& strError) {
    std::error_code ec;
    const std::string strAbsolute = std::filesystem::absolute(strLibraryDir, ec).string();
    if (ec || strAbsolute.empty()) {
        strError = "cannot make an absolute path of " + strLibraryDir;
        return false;
    }
    if (strAbsolute.size() > kMaxValueLength ||
        strAbsolute.find_first_of("\r\n") != std::string::npos) {
        strError = "the library reads at most 255 characters on one line as its directory: " +
                   strAbsolute + " cannot be given to it";
        return false;
    }
    std::string strTemplate =
        (std::filesystem::temp_directory_path(ec) / "zqinstal-ini-XXXXXX").string();
    if (ec || ::mkdtemp(strTemplate.data()) == nullptr) {
        strError = "cannot create a temporary directory for the private RQ4SYS.INI";
        return false;
    }
    m_strDirectory = strTemplate;
    {
        std::ofstream out(std::filesystem::path(m_strDirectory) / "RQ4SYS.INI",
                          std::ios::binary | std::ios::trunc);
        // Quoted, so that blanks at either end of the path stay part of it.
        out << "[LIBRARIES]\nZQLibPath=\"" << strAbsolute << "\"\n";
        if (!out.flush()) {
            strError = "cannot write the private RQ4SYS.INI in " + m_strDirectory;
            return false;
        }
    }
    if (::setenv(kSystemDirVariable, m_strDirectory.c_str(), 1) != 0) {
        strError = "cannot set RQ4_SYSTEM_DIR for this process";
        return false;
    }
    g_bPrivateIniUsed = true;
    return true;
}

std::string DescribeIniLocation() {
    if (g_bPrivateIniUsed) {
        return "the RQ4SYS.INI that --library wrote for this run";
    }
    const char* pszDir = std::getenv(kSystemDirVariable);
    if (pszDir != nullptr && *pszDir != '\0') {
        return (std::filesystem::path(pszDir) / "RQ4SYS.INI").string() + " (from RQ4_SYSTEM_DIR)";
    }
    return "/etc/RQ4SYS.INI (RQ4_SYSTEM_DIR is not set)";
}

std::string LibraryOptionAdvice() {
    return ", or give --library DIR";
}

} // namespace zq::platform
