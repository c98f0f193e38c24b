#include "library/library_lock.h"

#include "errors/throw_install_error.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"
#include "platform/platform.h"
#include "platform/process_identity.h"

#include <cstdlib>
#include <string>

namespace zq {

namespace {
constexpr char kLockFileName[] = "ZQINSTAL.LCK";
constexpr char kHolderFileName[] = "ZQINSTAL.WHO";
// A machine name longer than this is cut: the file is read whole by others.
constexpr std::size_t kLongestMachineName = 63;
constexpr std::uint32_t kLongestHolderFile = 512;

std::string InLibrary(const char* pszName) {
    return GetLibraryPath() + pszName;
}

// Printable characters only, no blank: the name stands in a sentence and in a line of its own.
std::string CleanMachineName(const std::string& strName) {
    std::string strClean;
    for (const char c : strName) {
        if (strClean.size() == kLongestMachineName) {
            break;
        }
        strClean += (c > ' ' && c < 0x7F) ? c : '_';
    }
    return strClean;
}

bool ReadValue(const std::string& strText, const std::string& strKey, std::string& strValue) {
    const std::string strStart = strKey + " ";
    std::size_t nAt = 0;
    while (nAt < strText.size()) {
        std::size_t nEnd = strText.find('\n', nAt);
        if (nEnd == std::string::npos) {
            return false; // a line not ended is one being written
        }
        std::string strLine = strText.substr(nAt, nEnd - nAt);
        if (!strLine.empty() && strLine.back() == '\r') {
            strLine.pop_back();
        }
        if (strLine.compare(0, strStart.size(), strStart) == 0) {
            strValue = strLine.substr(strStart.size());
            return !strValue.empty();
        }
        nAt = nEnd + 1;
    }
    return false;
}

bool ParseNumber(const std::string& strText, unsigned long long& nValue) {
    if (strText.empty() || strText.size() > 19 ||
        strText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    nValue = std::strtoull(strText.c_str(), nullptr, 10);
    return true;
}

} // namespace

LibraryLock::LibraryLock(bool bWait) {
    const std::string strPath = InLibrary(kLockFileName);
    platform::FileException error;
    // Never truncated: the file holds nothing, only its sharing counts.
    const unsigned nFlags = platform::kModeCreate | platform::kModeNoTruncate |
                            platform::kModeReadWrite | platform::kShareExclusive;
    if (!(bWait ? OpenRetryingSharing(m_file, strPath, nFlags, &error)
                : m_file.Open(strPath, nFlags, &error))) {
        ZQ_THROW_FILE_CAUSE(fn::kLibraryLock, error.m_cause, strPath.c_str());
    }
    m_strHolderPath = InLibrary(kHolderFileName);
    NameHolder();
}

LibraryLock::~LibraryLock() {
    // The holder file stays: it is read only while the lock is held, and the next holder
    // writes it over. Nothing here may need the platform, which a lock held to the process's
    // end outlives.
    m_file.Abort();
}

void LibraryLock::NameHolder() {
    platform::Platform& os = platform::ActivePlatform();
    Holder holder;
    holder.bNamed = true;
    holder.nProcessId = platform::CurrentProcessId();
    holder.strMachine = platform::MachineName();
    holder.nSince = os.Now();
    const std::string strText = FormatHolder(holder);
    // Telling who holds the lock is a courtesy to other processes: a failure here stops
    // nothing, and nothing relies on the file reaching the disk. One left by a process that
    // ended holding the lock is written over (the platform creates it afresh).
    platform::File file;
    if (!file.Open(m_strHolderPath,
                   platform::kModeCreate | platform::kModeReadWrite | platform::kShareDenyWrite)) {
        return;
    }
    m_bNamed = true;
    try {
        file.Write(strText.data(), static_cast<std::uint32_t>(strText.size()));
        file.Close();
    } catch (const platform::FileException&) {
        file.Abort();
    }
}

std::string LibraryLock::FormatHolder(const Holder& holder) {
    return "pid " + std::to_string(holder.nProcessId) + "\r\nmachine " +
           (holder.strMachine.empty() ? std::string("-") : CleanMachineName(holder.strMachine)) +
           "\r\nsince " + std::to_string(holder.nSince) + "\r\n";
}

bool LibraryLock::ParseHolder(const std::string& strText, Holder& holder) {
    holder = Holder();
    std::string strPid;
    std::string strMachine;
    std::string strSince;
    unsigned long long nPid = 0;
    unsigned long long nSince = 0;
    if (!ReadValue(strText, "pid", strPid) || !ReadValue(strText, "machine", strMachine) ||
        !ReadValue(strText, "since", strSince) || !ParseNumber(strPid, nPid) ||
        !ParseNumber(strSince, nSince) || nPid > 0xFFFFFFFFull) {
        return false;
    }
    holder.bNamed = true;
    holder.nProcessId = static_cast<unsigned long>(nPid);
    holder.strMachine = strMachine == "-" ? std::string() : CleanMachineName(strMachine);
    holder.nSince = static_cast<std::int64_t>(nSince);
    return true;
}

bool LibraryLock::IsHeldByAnother(Holder& holder) {
    return IsHeldByAnother(GetLibraryPath(), holder);
}

bool LibraryLock::ReadWhileFree(const std::string& strDirectory,
                                const std::function<void()>& read) {
    platform::File probe;
    platform::FileException error;
    // Opened without creating it: a library whose lock was never taken has had no session.
    if (probe.Open(strDirectory + kLockFileName, platform::kModeRead | platform::kShareExclusive,
                   &error)) {
        try {
            read();
        } catch (...) {
            probe.Abort();
            throw;
        }
        probe.Abort();
        return true;
    }
    if (error.m_cause == platform::FileException::sharingViolation) {
        return false;
    }
    read();
    return true;
}

bool LibraryLock::IsHeldByAnother(const std::string& strDirectory, Holder& holder) {
    holder = Holder();
    platform::File probe;
    platform::FileException error;
    // Opened without creating it, and let go at once.
    if (probe.Open(strDirectory + kLockFileName, platform::kModeRead | platform::kShareExclusive,
                   &error)) {
        probe.Abort();
        return false;
    }
    if (error.m_cause != platform::FileException::sharingViolation) {
        return false;
    }
    platform::File file;
    if (file.Open(strDirectory + kHolderFileName, platform::kModeRead | platform::kShareDenyNone)) {
        std::string strText(kLongestHolderFile, '\0');
        try {
            strText.resize(file.Read(&strText[0], kLongestHolderFile));
            file.Close();
            ParseHolder(strText, holder);
        } catch (const platform::FileException&) {
            file.Abort();
        }
    }
    return true;
}

} // namespace zq
