#include "inspect/inspected_file.h"

#include "library/file_services.h"
#include "library/library_names.h"
#include "platform/platform.h"

#include <cctype>

namespace zq::inspect {

WORD InspectGet16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

DWORD InspectGet32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

std::string InspectFamilyName(WORD wFamilyCode) {
    std::string strName = GetFamilyDirName(wFamilyCode);
    return strName;
}

std::string InspectUpper(std::string str) {
    for (char& c : str) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return str;
}

std::string InspectTrimBlanks(const std::string& str) {
    const std::size_t nFirst = str.find_first_not_of(' ');
    if (nFirst == std::string::npos) {
        return std::string();
    }
    return str.substr(nFirst, str.find_last_not_of(' ') - nFirst + 1);
}

bool InspectParseUnsigned(const std::string& strText, DWORD dwMax, DWORD& dwValue) {
    if (strText.empty() || strText.size() > 10) {
        return false;
    }
    std::uint64_t n = 0;
    for (char c : strText) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > dwMax) {
        return false;
    }
    dwValue = static_cast<DWORD>(n);
    return true;
}

bool IsAbsenceCause(int nCause) {
    return nCause == platform::FileException::fileNotFound ||
           nCause == platform::FileException::badPath;
}

bool IsDirectoryAttributes(std::uint32_t dwAttributes) {
    return dwAttributes != platform::kAttrInvalid && (dwAttributes & platform::kAttrDirectory) != 0;
}

// A session running in another process must not fail because the library is being looked at.
bool OpenForInspection(platform::File& file, const std::string& strPath, int& nCause) {
    platform::FileException error;
    if (!file.Open(strPath, platform::kModeRead | platform::kShareDenyNone, &error)) {
        nCause = error.m_cause;
        return false;
    }
    nCause = 0;
    return true;
}

std::uint32_t ReadFullyForInspection(platform::File& file, BYTE* pBuffer, std::uint32_t nCount) {
    std::uint32_t nDone = 0;
    while (nDone < nCount) {
        const std::uint32_t n = file.Read(pBuffer + nDone, nCount - nDone);
        if (n == 0) {
            break;
        }
        nDone += n;
    }
    return nDone;
}

int ReadWholeFileForInspection(const std::string& strPath, std::vector<BYTE>& bytes) {
    bytes.clear();
    platform::File file;
    int nCause = 0;
    if (!OpenForInspection(file, strPath, nCause)) {
        return nCause;
    }
    try {
        std::vector<BYTE> chunk(kInspectReadChunk);
        for (std::uint32_t n = file.Read(chunk.data(), kInspectReadChunk); n > 0;
             n = file.Read(chunk.data(), kInspectReadChunk)) {
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
        }
        file.Close();
    } catch (const platform::FileException& e) {
        file.Abort();
        return e.m_cause != 0 ? e.m_cause : platform::FileException::generic;
    }
    return 0;
}

int ComputeCrcAndLengthForInspection(const std::string& strPath, WORD& wCrc,
                                     std::uint64_t& nLength) {
    platform::File file;
    int nCause = 0;
    if (!OpenForInspection(file, strPath, nCause)) {
        return nCause;
    }
    try {
        std::vector<BYTE> chunk(kInspectReadChunk);
        wCrc = 0xFFFF;
        nLength = 0;
        for (std::uint32_t n = file.Read(chunk.data(), kInspectReadChunk); n > 0;
             n = file.Read(chunk.data(), kInspectReadChunk)) {
            wCrc = UpdateCrc16Fast(wCrc, chunk.data(), n);
            nLength += n;
        }
        file.Close();
    } catch (const platform::FileException& e) {
        file.Abort();
        return e.m_cause != 0 ? e.m_cause : platform::FileException::generic;
    }
    return 0;
}

} // namespace zq::inspect
