/*
 * Reads a package's description file into a family record and a list of elements, and can copy its
 * bytes and write them back later. ReadHeader goes first: it rewinds and sets the element count
 * that ReadElements loops over, and ReadElements continues from the line where it stopped. Both
 * take their lines from ReadLine, which counts them, and pick the values apart with LineScanner. A
 * form or range error stores its place in m_strPlace before it is raised. ReadBytes moves the file
 * position, so it must not come between the two reads.
 */
#include "library/description_file.h"

#include "errors/throw_install_error.h"
#include "library/library_names.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace zq {

namespace {

// A longer family name is cut to this length, whereas an element name over its limit is refused.
constexpr std::size_t kMaxFamilyName = 24;
constexpr std::size_t kMaxEltName = sizeof(ElementRecord::szName) - 1;
constexpr std::size_t kMaxComment = sizeof(ElementRecord::szComment) - 1;
constexpr WORD kMaxKind = 2;
constexpr DWORD kMaxNumber = 99999999;
constexpr WORD kMaxSubNumber = 99;
constexpr WORD kMaxByte = 255;

// A fixed set of blanks, so the result does not depend on the locale and a negative char is
// harmless.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a line the way the scanf conversions that describe these lines do, without ever
// writing beyond what it is given.
class LineScanner {
public:
    // Keeps a pointer into the caller's line, so the buffer must stay unchanged while the scanner
    // or a word it returned is in use.
    explicit LineScanner(const char* psz) : m_p(psz) {}

    // A literal character of the format: no blanks are skipped before it.
    bool Literal(char c) {
        if (*m_p != c) {
            return false;
        }
        ++m_p;
        return true;
    }

    // "%hu": the value modulo 65536, a minus sign negating it, as the run-times do.
    bool ReadUnsigned16(WORD& w) {
        bool bNegative = false;
        std::uint32_t dwLow = 0;
        bool bOverflow = false;
        std::uint32_t dwValue = 0;
        if (!ReadNumber(bNegative, dwLow, dwValue, bOverflow)) {
            return false;
        }
        // 65537 gives 1 and -1 gives 65535. The mask brings -0 back from 0x10000 to 0.
        w = static_cast<WORD>(bNegative ? (0x10000u - dwLow) & 0xFFFFu : dwLow);
        return true;
    }

    // "%lu" with a 32-bit unsigned long. Beyond 4294967295 the value is implementation-defined;
    // we take 4294967295, as strtoul does, and the range checks then refuse it. A minus sign
    // negates a value that fits, modulo 2 to the 32.
    bool ReadUnsigned32(DWORD& dw) {
        bool bNegative = false;
        std::uint32_t dwLow = 0;
        bool bOverflow = false;
        std::uint32_t dwValue = 0;
        if (!ReadNumber(bNegative, dwLow, dwValue, bOverflow)) {
            return false;
        }
        if (bOverflow) {
            dw = 0xFFFFFFFFu;
        } else {
            // -1 becomes 4294967295, which the header's number check refuses.
            dw = bNegative ? static_cast<DWORD>(0u - dwValue) : dwValue;
        }
        return true;
    }

    // "%s": blanks skipped, then a word of any length; pWord and nLength describe it in place.
    bool ReadWord(const char*& pWord, std::size_t& nLength) {
        SkipSpace();
        if (*m_p == '\0') {
            return false;
        }
        // The word is not copied or terminated, so the caller must go by nLength.
        pWord = m_p;
        while (*m_p != '\0' && !IsSpace(*m_p)) {
            ++m_p;
        }
        nLength = static_cast<std::size_t>(m_p - pWord);
        return true;
    }

private:
    void SkipSpace() {
        while (IsSpace(*m_p)) {
            ++m_p;
        }
    }

    // Blanks, an optional sign, decimal digits: the value modulo 65536 and, saturated, on 32 bits.
    bool ReadNumber(bool& bNegative, std::uint32_t& dwLow, std::uint32_t& dwValue,
                    bool& bOverflow) {
        SkipSpace();
        bNegative = false;
        if (*m_p == '+' || *m_p == '-') {
            bNegative = *m_p == '-';
            ++m_p;
        }
        // A sign without a digit fails, and the scanner stays behind the sign. Callers stop at the
        // first failure, so nothing is read from there.
        if (*m_p < '0' || *m_p > '9') {
            return false;
        }
        dwLow = 0;
        dwValue = 0;
        bOverflow = false;
        for (; *m_p >= '0' && *m_p <= '9'; ++m_p) {
            const auto nDigit = static_cast<std::uint32_t>(*m_p - '0');
            // The low 16 bits are kept apart because they remain right after the 32-bit value has
            // overflowed: 4294967297 sets bOverflow, yet dwLow ends as 1.
            dwLow = (dwLow * 10 + nDigit) & 0xFFFFu;
            if (!bOverflow) {
                // Computed on 64 bits so that the overflow can be seen before dwValue is changed;
                // dwValue then keeps the last value that fitted.
                const std::uint64_t qw = std::uint64_t{dwValue} * 10 + nDigit;
                if (qw > 0xFFFFFFFFu) {
                    bOverflow = true;
                } else {
                    dwValue = static_cast<std::uint32_t>(qw);
                }
            }
        }
        return true;
    }

    const char* m_p;
};

// Bit 0 and bits 5 to 7 clear; bit 1 only with bit 3 or 4; bit 2 only with bit 1.
bool IsAllowedCharact(BYTE by) {
    // For example 0x08 and 0x0A pass, 0x02 fails for want of bit 3 or 4, and 0x04 fails for want
    // of bit 1.
    if ((by & 0xE1) != 0) {
        return false;
    }
    if ((by & 0x02) != 0 && (by & 0x18) == 0) {
        return false;
    }
    return (by & 0x04) == 0 || (by & 0x02) != 0;
}

// Changes a to z and leaves other bytes as they are, whatever the locale.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

// Leaves m_pDirectory null, which later makes CloseAndDelete remove the file by its path.
DescriptionFile::DescriptionFile(const char* pszSourceDir) {
    std::string strName = GetDescriptionFileName();
    m_strPath = std::string(pszSourceDir != nullptr ? pszSourceDir : "") +
                platform::kPathSeparator + strName;
    platform::FileException error;
    if (!m_file.Open(m_strPath, platform::kModeRead | platform::kShareExclusive, &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kDescriptionOpenOrLine, error.m_cause, nullptr);
    }
}

// Keeps a pointer to the directory, which must therefore outlive the last use of this object:
// CloseAndDelete removes the file through it. The path is put together for GetPath and is not used
// to open the file.
DescriptionFile::DescriptionFile(platform::PlatformDirectory& directory)
    : m_pDirectory(&directory) {
    const std::string strName = GetDescriptionFileName();
    m_strPath = directory.Path() + platform::kPathSeparator + strName;
    platform::FileException error;
    if (!m_file.OpenAt(directory, strName, platform::kModeRead | platform::kShareExclusive,
                       &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kDescriptionOpenOrLine, error.m_cause, nullptr);
    }
}

DescriptionFile::~DescriptionFile() {
    // Both closing methods set the flag before they touch the file, so nothing is done here after
    // either of them, even if CloseAndDelete raised.
    if (!m_bClosed) {
        m_file.Abort();
    }
}

void DescriptionFile::ReadLine(BOOL bRewind, char* pszBuffer) {
    if (bRewind) {
        ZQ_FILE_OP(fn::kDescriptionReadLine, nullptr, m_file.SeekToBegin());
        // The count restarts with the file so that the places reported match the lines an author
        // sees.
        m_nLine = 0;
    }
    ++m_nLine;
    // The terminator lands on the last place only when all the characters were used.
    pszBuffer[kLineBufferSize - 1] = 'x';
    const char* pszRead = ZQ_FILE_OP(fn::kDescriptionReadLine, nullptr,
                                     m_file.ReadString(pszBuffer, kLineBufferSize));
    // With 181 places, 180 characters including the line feed already fill the buffer. The longest
    // line accepted therefore has 178 characters and its line feed.
    if (pszRead == nullptr || pszBuffer[kLineBufferSize - 1] == '\0') {
        m_strPlace = "line " + std::to_string(m_nLine) +
                     (pszRead == nullptr ? ", which the file ends before" : ", which is too long");
        ZQ_THROW(fn::kDescriptionOpenOrLine, err::kBadForm, nullptr);
    }
    const std::size_t nLength = std::strlen(pszBuffer);
    // The last line of the file may end without a line feed and is then left whole.
    if (nLength > 0 && pszBuffer[nLength - 1] == '\n') {
        pszBuffer[nLength - 1] = '\0';
    }
}

WORD DescriptionFile::ReadHeader(FamilyRecord& rec) {
    char szLine[kLineBufferSize];
    ReadLine(TRUE, szLine);
    ReadLine(FALSE, szLine);

    // "%hu %hu.%hu %hu %hu %hu %hu %lu %hu"
    WORD wCode = 0, wMajor = 0, wMinor = 0, wParam = 0, wFirst = 0, wSecond = 0, wKind = 0,
         wSub = 0;
    DWORD dwNumber = 0;
    LineScanner scan(szLine);
    int nConverted = 0;
    // The comparison holds after any successful read; it is there to count inside the condition.
    // The chain stops at the first failure, so nConverted tells which value was missing.
    auto hu = [&](WORD& w) { return scan.ReadUnsigned16(w) && ++nConverted > 0; };
    auto lu = [&](DWORD& dw) { return scan.ReadUnsigned32(dw) && ++nConverted > 0; };
    (void)(hu(wCode) && hu(wMajor) && scan.Literal('.') && hu(wMinor) && hu(wParam) && hu(wFirst) &&
           hu(wSecond) && hu(wKind) && lu(dwNumber) && hu(wSub));
    static const char* const kHeaderFields[] = {"code",         "version", "param",  "first count",
                                                "second count", "kind",    "number", "sub-number"};
    if (nConverted < 9) {
        // The version's two numbers are one field.
        const int nField = nConverted <= 1 ? nConverted : nConverted - 1;
        // A count of 1 or 2 names the version, 3 names param and 8 names sub-number. A missing
        // point between the version's numbers leaves the count at 2 and so also names the version.
        m_strPlace = "line " + std::to_string(m_nLine) + ", header field " +
                     kHeaderFields[std::min(nField, 7)];
        ZQ_THROW(fn::kDescriptionReadHeader, err::kBadForm, nullptr);
    }
    // The first test that matches gives the place, so a line with several bad values reports one
    // of them, in this order.
    const char* pszOutOfRange = wParam == 0             ? "param, which is 0"
                                : wKind > kMaxKind      ? "kind"
                                : dwNumber > kMaxNumber ? "number"
                                : wSub > kMaxSubNumber  ? "sub-number"
                                                        : nullptr;
    if (pszOutOfRange != nullptr) {
        m_strPlace = "line " + std::to_string(m_nLine) + ", header field " + pszOutOfRange;
        ZQ_THROW(fn::kDescriptionReadHeader, err::kOutOfRange, nullptr);
    }
    rec.m_wFamilyCode = wCode;
    // Major number in the high byte, minor in the low one: 3.1 becomes 0x0301.
    rec.m_wVersion = static_cast<WORD>(((wMajor & 0xFF) << 8) | (wMinor & 0xFF));
    rec.m_wParam = wParam;
    rec.m_bySecondCount = static_cast<BYTE>(wSecond & 0xFF);
    rec.m_byKind = static_cast<BYTE>(wKind);
    rec.m_byFirstCount = static_cast<BYTE>(wFirst & 0xFF);
    rec.m_dwNumber = dwNumber;
    rec.m_bySubNumber = static_cast<BYTE>(wSub);
    // The number of lines ReadElements will read: counts of 3 and 5 give 8.
    m_wEltCount = static_cast<WORD>(wFirst + wSecond);

    ReadLine(FALSE, szLine);
    ReadLine(FALSE, szLine);
    const char* pszName = szLine;
    // Skips leading spaces but not tabs. The limit of 24 characters below counts from the first
    // character kept.
    while (*pszName == ' ') {
        ++pszName;
    }
    if (*pszName == '\0') {
        m_strPlace = "line " + std::to_string(m_nLine) + ", the family name, which is empty";
        ZQ_THROW(fn::kDescriptionReadHeader, err::kOutOfRange, nullptr);
    }
    rec.m_strName.assign(pszName, std::min(std::strlen(pszName), kMaxFamilyName));
    return m_wEltCount;
}

// Needs ReadHeader to have run just before, for both the count and the file position. Elements are
// added as their lines pass, so after a failure the list still holds those that came before the
// bad line.
void DescriptionFile::ReadElements(ElementRecordList& list) {
    char szLine[kLineBufferSize];
    ReadLine(FALSE, szLine);
    ReadLine(FALSE, szLine);
    for (WORD w = 0; w < m_wEltCount; ++w) {
        ReadLine(FALSE, szLine);

        // "%s %hu %hu %hu %hu %hu %hu %hu"
        const char* pName = nullptr;
        std::size_t nName = 0;
        WORD awValue[7] = {};
        LineScanner scan(szLine);
        int nConverted = 0;
        // The name counts as the first conversion, so the value that follows it goes to
        // awValue[0]. After a failure nConverted is also the index of the missing field: 3 means
        // name, class and number were read and QLV-LO was not.
        if (scan.ReadWord(pName, nName)) {
            ++nConverted;
            while (nConverted < 8 && scan.ReadUnsigned16(awValue[nConverted - 1])) {
                ++nConverted;
            }
        }
        static const char* const kElementFields[] = {"NAME",   "CLASS",  "NUMBER", "QLV-LO",
                                                     "QLV-HI", "RQ4-LO", "RQ4-HI", "CHARACT"};
        const std::string strLine = "line " + std::to_string(m_nLine) + ", field ";
        // With no conversion pName is still null, so the element is named only once a word was
        // read. The name is cut for the message because its length has not been checked yet.
        const std::string strOf =
            nConverted > 0 ? " of element " + std::string(pName, std::min(nName, kMaxComment))
                           : std::string();
        if (nConverted < 8) {
            m_strPlace = strLine + kElementFields[nConverted] + strOf;
            ZQ_THROW(fn::kDescriptionReadElements, err::kBadForm, nullptr);
        }
        // The upper byte of this value is dropped, not refused: 264 is taken as 8. That is why the
        // search below covers the first six values and leaves this one out.
        const BYTE byCharact = static_cast<BYTE>(awValue[6] & 0xFF);
        const WORD* pTooLarge =
            std::find_if(awValue, awValue + 6, [](WORD v) { return v > kMaxByte; });
        std::string strPlace;
        // This check must come before the copy into szName, which has room for 16 characters and
        // the terminator, while ReadWord accepts a word of any length.
        if (nName > kMaxEltName) {
            strPlace = strLine + "NAME" + strOf + ", longer than " + std::to_string(kMaxEltName) +
                       " characters";
        } else if (pTooLarge != awValue + 6) {
            // The added 1 steps over NAME, which has no place in awValue: index 4 there is RQ4-LO,
            // field 5.
            strPlace = strLine + kElementFields[1 + (pTooLarge - awValue)] + strOf +
                       ", which holds " + std::to_string(*pTooLarge);
        } else if (!IsAllowedCharact(byCharact)) {
            strPlace = strLine + "CHARACT" + strOf + ", which holds " + std::to_string(awValue[6]);
        }
        if (!strPlace.empty()) {
            m_strPlace = strPlace;
            ZQ_THROW(fn::kDescriptionReadElements, err::kOutOfRange, nullptr);
        }

        auto pElt = std::make_unique<ElementRecord>();
        std::transform(pName, pName + nName, pElt->szName, UpperAscii);
        pElt->szName[nName] = '\0';
        pElt->byClass = static_cast<BYTE>(awValue[0]);
        pElt->byNumber = static_cast<BYTE>(awValue[1]);
        // The line gives the low byte first: QLV-LO 2 and QLV-HI 1 make 0x0102. The RQ4 pair is
        // joined in the same way.
        pElt->wQlvComp = static_cast<WORD>((awValue[3] << 8) | awValue[2]);
        pElt->wRQ4Comp = static_cast<WORD>((awValue[5] << 8) | awValue[4]);
        pElt->byCharact = byCharact;

        // Searched from the start of the line, not from where the scanner stopped. The first #
        // starts the comment, and any later one belongs to its text.
        const char* pszHash = std::strchr(szLine, '#');
        if (pszHash == nullptr) {
            m_strPlace = strLine + "#COMMENT" + strOf + ", which has no #";
            ZQ_THROW(fn::kDescriptionReadElements, err::kBadForm, nullptr);
        }
        const char* pszComment = pszHash + 1;
        // A line can hold more than the 80 characters the record has room for; the rest is cut
        // without an error. Blanks right after the # are kept and count towards the 80.
        const std::size_t nComment = std::min(std::strlen(pszComment), kMaxComment);
        std::memcpy(pElt->szComment, pszComment, nComment);
        pElt->szComment[nComment] = '\0';
        list.push_back(std::move(pElt));
    }
}

// Works on the open file and leaves its position behind the last byte read. Lines can be read
// again after a ReadHeader, which rewinds.
void DescriptionFile::ReadBytes(std::string& strBytes) {
    strBytes.clear();
    // The length it has now, whatever another writer appends meanwhile: the copy ends.
    const std::uint64_t qwLength =
        ZQ_FILE_OP(fn::kDescriptionReadLine, nullptr, m_file.GetLength());
    // A copy that memory cannot hold ends the installation before its first change, as memory
    // that runs out does.
    if (qwLength > strBytes.max_size()) {
        throw std::bad_alloc();
    }
    // Room for the whole copy is taken at once, so a lack of memory shows before any byte is read.
    strBytes.reserve(static_cast<std::size_t>(qwLength));
    ZQ_FILE_OP(fn::kDescriptionReadLine, nullptr, m_file.SeekToBegin());
    char buffer[4096];
    while (strBytes.size() < qwLength) {
        // The last piece asks for what is left: 10000 bytes are read as 4096, 4096 and 1808.
        const std::uint32_t nWant = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(sizeof buffer, qwLength - strBytes.size()));
        const std::uint32_t n =
            ZQ_FILE_OP(fn::kDescriptionReadLine, nullptr, m_file.Read(buffer, nWant));
        // The file has become shorter than the length taken above. The copy ends with the bytes
        // read so far and no error is raised.
        if (n == 0) {
            break;
        }
        strBytes.append(buffer, n);
    }
}

namespace {

// The bytes written whole and flushed into a file just created, or the open's failure raised.
void WriteRestored(platform::File& file, bool bOpened, const platform::FileException& error,
                   const std::string& strBytes) {
    // The open itself is left to the two Restore methods, which differ in nothing else; its
    // outcome is passed in so that the failure is raised in one place.
    if (!bOpened) {
        ZQ_THROW_FILE_CAUSE(fn::kDescriptionRestore, error.m_cause, nullptr);
    }
    ZQ_FILE_OP(fn::kDescriptionRestore, nullptr,
               file.Write(strBytes.data(), static_cast<std::uint32_t>(strBytes.size())));
    // Flush and Close are checked like the write, so a failure in either is raised and not taken
    // for a finished restore.
    ZQ_FILE_OP(fn::kDescriptionRestore, nullptr, file.Flush());
    ZQ_FILE_OP(fn::kDescriptionRestore, nullptr, file.Close());
}

// An existing file is emptied on opening, so no tail of a longer one remains behind the restored
// bytes.
constexpr unsigned kRestoreFlags =
    platform::kModeCreate | platform::kModeWrite | platform::kShareExclusive;

} // namespace

// strPath names the file itself, as GetPath gives it, not its directory. No DescriptionFile object
// is needed.
void DescriptionFile::Restore(const std::string& strPath, const std::string& strBytes) {
    platform::File file;
    platform::FileException error;
    const bool bOpened = file.Open(strPath, kRestoreFlags, &error);
    WriteRestored(file, bOpened, error, strBytes);
}

void DescriptionFile::Restore(platform::PlatformDirectory& directory, const std::string& strBytes) {
    platform::File file;
    platform::FileException error;
    const bool bOpened = file.OpenAt(directory, GetDescriptionFileName(), kRestoreFlags, &error);
    WriteRestored(file, bOpened, error, strBytes);
}

// Raises nothing, so it can be called while another error is being handled. The destructor then
// leaves the file alone.
void DescriptionFile::CloseWithoutDelete() {
    m_bClosed = TRUE;
    m_file.Abort();
}

void DescriptionFile::CloseAndDelete() {
    m_bClosed = TRUE;
    // Closed before the removal because the file is held exclusively. If closing fails, the error
    // leaves here and the file is not deleted.
    ZQ_FILE_OP(fn::kDescriptionClose, nullptr, m_file.Close());
    // The file is removed the way it was opened: by name in the held directory if there is one,
    // otherwise by the stored path.
    if (m_pDirectory != nullptr) {
        const platform::Result removed =
            platform::ActivePlatform().RemoveFileAt(*m_pDirectory, GetDescriptionFileName());
        if (removed.Failed()) {
            ZQ_THROW_FILE_CAUSE(fn::kDescriptionClose, removed.Cause(), nullptr);
        }
        return;
    }
    ZQ_FILE_OP(fn::kDescriptionClose, nullptr, platform::File::Remove(m_strPath));
}

} // namespace zq
