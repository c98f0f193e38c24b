// The checks an installation makes on a package and on the library before its first change.
// Raising the first problem serves the installation; listing every problem serves a dry run,
// which must tell all the reasons a package would be refused.
#pragma once

#include "library/element_record.h"
#include "platform/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

// One reason a package cannot be installed, with the raise the installation would make.
struct PackageProblem {
    int nFunction = 0;
    int nType = 0;
    std::string strSubject; // the entry or library file concerned; empty for the package
    std::string strText;    // one sentence
};

class PackageCheck {
public:
    enum Mode { kRaiseFirst, kListAll };

    PackageCheck(const std::string& strSourceDir, Mode mode);

    // The package is neither the library directory, nor inside it, nor holds it.
    void CheckLocation();
    // Every entry of the package is a regular file or a directory; counts the files and bytes.
    void CheckEntries();
    // No two elements share a class and number.
    void CheckElements(const ElementRecordList& elements);
    // The library's drive has room for the files, the comment file and the rows (after
    // CheckEntries).
    void CheckFreeSpace(const ElementRecordList& elements);
    // The catalog, the functions table and its index files can be written.
    void CheckLibraryFiles();

    const std::vector<PackageProblem>& GetProblems() const { return m_problems; }
    // Plain files that would move into the family's directory, the description file aside.
    DWORD GetFileCount() const { return m_dwFiles; }
    std::uint64_t GetByteCount() const { return m_qwBytes; }
    // Bytes the installation needs on the library's drive; free bytes found there.
    std::uint64_t GetBytesNeeded() const { return m_qwNeeded; }
    std::uint64_t GetBytesFree() const { return m_qwFree; }

    // A description file beyond this size is refused: no sane package needs it.
    static constexpr std::uint64_t kMaxDescriptionBytes = 1u << 20;

private:
    void Problem(int nFunction, int nType, const std::string& strSubject,
                 const std::string& strText);

    std::string m_strSourceDir;
    Mode m_mode;
    std::vector<PackageProblem> m_problems;
    DWORD m_dwFiles = 0;
    std::uint64_t m_qwBytes = 0;
    std::uint64_t m_qwNeeded = 0;
    std::uint64_t m_qwFree = 0;
};

} // namespace zq
