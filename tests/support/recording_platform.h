// A forwarding platform that records what the file services do (reads, flushes, renames,
// directory flushes) and can answer chosen failures: free space, directory removal, renames.
#pragma once

#include "platform/file_exception.h"
#include "platform/forwarding_file.h"
#include "support/test_platform.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zq {

// Calls are forwarded to the inner platform unless one of the public fields below asks for a
// failure, which is answered before anything on disk changes. Renames and removals enter m_events
// only after they succeeded, while flushes enter before they are forwarded, so a flush that fails
// is listed too.
class RecordingPlatform : public TestPlatform {
public:
    // Events in order: "flush <path>", "rename <old> <new>", "flushdir <path>", and "remove
    // <path>" for a file removed from a held directory.
    std::vector<std::string> m_events;
    // Read calls and the sizes asked for, by the path the file was opened with.
    std::map<std::string, int> m_reads;
    // Sizes stand in call order, one entry for each read counted in m_reads.
    std::map<std::string, std::vector<std::uint32_t>> m_readSizes;

    // Free space: unset forwards, a value answers it, m_bFreeSpaceFails answers failure.
    std::optional<std::uint64_t> m_freeSpace;
    // Takes precedence over a value in m_freeSpace.
    bool m_bFreeSpaceFails = false;
    // RemoveDirectory of this path answers this errno.
    std::string m_strRefuseRemoveDirectory;
    // Has no effect until m_strRefuseRemoveDirectory names a path.
    int m_nRemoveDirectoryErrno = EBUSY;
    // Non-zero: every rename of a directory answers this errno.
    int m_nRenameErrno = 0;
    // Non-zero: every rename of a file that keeps its target answers this cause.
    int m_nRenameFileCause = 0;
    // Non-zero: every directory creation answers this errno.
    int m_nMakeDirectoryErrno = 0;
    // Called after a successful open, with the path.
    std::function<void(const std::string&)> m_onOpened;

    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override {
        const platform::Result result = m_inner.OpenFile(strPath, nFlags, pFile);
        if (result.Ok()) {
            // The wrapper keeps the path as it was given here, and that exact spelling is the key
            // in m_reads and the text in the flush events.
            pFile = std::make_unique<RecordingFile>(std::move(pFile), *this, strPath);
            // Runs before the caller gets its file back, so a test can change the disk between the
            // open and the caller's next step.
            if (m_onOpened) {
                m_onOpened(strPath);
            }
        }
        return result;
    }
    platform::Result OpenFileAt(platform::PlatformDirectory& directory, const std::string& strName,
                                unsigned nFlags,
                                std::unique_ptr<platform::PlatformFile>& pFile) override {
        // Builds the full path, so that files opened through a directory are recorded in the same
        // form as those opened by path.
        const std::string strPath = directory.Path() + platform::kPathSeparator + strName;
        const platform::Result result = m_inner.OpenFileAt(directory, strName, nFlags, pFile);
        if (result.Ok()) {
            pFile = std::make_unique<RecordingFile>(std::move(pFile), *this, strPath);
            if (m_onOpened) {
                m_onOpened(strPath);
            }
        }
        return result;
    }
    platform::Result RemoveFileAt(platform::PlatformDirectory& directory,
                                  const std::string& strName) override {
        const platform::Result result = m_inner.RemoveFileAt(directory, strName);
        if (result.Ok()) {
            m_events.push_back("remove " + directory.Path() + platform::kPathSeparator + strName);
        }
        return result;
    }
    platform::Result RenameAt(platform::PlatformDirectory& from, const std::string& strOld,
                              platform::PlatformDirectory& to, const std::string& strNew,
                              platform::RenameMode mode) override {
        // Renames that replace their target are never refused by the fields above, and they are
        // recorded as "replace <old> <new>" instead of "rename".
        const bool bReplacing = mode == platform::RenameMode::kReplaceTarget;
        std::uint32_t dwOld = 0;
        // The kind must be looked up before the rename, while the old name still exists. A source
        // whose attributes cannot be read counts as a file, so m_nRenameFileCause applies to it.
        const bool bDirectory = m_inner.GetFileAttributesAt(from, strOld, dwOld).Ok() &&
                                (dwOld & platform::kAttrDirectory) != 0;
        if (!bReplacing && !bDirectory && m_nRenameFileCause != 0) {
            return platform::Result::Failure(m_nRenameFileCause);
        }
        if (!bReplacing && bDirectory && m_nRenameErrno != 0) {
            return platform::Result::FromErrno(m_nRenameErrno);
        }
        const platform::Result result = m_inner.RenameAt(from, strOld, to, strNew, mode);
        if (result.Ok()) {
            // Moving A from /lib to B in /old is recorded as "rename /lib/A /old/B", the same text
            // that Rename gives for those full paths.
            m_events.push_back((bReplacing ? "replace " : "rename ") + from.Path() +
                               platform::kPathSeparator + strOld + " " + to.Path() +
                               platform::kPathSeparator + strNew);
        }
        return result;
    }
    platform::Result MakeDirectoryAt(platform::PlatformDirectory& directory,
                                     const std::string& strName) override {
        if (m_nMakeDirectoryErrno != 0) {
            return platform::Result::FromErrno(m_nMakeDirectoryErrno);
        }
        return m_inner.MakeDirectoryAt(directory, strName);
    }
    platform::Result RemoveDirectoryAt(platform::PlatformDirectory& directory,
                                       const std::string& strName) override {
        const std::string strPath = directory.Path() + platform::kPathSeparator + strName;
        // The whole path must match as a string, so another spelling of the same directory is not
        // refused.
        if (!m_strRefuseRemoveDirectory.empty() && strPath == m_strRefuseRemoveDirectory) {
            return platform::Result::FromErrno(m_nRemoveDirectoryErrno);
        }
        return m_inner.RemoveDirectoryAt(directory, strName);
    }
    platform::Result FlushDirectoryAt(platform::PlatformDirectory& directory) override {
        // Noted before the call, so the position in the list marks when the flush was asked for,
        // whatever its result.
        m_events.push_back("flushdir " + directory.Path());
        return m_inner.FlushDirectoryAt(directory);
    }
    platform::Result GetDiskFreeSpace(const std::string& strPath,
                                      std::uint64_t& nFreeBytes) override {
        // nFreeBytes is left untouched on this path.
        if (m_bFreeSpaceFails) {
            return platform::Result::Failure(platform::FileException::generic);
        }
        if (m_freeSpace) {
            nFreeBytes = *m_freeSpace;
            return platform::Result();
        }
        return m_inner.GetDiskFreeSpace(strPath, nFreeBytes);
    }
    platform::Result RemoveDirectory(const std::string& strPath) override {
        // Same refusal as in RemoveDirectoryAt, so the field works whether the caller goes by path
        // or by held directory.
        if (!m_strRefuseRemoveDirectory.empty() && strPath == m_strRefuseRemoveDirectory) {
            return platform::Result::FromErrno(m_nRemoveDirectoryErrno);
        }
        return m_inner.RemoveDirectory(strPath);
    }
    platform::Result Rename(const std::string& strOld, const std::string& strNew,
                            platform::RenameMode mode) override {
        const bool bReplacing = mode == platform::RenameMode::kReplaceTarget;
        std::uint32_t dwOld = 0;
        const bool bDirectory = m_inner.GetFileAttributes(strOld, dwOld).Ok() &&
                                (dwOld & platform::kAttrDirectory) != 0;
        // The two fields hold different kinds of number: a file's refusal is a FileException cause
        // and passes through Failure, a directory's is an errno and passes through FromErrno.
        if (!bReplacing && !bDirectory && m_nRenameFileCause != 0) {
            return platform::Result::Failure(m_nRenameFileCause);
        }
        if (!bReplacing && bDirectory && m_nRenameErrno != 0) {
            return platform::Result::FromErrno(m_nRenameErrno);
        }
        const platform::Result result = m_inner.Rename(strOld, strNew, mode);
        if (result.Ok()) {
            m_events.push_back((bReplacing ? "replace " : "rename ") + strOld + " " + strNew);
        }
        return result;
    }
    platform::Result MakeDirectory(const std::string& strPath) override {
        if (m_nMakeDirectoryErrno != 0) {
            return platform::Result::FromErrno(m_nMakeDirectoryErrno);
        }
        return m_inner.MakeDirectory(strPath);
    }
    platform::Result FlushDirectory(const std::string& strPath) override {
        m_events.push_back("flushdir " + strPath);
        return m_inner.FlushDirectory(strPath);
    }

    // Index of the first event equal to strEvent, or -1.
    int IndexOf(const std::string& strEvent) const {
        // Only the whole text matches, and a repeated event gives its first position. When
        // comparing two positions for order, check for -1 first, since an absent event would
        // otherwise seem to come before all others.
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            if (m_events[i] == strEvent) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    class RecordingFile : public platform::ForwardingFile {
    public:
        RecordingFile(std::unique_ptr<platform::PlatformFile> pInner, RecordingPlatform& owner,
                      std::string strPath)
            : platform::ForwardingFile(std::move(pInner)), m_owner(owner),
              m_strPath(std::move(strPath)) {}
        platform::Result Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override {
            // Counted before forwarding, with the size asked for, so short and failed reads appear
            // as well, and so does the last read that finds end of file.
            ++m_owner.m_reads[m_strPath];
            m_owner.m_readSizes[m_strPath].push_back(nCount);
            return m_pInner->Read(pBuffer, nCount, nRead);
        }
        platform::Result Flush() override {
            m_owner.m_events.push_back("flush " + m_strPath);
            return m_pInner->Flush();
        }

    private:
        // The file writes into its platform's records through this reference, so the platform must
        // outlive it.
        RecordingPlatform& m_owner;
        std::string m_strPath;
    };
};

} // namespace zq
