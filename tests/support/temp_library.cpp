/*
 * Builds a private library for one test and points the process at it through the environment, the
 * INI file and the working directory. The constructor saves each process-wide setting before
 * replacing it, and the destructor puts them back before it deletes the tree. Since these settings
 * belong to the whole process, two such objects should not overlap in time unless they are nested.
 * The free functions read and write whole files in binary mode, so that tests see the exact bytes.
 */
#include "support/temp_library.h"

#include "support/scoped_variable.h"

#include "library/library_names.h"
#include "library/session_state.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifdef _WIN32
#include "platform/win32/windows_api.h"
#endif

namespace zq {

#ifdef _WIN32
namespace {

// GetPrivateProfileStringA looks for a bare "RQ4SYS.INI" in the Windows directory.
fs::path WindowsIniPath() {
    char szDir[MAX_PATH + 1] = {};
    const UINT nLength = ::GetWindowsDirectoryA(szDir, MAX_PATH);
    // On success the result is the length without the terminator; when the buffer is too small it
    // is the size needed, which is above MAX_PATH.
    if (nLength == 0 || nLength > MAX_PATH) {
        throw std::runtime_error("the Windows directory is unknown");
    }
    return fs::path(szDir) / "RQ4SYS.INI";
}

} // namespace
#endif

TempLibrary::TempLibrary(bool bLocate) {
    std::random_device rd;
    // Two random numbers in the name keep test processes that run at the same time in separate
    // directories.
    m_root = fs::temp_directory_path() /
             ("zqinstal-test-" + std::to_string(rd()) + std::to_string(rd()));
    m_library = m_root / "lib";
    fs::create_directories(m_library);
    fs::create_directories(m_root / "sys");
    if (const char* pszOld = std::getenv("RQ4_SYSTEM_DIR")) {
        m_bHadSystemDir = true;
        m_strOldSystemDir = pszOld;
    }
#ifdef _WIN32
    _putenv_s("RQ4_SYSTEM_DIR", (m_root / "sys").string().c_str());
    // The host's own INI is put back when the test ends.
    m_iniPath = WindowsIniPath();
    // Must come before WriteIni below, which overwrites this file; the destructor uses m_bHadIni
    // to choose between restoring and removing it.
    m_bHadIni = fs::exists(m_iniPath);
    if (m_bHadIni) {
        m_strOldIni = ReadText(m_iniPath);
    }
#else
    setenv("RQ4_SYSTEM_DIR", (m_root / "sys").c_str(), 1);
#endif
#ifdef _WIN32
    m_state = std::make_unique<ScopedVariable>("LOCALAPPDATA", (m_root / "state").string());
#else
    m_state = std::make_unique<ScopedVariable>("XDG_STATE_HOME", (m_root / "state").string());
#endif
    WriteIni("[LIBRARIES]\nZQLibPath=" + m_library.string() + "\n");
    // Saved before the move into the root, where ErrorLog later looks for ZQINSTAL.ERR.
    m_oldCwd = fs::current_path();
    fs::current_path(m_root);
    // The session state is shared by the process, so what an earlier test left in it is cleared
    // here and again in the destructor.
    SessionState::Process().bySessionKind = 0;
    SessionState::Process().bFirstChangePending = FALSE;
    if (bLocate) {
        BYTE byKind = 0;
        DWORD dwSubject = 0;
        if (LocateLibrary(&byKind, &dwSubject) != 0) {
            throw std::runtime_error("the test library cannot be located");
        }
    }
}

TempLibrary::~TempLibrary() {
    ReleaseLibraryLocation();
    SessionState::Process().bySessionKind = 0;
    SessionState::Process().bFirstChangePending = FALSE;
    // The process leaves the tree before it is deleted, because Windows does not remove a
    // directory that is some process's working directory.
    fs::current_path(m_oldCwd);
#ifdef _WIN32
    _putenv_s("RQ4_SYSTEM_DIR", m_bHadSystemDir ? m_strOldSystemDir.c_str() : "");
    if (m_bHadIni) {
        WriteText(m_iniPath, m_strOldIni);
    } else {
        std::error_code ecIni;
        fs::remove(m_iniPath, ecIni);
    }
#else
    if (m_bHadSystemDir) {
        setenv("RQ4_SYSTEM_DIR", m_strOldSystemDir.c_str(), 1);
    } else {
        unsetenv("RQ4_SYSTEM_DIR");
    }
#endif
    std::error_code ec;
    // Read-only files must not keep the tree alive.
    for (auto it = fs::recursive_directory_iterator(m_root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions follows links, so links are skipped to leave targets outside the
        // tree alone. A directory gets its permissions before the iterator steps into it.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // The error code overload keeps a failed removal from throwing out of the destructor. m_state
    // is destroyed after this body, so the state variable comes back last.
    fs::remove_all(m_root, ec);
}

void TempLibrary::WriteIni(const std::string& strText) const {
#ifdef _WIN32
    WriteText(m_iniPath, strText);
#else
    WriteText(m_root / "sys" / "RQ4SYS.INI", strText);
#endif
}

std::string TempLibrary::ErrorLog() const {
    return ReadText(m_root / "ZQINSTAL.ERR");
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& strText) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << strText;
}

bool Contains(const std::string& strText, const std::string& strPart) {
    return strText.find(strPart) != std::string::npos;
}

bool MakeFifo(const fs::path& path) {
#ifdef _WIN32
    (void)path;
    return false;
#else
    // Also false when the path already exists; the umask narrows the mode.
    return ::mkfifo(path.c_str(), 0666) == 0;
#endif
}

} // namespace zq
