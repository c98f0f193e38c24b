/*
 * Wraps CFile so that callers meet the library's own status codes. Opening answers a status, while
 * the other calls throw CXbFailure with a status made from the exception's cause and a default
 * that fits the operation.
 */
#include "xbase/xb_file_io.h"

#include "xbase/xb_failure.h"
#include "xbase/xb_status.h"

int XbOpenFile(CFile& file, const std::string& strPath, unsigned nFlags, int nDefault) {
    CFileException error;
    if (file.Open(strPath, nFlags, &error)) {
        return kXbSuccess;
    }
    return XbStatusFromFileCause(error.m_cause, nDefault);
}

// False means that the file ended early, which is not thrown: 100 bytes left of 4096 wanted gives
// false with the buffer partly filled. Each call seeks first, so no caller depends on the position
// left by another.
bool XbReadAt(CFile& file, std::uint64_t nOffset, void* pBuffer, std::uint32_t nCount) {
    try {
        file.Seek(static_cast<std::int64_t>(nOffset), CFile::begin);
        return file.Read(pBuffer, nCount) == nCount;
    } catch (const CFileException& e) {
        throw CXbFailure(XbStatusFromFileCause(e.m_cause, kXbErrRead));
    }
}

void XbWriteAt(CFile& file, std::uint64_t nOffset, const void* pBuffer, std::uint32_t nCount) {
    try {
        file.Seek(static_cast<std::int64_t>(nOffset), CFile::begin);
        file.Write(pBuffer, nCount);
    } catch (const CFileException& e) {
        throw CXbFailure(XbStatusFromFileCause(e.m_cause, kXbErrWrite));
    }
}

std::uint64_t XbFileLength(CFile& file) {
    try {
        return file.GetLength();
    } catch (const CFileException& e) {
        throw CXbFailure(XbStatusFromFileCause(e.m_cause, kXbErrRead));
    }
}

// Cuts the file or extends it, whichever nLength asks for.
void XbSetFileLength(CFile& file, std::uint64_t nLength) {
    try {
        file.SetLength(nLength);
    } catch (const CFileException& e) {
        throw CXbFailure(XbStatusFromFileCause(e.m_cause, kXbErrWrite));
    }
}

void XbFlushFile(CFile& file) {
    try {
        file.Flush();
    } catch (const CFileException& e) {
        throw CXbFailure(XbStatusFromFileCause(e.m_cause, kXbErrWrite));
    }
}
