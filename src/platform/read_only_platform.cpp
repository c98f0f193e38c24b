/*
 * Stands in front of another platform, letting reads through and stopping changes. The two open
 * calls judge the flags and hand a plain read to m_inner; the calls that would alter a name, an
 * attribute or a directory answer one shared refusal without reaching m_inner.
 */
#include "platform/read_only_platform.h"

#include "platform/file_exception.h"

namespace zq::platform {

namespace {

// Looks to the caller like a real permission failure: cause accessDenied, for which
// Result::Failure picks EACCES.
Result Refused() {
    return Result::Failure(FileException::accessDenied);
}

} // namespace

Result ReadOnlyPlatform::OpenFile(const std::string& strPath, unsigned nFlags,
                                  std::unique_ptr<PlatformFile>& pFile) {
    // Emptied before the check, so that a refused open never leaves the caller holding an earlier
    // file.
    pFile.reset();
    // The low two bits carry the access mode. kModeCreate is tested separately because it can
    // accompany read access and would still make a file.
    if ((nFlags & 0x3) != kModeRead || (nFlags & kModeCreate) != 0) {
        return Refused();
    }
    return m_inner.OpenFile(strPath, nFlags, pFile);
}

Result ReadOnlyPlatform::RemoveFile(const std::string&) {
    return Refused();
}

Result ReadOnlyPlatform::Rename(const std::string&, const std::string&, RenameMode) {
    return Refused();
}

Result ReadOnlyPlatform::SetFileAttributes(const std::string&, std::uint32_t) {
    return Refused();
}

Result ReadOnlyPlatform::MakeDirectory(const std::string&) {
    return Refused();
}

Result ReadOnlyPlatform::RemoveDirectory(const std::string&) {
    return Refused();
}

Result ReadOnlyPlatform::FlushDirectory(const std::string&) {
    return Result(); // nothing was written to make durable
}

Result ReadOnlyPlatform::OpenFileAt(PlatformDirectory& directory, const std::string& strName,
                                    unsigned nFlags, std::unique_ptr<PlatformFile>& pFile) {
    pFile.reset();
    // Must stay in step with the test in OpenFile, or one of the two routes would let a change
    // through.
    if ((nFlags & 0x3) != kModeRead || (nFlags & kModeCreate) != 0) {
        return Refused();
    }
    return m_inner.OpenFileAt(directory, strName, nFlags, pFile);
}

Result ReadOnlyPlatform::SetFileAttributesAt(PlatformDirectory&, const std::string&,
                                             std::uint32_t) {
    return Refused();
}

Result ReadOnlyPlatform::RemoveFileAt(PlatformDirectory&, const std::string&) {
    return Refused();
}

Result ReadOnlyPlatform::RenameAt(PlatformDirectory&, const std::string&, PlatformDirectory&,
                                  const std::string&, RenameMode) {
    return Refused();
}

Result ReadOnlyPlatform::MakeDirectoryAt(PlatformDirectory&, const std::string&) {
    return Refused();
}

Result ReadOnlyPlatform::RemoveDirectoryAt(PlatformDirectory&, const std::string&) {
    return Refused();
}

Result ReadOnlyPlatform::FlushDirectoryAt(PlatformDirectory&) {
    return Result();
}

} // namespace zq::platform
