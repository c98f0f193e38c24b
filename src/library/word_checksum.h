// The 16-bit word checksum that protects catalog records and the status file.
#pragma once

#include "platform/types.h"

namespace zq {

// (65536 - S mod 65536) mod 65536, S the sum of the little-endian words and a last odd byte.
WORD ComputeWordChecksum(const BYTE* pBuffer, WORD wLength);

} // namespace zq
