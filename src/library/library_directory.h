// The name of every file in one library directory. The library names its own through the
// builders of library_names.h; a reader of a library directory (the inspector) holds one of
// these for the directory it reads, so that it never touches the library's own location.
#pragma once

#include "platform/export.h"
#include "platform/types.h"

#include <string>

namespace zq {

// Exported by the shared library: the host holds one through the inspector.
class ZQ_EXPORTED LibraryDirectory {
public:
    // strPath: the directory with one separator at its end (the names are joined to it).
    explicit LibraryDirectory(std::string strPath);

    const std::string& Path() const { return m_strPath; }
    std::string StatusFilePath() const;
    std::string JournalPath() const;
    std::string CatalogPath() const;
    std::string CatalogTempPath() const;
    std::string CatalogSavePath() const;
    std::string FunctionsBasePath() const;
    std::string FunctionsTempPath() const;
    std::string FunctionsSavePath() const;
    std::string FamilyDirPath(WORD wFamilyCode) const;
    std::string FamilyDirPattern() const;
    std::string FamilyCommentPath(WORD wFamilyCode) const;
    std::string ConfigDirPath() const;
    std::string ConfigDirTempPath() const;
    std::string ConfigDirSavePath() const;

    // "FAM_0105".
    static std::string FamilyDirName(WORD wFamilyCode);

private:
    std::string m_strPath;
};

} // namespace zq
