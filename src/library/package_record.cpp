#include "library/package_record.h"

#include "errors/throw_install_error.h"
#include "library/description_file.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"
#include "platform/file.h"
#include "platform/platform.h"

#include <memory>
#include <vector>

namespace zq {

namespace {

constexpr char kMagic[] = "ZQPACKAGE 1\n";
constexpr std::size_t kMagicLength = sizeof kMagic - 1;
// The description file's limit and room for the path: a larger record is not one of ours.
constexpr std::uint64_t kMaxRecordBytes = (1u << 20) + 4096;

std::string Join(const std::string& strDirectory, const std::string& strName) {
    return strDirectory + platform::kPathSeparator + strName;
}

bool IsPlainDirectory(const std::string& strPath) {
    const std::uint32_t dw = platform::AttributesOf(strPath);
    return dw != platform::kAttrInvalid && (dw & platform::kAttrDirectory) != 0 &&
           (dw & (platform::kAttrReparsePoint | platform::kAttrDevice)) == 0;
}

// The package where the record says, held, when it is still the directory it was: opened
// without following a link, and named by its handle as the record names it.
std::unique_ptr<platform::PlatformDirectory> HoldSameDirectory(const std::string& strSourceDir) {
    platform::Platform& platform = platform::ActivePlatform();
    std::unique_ptr<platform::PlatformDirectory> pDirectory;
    std::string strHeld;
    if (platform.OpenDirectory(strSourceDir, pDirectory).Failed() ||
        platform.DirectoryPath(*pDirectory, strHeld).Failed() || strHeld != strSourceDir) {
        return nullptr;
    }
    return pDirectory;
}

// A description file that holds only a beginning of the recorded bytes is a restore that a kill
// cut short: it is written again. Any other is the package's own and stays.
bool IsTornRestore(platform::PlatformDirectory& package, const std::string& strDescription) {
    platform::File file;
    if (!file.OpenAt(package, kDescriptionFileName,
                     platform::kModeRead | platform::kShareDenyWrite)) {
        return false;
    }
    try {
        const std::uint64_t qwLength = file.GetLength();
        if (qwLength >= strDescription.size()) {
            file.Abort();
            return false;
        }
        std::string strBytes(static_cast<std::size_t>(qwLength), '\0');
        const std::uint32_t nRead =
            qwLength > 0 ? file.Read(&strBytes[0], static_cast<std::uint32_t>(qwLength)) : 0;
        file.Abort();
        return nRead == qwLength && strDescription.compare(0, strBytes.size(), strBytes) == 0;
    } catch (const platform::FileException&) {
        file.Abort();
        return false;
    }
}

// The error log names where files stay; the repair goes on.
void LogKept(const std::string& strWhere) {
    try {
        ZQ_THROW(fn::kPackageRecord, err::kRenameFailed, strWhere.c_str());
    } catch (const InstallException&) {
    }
}

} // namespace

void PackageRecord::Write(WORD wFamilyCode, const std::string& strSourceDir,
                          const std::string& strDescription, bool bFlushEntry) {
    const std::string strPath = GetPackageRecordPath(wFamilyCode);
    if (platform::AttributesOf(strPath) != platform::kAttrInvalid) {
        ZQ_FILE_OP(fn::kPackageRecord, nullptr, platform::File::Remove(strPath));
    }
    const std::string strBytes = kMagic + strSourceDir + "\n" + strDescription;
    platform::File file;
    platform::FileException error;
    if (!OpenRetryingSharing(
            file, strPath,
            platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive, &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kPackageRecord, error.m_cause, nullptr);
    }
    ZQ_FILE_OP(fn::kPackageRecord, nullptr,
               file.Write(strBytes.data(), static_cast<std::uint32_t>(strBytes.size())));
    // The package is consumed next: the repair must find the record whatever follows.
    ZQ_FILE_OP(fn::kPackageRecord, nullptr, file.Flush());
    ZQ_FILE_OP(fn::kPackageRecord, nullptr, file.Close());
    if (bFlushEntry) {
        FlushParentDirectory(strPath);
    }
}

bool PackageRecord::Read(WORD wFamilyCode, std::string& strSourceDir, std::string& strDescription) {
    const std::string strPath = GetPackageRecordPath(wFamilyCode);
    platform::File file;
    platform::FileException error;
    if (!platform::ActivePlatform().PathExists(strPath)) {
        return false;
    }
    // One that exists and cannot be read fails the repair, which runs again at the next opening:
    // taken for none, it would leave the package's files where nothing lists them.
    if (!OpenRetryingSharing(file, strPath, platform::kModeRead | platform::kShareDenyWrite,
                             &error)) {
        ZQ_THROW_FILE_CAUSE(fn::kPackageRecord, error.m_cause, strPath.c_str());
    }
    const std::uint64_t qwLength = ZQ_FILE_OP(fn::kPackageRecord, nullptr, file.GetLength());
    if (qwLength < kMagicLength || qwLength > kMaxRecordBytes) {
        return false;
    }
    std::string strBytes(static_cast<std::size_t>(qwLength), '\0');
    const std::uint32_t nRead = ZQ_FILE_OP(
        fn::kPackageRecord, nullptr, file.Read(&strBytes[0], static_cast<std::uint32_t>(qwLength)));
    file.Abort();
    const std::size_t nEnd = strBytes.find('\n', kMagicLength);
    if (nRead != qwLength || strBytes.compare(0, kMagicLength, kMagic) != 0 ||
        nEnd == std::string::npos) {
        return false;
    }
    strSourceDir = strBytes.substr(kMagicLength, nEnd - kMagicLength);
    strDescription = strBytes.substr(nEnd + 1);
    return true;
}

std::unique_ptr<platform::PlatformDirectory>
PackageRecord::HoldSource(const std::string& strSourceDir) {
    return HoldSameDirectory(strSourceDir);
}

void PackageRecord::Remove(WORD wFamilyCode) {
    const std::string strPath = GetPackageRecordPath(wFamilyCode);
    if (platform::AttributesOf(strPath) != platform::kAttrInvalid) {
        ZQ_FILE_OP(fn::kPackageRecord, nullptr, platform::File::Remove(strPath));
    }
}

void PackageRecord::GiveFilesBack(WORD wFamilyCode, const std::string& strFilesDir) {
    platform::Platform& platform = platform::ActivePlatform();
    std::string strSourceDir;
    std::string strDescription;
    if (!Read(wFamilyCode, strSourceDir, strDescription)) {
        return; // the installation had not begun to consume its package
    }
    const std::string strFamilyDir =
        strFilesDir.empty() ? GetFamilyDirPath(wFamilyCode) : strFilesDir;
    const std::uint32_t dwFamilyDir = platform::AttributesOf(strFamilyDir);
    if (dwFamilyDir != platform::kAttrInvalid && !IsPlainDirectory(strFamilyDir)) {
        DeleteDirectoryTree(strFamilyDir); // a link goes as an entry, never followed
        FlushParentDirectory(strFamilyDir);
    }
    bool bHasFamilyDir = IsPlainDirectory(strFamilyDir);
    bool bSourceSound = false;
    {
        // Both held while files move: neither is reached through its path again.
        std::unique_ptr<platform::PlatformDirectory> pPackage = HoldSameDirectory(strSourceDir);
        bSourceSound = pPackage != nullptr;
        std::unique_ptr<platform::PlatformDirectory> pFamily;
        if (bHasFamilyDir && platform.OpenDirectory(strFamilyDir, pFamily).Failed()) {
            bHasFamilyDir = false;
        }
        std::vector<platform::FindEntry> entries;
        if (pFamily != nullptr && bSourceSound) {
            entries = ListHeld(*pFamily, fn::kPackageRecord);
        }
        for (const platform::FindEntry& entry : entries) {
            // The comment file is the library's, written by the installation; a link or a
            // device never came from a package.
            if (entry.dwAttributes == platform::kAttrInvalid ||
                (entry.dwAttributes & (platform::kAttrDirectory | platform::kAttrReparsePoint |
                                       platform::kAttrDevice)) != 0 ||
                entry.strName == kCommentFileName) {
                continue;
            }
            // A name still in the package is a file whose move had not ended: its original
            // stays there whole, as the move removes it only after a flushed copy.
            if (!MoveOneFileAt(*pFamily, entry.strName, *pPackage, entry.strName)) {
                platform.SetFileAttributesAt(*pFamily, entry.strName, platform::kAttrNormal);
                const int nCause = platform.RemoveFileAt(*pFamily, entry.strName).Cause();
                if (nCause != platform::FileException::none) {
                    ZQ_THROW_FILE_CAUSE(fn::kPackageRecord, nCause, nullptr);
                }
            }
        }
        if (bSourceSound) {
            std::uint32_t dw = platform::kAttrInvalid;
            if (platform.GetFileAttributesAt(*pPackage, kDescriptionFileName, dw).Failed() ||
                IsTornRestore(*pPackage, strDescription)) {
                DescriptionFile::Restore(*pPackage, strDescription);
            }
            // The files are back before the directory that held them goes.
            FlushHeld(*pPackage);
        }
    }
    const bool bKept = !bSourceSound && bHasFamilyDir;
    if (!bKept) {
        if (bHasFamilyDir) {
            DeleteDirectoryTree(strFamilyDir);
            FlushParentDirectory(strFamilyDir);
        }
        return;
    }
    std::string strKept = GetKeptFilesDirPath(wFamilyCode);
    if (platform::AttributesOf(strKept) == platform::kAttrInvalid &&
        platform.Rename(strFamilyDir, strKept, platform::RenameMode::kKeepTarget).Ok()) {
        FlushParentDirectory(strKept);
    } else {
        strKept = strFamilyDir;
    }
    const std::string strPath = Join(strKept, kDescriptionFileName);
    if (platform::AttributesOf(strPath) == platform::kAttrInvalid) {
        DescriptionFile::Restore(strPath, strDescription);
    }
    LogKept(strKept);
}

} // namespace zq
