// CRC-32 (IEEE 802.3, reflected, as zlib computes it) guarding the pages of index files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zq::xbase {

// Continues nCrc (0 to start) over nLength bytes: by carry-less multiplication where the
// processor has it, else as XbCrc32Sliced.
std::uint32_t XbCrc32(std::uint32_t nCrc, const void* pData, std::size_t nLength);
// The same value on any processor, eight bytes a step through tables.
std::uint32_t XbCrc32Sliced(std::uint32_t nCrc, const void* pData, std::size_t nLength);

} // namespace zq::xbase
