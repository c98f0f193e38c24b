/*
 * Reads a string kept elsewhere as though it were an open file. Read and Seek share one position,
 * and calls that would change the content fail with accessDenied. Flush and Close have nothing to
 * do and succeed.
 */
#include "inspect/bytes_file.h"

#include "platform/file_exception.h"

#include <algorithm>
#include <cstring>

namespace zq::inspect {

using platform::FileException;
using platform::Result;

Result BytesFile::Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) {
    // A position at or past the end leaves 0, so the unsigned subtraction cannot wrap. With 10
    // bytes and position 8, a request for 4 gives nRead 2, and the next one gives 0 with success,
    // which is how the end shows.
    const std::uint64_t nLeft =
        m_nPosition < m_strBytes.size() ? m_strBytes.size() - m_nPosition : 0;
    nRead = static_cast<std::uint32_t>(std::min<std::uint64_t>(nCount, nLeft));
    if (nRead > 0) {
        std::memcpy(pBuffer, m_strBytes.data() + m_nPosition, nRead);
    }
    m_nPosition += nRead;
    return Result();
}

Result BytesFile::Write(const void*, std::uint32_t) {
    return Result::Failure(FileException::accessDenied);
}

Result BytesFile::Seek(std::int64_t nOffset, platform::SeekOrigin from,
                       std::uint64_t& nNewPosition) {
    const std::int64_t nBase = from == platform::SeekOrigin::kBegin ? 0
                               : from == platform::SeekOrigin::kCurrent
                                   ? std::int64_t(m_nPosition)
                                   : std::int64_t(m_strBytes.size());
    // Refuses a position before the first byte and leaves the old one in place: from the end of 10
    // bytes, -10 gives 0 and -11 fails. Positions past the end are accepted.
    if (nOffset < -nBase) {
        return Result::Failure(FileException::badSeek);
    }
    m_nPosition = static_cast<std::uint64_t>(nBase + nOffset);
    nNewPosition = m_nPosition;
    return Result();
}

Result BytesFile::GetLength(std::uint64_t& nLength) {
    nLength = m_strBytes.size();
    return Result();
}

Result BytesFile::GetLinkCount(std::uint32_t& nLinks) {
    nLinks = 1;
    return Result();
}

Result BytesFile::SetLength(std::uint64_t) {
    return Result::Failure(FileException::accessDenied);
}

Result BytesFile::Flush() {
    return Result();
}

Result BytesFile::Close() {
    return Result();
}

} // namespace zq::inspect
