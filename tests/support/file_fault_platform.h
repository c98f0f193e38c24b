// A platform whose files can be made to fail: a write after some bytes, a close, a read, a
// change of length, a flush. Only files whose path ends with the chosen suffix are affected.
#pragma once

#include "platform/forwarding_file.h"
#include "support/test_platform.h"

#include <algorithm>
#include <string>

namespace zq {

// Opens files through the inner platform and wraps those that match the suffix in a File, which
// reports the chosen causes in place of real results. The wrapper owns the real file and keeps a
// reference to the platform, so the platform must outlive the files it opened. The causes are read
// at the time of each call, so a test can set or clear one while a file is open. The write budget
// is one total shared by the affected files, not an allowance per file.
class FileFaultPlatform : public TestPlatform {
public:
    std::string strSuffix;          // the files affected; empty: every file
    int nWriteCause = 0;            // cause of a failed write; 0: writes succeed
    bool bWriteFailsOnce = false;   // the failed write clears nWriteCause: only one fails
    std::uint32_t nWriteBudget = 0; // bytes written before writes start to fail
    int nCloseCause = 0;
    int nReadCause = 0;
    int nSetLengthCause = 0;
    int nFlushCause = 0;
    int nOpens = 0; // files opened with the suffix

    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override {
        const platform::Result result = m_inner.OpenFile(strPath, nFlags, pFile);
        if (result.Ok() && Affects(strPath)) {
            ++nOpens;
            pFile = std::make_unique<File>(*this, std::move(pFile));
        }
        return result;
    }
    platform::Result OpenFileAt(platform::PlatformDirectory& directory, const std::string& strName,
                                unsigned nFlags,
                                std::unique_ptr<platform::PlatformFile>& pFile) override {
        const platform::Result result = m_inner.OpenFileAt(directory, strName, nFlags, pFile);
        // The suffix is matched against the joined path, so it can take in part of the directory
        // as well as the name.
        if (result.Ok() && Affects(directory.Path() + platform::kPathSeparator + strName)) {
            ++nOpens;
            pFile = std::make_unique<File>(*this, std::move(pFile));
        }
        return result;
    }

private:
    bool Affects(const std::string& strPath) const {
        // The length is tested first because the subtraction would wrap for a path shorter than
        // the suffix.
        return strSuffix.empty() || (strPath.size() >= strSuffix.size() &&
                                     strPath.compare(strPath.size() - strSuffix.size(),
                                                     strSuffix.size(), strSuffix) == 0);
    }

    static platform::Result Fails(int nCause) {
        return nCause != 0 ? platform::Result::Failure(nCause) : platform::Result();
    }

    class File : public platform::ForwardingFile {
    public:
        File(FileFaultPlatform& owner, std::unique_ptr<platform::PlatformFile> pInner)
            : platform::ForwardingFile(std::move(pInner)), m_owner(owner) {}
        platform::Result Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override {
            if (m_owner.nReadCause != 0) {
                nRead = 0;
                return Fails(m_owner.nReadCause);
            }
            return m_pInner->Read(pBuffer, nCount, nRead);
        }
        platform::Result Write(const void* pBuffer, std::uint32_t nCount) override {
            if (m_owner.nWriteCause == 0) {
                return m_pInner->Write(pBuffer, nCount);
            }
            // With a budget of 10, a write of 6 succeeds and leaves 4; the next write of 6 passes
            // on 4 bytes, leaves 0 and fails. A write of zero bytes still succeeds then, since its
            // part equals its count.
            const std::uint32_t nPart = std::min(nCount, m_owner.nWriteBudget);
            m_owner.nWriteBudget -= nPart;
            if (nPart > 0) {
                m_pInner->Write(pBuffer, nPart);
            }
            if (nPart == nCount) {
                return platform::Result();
            }
            // The cause is copied before it may be cleared; otherwise the failure returned below
            // would turn into a success.
            const int nCause = m_owner.nWriteCause;
            if (m_owner.bWriteFailsOnce) {
                m_owner.nWriteCause = 0;
            }
            return Fails(nCause);
        }
        platform::Result SetLength(std::uint64_t nLength) override {
            // A simulated failure skips the inner call, so the file keeps its length.
            return m_owner.nSetLengthCause != 0 ? Fails(m_owner.nSetLengthCause)
                                                : m_pInner->SetLength(nLength);
        }
        platform::Result Flush() override {
            return m_owner.nFlushCause != 0 ? Fails(m_owner.nFlushCause) : m_pInner->Flush();
        }
        platform::Result Close() override {
            // The inner file is closed first even when a failure is to be reported, so a simulated
            // fault does not leave it open.
            const platform::Result result = m_pInner->Close();
            return m_owner.nCloseCause != 0 ? Fails(m_owner.nCloseCause) : result;
        }

    private:
        FileFaultPlatform& m_owner;
    };
};

} // namespace zq
