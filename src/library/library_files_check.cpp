#include "library/library_files_check.h"

#include "errors/codes.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"
#include "platform/file.h"
#include "platform/file_exception.h"
#include "platform/platform.h"
#include "xbase/status.h"

namespace zq {

namespace {

const char* const kIndexExtensions[] = {".NAM", ".FCO", ".IDT", ".ADR"};

std::string FileName(const std::string& strPath) {
    const std::size_t n = strPath.find_last_of(platform::kPathSeparator);
    return n == std::string::npos ? strPath : strPath.substr(n + 1);
}

std::string CauseText(int nCause) {
    return nCause == platform::FileException::accessDenied
               ? "cannot be written (read-only, or not a regular file)"
               : "cannot be opened for writing: " + platform::FileException::DescribeCause(nCause);
}

// The cause that opening an existing file for writing, as the writing step does, meets; 0 when
// it would open or does not exist. Judged by its attributes and an exclusive opening for reading,
// which changes nothing and which the read-only platform of a dry run lets through.
int OpenForWritingCause(const std::string& strPath) {
    const std::uint32_t dw = platform::AttributesOf(strPath);
    if (dw == platform::kAttrInvalid) {
        return platform::FileException::none;
    }
    if ((dw & (platform::kAttrReadOnly | platform::kAttrDirectory | platform::kAttrReparsePoint |
               platform::kAttrDevice)) != 0) {
        return platform::FileException::accessDenied; // a write opens no link and no directory
    }
    platform::File file;
    platform::FileException error;
    if (!OpenRetryingSharing(file, strPath, platform::kModeRead | platform::kShareExclusive,
                             &error)) {
        return error.m_cause == platform::FileException::none ? platform::FileException::generic
                                                              : error.m_cause;
    }
    file.Abort();
    return platform::FileException::none;
}

// The table engine's status for a file it cannot open, which its raise carries as comment.
std::string EngineStatus(int nCause) {
    return std::to_string(xbase::XbStatusFromFileCause(nCause, xbase::kXbErrOpen));
}

} // namespace

std::optional<LibraryFileProblem> LibraryFilesCheck::Catalog(const LibraryDirectory& library) {
    const std::string strCatalog = library.CatalogPath();
    const int nCause = OpenForWritingCause(strCatalog);
    if (nCause == platform::FileException::none) {
        return std::nullopt;
    }
    return LibraryFileProblem{fn::kCatalogOpen, err::FileError(nCause), "", FileName(strCatalog),
                              CauseText(nCause)};
}

std::optional<LibraryFileProblem>
LibraryFilesCheck::FunctionsFiles(const LibraryDirectory& library) {
    const std::string strBase = library.FunctionsBasePath();
    const std::string strTable = strBase + ".DBF";
    if (platform::AttributesOf(strTable) == platform::kAttrInvalid) {
        return std::nullopt; // created with its index files
    }
    if (const int nCause = OpenForWritingCause(strTable); nCause != platform::FileException::none) {
        return LibraryFileProblem{fn::kDatabaseOpenTable, err::kEngineOpenTable,
                                  EngineStatus(nCause), FileName(strTable), CauseText(nCause)};
    }
    for (const char* pszExtension : kIndexExtensions) {
        const std::string strIndex = strBase + pszExtension;
        const std::uint32_t dw = platform::AttributesOf(strIndex);
        if (dw != platform::kAttrInvalid && (dw & platform::kAttrReparsePoint) != 0) {
            continue;
        }
        if (const int nCause = OpenForWritingCause(strIndex);
            nCause != platform::FileException::none) {
            return LibraryFileProblem{fn::kDatabaseOpenIndexes, err::kEngineOpenIndex,
                                      EngineStatus(nCause), FileName(strIndex), CauseText(nCause)};
        }
    }
    return std::nullopt;
}

} // namespace zq
