// A forwarding platform that records what the file services do (reads, flushes, renames,
// directory flushes) and can answer chosen failures: free space, directory removal, renames.
#pragma once

#include "support/forwarding_platform.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zq {

class RecordingPlatform : public ForwardingPlatform {
public:
    // Events in order: "flush <path>", "rename <old> <new>", "flushdir <path>".
    std::vector<std::string> m_events;
    // Read calls and the sizes asked for, by the path the file was opened with.
    std::map<std::string, int> m_reads;
    std::map<std::string, std::vector<std::uint32_t>> m_readSizes;

    // Free space: unset forwards, a value answers it, m_bFreeSpaceFails answers failure.
    std::optional<std::uint64_t> m_freeSpace;
    bool m_bFreeSpaceFails = false;
    // RemoveDirectory of this path answers this errno.
    std::string m_strRefuseRemoveDirectory;
    int m_nRemoveDirectoryErrno = EBUSY;
    // Non-zero: every directory rename (C run-time) answers this errno.
    int m_nRenameErrno = 0;
    // Non-zero: every file rename (framework) answers this cause.
    int m_nRenameFileCause = 0;
    // Non-zero: every directory creation answers this errno.
    int m_nMakeDirectoryErrno = 0;
    // Called after a successful open, with the path.
    std::function<void(const std::string&)> m_onOpened;

    int OpenFile(const std::string& strPath, unsigned nFlags,
                 std::unique_ptr<platform::PlatformFile>& pFile) override {
        const int nCause = m_inner.OpenFile(strPath, nFlags, pFile);
        if (nCause == 0) {
            pFile = std::make_unique<RecordingFile>(std::move(pFile), *this, strPath);
            if (m_onOpened) {
                m_onOpened(strPath);
            }
        }
        return nCause;
    }
    bool GetDiskFreeSpace(const std::string& strPath, std::uint64_t& nFreeBytes) override {
        if (m_bFreeSpaceFails) {
            return false;
        }
        if (m_freeSpace) {
            nFreeBytes = *m_freeSpace;
            return true;
        }
        return m_inner.GetDiskFreeSpace(strPath, nFreeBytes);
    }
    int RemoveDirectory(const std::string& strPath) override {
        if (!m_strRefuseRemoveDirectory.empty() && strPath == m_strRefuseRemoveDirectory) {
            return m_nRemoveDirectoryErrno;
        }
        return m_inner.RemoveDirectory(strPath);
    }
    int RenameFile(const std::string& strOld, const std::string& strNew) override {
        if (m_nRenameFileCause != 0) {
            return m_nRenameFileCause;
        }
        const int nCause = m_inner.RenameFile(strOld, strNew);
        if (nCause == 0) {
            m_events.push_back("rename " + strOld + " " + strNew);
        }
        return nCause;
    }
    int RenameReplacing(const std::string& strOld, const std::string& strNew) override {
        const int nCause = m_inner.RenameReplacing(strOld, strNew);
        if (nCause == 0) {
            m_events.push_back("replace " + strOld + " " + strNew);
        }
        return nCause;
    }
    int Rename(const std::string& strOld, const std::string& strNew) override {
        if (m_nRenameErrno != 0) {
            return m_nRenameErrno;
        }
        const int nErrno = m_inner.Rename(strOld, strNew);
        if (nErrno == 0) {
            m_events.push_back("rename " + strOld + " " + strNew);
        }
        return nErrno;
    }
    int MakeDirectory(const std::string& strPath) override {
        if (m_nMakeDirectoryErrno != 0) {
            return m_nMakeDirectoryErrno;
        }
        return m_inner.MakeDirectory(strPath);
    }
    int FlushDirectory(const std::string& strPath) override {
        m_events.push_back("flushdir " + strPath);
        return m_inner.FlushDirectory(strPath);
    }

    // Index of the first event equal to strEvent, or -1.
    int IndexOf(const std::string& strEvent) const {
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            if (m_events[i] == strEvent) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    class RecordingFile : public platform::PlatformFile {
    public:
        RecordingFile(std::unique_ptr<platform::PlatformFile> pInner, RecordingPlatform& owner,
                      std::string strPath)
            : m_pInner(std::move(pInner)), m_owner(owner), m_strPath(std::move(strPath)) {}
        int Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override {
            ++m_owner.m_reads[m_strPath];
            m_owner.m_readSizes[m_strPath].push_back(nCount);
            return m_pInner->Read(pBuffer, nCount, nRead);
        }
        int Write(const void* pBuffer, std::uint32_t nCount) override {
            return m_pInner->Write(pBuffer, nCount);
        }
        int Seek(std::int64_t nOffset, int nFrom, std::uint64_t& nNewPosition) override {
            return m_pInner->Seek(nOffset, nFrom, nNewPosition);
        }
        int GetLength(std::uint64_t& nLength) override { return m_pInner->GetLength(nLength); }
        int SetLength(std::uint64_t nLength) override { return m_pInner->SetLength(nLength); }
        int Flush() override {
            m_owner.m_events.push_back("flush " + m_strPath);
            return m_pInner->Flush();
        }
        int Close() override { return m_pInner->Close(); }

    private:
        std::unique_ptr<platform::PlatformFile> m_pInner;
        RecordingPlatform& m_owner;
        std::string m_strPath;
    };
};

} // namespace zq
