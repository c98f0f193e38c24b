#include "library/manifest_writer.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/manifest_line.h"
#include "library/sharing_retry.h"
#include "platform/date_text.h"
#include "platform/platform.h"
#include "platform/stdio_file.h"

#include <cstdint>
#include <ctime>
#include <memory>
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
    previous.crcs.reserve(strText.size() / 48); // a line holds more than 48 characters
    std::string strLine;
    std::string strHead;
    std::size_t nStart = strText.find('\n'); // the first line names the library, no file
    while (nStart != std::string::npos && nStart + 1 < strText.size()) {
        ++nStart;
        const std::size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos) {
            break; // a last line without its end is not a whole line
        }
        strLine.assign(strText, nStart, nEnd - nStart);
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        ManifestLine line;
        if (ManifestLine::Parse(strLine, line)) {
            // The head as this writer would write it, whatever digits the line gave.
            strHead.clear();
            ManifestLine::AppendFileLineHead(strHead, line.strName, line.dwSize, line.strDate);
            std::string strCrc = ManifestLine::CrcText(line.wCrc);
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

// What the lines of one manifest share: its file, the dates of the times seen so far (each
// distinct time converted once: most files of a library share a few), the line being made.
struct LineWriter {
    platform::StdioFile& file;
    std::unordered_map<std::int64_t, std::string> dates;
    std::string strLine;
};

const std::string& DateTextOf(LineWriter& writer, std::int64_t nTime) {
    const auto found = writer.dates.find(nTime);
    if (found != writer.dates.end()) {
        return found->second;
    }
    std::tm tmLocal{};
    if (platform::ActivePlatform().LocalTime(nTime, tmLocal).Failed()) {
        tmLocal = std::tm{};
    }
    return writer.dates.emplace(nTime, platform::FormatDateText(tmLocal)).first->second;
}

// The file's CRC is read at strDirectory + strRelative. pPrevious: the previous manifest's
// lines, whose CRC stands for a file of the same name, size and time, written before that
// manifest was (a file changed within the second the manifest was written could show the same
// time).
void WriteFileLine(LineWriter& writer, const std::string& strPrefix,
                   const std::string& strDirectory, const std::string& strRelative,
                   const platform::FindEntry& entry, const PreviousLines* pPrevious) {
    std::string& strLine = writer.strLine;
    strLine.clear();
    ManifestLine::AppendFileLineHead(strLine, strPrefix + entry.strName,
                                     static_cast<DWORD>(entry.qwSize & 0xFFFFFFFFu),
                                     DateTextOf(writer, entry.nLastWriteTime));
    const std::string* pCrc = nullptr;
    if (pPrevious != nullptr && entry.nLastWriteTime < pPrevious->nWritten) {
        const auto it = pPrevious->crcs.find(strLine);
        if (it != pPrevious->crcs.end()) {
            pCrc = &it->second;
        }
    }
    if (pCrc != nullptr) {
        strLine += *pCrc;
    } else {
        strLine += ManifestLine::CrcText(ComputeFileCrc(strDirectory + strRelative));
    }
    strLine += '\n';
    ZQ_FILE_OP(fn::kManifestWriteFileLine, nullptr, writer.file.WriteString(strLine));
}

// The one file at strRelative in the library, found by that path, not by a pattern search of
// its directory: through the held library when there is one (a single look-up, no walk from
// the root), by its whole path otherwise.
void WriteOneFile(LineWriter& writer, const std::string& strPrefix, const std::string& strLibrary,
                  platform::PlatformDirectory* pLibrary, const std::string& strRelative,
                  const PreviousLines* pPrevious) {
    platform::FindEntry entry;
    if (pLibrary != nullptr) {
        if (platform::ActivePlatform().FindEntryAt(*pLibrary, strRelative, entry).Failed()) {
            return;
        }
    } else {
        std::vector<platform::FindEntry> entries;
        if (platform::ActivePlatform().FindFiles(strLibrary + strRelative, entries).Failed() ||
            entries.size() != 1) {
            return;
        }
        entry = entries[0];
    }
    if (entry.dwAttributes != platform::kAttrDirectory) {
        WriteFileLine(writer, strPrefix, strLibrary, strRelative, entry, pPrevious);
    }
}

// Every file that the pattern finds in strDirectory (which ends with a separator).
void WriteMatchingFiles(LineWriter& writer, const std::string& strPrefix,
                        const std::string& strPattern, const std::string& strDirectory,
                        const PreviousLines* pPrevious) {
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strPattern, entries).Failed()) {
        return;
    }
    for (const platform::FindEntry& entry : entries) {
        if (entry.dwAttributes != platform::kAttrDirectory) {
            WriteFileLine(writer, strPrefix, strDirectory, entry.strName, entry, pPrevious);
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
    LineWriter writer{file, {}, {}};
    std::string strLibrary = GetLibraryPath();
    std::string strCatalog = GetCatalogPath();
    WriteMatchingFiles(writer, "", strCatalog, strLibrary, pStores);
    std::string strFunctionsBase = GetFunctionsBasePath();
    WriteMatchingFiles(writer, "", strFunctionsBase + ".*", strLibrary, pStores);

    // The comment files are looked up in the library held once.
    std::unique_ptr<platform::PlatformDirectory> pLibrary;
    if (OpenReachedDirectory(strLibrary, pLibrary).Failed()) {
        pLibrary.reset();
    }
    std::string strRelative;
    while (!familyCodes.empty()) {
        const WORD wFamilyCode = familyCodes.front();
        const std::string strFamilyName = GetFamilyDirName(wFamilyCode);
        strRelative = strFamilyName;
        strRelative += platform::kPathSeparator;
        strRelative += kCommentFileName;
        // Inside the file a backslash on every platform.
        const bool bWritten = pWritten == nullptr || pWritten->families.count(wFamilyCode) != 0;
        WriteOneFile(writer, strFamilyName + "\\", strLibrary, pLibrary.get(), strRelative,
                     bWritten ? nullptr : &previous);
        familyCodes.pop_front();
    }
    pLibrary.reset();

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
