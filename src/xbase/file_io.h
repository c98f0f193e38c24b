// Positioned reads and writes for the engine's files. Framework file errors become engine
// failures (Failure) so that every operation can answer a status.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <string>

namespace zq::xbase {

class Context;

// Opens the file through the context's opener; answers 0 or the engine status for the cause
// (nDefault for a generic one).
int XbOpenFile(const Context& context, platform::File& file, const std::string& strPath,
               unsigned nFlags, int nDefault);
// Reads nCount bytes at nOffset; answers false when the file ends first.
bool XbReadAt(platform::File& file, std::uint64_t nOffset, void* pBuffer, std::uint32_t nCount);
void XbWriteAt(platform::File& file, std::uint64_t nOffset, const void* pBuffer,
               std::uint32_t nCount);
std::uint64_t XbFileLength(platform::File& file);
void XbSetFileLength(platform::File& file, std::uint64_t nLength);
// Data on the disk.
void XbFlushFile(platform::File& file);

} // namespace zq::xbase
