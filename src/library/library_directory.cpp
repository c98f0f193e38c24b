/*
 * Joins fixed names to the stored directory path to give the paths of a library's files and
 * directories. Nothing is inserted at the join, so the stored path must already end with a
 * separator. The disk is not touched: a path comes back whether or not anything stands there.
 */
#include "library/library_directory.h"

#include "library/library_names.h"
#include "platform/platform.h"

#include <cstddef>

namespace zq {

LibraryDirectory::LibraryDirectory(std::string strPath) : m_strPath(std::move(strPath)) {}

std::string LibraryDirectory::StatusFilePath() const {
    return m_strPath + "STATUS.BIB";
}
std::string LibraryDirectory::JournalPath() const {
    return m_strPath + "SESSION.JNL";
}
std::string LibraryDirectory::CatalogPath() const {
    return m_strPath + "FAMILLZQ.CAT";
}
std::string LibraryDirectory::CatalogTempPath() const {
    return m_strPath + "FAMILLZQ.TMP";
}
std::string LibraryDirectory::CatalogSavePath() const {
    return m_strPath + "ZFAMCATZ.ZZZ";
}
// Without extension: callers append ".DBF" for the table, or ".NAM", ".FCO", ".IDT" or ".ADR" for
// an index file.
std::string LibraryDirectory::FunctionsBasePath() const {
    return m_strPath + "BIBLIZQ";
}
std::string LibraryDirectory::FunctionsTempPath() const {
    return m_strPath + "BIBLIZQ.TMP";
}
std::string LibraryDirectory::FunctionsSavePath() const {
    return m_strPath + "ZFCTCATZ.ZZZ";
}
std::string LibraryDirectory::FamilyDirPath(WORD wFamilyCode) const {
    return m_strPath + FamilyDirName(wFamilyCode);
}
std::string LibraryDirectory::FamilyDirPattern() const {
    return m_strPath + "FAM_*";
}
// FamilyDirPath ends without a separator, so one goes in before the file name.
std::string LibraryDirectory::FamilyCommentPath(WORD wFamilyCode) const {
    return FamilyDirPath(wFamilyCode) + platform::kPathSeparator + kCommentFileName;
}
std::string LibraryDirectory::ConfigDirPath() const {
    return m_strPath + "CONFAD";
}
std::string LibraryDirectory::ConfigDirTempPath() const {
    return m_strPath + "ZZCONFADZ.TMP";
}
std::string LibraryDirectory::ConfigDirSavePath() const {
    return m_strPath + "ZZCONFADZ.ZZZ";
}

std::string LibraryDirectory::FamilyDirName(WORD wFamilyCode) {
    // Four hexadecimal digits in capitals, by hand: a manifest names every family.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string strName = "FAM_0000";
    for (std::size_t i = 0; i < 4; ++i) {
        // Fills from the right, lowest four bits first: for 0x0105, i = 0 puts '5' at index 7 and
        // i = 2 puts '1' at index 5.
        strName[7 - i] = kDigits[(wFamilyCode >> (4 * i)) & 0xF];
    }
    return strName;
}

} // namespace zq
