// CRC-32 (IEEE 802.3, reflected, as zlib computes it) guarding the pages of index files.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues nCrc (0 to start) over nLength bytes.
std::uint32_t XbCrc32(std::uint32_t nCrc, const void* pData, std::size_t nLength);
