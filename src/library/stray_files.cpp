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

std::string Join(const std::string& strDirectory, const std::string& strName) {
    return strDirectory + platform::kPathSeparator + strName;
}

// Every entry but the directories: those stay where they are, as a directory copy leaves them.
std::vector<std::string> EntriesToMove(const std::string& strDirectory) {
    std::vector<platform::FindEntry> entries;
    platform::ActivePlatform().FindFiles(Join(strDirectory, "*.*"), entries);
    std::vector<std::string> names;
    for (const platform::FindEntry& entry : entries) {
        if ((entry.dwAttributes & platform::kAttrDirectory) == 0 ||
            (entry.dwAttributes & platform::kAttrReparsePoint) != 0) {
            names.push_back(entry.strName);
        }
    }
    return names;
}

} // namespace

bool StrayFiles::SetAside(WORD wFamilyCode) {
    platform::Platform& platform = platform::ActivePlatform();
    const std::string strFamilyDir = GetFamilyDirPath(wFamilyCode);
    const std::vector<std::string> names = EntriesToMove(strFamilyDir);
    if (names.empty()) {
        return false;
    }
    const std::string strAside = GetStrayFilesDirPath(wFamilyCode);
    if (platform::AttributesOf(strAside) == platform::kAttrInvalid) {
        const int nErrno = platform.MakeDirectory(strAside).Errno();
        if (nErrno != 0) {
            const std::string strErrno = std::to_string(nErrno);
            ZQ_THROW(fn::kStrayFiles, err::kCannotCreateDirectory, strErrno.c_str());
        }
        FlushParentDirectory(strAside);
    }
    for (const std::string& strName : names) {
        if (platform
                .Rename(Join(strFamilyDir, strName), Join(strAside, strName),
                        platform::RenameMode::kKeepTarget)
                .Failed()) {
            ZQ_THROW(fn::kStrayFiles, err::kRenameFailed, strName.c_str());
        }
    }
    // Both sides of each rename: the files are in one place or the other after a power cut.
    platform.FlushDirectory(strAside);
    platform.FlushDirectory(strFamilyDir);
    return true;
}

void StrayFiles::PutBack(WORD wFamilyCode) {
    platform::Platform& platform = platform::ActivePlatform();
    const std::string strAside = GetStrayFilesDirPath(wFamilyCode);
    if (platform::AttributesOf(strAside) == platform::kAttrInvalid) {
        return;
    }
    const std::string strFamilyDir = GetFamilyDirPath(wFamilyCode);
    if (platform::AttributesOf(strFamilyDir) == platform::kAttrInvalid) {
        const int nErrno = platform.MakeDirectory(strFamilyDir).Errno();
        if (nErrno != 0) {
            const std::string strErrno = std::to_string(nErrno);
            ZQ_THROW(fn::kStrayFiles, err::kCannotCreateDirectory, strErrno.c_str());
        }
        FlushParentDirectory(strFamilyDir);
    }
    bool bAllBack = true;
    for (const std::string& strName : EntriesToMove(strAside)) {
        if (platform
                .Rename(Join(strAside, strName), Join(strFamilyDir, strName),
                        platform::RenameMode::kKeepTarget)
                .Failed()) {
            bAllBack = false; // stays aside rather than be lost
        }
    }
    platform.FlushDirectory(strFamilyDir);
    if (bAllBack && platform.RemoveDirectory(strAside).Ok()) {
        FlushParentDirectory(strAside);
    }
}

void StrayFiles::Drop(WORD wFamilyCode) {
    const std::string strAside = GetStrayFilesDirPath(wFamilyCode);
    if (platform::AttributesOf(strAside) != platform::kAttrInvalid) {
        DeleteDirectoryTree(strAside);
        FlushParentDirectory(strAside);
    }
}

} // namespace zq
