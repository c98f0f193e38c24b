#include "package_description.h"

#include "host_files.h"
#include "package_entries.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace {

constexpr char kDescriptionFileName[] = "FAMDESCR.FML";
constexpr std::size_t kMaxNameLength = 24;
constexpr std::size_t kFirstElementLine = 6;

// Lines as the library reads them: a CR before LF dropped, a Ctrl-Z ends the text.
std::vector<std::string> SplitLines(const std::string& strText) {
    std::vector<std::string> lines;
    std::string strLine;
    bool bPending = false;
    for (char c : strText) {
        if (c == '\x1A') {
            break;
        }
        bPending = true;
        if (c == '\n') {
            if (!strLine.empty() && strLine.back() == '\r') {
                strLine.pop_back();
            }
            lines.push_back(strLine);
            strLine.clear();
            bPending = false;
        } else {
            strLine += c;
        }
    }
    if (bPending) {
        lines.push_back(strLine);
    }
    return lines;
}

} // namespace

bool ReadDescriptionBytes(const std::string& strPackageDir, std::string& strBytes) {
    // Judged by the opened entry, not by the name checked before: a FIFO swapped in since would
    // block, a device would never end.
    return ReadRegularFile(std::filesystem::path(strPackageDir) / kDescriptionFileName,
                           kMaxDescriptionBytes, strBytes, false);
}

bool PutDescriptionBack(const std::string& strPackageDir, const std::string& strBytes) {
    const std::filesystem::path path = std::filesystem::path(strPackageDir) / kDescriptionFileName;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        return true;
    }
    // Created afresh: never written through a link that someone put in its place.
    std::string strError;
    return WriteNewFile(path, strBytes, strError);
}

bool ReadPackageDescription(const std::string& strPackageDir, PackageDescription& description) {
    std::string strText;
    if (!ReadDescriptionBytes(strPackageDir, strText)) {
        return false;
    }
    const std::vector<std::string> lines = SplitLines(strText);
    if (lines.size() < 4) {
        return false;
    }
    unsigned nCode = 0;
    unsigned nMajor = 0;
    unsigned nMinor = 0;
    unsigned nParam = 0;
    unsigned nFirst = 0;
    unsigned nSecond = 0;
    unsigned nKind = 0;
    if (std::sscanf(lines[1].c_str(), "%u %u.%u %u %u %u %u", &nCode, &nMajor, &nMinor, &nParam,
                    &nFirst, &nSecond, &nKind) != 7) {
        return false;
    }
    PackageDescription read;
    read.wFamilyCode = static_cast<std::uint16_t>(nCode);
    read.nMajor = nMajor & 0xFF;
    read.nMinor = nMinor & 0xFF;
    read.nKind = nKind;
    const std::string& strNameLine = lines[3];
    const std::size_t nStart = strNameLine.find_first_not_of(' ');
    if (nStart != std::string::npos) {
        read.strName = strNameLine.substr(nStart, kMaxNameLength);
    }
    const std::size_t nElements = ((nFirst & 0xFFFF) + (nSecond & 0xFFFF)) & 0xFFFF;
    for (std::size_t i = 0; i < nElements && kFirstElementLine + i < lines.size(); ++i) {
        std::istringstream words(lines[kFirstElementLine + i]);
        std::string strWord;
        if (words >> strWord) {
            read.elementNames.push_back(strWord);
        }
    }
    description = std::move(read);
    return true;
}
