#include "library/manifest_writer.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/manifest_line.h"
#include "library/sharing_retry.h"
#include "platform/date_text.h"
#include "platform/platform.h"
#include "platform/stdio_file.h"

#include <string>
#include <unordered_map>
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

// A previous manifest larger than 65,535 families could make is not read.
constexpr std::uint64_t kLargestPrevious = 16u << 20;

// The previous manifest's file lines by what comes before their CRC.
struct PreviousLines {
    std::unordered_map<std::string, std::string> crcs;
    std::int64_t nWritten = 0; // its last-write time
};

// The lines of the manifest at strManifest; none when it cannot be read whole. Two lines that
// differ by their CRC alone are neither of them kept.
PreviousLines ReadPreviousLines(const std::string& strManifest) {
    PreviousLines previous;
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strManifest, entries).Failed() ||
        entries.size() != 1 || entries[0].dwAttributes == platform::kAttrDirectory ||
        entries[0].qwSize > kLargestPrevious) {
        return previous;
    }
    std::string strText;
    try {
        platform::File file;
        if (!file.Open(strManifest, platform::kModeRead | platform::kShareDenyWrite)) {
            return previous;
        }
        strText.resize(static_cast<std::size_t>(entries[0].qwSize));
        const std::uint32_t nRead =
            strText.empty() ? 0
                            : file.Read(&strText[0], static_cast<std::uint32_t>(strText.size()));
        file.Close();
        if (nRead != strText.size()) {
            return previous;
        }
    } catch (const platform::FileException&) {
        return previous;
    }
    std::vector<std::string> ambiguous;
    std::size_t nStart = strText.find('\n'); // the first line names the library, no file
    while (nStart != std::string::npos && nStart + 1 < strText.size()) {
        ++nStart;
        const std::size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos) {
            break; // a last line without its end is not a whole line
        }
        std::string strLine = strText.substr(nStart, nEnd - nStart);
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        ManifestLine line;
        if (ManifestLine::Parse(strLine, line)) {
            const std::string strHead =
                ManifestLine::FileLineHead(line.strName, line.dwSize, line.strDate);
            const std::string strCrc = ManifestLine::CrcText(line.wCrc);
            const auto inserted = previous.crcs.emplace(strHead, strCrc);
            if (!inserted.second && inserted.first->second != strCrc) {
                ambiguous.push_back(strHead);
            }
        }
        nStart = nEnd;
    }
    for (const std::string& strKey : ambiguous) {
        previous.crcs.erase(strKey);
    }
    previous.nWritten = entries[0].nLastWriteTime;
    return previous;
}

// strPath: where the entry lies, for its CRC. pPrevious: the previous manifest's lines, whose
// CRC stands for a file of the same name, size and time, written before that manifest was (a
// file changed within the second the manifest was written could show the same time).
void WriteFileLine(platform::StdioFile& file, const std::string& strPrefix,
                   const std::string& strPath, const platform::FindEntry& entry,
                   const PreviousLines* pPrevious) {
    std::tm tmLocal{};
    if (platform::ActivePlatform().LocalTime(entry.nLastWriteTime, tmLocal).Failed()) {
        tmLocal = std::tm{};
    }
    const std::string strDate = platform::FormatDateText(tmLocal);
    const std::string strHead = ManifestLine::FileLineHead(
        strPrefix + entry.strName, static_cast<DWORD>(entry.qwSize & 0xFFFFFFFFu), strDate);
    std::string strLine;
    if (pPrevious != nullptr && entry.nLastWriteTime < pPrevious->nWritten) {
        const auto it = pPrevious->crcs.find(strHead);
        if (it != pPrevious->crcs.end()) {
            strLine = strHead + it->second + "\n";
        }
    }
    if (strLine.empty()) {
        const WORD wCrc = ComputeFileCrc(strPath);
        strLine = strHead + ManifestLine::CrcText(wCrc) + "\n";
    }
    ZQ_FILE_OP(fn::kManifestWriteFileLine, nullptr, file.WriteString(strLine));
}

// The one file at strPath, found by its path, not by a pattern search of its directory.
void WriteOneFile(platform::StdioFile& file, const std::string& strPrefix,
                  const std::string& strPath, const PreviousLines* pPrevious) {
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strPath, entries).Failed()) {
        return;
    }
    for (const platform::FindEntry& entry : entries) {
        if (entry.dwAttributes != platform::kAttrDirectory) {
            WriteFileLine(file, strPrefix, strPath, entry, pPrevious);
        }
    }
}

// Every file that the pattern finds in strDirectory (which ends with a separator).
void WriteMatchingFiles(platform::StdioFile& file, const std::string& strPrefix,
                        const std::string& strPattern, const std::string& strDirectory,
                        const PreviousLines* pPrevious) {
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strPattern, entries).Failed()) {
        return;
    }
    for (const platform::FindEntry& entry : entries) {
        if (entry.dwAttributes != platform::kAttrDirectory) {
            WriteFileLine(file, strPrefix, strDirectory + entry.strName, entry, pPrevious);
        }
    }
}

} // namespace

void ManifestWriter::WriteManifest(std::list<WORD>& familyCodes) {
    Write(familyCodes, nullptr);
}

void ManifestWriter::WriteManifest(std::list<WORD>& familyCodes, const Written& written) {
    Write(familyCodes, &written);
}

void ManifestWriter::Write(std::list<WORD>& familyCodes, const Written* pWritten) {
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
    const std::string strFirstLine = ManifestLine::FirstLine() + "\n";
    ZQ_FILE_OP(fn::kManifestWrite, nullptr, file.WriteString(strFirstLine));

    PreviousLines previous;
    if (pWritten != nullptr) {
        previous = ReadPreviousLines(strManifest);
    }
    const PreviousLines* pStores = pWritten != nullptr && !pWritten->bStores ? &previous : nullptr;
    std::string strLibrary = GetLibraryPath();
    std::string strCatalog = GetCatalogPath();
    WriteMatchingFiles(file, "", strCatalog, strLibrary, pStores);
    std::string strFunctionsBase = GetFunctionsBasePath();
    WriteMatchingFiles(file, "", strFunctionsBase + ".*", strLibrary, pStores);

    while (!familyCodes.empty()) {
        const WORD wFamilyCode = familyCodes.front();
        std::string strCommentPath = GetFamilyCommentPath(wFamilyCode);
        std::string strFamilyName = GetFamilyDirName(wFamilyCode);
        // Inside the file a backslash on every platform.
        const bool bWritten = pWritten == nullptr || pWritten->families.count(wFamilyCode) != 0;
        WriteOneFile(file, strFamilyName + "\\", strCommentPath, bWritten ? nullptr : &previous);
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
