#include "library/manifest_writer.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"
#include "platform/date_text.h"
#include "platform/platform.h"
#include "platform/stdio_file.h"

#include <cstdio>
#include <string>
#include <vector>

namespace zq {

namespace {

// A missing configuration directory is created; a file of that name is left for the open to
// refuse.
// Answers whether it created the directory.
bool PrepareConfigDirectory(const std::string& strConfigDir) {
    // A link in its place is damage: it goes as an entry, and a directory of our own is made.
    const std::uint32_t dw = platform::AttributesOf(strConfigDir);
    if (dw != platform::kAttrInvalid && (dw & platform::kAttrReparsePoint) != 0) {
        platform::ActivePlatform().RemoveDirectory(strConfigDir);
    } else if (platform::ActivePlatform().PathExists(strConfigDir)) {
        return false;
    }
    const int nErrno = platform::ActivePlatform().MakeDirectory(strConfigDir).Errno();
    if (nErrno != 0) {
        const std::string strErrno = std::to_string(nErrno);
        ZQ_THROW(fn::kManifestPrepareConfigDir, err::kCannotCreateDirectory, strErrno.c_str());
    }
    return true;
}

template <class... Args> std::string Format(const char* pszFormat, Args... args) {
    const int n = std::snprintf(nullptr, 0, pszFormat, args...);
    std::vector<char> text(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
    std::snprintf(text.data(), text.size(), pszFormat, args...);
    return std::string(text.data());
}

// strPath: where the entry lies, for its CRC.
void WriteFileLine(platform::StdioFile& file, const std::string& strPrefix,
                   const std::string& strPath, const platform::FindEntry& entry) {
    std::tm tmLocal{};
    if (platform::ActivePlatform().LocalTime(entry.nLastWriteTime, tmLocal).Failed()) {
        tmLocal = std::tm{};
    }
    const std::string strDate = platform::FormatDateText(tmLocal);
    const WORD wCrc = ComputeFileCrc(strPath);
    const std::string strLine =
        Format("%s%s, %lu bytes, %s, CRC %5u\n", strPrefix.c_str(), entry.strName.c_str(),
               static_cast<unsigned long>(entry.qwSize & 0xFFFFFFFFu), strDate.c_str(),
               static_cast<unsigned>(wCrc));
    ZQ_FILE_OP(fn::kManifestWriteFileLine, nullptr, file.WriteString(strLine));
}

// The one file at strPath, found by its path, not by a pattern search of its directory.
void WriteOneFile(platform::StdioFile& file, const std::string& strPrefix,
                  const std::string& strPath) {
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strPath, entries).Failed()) {
        return;
    }
    for (const platform::FindEntry& entry : entries) {
        if (entry.dwAttributes != platform::kAttrDirectory) {
            WriteFileLine(file, strPrefix, strPath, entry);
        }
    }
}

// Every file that the pattern finds in strDirectory (which ends with a separator).
void WriteMatchingFiles(platform::StdioFile& file, const std::string& strPrefix,
                        const std::string& strPattern, const std::string& strDirectory) {
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strPattern, entries).Failed()) {
        return;
    }
    for (const platform::FindEntry& entry : entries) {
        if (entry.dwAttributes != platform::kAttrDirectory) {
            WriteFileLine(file, strPrefix, strDirectory + entry.strName, entry);
        }
    }
}

} // namespace

void ManifestWriter::WriteManifest(std::list<WORD>& familyCodes) {
    std::string strConfigDir = GetConfigDirPath();
    const bool bCreated = PrepareConfigDirectory(strConfigDir);
    std::string strFileName = GetConfigFileName(kLibraryNumber, kLibraryVersion);
    const std::string strManifest = strConfigDir + platform::kPathSeparator + strFileName;
    // Written whole under a name of its own, then put in the old one's place in one step: an
    // interruption leaves the old manifest or the new one, never a part.
    std::string strTemp = GetConfigTempFileName(kLibraryNumber);
    strTemp = strConfigDir + platform::kPathSeparator + strTemp;
    if (platform::ActivePlatform().PathExists(strTemp)) {
        ZQ_FILE_OP(fn::kManifestWrite, nullptr, platform::File::Remove(strTemp));
    }

    platform::StdioFile file;
    platform::FileException error;
    if (!file.Open(strTemp,
                   platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive,
                   &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kManifestWrite, error.m_cause, nullptr);
    }
    const std::string strFirstLine =
        Format("#ADL# %7lu %02u %02u  A %02u 00 RQ4_ZQLIB #F#\n",
               static_cast<unsigned long>(kLibraryNumber), static_cast<unsigned>(kLibraryVersion),
               kFormatNumber, kFormatRevision);
    ZQ_FILE_OP(fn::kManifestWrite, nullptr, file.WriteString(strFirstLine));

    std::string strLibrary = GetLibraryPath();
    std::string strCatalog = GetCatalogPath();
    WriteMatchingFiles(file, "", strCatalog, strLibrary);
    std::string strFunctionsBase = GetFunctionsBasePath();
    WriteMatchingFiles(file, "", strFunctionsBase + ".*", strLibrary);

    while (!familyCodes.empty()) {
        const WORD wFamilyCode = familyCodes.front();
        std::string strCommentPath = GetFamilyCommentPath(wFamilyCode);
        std::string strFamilyName = GetFamilyDirName(wFamilyCode);
        // Inside the file a backslash on every platform.
        WriteOneFile(file, strFamilyName + "\\", strCommentPath);
        familyCodes.pop_front();
    }

    // On the disk before it takes the old one's place; and the session's close drops the saved
    // copies right after.
    ZQ_FILE_OP(fn::kManifestWrite, nullptr, file.Flush());
    ZQ_FILE_OP(fn::kManifestWrite, nullptr, file.Close());
    // A host reading the old manifest holds it for a moment.
    const int nCause = RetrySharing([&] {
        return platform::ActivePlatform()
            .Rename(strTemp, strManifest, platform::RenameMode::kReplaceTarget)
            .Cause();
    });
    if (nCause != platform::FileException::none) {
        ZQ_THROW_FILE_CAUSE(fn::kManifestWrite, nCause, nullptr);
    }
    // The rename, and a new configuration directory, have their entries to make durable too.
    FlushParentDirectory(strManifest);
    if (bCreated) {
        FlushParentDirectory(strConfigDir);
    }
}

} // namespace zq
