/*
 * Stores the details of the latest failure and writes them to the error log. SetAndLogError
 * replaces every field and then calls WriteLog, which formats what is stored, so an instance can
 * be logged again later without its original arguments. g_InstallException is shared by all raises
 * and is overwritten by the next one, with no locking here.
 */
#include "errors/install_exception.h"

#include "platform/date_text.h"
#include "platform/memory_exception.h"
#include "platform/platform.h"
#include "platform/stdio_file.h"

#include <cstdio>
#include <new>

namespace zq {

InstallException g_InstallException;

namespace {
constexpr char kErrorLogName[] = "ZQINSTAL.ERR";
}

void InstallException::SetAndLogError(int nModule, int nFunction, int nError, int nType,
                                      const char* pszComment, const char* pszFile, int nLine) {
    m_nModule = nModule;
    m_nFunction = nFunction;
    m_nType = nType;
    m_nError = nError;
    m_strComment = pszComment != nullptr ? pszComment : "";
    // Kept apart from the text because a null comment and an empty one both leave m_strComment
    // empty, yet the log line differs.
    m_bComment = pszComment != nullptr;
    m_strFile = pszFile != nullptr ? pszFile : "";
    m_nLine = nLine;
    WriteLog();
}

void InstallException::WriteLog() const {
    try {
        // The fixed text takes 63 characters and five ints at most 11 each, 118 in all, so the
        // head fits. The file name has no such bound and is appended as a string.
        char szHead[160];
        std::snprintf(szHead, sizeof szHead,
                      "Module = %d / Function = %d / Error = %d / Type = %d / Line = %d\n\rFile = ",
                      m_nModule, m_nFunction, m_nError, m_nType, m_nLine);
        std::string strMessage = szHead + m_strFile + "\n\rComment =";
        if (m_bComment) {
            strMessage += " " + m_strComment;
        }
        std::tm tmNow{};
        platform::ActivePlatform().LocalTime(platform::ActivePlatform().Now(), tmNow);
        platform::StdioFile log;
        // A log that cannot be opened is skipped without a word.
        if (log.Open(kErrorLogName,
                     platform::kModeWrite | platform::kModeCreate | platform::kShareExclusive)) {
            log.WriteString(platform::FormatDateText(tmNow) + "\n");
            log.WriteString(strMessage);
            log.Close();
        }
    } catch (const platform::Exception&) {
        // The log is best effort; the raise goes on all the same.
    } catch (const std::bad_alloc&) {
    }
}

int InstallException::GetReturnCode() const {
    return ReturnCodeOfType(m_nType);
}

} // namespace zq
