// An open file whose content is bytes already in memory, for a reader that takes a file: what it
// reads was read once, by a handle judged for it, and cannot change on the disk meanwhile.
#pragma once

#include "platform/platform.h"

#include <string>

namespace zq::inspect {

class BytesFile : public platform::PlatformFile {
public:
    explicit BytesFile(const std::string& strBytes) : m_strBytes(strBytes) {}

    platform::Result Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override;
    platform::Result Write(const void* pBuffer, std::uint32_t nCount) override;
    platform::Result Seek(std::int64_t nOffset, platform::SeekOrigin from,
                          std::uint64_t& nNewPosition) override;
    platform::Result GetLength(std::uint64_t& nLength) override;
    platform::Result GetLinkCount(std::uint32_t& nLinks) override;
    platform::Result SetLength(std::uint64_t nLength) override;
    platform::Result Flush() override;
    platform::Result Close() override;

private:
    const std::string& m_strBytes;
    std::uint64_t m_nPosition = 0;
};

} // namespace zq::inspect
