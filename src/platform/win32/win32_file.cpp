/*
 * Carries out file operations on one owned Win32 handle and turns failed calls into results. Read
 * and Write repeat partial transfers and advance the same file pointer that Seek moves and
 * SetLength borrows. Close gives the handle up and reports a failure; the destructor closes what
 * is still held and reports nothing.
 */
#include "platform/win32/win32_file.h"

#include "platform/file_exception.h"
#include "platform/win32/win32_causes.h"
#include "platform/win32/windows_api.h"

namespace zq::platform {

namespace {

// Has to run directly after the failed call, because the next system call may replace the thread's
// error code.
Result LastError() {
    return ResultOfLastError(::GetLastError());
}

} // namespace

Win32File::~Win32File() {
    if (m_hFile != INVALID_HANDLE_VALUE) {
        ::CloseHandle(m_hFile);
    }
}

Result Win32File::Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) {
    // Kept up to date through the loop, so after a failure it still tells how many bytes had
    // arrived.
    nRead = 0;
    auto* p = static_cast<char*>(pBuffer);
    while (nRead < nCount) {
        DWORD dwGot = 0;
        if (!::ReadFile(m_hFile, p + nRead, nCount - nRead, &dwGot, nullptr)) {
            return LastError();
        }
        // A successful read of nothing is the end of the file, not an error: asking for 100 bytes
        // with 60 left answers success and nRead 60.
        if (dwGot == 0) {
            break;
        }
        nRead += dwGot;
    }
    return Result();
}

Result Win32File::Write(const void* pBuffer, std::uint32_t nCount) {
    const auto* p = static_cast<const char*>(pBuffer);
    std::uint32_t nDone = 0;
    // One call may take only part of the data, so the rest is offered again; a count of 0 succeeds
    // without a call.
    while (nDone < nCount) {
        DWORD dwPut = 0;
        if (!::WriteFile(m_hFile, p + nDone, nCount - nDone, &dwPut, nullptr)) {
            return LastError();
        }
        if (dwPut == 0) {
            // A file on a full disk can take nothing more without reporting an error.
            return Result::Failure(FileException::diskFull);
        }
        nDone += dwPut;
    }
    return Result();
}

Result Win32File::Seek(std::int64_t nOffset, SeekOrigin from, std::uint64_t& nNewPosition) {
    const DWORD dwMethod = from == SeekOrigin::kBegin
                               ? FILE_BEGIN
                               : (from == SeekOrigin::kCurrent ? FILE_CURRENT : FILE_END);
    LARGE_INTEGER liDistance;
    liDistance.QuadPart = nOffset;
    LARGE_INTEGER liNew;
    liNew.QuadPart = 0;
    if (!::SetFilePointerEx(m_hFile, liDistance, &liNew, dwMethod)) {
        return LastError();
    }
    // Set only on success; a failed seek leaves the caller's value alone.
    nNewPosition = static_cast<std::uint64_t>(liNew.QuadPart);
    return Result();
}

Result Win32File::GetLength(std::uint64_t& nLength) {
    LARGE_INTEGER liSize;
    if (!::GetFileSizeEx(m_hFile, &liSize)) {
        return LastError();
    }
    nLength = static_cast<std::uint64_t>(liSize.QuadPart);
    return Result();
}

Result Win32File::GetLinkCount(std::uint32_t& nLinks) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(m_hFile, &info)) {
        return LastError();
    }
    nLinks = static_cast<std::uint32_t>(info.nNumberOfLinks);
    return Result();
}

Result Win32File::SetLength(std::uint64_t nLength) {
    // SetEndOfFile cuts at the file pointer; the position is kept, as ftruncate keeps it.
    LARGE_INTEGER liZero;
    liZero.QuadPart = 0;
    LARGE_INTEGER liPosition;
    // A move by zero from the current place changes nothing and reports the position to restore.
    if (!::SetFilePointerEx(m_hFile, liZero, &liPosition, FILE_CURRENT)) {
        return LastError();
    }
    LARGE_INTEGER liLength;
    liLength.QuadPart = static_cast<LONGLONG>(nLength);
    if (!::SetFilePointerEx(m_hFile, liLength, nullptr, FILE_BEGIN) || !::SetEndOfFile(m_hFile)) {
        // Taken before the pointer is put back, since that call could replace the error code being
        // reported.
        const Result result = LastError();
        ::SetFilePointerEx(m_hFile, liPosition, nullptr, FILE_BEGIN);
        return result;
    }
    // A failure here is reported although the new length is already in force.
    if (!::SetFilePointerEx(m_hFile, liPosition, nullptr, FILE_BEGIN)) {
        return LastError();
    }
    return Result();
}

Result Win32File::Flush() {
    if (!::FlushFileBuffers(m_hFile)) {
        return LastError();
    }
    return Result();
}

Result Win32File::Close() {
    void* hFile = m_hFile;
    // Given up before the call, so that the destructor does not close the handle a second time
    // even when CloseHandle fails.
    m_hFile = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(hFile)) {
        return LastError();
    }
    return Result();
}

} // namespace zq::platform
