#include "error_log.h"

#include "platform/host_files.h"

#include <cstdio>
#include <system_error>

namespace {

constexpr char kLogName[] = "ZQINSTAL.ERR";

// A log entry is a few lines; more than this is not one the library wrote.
constexpr std::size_t kMaxLogBytes = 64 * 1024;

// Only a regular file, opened without blocking or following a link: a FIFO, a device or a
// directory in the log's place is no log.
bool ReadText(const std::filesystem::path& path, std::string& strText) {
    return zq::platform::ReadRegularFile(path, kMaxLogBytes, strText, false);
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
    // The library truncates the log at each raise and never appends: an entry written within
    // the same second as the one before, with the same words, could not be told from it. The
    // earlier entry waits aside, so that a log present after the call is the call's.
    m_aside = m_path;
    m_aside += ".previous";
    std::filesystem::rename(m_path, m_aside, ec);
    m_bAside = !ec;
}

ErrorLogWatch::~ErrorLogWatch() {
    if (!m_bAside) {
        return;
    }
    // No raise: the earlier entry is still the latest and comes back.
    std::error_code ec;
    if (std::filesystem::exists(m_path, ec)) {
        std::filesystem::remove(m_aside, ec);
    } else {
        std::filesystem::rename(m_aside, m_path, ec);
    }
}

bool ErrorLogWatch::ReadNewEntry(ErrorLogEntry& entry) const {
    std::string strText;
    return ReadText(m_path, strText) && ParseErrorLog(strText, entry);
}
