// A platform whose files can be made to fail: a write after some bytes, a close, a read, a
// change of length. Only files whose path ends with the chosen suffix are affected.
#pragma once

#include "support/forwarding_platform.h"

#include <algorithm>
#include <string>

namespace zq {

class FileFaultPlatform : public ForwardingPlatform {
public:
    std::string strSuffix;          // the files affected; empty: every file
    int nWriteCause = 0;            // cause of a failed write; 0: writes succeed
    std::uint32_t nWriteBudget = 0; // bytes written before writes start to fail
    int nCloseCause = 0;
    int nReadCause = 0;
    int nSetLengthCause = 0;
    int nOpens = 0; // files opened with the suffix

    int OpenFile(const std::string& strPath, unsigned nFlags,
                 std::unique_ptr<platform::PlatformFile>& pFile) override {
        const int nCause = m_inner.OpenFile(strPath, nFlags, pFile);
        if (nCause == 0 && Affects(strPath)) {
            ++nOpens;
            pFile = std::make_unique<File>(*this, std::move(pFile));
        }
        return nCause;
    }

private:
    bool Affects(const std::string& strPath) const {
        return strSuffix.empty() || (strPath.size() >= strSuffix.size() &&
                                     strPath.compare(strPath.size() - strSuffix.size(),
                                                     strSuffix.size(), strSuffix) == 0);
    }

    class File : public platform::PlatformFile {
    public:
        File(FileFaultPlatform& owner, std::unique_ptr<platform::PlatformFile> pInner)
            : m_owner(owner), m_pInner(std::move(pInner)) {}
        int Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override {
            if (m_owner.nReadCause != 0) {
                nRead = 0;
                return m_owner.nReadCause;
            }
            return m_pInner->Read(pBuffer, nCount, nRead);
        }
        int Write(const void* pBuffer, std::uint32_t nCount) override {
            if (m_owner.nWriteCause == 0) {
                return m_pInner->Write(pBuffer, nCount);
            }
            const std::uint32_t nPart = std::min(nCount, m_owner.nWriteBudget);
            m_owner.nWriteBudget -= nPart;
            if (nPart > 0) {
                m_pInner->Write(pBuffer, nPart);
            }
            return nPart == nCount ? 0 : m_owner.nWriteCause;
        }
        int Seek(std::int64_t nOffset, int nFrom, std::uint64_t& nNewPosition) override {
            return m_pInner->Seek(nOffset, nFrom, nNewPosition);
        }
        int GetLength(std::uint64_t& nLength) override { return m_pInner->GetLength(nLength); }
        int SetLength(std::uint64_t nLength) override {
            return m_owner.nSetLengthCause != 0 ? m_owner.nSetLengthCause
                                                : m_pInner->SetLength(nLength);
        }
        int Flush() override { return m_pInner->Flush(); }
        int Close() override {
            const int nCause = m_pInner->Close();
            return m_owner.nCloseCause != 0 ? m_owner.nCloseCause : nCause;
        }

    private:
        FileFaultPlatform& m_owner;
        std::unique_ptr<platform::PlatformFile> m_pInner;
    };
};

} // namespace zq
