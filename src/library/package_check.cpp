#include "library/package_check.h"

#include "errors/throw_install_error.h"
#include "library/library_names.h"
#include "platform/file_exception.h"
#include "platform/platform.h"

#include <set>

namespace zq {

namespace {

// The comment file: its fixed header and one index entry for each element.
constexpr std::uint64_t kCommentHeader = 6;
constexpr std::uint64_t kCommentEntry = 7;
// A row of the functions table (52 bytes) and its keys in four index files, with room to spare.
constexpr std::uint64_t kBytesPerRow = 512;

// Library files that an installation writes in place.
const char* const kIndexExtensions[] = {".NAM", ".FCO", ".IDT", ".ADR"};

std::string WithSeparator(std::string str) {
    if (str.empty() || str.back() != platform::kPathSeparator) {
        str += platform::kPathSeparator;
    }
    return str;
}

bool StartsWith(const std::string& str, const std::string& strPrefix) {
    return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

std::string FileName(const std::string& strPath) {
    const std::size_t n = strPath.find_last_of(platform::kPathSeparator);
    return n == std::string::npos ? strPath : strPath.substr(n + 1);
}

} // namespace

PackageCheck::PackageCheck(const std::string& strSourceDir, Mode mode)
    : m_strSourceDir(strSourceDir), m_mode(mode) {}

void PackageCheck::Problem(int nFunction, int nType, const std::string& strSubject,
                           const std::string& strText) {
    if (m_mode == kRaiseFirst) {
        ZQ_THROW(nFunction, nType, strSubject.empty() ? nullptr : strSubject.c_str());
    }
    m_problems.push_back({nFunction, nType, strSubject, strText});
}

void PackageCheck::CheckLocation() {
    std::string strLibrary = GetLibraryPath();
    std::string strSource;
    std::string strLibraryReal;
    // A package that does not resolve is refused by the reader, with the cause it meets.
    if (platform::ActivePlatform().CanonicalPath(m_strSourceDir, strSource).Failed() ||
        platform::ActivePlatform().CanonicalPath(strLibrary, strLibraryReal).Failed()) {
        return;
    }
    const std::string strA = WithSeparator(strSource);
    const std::string strB = WithSeparator(strLibraryReal);
    if (StartsWith(strA, strB) || StartsWith(strB, strA)) {
        Problem(fn::kCheckPackageLocation, err::kPackageInLibrary, "",
                strA == strB             ? "the package directory is the library directory"
                : StartsWith(strA, strB) ? "the package directory lies inside the library"
                                         : "the package directory holds the library");
    }
}

void PackageCheck::CheckEntries() {
    m_dwFiles = 0;
    m_qwBytes = 0;
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform()
            .FindFiles(m_strSourceDir + platform::kPathSeparator + "*.*", entries)
            .Failed()) {
        return; // nothing to list: the reader says what is missing
    }
    for (const platform::FindEntry& entry : entries) {
        if (entry.strName == "." || entry.strName == "..") {
            continue;
        }
        const bool bDescription = entry.strName == kDescriptionFileName;
        if ((entry.dwAttributes & (platform::kAttrReparsePoint | platform::kAttrDevice)) != 0) {
            Problem(fn::kCheckPackageEntries, err::kNotRegularFile, entry.strName,
                    (entry.dwAttributes & platform::kAttrReparsePoint) != 0
                        ? "a link, which is never followed"
                        : "a FIFO, device or socket, not a regular file");
            continue;
        }
        if ((entry.dwAttributes & platform::kAttrDirectory) != 0) {
            if (bDescription) {
                Problem(fn::kCheckPackageEntries, err::kNotRegularFile, entry.strName,
                        "a directory, not a regular file");
            }
            continue; // not copied, not touched
        }
        if (bDescription) {
            if (entry.qwSize > kMaxDescriptionBytes) {
                Problem(fn::kCheckPackageEntries, err::kOutOfRange, entry.strName,
                        "larger than any description file (" + std::to_string(entry.qwSize) +
                            " bytes)");
            }
            continue; // deleted, never moved
        }
        if (entry.strName == kCommentFileName) {
            continue; // replaced by the one the installation writes
        }
        ++m_dwFiles;
        m_qwBytes += entry.qwSize;
    }
}

void PackageCheck::CheckElements(const ElementRecordList& elements) {
    std::set<WORD> identifiers;
    for (const auto& pElement : elements) {
        const WORD wId = static_cast<WORD>((pElement->byClass << 8) | pElement->byNumber);
        if (!identifiers.insert(wId).second) {
            Problem(fn::kCheckPackageElements, err::kRepeatedElement, pElement->szName,
                    "class " + std::to_string(pElement->byClass) + " number " +
                        std::to_string(pElement->byNumber) + " is given to two elements");
        }
    }
}

void PackageCheck::CheckFreeSpace(const ElementRecordList& elements) {
    std::uint64_t qwComment = kCommentHeader;
    for (const auto& pElement : elements) {
        qwComment += kCommentEntry + std::string(pElement->szComment).size();
    }
    m_qwNeeded = m_qwBytes + qwComment + kBytesPerRow * elements.size();
    std::string strCatalog = GetCatalogPath();
    m_qwFree = 0;
    if (platform::ActivePlatform().GetDiskFreeSpace(strCatalog, m_qwFree).Failed()) {
        Problem(fn::kCheckPackageFreeSpace, err::kFreeSpaceUnknown, "",
                "the free space of the library's drive cannot be read");
        return;
    }
    if (m_qwFree < m_qwNeeded) {
        Problem(fn::kCheckPackageFreeSpace, err::kNotEnoughSpace, "",
                "the library's drive has " + std::to_string(m_qwFree) + " bytes free, " +
                    std::to_string(m_qwNeeded) + " are needed");
    }
}

void PackageCheck::CheckLibraryFiles() {
    std::string strCatalog = GetCatalogPath();
    std::string strBase = GetFunctionsBasePath();
    std::vector<std::string> paths = {strCatalog, strBase + ".DBF"};
    for (const char* pszExtension : kIndexExtensions) {
        paths.push_back(strBase + pszExtension);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const bool bIndex = i >= 2;
        const std::uint32_t dw = platform::AttributesOf(paths[i]);
        if (dw == platform::kAttrInvalid) {
            continue; // created by the installation
        }
        if ((dw & platform::kAttrReparsePoint) != 0) {
            if (!bIndex) {
                Problem(fn::kCheckLibraryFiles,
                        err::kFileErrorBase + platform::FileException::accessDenied,
                        FileName(paths[i]), "a link where the library keeps its own file");
            }
            continue; // an index is derived data: the opening builds it again
        }
        if ((dw & (platform::kAttrDirectory | platform::kAttrDevice)) != 0) {
            Problem(fn::kCheckLibraryFiles,
                    err::kFileErrorBase + platform::FileException::accessDenied, FileName(paths[i]),
                    "not a regular file");
        } else if ((dw & platform::kAttrReadOnly) != 0) {
            Problem(fn::kCheckLibraryFiles,
                    err::kFileErrorBase + platform::FileException::accessDenied, FileName(paths[i]),
                    "read-only");
        }
    }
}

} // namespace zq
