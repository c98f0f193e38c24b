/*
 * Records the SHA-256 digest of each plain file in a family's directory as a text list, and reads
 * such lists back. Writing runs from DigestFile through Format to WriteWhole, which replaces the
 * list by renaming a finished temporary file; WriteBytes joins at that last step with bytes
 * already made. Reading runs through LoadAt, which returns a cause code: ReadBytes raises it,
 * while ReadAt turns it into words and otherwise parses the text. Nothing is kept in memory
 * between calls.
 */
#include "library/family_digest_list.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "platform/sha256.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace zq {

using namespace platform;

namespace {

// A file this short or this wrong is not a list that the library wrote.
constexpr std::size_t kDigestDigits = 64;
// Files are hashed in pieces of 64 KiB, so the memory needed does not grow with the file.
constexpr std::uint32_t kBlock = 1u << 16;
// A list longer than this is no list of ours: a family directory holds far fewer files.
constexpr std::uint64_t kLongestList = 16u << 20;

// Capital hex digits are refused, so Parse rejects a line whose digest uses them.
bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Replaces the last three characters, so a path ending in "X.ABC" gives "X.TMP" in the same
// directory; the path must end in a three-character extension.
std::string TempPathOf(const std::string& strList) {
    return strList.substr(0, strList.size() - 3) + "TMP";
}

// Writes the bytes under the temporary name, flushed, then renames them over the list: the
// session's close clears the status file next, and the list must outlive it whole. kCached
// leaves both flushes to the session's close.
void WriteWhole(const std::string& strList, const std::string& strBytes, Durability durability) {
    const std::string strConfig = GetConfigDirPath();
    Platform& os = ActivePlatform();
    if (!os.PathExists(strConfig)) {
        const Result made = os.MakeDirectory(strConfig);
        if (made.Failed()) {
            const std::string strErrno = std::to_string(made.Errno());
            ZQ_THROW(fn::kDigestList, err::kCannotCreateDirectory, strErrno.c_str());
        }
        // A newly made directory is flushed into its parent under either durability; only the
        // flushes of the list itself depend on it.
        FlushParentDirectory(strConfig);
    }
    const std::string strTemp = TempPathOf(strList);
    // A temporary left by an interrupted write goes first; if it cannot be removed, the error is
    // raised while the old list still stands.
    if (os.PathExists(strTemp)) {
        ZQ_FILE_OP(fn::kDigestList, strTemp.c_str(), File::Remove(strTemp));
    }
    // A list that cannot be written whole leaves no temporary beside the manifest.
    const auto dropTemp = [&] {
        if (os.PathExists(strTemp)) {
            os.RemoveFile(strTemp);
        }
    };
    try {
        // Declared inside the try block, so that its destructor has run before the handler removes
        // the temporary.
        File file;
        FileException error;
        if (!OpenRetryingSharing(file, strTemp, kModeCreate | kModeReadWrite | kShareExclusive,
                                 &error)) {
            ZQ_THROW_FILE_CAUSE(fn::kDigestList, error.m_cause, strTemp.c_str());
        }
        ZQ_FILE_OP(fn::kDigestList, strTemp.c_str(),
                   file.Write(strBytes.data(), static_cast<std::uint32_t>(strBytes.size())));
        if (durability == Durability::kFlushed) {
            ZQ_FILE_OP(fn::kDigestList, strTemp.c_str(), file.Flush());
        }
        // Closed before the rename, since Windows does not rename a file held open without
        // sharing; a failed close is raised with the old list still in place.
        ZQ_FILE_OP(fn::kDigestList, strTemp.c_str(), file.Close());
        const Result renamed = os.Rename(strTemp, strList, RenameMode::kReplaceTarget);
        if (renamed.Failed()) {
            ZQ_THROW_FILE_CAUSE(fn::kDigestList, renamed.Cause(), strList.c_str());
        }
    } catch (...) {
        dropTemp();
        throw;
    }
    // The rename changes the directory, not the file's contents, so it needs a flush of its own.
    if (durability == Durability::kFlushed) {
        FlushParentDirectory(strList);
    }
}

} // namespace

// On false, nCause holds the file error, or 0 when the hashing itself failed; Write reports that 0
// as a generic cause. strDigest is set only on success.
bool FamilyDigestList::DigestFile(const std::string& strPath, std::string& strDigest, int& nCause) {
    nCause = 0;
    File file;
    FileException error;
    if (!file.Open(strPath, kModeRead | kShareDenyWrite, &error)) {
        nCause = error.m_cause;
        return false;
    }
    Sha256 hash;
    std::vector<unsigned char> block(kBlock);
    try {
        for (;;) {
            // A read of zero bytes marks the end, so an empty file goes straight to Finish and
            // gets the digest of no input.
            const std::uint32_t nRead = file.Read(block.data(), kBlock);
            if (nRead == 0) {
                break;
            }
            if (!hash.Update(block.data(), nRead)) {
                file.Abort();
                return false;
            }
        }
        file.Close();
    } catch (const FileException& e) {
        file.Abort();
        nCause = e.m_cause;
        return false;
    }
    Sha256::Digest digest{};
    if (!hash.Finish(digest)) {
        return false;
    }
    strDigest = Sha256::Hex(digest);
    return true;
}

// Sorting makes the text independent of the order in which the directory was searched. The order
// is by byte, so "B" comes before "a". A line for "A.DAT" takes 64 + 2 + 5 + 1 = 72 bytes.
std::string FamilyDigestList::Format(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.strName < b.strName; });
    std::string strText;
    for (const Entry& entry : entries) {
        strText += entry.strDigest + "  " + entry.strName + "\n";
    }
    return strText;
}

// Entries are appended, and those from lines before a bad one stay in the vector on failure. An
// empty text is a valid list without entries.
bool FamilyDigestList::Parse(const std::string& strText, std::vector<Entry>& entries,
                             std::string& strProblem) {
    std::size_t nAt = 0;
    unsigned nLine = 0;
    while (nAt < strText.size()) {
        ++nLine;
        // The last line needs its newline too, so a list cut off in the middle of a line is
        // rejected.
        const std::size_t nEnd = strText.find('\n', nAt);
        if (nEnd == std::string::npos) {
            strProblem = "line " + std::to_string(nLine) + " does not end";
            return false;
        }
        const std::string strLine = strText.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        // The size test must come first: it keeps the digit scan inside the line. It also demands
        // a name of at least one character, so the shortest line accepted has 67.
        const bool bDigits =
            strLine.size() > kDigestDigits + 2 &&
            std::all_of(strLine.begin(), strLine.begin() + kDigestDigits, IsLowerHex) &&
            strLine.compare(kDigestDigits, 2, "  ") == 0;
        const std::string strName = bDigits ? strLine.substr(kDigestDigits + 2) : std::string();
        // A name of the family directory itself: no separator, nothing that leads elsewhere.
        if (!bDigits || strName.find_first_of("/\\") != std::string::npos || strName == "." ||
            strName == "..") {
            strProblem = "line " + std::to_string(nLine) + " is not a digest and a file name";
            return false;
        }
        entries.push_back({strName, strLine.substr(0, kDigestDigits)});
    }
    return true;
}

// All files are digested before the list is touched, so one that cannot be read raises an error
// and leaves the old list as it was.
void FamilyDigestList::Write(WORD wFamilyCode, Durability durability) {
    const std::string strFamilyDir = GetFamilyDirPath(wFamilyCode);
    std::vector<FindEntry> found;
    ActivePlatform().FindFiles(strFamilyDir + kPathSeparator + "*.*", found);
    std::vector<Entry> entries;
    for (const FindEntry& entry : found) {
        // Only plain files are listed; subdirectories are not descended into and reparse points
        // are not followed.
        if ((entry.dwAttributes & (kAttrDirectory | kAttrReparsePoint | kAttrDevice)) != 0) {
            continue;
        }
        const std::string strPath = strFamilyDir + kPathSeparator + entry.strName;
        std::string strDigest;
        int nCause = 0;
        if (!DigestFile(strPath, strDigest, nCause)) {
            ZQ_THROW_FILE_CAUSE(fn::kDigestList, nCause != 0 ? nCause : FileException::generic,
                                strPath.c_str());
        }
        entries.push_back({entry.strName, strDigest});
    }
    const std::string strList = GetFamilyDigestListPath(wFamilyCode);
    WriteWhole(strList, Format(std::move(entries)), durability);
}

// A list that is already absent is no error.
void FamilyDigestList::Remove(WORD wFamilyCode) {
    const std::string strList = GetFamilyDigestListPath(wFamilyCode);
    if (ActivePlatform().PathExists(strList)) {
        ZQ_FILE_OP(fn::kDigestList, strList.c_str(), File::Remove(strList));
    }
}

int FamilyDigestList::Load(WORD wFamilyCode, std::string& strBytes, bool& bFound) {
    return LoadAt(GetFamilyDigestListPath(wFamilyCode), strBytes, bFound);
}

// An absent list and a good read both return none; bFound tells them apart. Once the file is open
// bFound stays true, even if reading it then fails.
int FamilyDigestList::LoadAt(const std::string& strList, std::string& strBytes, bool& bFound) {
    bFound = false;
    File file;
    FileException error;
    if (!OpenRetryingSharing(file, strList, kModeRead | kShareDenyWrite, &error)) {
        // A missing directory counts as a missing list, too.
        const bool bAbsent =
            error.m_cause == FileException::fileNotFound || error.m_cause == FileException::badPath;
        return bAbsent ? FileException::none : error.m_cause;
    }
    bFound = true;
    try {
        const std::uint64_t nLength = file.GetLength();
        // Checked before the buffer is allocated; a list of exactly 16 MiB still passes, and the
        // length then fits the 32-bit read count.
        if (nLength > kLongestList) {
            file.Abort();
            return FileException::invalidFile;
        }
        strBytes.assign(static_cast<std::size_t>(nLength), '\0');
        // Shrinks the string to the bytes really read, so no zero padding is left if the file
        // yields fewer than its length.
        strBytes.resize(file.Read(&strBytes[0], static_cast<std::uint32_t>(strBytes.size())));
        file.Close();
    } catch (const FileException& e) {
        file.Abort();
        return e.m_cause;
    }
    return FileException::none;
}

// False means that there is no list, and strBytes is then left as it was.
bool FamilyDigestList::ReadBytes(WORD wFamilyCode, std::string& strBytes) {
    bool bFound = false;
    const int nCause = Load(wFamilyCode, strBytes, bFound);
    if (nCause != FileException::none) {
        const std::string strList = GetFamilyDigestListPath(wFamilyCode);
        ZQ_THROW_FILE_CAUSE(fn::kDigestList, nCause, strList.c_str());
    }
    return bFound;
}

// The bytes are stored as given, without being parsed, and are flushed before the call returns.
void FamilyDigestList::WriteBytes(WORD wFamilyCode, const std::string& strBytes) {
    const std::string strList = GetFamilyDigestListPath(wFamilyCode);
    WriteWhole(strList, strBytes, Durability::kFlushed);
}

bool FamilyDigestList::Read(WORD wFamilyCode, std::vector<Entry>& entries,
                            std::string& strProblem) {
    return ReadAt(GetFamilyDigestListPath(wFamilyCode), entries, strProblem);
}

// True means that a list is there, not that it is good: a failed read or a bad line also returns
// true, with the reason in strProblem. On success strProblem is not cleared, so pass it in empty.
bool FamilyDigestList::ReadAt(const std::string& strList, std::vector<Entry>& entries,
                              std::string& strProblem) {
    std::string strBytes;
    bool bFound = false;
    const int nCause = LoadAt(strList, strBytes, bFound);
    if (nCause != FileException::none) {
        strProblem = "cannot be read: " + FileException::DescribeCause(nCause);
        return true;
    }
    if (bFound) {
        // The result can be dropped because Parse fills strProblem whenever it fails.
        Parse(strBytes, entries, strProblem);
    }
    return bFound;
}

} // namespace zq
