/*
 * Answers one request, OpenFileAt for the given directory, name and read mode, with a BytesFile
 * over the caller's bytes. The other calls overridden here empty their output and fail with
 * accessDenied, without asking the inner platform, which is handed to the ReadOnlyPlatform base.
 */
#include "inspect/bytes_platform.h"

#include "inspect/bytes_file.h"
#include "platform/file_exception.h"

namespace zq::inspect {

using platform::FileException;
using platform::Result;

namespace {

Result Refused() {
    return Result::Failure(FileException::accessDenied);
}

} // namespace

BytesPlatform::BytesPlatform(platform::Platform& inner, platform::PlatformDirectory& directory,
                             std::string strName, const std::string& strBytes)
    : ReadOnlyPlatform(inner), m_directory(directory), m_strName(std::move(strName)),
      m_strBytes(strBytes) {}

Result BytesPlatform::OpenFile(const std::string&, unsigned,
                               std::unique_ptr<platform::PlatformFile>& pFile) {
    // Emptied first, here and in the other refusals, so that what an earlier call left in the
    // output cannot pass for a result.
    pFile.reset();
    return Refused();
}

Result BytesPlatform::OpenDirectory(const std::string&,
                                    std::unique_ptr<platform::PlatformDirectory>& pDirectory) {
    pDirectory.reset();
    return Refused();
}

Result BytesPlatform::DirectoryPath(platform::PlatformDirectory&, std::string& strCanonical) {
    strCanonical.clear();
    return Refused();
}

Result BytesPlatform::OpenFileAt(platform::PlatformDirectory& directory, const std::string& strName,
                                 unsigned nFlags, std::unique_ptr<platform::PlatformFile>& pFile) {
    pFile.reset();
    // The directory is matched by address, so another object for the same directory is refused.
    // The name must match exactly, case included. The low two bits of nFlags must be the read mode
    // and the create flag must be absent; the remaining bits are not looked at.
    if (&directory != &m_directory || strName != m_strName ||
        (nFlags & 0x3) != platform::kModeRead || (nFlags & platform::kModeCreate) != 0) {
        return Refused();
    }
    // Each open gets its own object with its position at 0, yet all of them refer to the same
    // string.
    pFile = std::make_unique<BytesFile>(m_strBytes);
    return Result();
}

Result BytesPlatform::FindFilesAt(platform::PlatformDirectory&,
                                  std::vector<platform::FindEntry>& entries) {
    entries.clear();
    return Refused();
}

Result BytesPlatform::FindNamesAt(platform::PlatformDirectory&, const std::string&,
                                  std::vector<std::string>& names) {
    names.clear();
    return Refused();
}

Result BytesPlatform::FindEntryAt(platform::PlatformDirectory&, const std::string&,
                                  platform::FindEntry& entry) {
    entry = platform::FindEntry();
    return Refused();
}

Result BytesPlatform::GetFileAttributesAt(platform::PlatformDirectory&, const std::string&,
                                          std::uint32_t& dwAttributes) {
    dwAttributes = platform::kAttrInvalid;
    return Refused();
}

} // namespace zq::inspect
