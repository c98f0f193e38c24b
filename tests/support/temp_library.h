// A fresh temporary directory with a library directory and the INI file that names it.
// The working directory moves there too, so the error log lands in it; the host's state
// directory is Root()/state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zq {

namespace fs = std::filesystem;

class ScopedVariable;

class TempLibrary {
public:
    // bLocate: also run LocateLibrary, so that every name builder works.
    explicit TempLibrary(bool bLocate = true);
    ~TempLibrary();
    TempLibrary(const TempLibrary&) = delete;
    TempLibrary& operator=(const TempLibrary&) = delete;

    const fs::path& Root() const { return m_root; }
    const fs::path& Library() const { return m_library; }
    // A path inside the library directory.
    std::string In(const std::string& strName) const { return (m_library / strName).string(); }
    // Writes the INI file with this text (on Windows, the one in the Windows directory).
    void WriteIni(const std::string& strText) const;
    // The error log of the latest raise.
    std::string ErrorLog() const;

private:
    fs::path m_root;
    fs::path m_library;
    fs::path m_oldCwd;
    std::string m_strOldSystemDir;
    bool m_bHadSystemDir = false;
    // Windows: the INI in the Windows directory, and what it held before.
    fs::path m_iniPath;
    std::string m_strOldIni;
    bool m_bHadIni = false;
    // The host's state directory (its error log) in the root, so that tests running side by
    // side never share one.
    std::unique_ptr<ScopedVariable> m_state;
};

std::vector<std::uint8_t> ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes);
std::string ReadText(const fs::path& path);
void WriteText(const fs::path& path, const std::string& strText);
// Whether strText holds strPart.
bool Contains(const std::string& strText, const std::string& strPart);
// Makes a FIFO; false where the system cannot.
bool MakeFifo(const fs::path& path);

} // namespace zq
