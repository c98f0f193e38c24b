/*
 * Moves the files of a family's directory into a separate directory, and later either returns them
 * or deletes them. SetAside comes first; PutBack and Drop are its two possible ends, and both do
 * nothing when no such directory exists. Moves are renames that never overwrite, between
 * directories held open, and the directories are flushed so that the moves outlast a power cut.
 */
#include "library/stray_files.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "platform/file_exception.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace zq {

namespace {

// Every entry but the directories: those stay where they are, as a directory copy leaves them.
std::vector<std::string> EntriesToMove(platform::PlatformDirectory& directory) {
    std::vector<std::string> names;
    for (const platform::FindEntry& entry : ListHeld(directory, fn::kStrayFiles)) {
        // A directory that is also a reparse point is a link rather than a real subdirectory, so
        // it is moved like a file.
        if ((entry.dwAttributes & platform::kAttrDirectory) == 0 ||
            (entry.dwAttributes & platform::kAttrReparsePoint) != 0) {
            names.push_back(entry.strName);
        }
    }
    return names;
}

void MakeDirectory(const std::string& strPath) {
    const int nErrno = platform::ActivePlatform().MakeDirectory(strPath).Errno();
    if (nErrno != 0) {
        const std::string strErrno = std::to_string(nErrno);
        ZQ_THROW(fn::kStrayFiles, err::kCannotCreateDirectory, strErrno.c_str());
    }
    FlushParentDirectory(strPath);
}

} // namespace

// Returns false, creating nothing, when there is nothing to move. If a rename fails, the exception
// leaves the files already moved in the aside directory, where PutBack finds them.
bool StrayFiles::SetAside(WORD wFamilyCode, platform::PlatformDirectory& familyDirectory) {
    platform::Platform& platform = platform::ActivePlatform();
    const std::vector<std::string> names = EntriesToMove(familyDirectory);
    if (names.empty()) {
        return false;
    }
    const std::string strAside = GetStrayFilesDirPath(wFamilyCode);
    // A directory left from an earlier call is used again; a file of the same name in it makes the
    // rename fail instead of being overwritten.
    if (platform::AttributesOf(strAside) == platform::kAttrInvalid) {
        MakeDirectory(strAside);
    }
    const auto pAside = HoldDirectory(strAside, fn::kStrayFiles, err::kCopyTargetNotDirectory);
    for (const std::string& strName : names) {
        if (platform
                .RenameAt(familyDirectory, strName, *pAside, strName,
                          platform::RenameMode::kKeepTarget)
                .Failed()) {
            ZQ_THROW(fn::kStrayFiles, err::kRenameFailed, strName.c_str());
        }
    }
    // Both sides of each rename: the files are in one place or the other after a power cut.
    FlushHeld(*pAside);
    FlushHeld(familyDirectory);
    return true;
}

// Can be repeated after an interruption: files already returned are no longer listed, and the rest
// are tried again.
void StrayFiles::PutBack(WORD wFamilyCode) {
    platform::Platform& platform = platform::ActivePlatform();
    const std::string strAside = GetStrayFilesDirPath(wFamilyCode);
    if (platform::AttributesOf(strAside) == platform::kAttrInvalid) {
        return;
    }
    const std::string strFamilyDir = GetFamilyDirPath(wFamilyCode);
    // The family directory may be gone by now, and the renames need a target.
    if (platform::AttributesOf(strFamilyDir) == platform::kAttrInvalid) {
        MakeDirectory(strFamilyDir);
    }
    bool bAllBack = true;
    {
        // The inner block releases both held directories before the aside directory is removed.
        const auto pAside = HoldDirectory(strAside, fn::kStrayFiles, err::kCopyTargetNotDirectory);
        const auto pFamily =
            HoldDirectory(strFamilyDir, fn::kStrayFiles, err::kCopyTargetNotDirectory);
        for (const std::string& strName : EntriesToMove(*pAside)) {
            if (platform
                    .RenameAt(*pAside, strName, *pFamily, strName,
                              platform::RenameMode::kKeepTarget)
                    .Failed()) {
                bAllBack = false; // stays aside rather than be lost
            }
        }
        // Flushed before the aside directory is removed, so that the files' new entries are on
        // disk first.
        FlushHeld(*pFamily);
    }
    // One file that could not return, say because its name is taken again, keeps the whole aside
    // directory in place.
    if (bAllBack && platform.RemoveDirectory(strAside).Ok()) {
        FlushParentDirectory(strAside);
    }
}

// Deletes the files for good, so PutBack has nothing to return afterwards.
void StrayFiles::Drop(WORD wFamilyCode) {
    const std::string strAside = GetStrayFilesDirPath(wFamilyCode);
    if (platform::AttributesOf(strAside) != platform::kAttrInvalid) {
        DeleteDirectoryTree(strAside);
        FlushParentDirectory(strAside);
    }
}

} // namespace zq
