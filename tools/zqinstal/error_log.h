// The library's error log "ZQINSTAL.ERR" in the current directory (the host runs in the user's
// state directory): what the latest raise left.
#pragma once

#include <filesystem>
#include <string>

struct ErrorLogEntry {
    int nModule = 0;
    int nFunction = 0;
    int nError = 0;
    int nType = 0;
    int nLine = 0;
    std::string strDate;
    std::string strFile;
    std::string strComment;
};

// Parses the text of the log; false when it is not in the library's form.
bool ParseErrorLog(const std::string& strText, ErrorLogEntry& entry);

// Taken before a library call, so that afterwards an entry of that call can be told from one that
// an earlier call left: the log holds only the latest raise, and the earlier one waits aside
// while the call runs, and comes back when the call raised nothing.
class ErrorLogWatch {
public:
    ErrorLogWatch();
    ~ErrorLogWatch();
    ErrorLogWatch(const ErrorLogWatch&) = delete;
    ErrorLogWatch& operator=(const ErrorLogWatch&) = delete;
    // True and the entry when the log was written since the watch began.
    bool ReadNewEntry(ErrorLogEntry& entry) const;
    // Where the log is, for the user.
    const std::filesystem::path& GetPath() const { return m_path; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_aside;
    bool m_bAside = false;
};
