/*
 * Wraps the file calls so that the engine sees its own status codes. Opening answers the status,
 * while the other calls throw a Failure made from the file error's cause. Reads and writes first
 * seek to the given offset, so callers need not keep track of the file position.
 */
#include "xbase/file_io.h"

#include "xbase/context.h"
#include "xbase/failure.h"
#include "xbase/status.h"

namespace zq::xbase {

int XbOpenFile(const Context& context, platform::File& file, const std::string& strPath,
               unsigned nFlags, int nDefault) {
    platform::FileException error;
    const Context::FileOpener pOpener = context.GetFileOpener();
    // Without an opener set in the context, the file's own Open is used.
    const bool bOpened = pOpener != nullptr ? pOpener(file, strPath, nFlags, &error)
                                            : file.Open(strPath, nFlags, &error);
    if (bOpened) {
        return kXbSuccess;
    }
    return XbStatusFromFileCause(error.m_cause, nDefault);
}

bool XbReadAt(platform::File& file, std::uint64_t nOffset, void* pBuffer, std::uint32_t nCount) {
    try {
        file.Seek(static_cast<std::int64_t>(nOffset), platform::File::begin);
        // A short read is answered, not thrown, so that the caller can decide what a file that
        // ends early means.
        return file.Read(pBuffer, nCount) == nCount;
    } catch (const platform::FileException& e) {
        throw Failure(XbStatusFromFileCause(e.m_cause, kXbErrRead));
    }
}

void XbWriteAt(platform::File& file, std::uint64_t nOffset, const void* pBuffer,
               std::uint32_t nCount) {
    try {
        file.Seek(static_cast<std::int64_t>(nOffset), platform::File::begin);
        file.Write(pBuffer, nCount);
    } catch (const platform::FileException& e) {
        // The default applies to causes without a status of their own: writing, resizing and
        // flushing use kXbErrWrite, reading and measuring kXbErrRead.
        throw Failure(XbStatusFromFileCause(e.m_cause, kXbErrWrite));
    }
}

std::uint64_t XbFileLength(platform::File& file) {
    try {
        return file.GetLength();
    } catch (const platform::FileException& e) {
        throw Failure(XbStatusFromFileCause(e.m_cause, kXbErrRead));
    }
}

void XbSetFileLength(platform::File& file, std::uint64_t nLength) {
    try {
        file.SetLength(nLength);
    } catch (const platform::FileException& e) {
        throw Failure(XbStatusFromFileCause(e.m_cause, kXbErrWrite));
    }
}

void XbFlushFile(platform::File& file) {
    try {
        file.Flush();
    } catch (const platform::FileException& e) {
        throw Failure(XbStatusFromFileCause(e.m_cause, kXbErrWrite));
    }
}

} // namespace zq::xbase
