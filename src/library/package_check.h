// The checks an installation makes on a package and on the library before its first change.
// Raising the first problem serves the installation; listing every problem serves a dry run,
// which must tell all the reasons a package would be refused. Each problem that the installation
// itself would meet later is raised as that later step raises it; a new number only for what it
// would never meet (a package in the library, a link or a FIFO in it).
#pragma once

#include "library/element_record.h"
#include "library/library_directory.h"
#include "platform/export.h"
#include "platform/platform.h"
#include "platform/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq {

// One reason a package cannot be installed, with the raise the installation would make.
struct PackageProblem {
    int nFunction = 0;
    int nType = 0;
    std::string strSubject; // the entry or library file concerned; empty for the package
    std::string strText;    // one sentence
    std::string strComment; // the raise's comment; empty for none
};

class PackageCheck {
public:
    enum Mode { kRaiseFirst, kListAll };

    // The checks against the located library, or against the library directory given.
    PackageCheck(const std::string& strSourceDir, Mode mode);
    PackageCheck(const std::string& strSourceDir, Mode mode, LibraryDirectory library);

    // Where a package directory lies against a library directory, both resolved; kUnresolved
    // when either cannot be (the reader then says why).
    enum class Placement { kApart, kIsLibrary, kInsideLibrary, kHoldsLibrary, kUnresolved };
    ZQ_EXPORTED static Placement PlaceOf(const std::string& strSourceDir,
                                         const std::string& strLibrary);
    // Whether an installation refuses a package placed so: the library itself or inside it.
    ZQ_EXPORTED static bool Refuses(Placement placement);
    // The package directory held, by its canonical path (a package named through a link is the
    // directory the link stood for at this moment, and stays that directory); nullptr, with
    // the cause in result, when it cannot be opened.
    static std::unique_ptr<platform::PlatformDirectory>
    OpenPackageDirectory(const std::string& strSourceDir, platform::Result& result);
    // The checks look at this held directory, never at the package's path again.
    void HoldPackage(platform::PlatformDirectory& directory) { m_pPackage = &directory; }

    // The package is neither the library directory nor inside it. One that holds the library
    // is no harm: the copy is flat and never reaches into a subdirectory.
    void CheckLocation();
    // The description file is not a link, FIFO, device or socket (a directory is refused by its
    // opening, as the reader always did).
    void CheckDescriptionEntry();
    // Every other entry of the package is a regular file or a plain directory, and can be
    // examined (an entry that cannot, 21131, would stay behind unseen); counts the files
    // and bytes. A listing that fails is a problem, never an empty package. A directory with a
    // further attribute (read-only, hidden, archived) is copied as a file, which fails: refused as
    // that copy's failure.
    void CheckEntries();
    // No two elements share a class and number under two names (under one name the second
    // updates the first's row).
    void CheckElements(const ElementRecordList& elements);
    // Every file that the installation copies to the library's drive fits in its free space, as
    // the copy checks each one (after CheckEntries): equal passes. bSaves: the first change of
    // the session is ahead, whose save copies the catalog, the table and the configuration
    // directory's files first.
    void CheckFreeSpace(const ElementRecordList& elements, bool bSaves);
    // The family's directory is missing or a plain directory, never a link or a file.
    void CheckFamilyDirectory(WORD wFamilyCode);
    // The catalog can be written.
    void CheckCatalog();
    // The configuration directory, where the close writes the manifest, is missing or a plain
    // directory.
    void CheckConfigDirectory();
    // The functions table and its index files can be written.
    void CheckFunctionsFiles();

    const std::vector<PackageProblem>& GetProblems() const { return m_problems; }
    // Plain files that would move into the family's directory, the description file aside.
    DWORD GetFileCount() const { return m_dwFiles; }
    std::uint64_t GetByteCount() const { return m_qwBytes; }
    // Bytes the installation copies to the library's drive (the files and the comment file);
    // free bytes found there.
    std::uint64_t GetBytesNeeded() const { return m_qwNeeded; }
    std::uint64_t GetBytesFree() const { return m_qwFree; }

private:
    void Problem(int nFunction, int nType, const std::string& strSubject,
                 const std::string& strText, const std::string& strComment = "");

    std::string m_strSourceDir;
    platform::PlatformDirectory* m_pPackage = nullptr;
    Mode m_mode;
    LibraryDirectory m_library;
    std::vector<PackageProblem> m_problems;
    DWORD m_dwFiles = 0;
    std::uint64_t m_qwBytes = 0;
    std::uint64_t m_qwLargest = 0; // the longest file that the move copies
    std::string m_strLargest;
    std::uint64_t m_qwNeeded = 0;
    std::uint64_t m_qwFree = 0;
};

} // namespace zq
