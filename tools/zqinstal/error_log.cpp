#include "error_log.h"

#include "host_files.h"

#include <cstdio>
#include <system_error>

namespace {

constexpr char kLogName[] = "ZQINSTAL.ERR";

// A log entry is a few lines; more than this is not one the library wrote.
constexpr std::size_t kMaxLogBytes = 64 * 1024;

// Only a regular file, opened without blocking or following a link: a FIFO, a device or a
// directory in the log's place is no log.
bool ReadText(const std::filesystem::path& path, std::string& strText) {
    return ReadRegularFile(path, kMaxLogBytes, strText, false);
}

// The log's lines are ended by CR LF, and its message lines by LF CR (written as CR LF CR):
// split on LF and drop every CR.
std::string WithoutCarriageReturns(const std::string& str) {
    std::string strOut;
    for (char c : str) {
        if (c != '\r') {
            strOut += c;
        }
    }
    return strOut;
}

bool StartsWith(const std::string& str, const std::string& strPrefix) {
    return str.compare(0, strPrefix.size(), strPrefix) == 0;
}

} // namespace

bool ParseErrorLog(const std::string& strText, ErrorLogEntry& entry) {
    const std::string strClean = WithoutCarriageReturns(strText);
    std::string lines[4];
    std::size_t nPos = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t nEnd = strClean.find('\n', nPos);
        if (nEnd == std::string::npos) {
            lines[i] = strClean.substr(nPos);
            nPos = strClean.size();
            if (i < 3) {
                return false;
            }
        } else {
            lines[i] = strClean.substr(nPos, nEnd - nPos);
            nPos = nEnd + 1;
        }
    }
    ErrorLogEntry parsed;
    parsed.strDate = lines[0];
    if (std::sscanf(lines[1].c_str(),
                    "Module = %d / Function = %d / Error = %d / Type = %d / Line = %d",
                    &parsed.nModule, &parsed.nFunction, &parsed.nError, &parsed.nType,
                    &parsed.nLine) != 5) {
        return false;
    }
    if (!StartsWith(lines[2], "File = ") || !StartsWith(lines[3], "Comment =")) {
        return false;
    }
    parsed.strFile = lines[2].substr(7);
    parsed.strComment = lines[3].size() > 10 ? lines[3].substr(10) : std::string();
    entry = parsed;
    return true;
}

ErrorLogWatch::ErrorLogWatch() {
    std::error_code ec;
    m_path = std::filesystem::current_path(ec) / kLogName;
    m_bExisted = std::filesystem::exists(m_path, ec);
    if (m_bExisted) {
        m_time = std::filesystem::last_write_time(m_path, ec);
        ReadText(m_path, m_strText);
    }
}

bool ErrorLogWatch::ReadNewEntry(ErrorLogEntry& entry) const {
    std::string strText;
    if (!ReadText(m_path, strText)) {
        return false;
    }
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(m_path, ec);
    const bool bNew = !m_bExisted || ec || time != m_time || strText != m_strText;
    return bNew && ParseErrorLog(strText, entry);
}
