// Read-only inspection of a library directory, for the command-line host's status, verify and
// queries.
// It finds the library the way the library does, reads its files without changing any (not even
// the error log) and without taking a lock that could get in a running session's way, and lists
// every place where the files do not agree with each other. Not part of the exported interface.
#pragma once

#include "inspect/comment_file_reader.h"
#include "library/library_directory.h"
#include "library/library_names.h"
#include "platform/types.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zq::inspect {

// One thing that is off: what it concerns and one sentence about it.
struct InspectionFinding {
    // A library file or directory as a path relative to the library ("FAMILLZQ.CAT",
    // "FAM_0105"), or a family ("FAM_0105").
    std::string strSubject;
    std::string strProblem;
};

// One intact record of the family catalog.
struct InspectedFamily {
    DWORD dwRecord = 0; // from 1, in file order
    WORD wFamilyCode = 0;
    WORD wVersion = 0;
    BYTE byKind = 0;
    std::string strName;
    WORD wParam = 0;
    BYTE byFirstCount = 0;
    BYTE bySecondCount = 0;
    DWORD dwNumber = 0;
    BYTE bySubNumber = 0;
};

// One row of the functions table that is not marked deleted.
struct InspectedFunction {
    DWORD dwRow = 0; // from 1, in file order
    std::string strName;
    WORD wFamilyCode = 0;
    BYTE byClass = 0;
    BYTE byNumber = 0;
    WORD wQlvComp = 0;
    WORD wRQ4Comp = 0;
    BYTE byCharact = 0;
};

// A plain file of a family directory.
struct InspectedFile {
    std::string strName;
    std::uint64_t qwSize = 0;
    // In the saved state only: the session under way has removed the file since, so its size
    // is unknown, and strListedDigest is the SHA-256 that its family's digest list held before.
    bool bGone = false;
    std::string strListedDigest;
};

// What the status file holds.
struct InspectedStatus {
    bool bPresent = false;
    // Readable, at least 9 bytes, session kind 0 to 5 and a right checksum.
    bool bValid = false;
    std::string strProblem; // why it is not valid
    WORD wVersion = 0;
    BYTE bySessionKind = 0;
    DWORD dwSubject = 0;
};

// The words for a session kind (1 to 5; "unknown" for another), and for the subject of its
// first change that the status file records.
const char* SessionKindText(unsigned nKind);
std::string SessionSubjectText(unsigned nKind, DWORD dwSubject);

// Reads a library directory of its own naming: the library's location (the path that the
// exported functions share) is never touched, so that an inspector can live beside an open
// library in one process.
class LibraryInspector {
public:
    LibraryInspector() = default;
    LibraryInspector(const LibraryInspector&) = delete;
    LibraryInspector& operator=(const LibraryInspector&) = delete;

    // Where the library looks for its directory.
    static constexpr const char* kIniFileName = zq::kIniFileName;
    static constexpr const char* kIniSection = zq::kIniSection;
    static constexpr const char* kIniKey = zq::kIniKey;

    // Reads the INI value as the library does. 0 located; 1 no directory configured; 2 the
    // configured directory does not exist or is not a directory.
    WORD Locate();
    // The directory located, for readers that take one.
    const LibraryDirectory& GetLibrary() const { return m_library; }
    // The INI value as read, and the directory it gives, without trailing separators.
    const std::string& GetConfiguredValue() const { return m_strConfigured; }
    const std::string& GetLibraryDirectory() const { return m_strDirectory; }

    // Reads the catalog, the functions table and the status file; what is damaged in them is
    // kept as findings. Verify runs it too.
    void ReadStores();
    // While another process's session is under way (the status file records it), the catalog
    // and the functions table as its first change saved them are the state before it: with
    // bSaved the readers read those copies instead of the files being changed.
    void ReadSavedState(bool bSaved) { m_bSavedState = bSaved; }
    bool IsReadingSavedState() const { return m_bSavedState; }
    // The name, in the library directory, of the directory that holds the family's files in the
    // state read: with the saved state, the old directory that the session under way set aside
    // to replace the family ("ZZF_xxxx.ZZZ"), where there is one; else "FAM_xxxx".
    std::string FamilyFilesDirName(WORD wFamilyCode) const;
    const std::vector<InspectedFamily>& GetFamilies() const { return m_families; }
    bool HasCatalog() const { return m_bCatalogPresent; }
    bool HasFunctionsTable() const { return m_bTablePresent; }
    // Rows of the functions table not marked deleted.
    DWORD GetFunctionCount() const { return m_dwFunctions; }
    const InspectedStatus& GetStatus() const { return m_status; }
    // Reads the status file alone (ReadStores reads it too).
    void ReadStatus();
    // The findings of ReadStores alone.
    const std::vector<InspectionFinding>& GetStoreFindings() const { return m_storeFindings; }

    // Every check: the stores, the catalog against the functions table and the family
    // directories, left-over copies and an unfinished session, every file of the manifest
    // against its size and CRC. Empty when the library is in order.
    std::vector<InspectionFinding> Verify();
    // The bytes of the status file and the manifest: every session rewrites the one as it
    // begins and both as it ends, so a reading that sees the same bytes before and after saw
    // no session begin or end in between.
    std::vector<BYTE> ReadGeneration() const;
    // Files whose size and CRC Verify compared with the manifest.
    DWORD GetFilesChecked() const { return m_dwFilesChecked; }
    // Family files whose SHA-256 Verify found to be the one of their family's digest list,
    // and the families that have no digest list (installed before the library wrote them).
    DWORD GetFamilyFilesMatched() const { return m_dwFamilyFilesMatched; }
    const std::vector<WORD>& GetFamiliesWithoutDigestList() const {
        return m_familiesWithoutDigestList;
    }

    // Queries, after ReadStores. The first intact catalog record of the code, or null.
    const InspectedFamily* FindFamily(WORD wFamilyCode) const;
    // The rows not marked deleted that the filter keeps, in file order; false and one sentence
    // when the table is damaged or a row does not hold numbers where the table keeps them. No
    // table: no rows.
    bool ReadFunctions(const std::function<bool(const InspectedFunction&)>& keep,
                       std::vector<InspectedFunction>& rows, std::string& strProblem) const;
    // The family's comment file, in the order of its index.
    bool ReadComments(WORD wFamilyCode, std::vector<InspectedComment>& entries,
                      std::string& strProblem) const;
    // The plain files of the family's directory, by name; false and a sentence when the
    // directory is missing or is not one (a link to a directory included). With the saved
    // state, a family whose files the session under way is removing is no damage: its files
    // are those of its digest list as the session's first change saved it, each one gone since
    // marked bGone, and pbBeingRemoved tells it; with its directory gone and no digest list,
    // it has no files to tell.
    bool ListFamilyFiles(WORD wFamilyCode, std::vector<InspectedFile>& files,
                         std::string& strProblem, bool* pbBeingRemoved = nullptr) const;

private:
    void ReadCatalog();
    void ReadCatalogRecord(const BYTE* pRecord, DWORD dwRecord, std::map<WORD, DWORD>& firstRecord);
    void ReadFunctionsTable();
    void CheckFamilies(std::vector<InspectionFinding>& findings) const;
    void CheckCataloguedFamilies(std::vector<InspectionFinding>& findings) const;
    void CheckUncataloguedDirectories(std::vector<InspectionFinding>& findings) const;
    void CheckSession(std::vector<InspectionFinding>& findings) const;
    void CheckUnfinishedSession(bool bCatalogSave, bool bTableSave, bool bConfigSave,
                                std::vector<InspectionFinding>& findings) const;
    void CheckLeftOverCopies(bool bCatalogSave, bool bTableSave, bool bConfigSave,
                             std::vector<InspectionFinding>& findings) const;
    void CheckManifest(std::vector<InspectionFinding>& findings);
    // Each family's files against its digest list.
    void CheckFamilyFiles(std::vector<InspectionFinding>& findings);
    // The catalog and the table to read: the working files, or the saved copies.
    std::string CatalogPath() const;
    std::string TablePath() const;
    void CheckManifestLine(const std::string& strSubject, std::size_t nLine,
                           const std::string& strText, std::set<std::string>& listed,
                           std::vector<InspectionFinding>& findings);
    void CheckListedFile(const std::string& strName, DWORD dwSize, WORD wCrc,
                         std::vector<InspectionFinding>& findings);
    void CheckUnlistedFiles(const std::set<std::string>& listed,
                            std::vector<InspectionFinding>& findings) const;
    bool IsKnownCode(WORD wFamilyCode) const;
    bool Exists(const std::string& strPath) const;
    void AddStoreFinding(const std::string& strSubject, const std::string& strProblem);
    // A path inside the library directory from a name relative to it.
    std::string InLibrary(const std::string& strRelative) const;

    std::string m_strConfigured;
    std::string m_strDirectory;
    LibraryDirectory m_library{std::string()};

    bool m_bCatalogPresent = false;
    std::vector<InspectedFamily> m_families;
    std::set<WORD> m_catalogued;
    // Family codes of damaged records, as far as their first two bytes tell.
    std::set<WORD> m_damagedCodes;
    bool m_bTablePresent = false;
    DWORD m_dwFunctions = 0;
    std::map<WORD, DWORD> m_functionsByFamily;
    InspectedStatus m_status;
    std::vector<InspectionFinding> m_storeFindings;
    DWORD m_dwFilesChecked = 0;
    DWORD m_dwFamilyFilesMatched = 0;
    std::vector<WORD> m_familiesWithoutDigestList;
    bool m_bSavedState = false;
};

} // namespace zq::inspect
