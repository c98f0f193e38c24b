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

enum : int { kFnStrayFiles = 259 };
constexpr int kErrCannotCreateDirectory = 21109;
constexpr int kErrCannotRename = 21118;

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
    std::string strFamilyDir;
    GetFamilyDirPath(wFamilyCode, strFamilyDir);
    const std::vector<std::string> names = EntriesToMove(strFamilyDir);
    if (names.empty()) {
        return false;
    }
    std::string strAside;
    GetStrayFilesDirPath(wFamilyCode, strAside);
    if (platform.GetFileAttributes(strAside) == platform::kAttrInvalid) {
        const int nErrno = platform.MakeDirectory(strAside);
        if (nErrno != 0) {
            const std::string strErrno = std::to_string(nErrno);
            ZQ_THROW(kFnStrayFiles, kErrCannotCreateDirectory, strErrno.c_str());
        }
        FlushParentDirectory(strAside);
    }
    for (const std::string& strName : names) {
        if (platform.RenameFile(Join(strFamilyDir, strName), Join(strAside, strName)) !=
            platform::FileException::none) {
            ZQ_THROW(kFnStrayFiles, kErrCannotRename, strName.c_str());
        }
    }
    // Both sides of each rename: the files are in one place or the other after a power cut.
    platform.FlushDirectory(strAside);
    platform.FlushDirectory(strFamilyDir);
    return true;
}

void StrayFiles::PutBack(WORD wFamilyCode) {
    platform::Platform& platform = platform::ActivePlatform();
    std::string strAside;
    GetStrayFilesDirPath(wFamilyCode, strAside);
    if (platform.GetFileAttributes(strAside) == platform::kAttrInvalid) {
        return;
    }
    std::string strFamilyDir;
    GetFamilyDirPath(wFamilyCode, strFamilyDir);
    if (platform.GetFileAttributes(strFamilyDir) == platform::kAttrInvalid) {
        const int nErrno = platform.MakeDirectory(strFamilyDir);
        if (nErrno != 0) {
            const std::string strErrno = std::to_string(nErrno);
            ZQ_THROW(kFnStrayFiles, kErrCannotCreateDirectory, strErrno.c_str());
        }
        FlushParentDirectory(strFamilyDir);
    }
    bool bAllBack = true;
    for (const std::string& strName : EntriesToMove(strAside)) {
        if (platform.RenameFile(Join(strAside, strName), Join(strFamilyDir, strName)) !=
            platform::FileException::none) {
            bAllBack = false; // stays aside rather than be lost
        }
    }
    platform.FlushDirectory(strFamilyDir);
    if (bAllBack && platform.RemoveDirectory(strAside) == 0) {
        FlushParentDirectory(strAside);
    }
}

void StrayFiles::Drop(WORD wFamilyCode) {
    std::string strAside;
    GetStrayFilesDirPath(wFamilyCode, strAside);
    if (platform::ActivePlatform().GetFileAttributes(strAside) != platform::kAttrInvalid) {
        DeleteDirectoryTree(strAside);
        FlushParentDirectory(strAside);
    }
}

} // namespace zq
