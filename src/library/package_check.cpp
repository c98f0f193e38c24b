/*
 * Compares a package directory and the library it is to go into with what an installation needs,
 * looking only at attributes, paths, listings and sizes. Each check gathers its facts through the
 * active platform or LibraryFilesCheck and passes what it finds to Problem, which either raises at
 * once or adds to a list, depending on the mode. Because Problem returns in list mode, a check has
 * to skip or leave by itself after reporting. CheckEntries fills the byte count and the longest
 * file that CheckFreeSpace starts from, so it has to run first. A directory given to HoldPackage
 * replaces the path in the location, description and entry checks.
 */
#include "library/package_check.h"

#include "errors/throw_install_error.h"
#include "library/comment_file.h"
#include "library/library_files_check.h"
#include "library/library_names.h"
#include "platform/file_exception.h"
#include "platform/platform.h"

#include <cstring>
#include <map>

namespace zq {

namespace {

// The comment file: its fixed header and one index entry for each element.

std::string WithSeparator(std::string str) {
    // An empty string becomes a lone separator, and a path that already ends in one is unchanged,
    // so two spellings of a directory compare equal.
    if (str.empty() || str.back() != platform::kPathSeparator) {
        str += platform::kPathSeparator;
    }
    return str;
}

bool StartsWith(const std::string& str, const std::string& strPrefix) {
    return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

bool IsLinkOrDevice(std::uint32_t dwAttributes) {
    return (dwAttributes & (platform::kAttrReparsePoint | platform::kAttrDevice)) != 0;
}

const char* LinkOrDeviceText(std::uint32_t dwAttributes) {
    // An entry with both bits set is described as a link.
    return (dwAttributes & platform::kAttrReparsePoint) != 0
               ? "a link, which is never followed"
               : "a FIFO, device or socket, not a regular file";
}

// A name as the functions database compares it: upper-cased, as the reader stores it, without
// trailing blanks.
std::string ComparableName(const char* pszName) {
    // Only trailing blanks go and only a to z are raised, whatever the locale: "Abs 1  " becomes
    // "ABS 1", and a name made of blanks becomes empty.
    std::string str = pszName;
    while (!str.empty() && str.back() == ' ') {
        str.pop_back();
    }
    for (char& c : str) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return str;
}

} // namespace

PackageCheck::PackageCheck(const std::string& strSourceDir, Mode mode)
    : PackageCheck(strSourceDir, mode, LocatedLibraryDirectory()) {}

// No package is held yet: until HoldPackage is called the checks go by m_strSourceDir. HoldPackage
// keeps only a pointer, so the held directory must outlive the checks that use it.
PackageCheck::PackageCheck(const std::string& strSourceDir, Mode mode, LibraryDirectory library)
    : m_strSourceDir(strSourceDir), m_mode(mode), m_library(std::move(library)) {}

namespace {

// Expects strSource to be canonical already and resolves only the library, so that a held
// directory's own path can be compared without being resolved again.
PackageCheck::Placement PlaceCanonical(const std::string& strSource,
                                       const std::string& strLibrary) {
    using Placement = PackageCheck::Placement;
    std::string strLibraryReal;
    if (platform::ActivePlatform().CanonicalPath(strLibrary, strLibraryReal).Failed()) {
        return Placement::kUnresolved;
    }
    // The closing separator makes the prefix test respect whole names: "/data/lib2/" does not
    // start with "/data/lib/", while "/data/lib2" would start with "/data/lib".
    const std::string strA = WithSeparator(strSource);
    const std::string strB = WithSeparator(strLibraryReal);
    // Equality is tested first, since equal paths are also prefixes of each other and would pass
    // for a package inside the library.
    if (strA == strB) {
        return Placement::kIsLibrary;
    }
    if (StartsWith(strA, strB)) {
        return Placement::kInsideLibrary;
    }
    return StartsWith(strB, strA) ? Placement::kHoldsLibrary : Placement::kApart;
}

} // namespace

PackageCheck::Placement PackageCheck::PlaceOf(const std::string& strSourceDir,
                                              const std::string& strLibrary) {
    std::string strSource;
    if (platform::ActivePlatform().CanonicalPath(strSourceDir, strSource).Failed()) {
        return Placement::kUnresolved;
    }
    return PlaceCanonical(strSource, strLibrary);
}

std::unique_ptr<platform::PlatformDirectory>
PackageCheck::OpenPackageDirectory(const std::string& strSourceDir, platform::Result& result) {
    std::string strCanonical;
    if (platform::ActivePlatform().CanonicalPath(strSourceDir, strCanonical).Failed()) {
        strCanonical = strSourceDir; // its opening says why not
    }
    std::unique_ptr<platform::PlatformDirectory> pDirectory;
    result = platform::ActivePlatform().OpenDirectory(strCanonical, pDirectory);
    return result.Ok() ? std::move(pDirectory) : nullptr;
}

bool PackageCheck::Refuses(Placement placement) {
    // A package that holds the library and one that cannot be resolved both pass here.
    return placement == Placement::kIsLibrary || placement == Placement::kInsideLibrary;
}

void PackageCheck::Problem(int nFunction, int nType, const std::string& strSubject,
                           const std::string& strText, const std::string& strComment) {
    // The raise carries the two numbers and the comment only; the subject and the text reach the
    // caller just through the list. An empty comment is passed as null, meaning none.
    if (m_mode == kRaiseFirst) {
        ZQ_THROW(nFunction, nType, strComment.empty() ? nullptr : strComment.c_str());
    }
    m_problems.push_back({nFunction, nType, strSubject, strText, strComment});
}

void PackageCheck::CheckLocation() {
    // A package that does not resolve is refused by the reader, with the cause it meets.
    std::string strHeld;
    const Placement placement =
        m_pPackage == nullptr ? PlaceOf(m_strSourceDir, m_library.Path())
        : platform::ActivePlatform().DirectoryPath(*m_pPackage, strHeld).Ok()
            ? PlaceCanonical(strHeld, m_library.Path())
            : Placement::kUnresolved;
    if (Refuses(placement)) {
        Problem(fn::kCheckPackageLocation, err::kPackageInLibrary, "",
                placement == Placement::kIsLibrary
                    ? "the package directory is the library directory"
                    : "the package directory lies inside the library");
    }
}

void PackageCheck::CheckDescriptionEntry() {
    std::uint32_t dw = platform::kAttrInvalid;
    if (m_pPackage == nullptr) {
        dw = platform::AttributesOf(m_strSourceDir + platform::kPathSeparator +
                                    kDescriptionFileName);
    } else if (platform::ActivePlatform()
                   .GetFileAttributesAt(*m_pPackage, kDescriptionFileName, dw)
                   .Failed()) {
        dw = platform::kAttrInvalid;
    }
    // The invalid value is a marker and not a set of attributes, so it is ruled out before any bit
    // is tested. A missing description file is therefore no problem at this point.
    if (dw != platform::kAttrInvalid && IsLinkOrDevice(dw)) {
        Problem(fn::kCheckPackageEntries, err::kNotRegularFile, kDescriptionFileName,
                LinkOrDeviceText(dw), kDescriptionFileName);
    }
}

void PackageCheck::CheckEntries() {
    // Reset before anything can return early, so a second call does not add to the first and a
    // failed listing leaves zeros. The problems already listed stay.
    m_dwFiles = 0;
    m_qwBytes = 0;
    m_qwLargest = 0;
    m_strLargest.clear();
    // Declared at function level because pPackage may point into it until the listing is done.
    std::unique_ptr<platform::PlatformDirectory> pOpened;
    platform::PlatformDirectory* pPackage = m_pPackage;
    if (pPackage == nullptr) {
        platform::Result opened;
        pOpened = OpenPackageDirectory(m_strSourceDir, opened);
        if (pOpened == nullptr) {
            return; // nothing to list: the reader says what is missing
        }
        pPackage = pOpened.get();
    }
    std::vector<platform::FindEntry> entries;
    const platform::Result listed = platform::ActivePlatform().FindFilesAt(*pPackage, entries);
    if (listed.Failed()) {
        Problem(fn::kCheckPackageEntries, err::FileError(listed.Cause()), "",
                "the package directory cannot be listed");
        return;
    }
    for (const platform::FindEntry& entry : entries) {
        if (entry.strName == kDescriptionFileName) {
            continue; // the description file is deleted, never moved
        }
        if (entry.dwAttributes == platform::kAttrInvalid) {
            Problem(fn::kCheckPackageEntries, err::kEntryNotExamined, entry.strName,
                    "an entry that cannot be examined, which the move would leave behind",
                    entry.strName);
            continue;
        }
        // Tested before the directory cases, so that a directory that is also a link is reported
        // and not skipped as a plain one.
        if (IsLinkOrDevice(entry.dwAttributes)) {
            Problem(fn::kCheckPackageEntries, err::kNotRegularFile, entry.strName,
                    LinkOrDeviceText(entry.dwAttributes), entry.strName);
            continue;
        }
        // Compares the whole value, not the bit: a directory with any further attribute falls
        // through to the next test.
        if (entry.dwAttributes == platform::kAttrDirectory) {
            continue; // a plain subdirectory: not copied, not touched
        }
        if ((entry.dwAttributes & platform::kAttrDirectory) != 0) {
            Problem(fn::kCopyOneFile, err::FileError(platform::FileException::accessDenied),
                    entry.strName,
                    "a directory with a further attribute (read-only, hidden or archived), which "
                    "the move takes for a file and cannot copy");
            continue;
        }
        if (entry.strName == kCommentFileName) {
            continue; // replaced by the one the installation writes
        }
        ++m_dwFiles;
        m_qwBytes += entry.qwSize;
        // The test for an empty name lets a first file of zero bytes be recorded too. Among files
        // of equal size the first one listed stays.
        if (entry.qwSize > m_qwLargest || m_strLargest.empty()) {
            m_qwLargest = entry.qwSize;
            m_strLargest = entry.strName;
        }
    }
}

void PackageCheck::CheckElements(const ElementRecordList& elements) {
    std::map<WORD, std::string> names;
    for (const auto& pElement : elements) {
        // Class in the high byte, number in the low one: class 2 number 5 gives 2 * 256 + 5 = 517,
        // so no two pairs share a key.
        const WORD wId = static_cast<WORD>((pElement->byClass << 8) | pElement->byNumber);
        const std::string strName = ComparableName(pElement->szName);
        // emplace leaves an existing entry alone, so every later element with this key is compared
        // with the first name given. Names that differ only in case or trailing blanks count as
        // the same.
        const auto inserted = names.emplace(wId, strName);
        if (!inserted.second && inserted.first->second != strName) {
            Problem(fn::kDatabaseAddFunction, err::kFunctionUnderOtherName, pElement->szName,
                    "class " + std::to_string(pElement->byClass) + " number " +
                        std::to_string(pElement->byNumber) + " is given to two elements");
        }
    }
}

void PackageCheck::CheckFreeSpace(const ElementRecordList& elements, bool bSaves) {
    // The size the comment file will have, worked out before it exists: two elements with comments
    // of 10 and 0 characters need the fixed header, two entries and 10 bytes.
    std::uint64_t qwComment = CommentFile::kFixedHeader;
    for (const auto& pElement : elements) {
        qwComment += CommentFile::kEntrySize + std::strlen(pElement->szComment);
    }
    // The total is kept for GetBytesNeeded only; the comparison below is made with the longest
    // single file.
    m_qwNeeded = m_qwBytes + qwComment;
    // Worked on as copies, so that the library's files and the comment file do not alter what
    // CheckEntries recorded and the check can be repeated.
    std::uint64_t qwLargest = m_qwLargest;
    std::string strLargest = m_strLargest;
    auto consider = [&](const std::string& strName, std::uint64_t qwSize) {
        if (qwSize > qwLargest || strLargest.empty()) {
            qwLargest = qwSize;
            strLargest = strName;
        }
    };
    consider(kCommentFileName, qwComment);
    if (bSaves) {
        std::vector<platform::FindEntry> saved;
        for (const std::string& strPattern :
             {m_library.CatalogPath(), m_library.FunctionsBasePath() + ".DBF",
              m_library.ConfigDirPath() + platform::kPathSeparator + "*.*"}) {
            std::vector<platform::FindEntry> entries;
            // A pattern whose listing fails adds nothing here and raises no problem.
            if (platform::ActivePlatform().FindFiles(strPattern, entries).Ok()) {
                saved.insert(saved.end(), entries.begin(), entries.end());
            }
        }
        for (const platform::FindEntry& entry : saved) {
            if (entry.dwAttributes != platform::kAttrDirectory) {
                consider(entry.strName, entry.qwSize);
            }
        }
    }
    m_qwFree = 0;
    if (platform::ActivePlatform().GetDiskFreeSpace(m_library.CatalogPath(), m_qwFree).Failed()) {
        Problem(fn::kCopyOneFile, err::kFreeSpaceUnknown, "",
                "the free space of the library's drive cannot be read");
        // In list mode control comes back from Problem, and without a figure for the free space
        // the comparison would report a shortage that nobody measured.
        return;
    }
    // With a longest file of 500 bytes, 500 free bytes pass and 499 are a problem.
    if (m_qwFree < qwLargest) {
        Problem(fn::kCopyOneFile, err::kNotEnoughSpace, strLargest,
                std::to_string(qwLargest) + " bytes, and the library's drive has " +
                    std::to_string(m_qwFree) + " bytes free");
    }
}

void PackageCheck::CheckFamilyDirectory(WORD wFamilyCode) {
    const std::uint32_t dw = platform::AttributesOf(m_library.FamilyDirPath(wFamilyCode));
    // The whole value has to match, so a directory with a further attribute, such as hidden, is a
    // problem as well. A missing directory passes.
    if (dw != platform::kAttrInvalid && dw != platform::kAttrDirectory) {
        // What the copy into it would raise, before anything is changed.
        Problem(fn::kCopyDirectoryFiles, err::kCopyTargetNotDirectory,
                GetFamilyDirName(wFamilyCode),
                (dw & platform::kAttrReparsePoint) != 0
                    ? "a link where the family's directory goes, which is never followed"
                    : "not a plain directory where the family's directory goes");
    }
}

void PackageCheck::CheckConfigDirectory() {
    // The close writes the manifest in it and the repair puts it back whole: any other entry
    // there would fail them both, after the change.
    const std::uint32_t dw = platform::AttributesOf(m_library.ConfigDirPath());
    // Looser than the family directory's test: only the directory, link and device bits count, so
    // a read-only or hidden directory passes.
    if (dw != platform::kAttrInvalid &&
        ((dw & platform::kAttrDirectory) == 0 ||
         (dw & (platform::kAttrReparsePoint | platform::kAttrDevice)) != 0)) {
        Problem(fn::kManifestPrepareConfigDir, err::kCopyTargetNotDirectory, "CONFAD",
                "not a plain directory where the library keeps its manifest");
    }
}

void PackageCheck::CheckCatalog() {
    // An empty result means no problem was found. Otherwise its numbers and texts go on unchanged,
    // and the mode decides here too between raising and listing.
    if (const auto problem = LibraryFilesCheck::Catalog(m_library)) {
        Problem(problem->nFunction, problem->nType, problem->strFile, problem->strText,
                problem->strComment);
    }
}

void PackageCheck::CheckFunctionsFiles() {
    if (const auto problem = LibraryFilesCheck::FunctionsFiles(m_library)) {
        Problem(problem->nFunction, problem->nType, problem->strFile, problem->strText,
                problem->strComment);
    }
}

} // namespace zq
