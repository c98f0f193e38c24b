// A platform that counts what is read from and written to chosen files, and makes chosen
// operations on them fail. Files are chosen by the end of their path (".NAM", "T.DBF").
#pragma once

#include "support/forwarding_platform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq {

class ProbePlatform : public ForwardingPlatform {
public:
    enum Operation { kOpen, kCreate, kRead, kWrite, kClose };

    struct Counters {
        std::uint64_t nOpens = 0;
        std::uint64_t nCreates = 0; // opens with kModeCreate
        std::uint64_t nReads = 0;
        std::uint64_t nBytesRead = 0;
        std::uint64_t nWrites = 0;
        std::uint64_t nBytesWritten = 0;
    };

    // Counts for every file whose path ends with strSuffix, from now on.
    Counters& Watch(const std::string& strSuffix) { return m_counters[strSuffix]; }
    void ResetCounters() {
        for (auto& entry : m_counters) {
            entry.second = Counters();
        }
    }
    // Operation op on a file whose path ends with strSuffix fails with nCause, once
    // nPassing such operations have gone through.
    void Fail(const std::string& strSuffix, Operation op, int nCause, int nPassing = 0) {
        m_rules.push_back({strSuffix, op, nCause, nPassing});
    }
    void ClearFailures() { m_rules.clear(); }

    int OpenFile(const std::string& strPath, unsigned nFlags,
                 std::unique_ptr<platform::PlatformFile>& pFile) override {
        const bool bCreate = (nFlags & platform::kModeCreate) != 0;
        if (const int nCause = Check(strPath, kOpen); nCause != 0) {
            return nCause;
        }
        if (bCreate) {
            if (const int nCause = Check(strPath, kCreate); nCause != 0) {
                return nCause;
            }
        }
        std::unique_ptr<platform::PlatformFile> pInner;
        const int nCause = m_inner.OpenFile(strPath, nFlags, pInner);
        if (nCause != 0) {
            return nCause;
        }
        for (Counters* p : CountersOf(strPath)) {
            ++p->nOpens;
            p->nCreates += bCreate ? 1 : 0;
        }
        pFile = std::make_unique<ProbeFile>(*this, strPath, std::move(pInner));
        return 0;
    }

private:
    struct Rule {
        std::string strSuffix;
        Operation op;
        int nCause;
        int nPassing;
    };

    static bool EndsWith(const std::string& str, const std::string& strSuffix) {
        return str.size() >= strSuffix.size() &&
               str.compare(str.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0;
    }

    std::vector<Counters*> CountersOf(const std::string& strPath) {
        std::vector<Counters*> found;
        for (auto& entry : m_counters) {
            if (EndsWith(strPath, entry.first)) {
                found.push_back(&entry.second);
            }
        }
        return found;
    }

    int Check(const std::string& strPath, Operation op) {
        for (Rule& rule : m_rules) {
            if (rule.op == op && EndsWith(strPath, rule.strSuffix)) {
                if (rule.nPassing > 0) {
                    --rule.nPassing;
                    continue;
                }
                return rule.nCause;
            }
        }
        return 0;
    }

    class ProbeFile : public platform::PlatformFile {
    public:
        ProbeFile(ProbePlatform& owner, std::string strPath,
                  std::unique_ptr<platform::PlatformFile> pInner)
            : m_owner(owner), m_strPath(std::move(strPath)), m_pInner(std::move(pInner)) {}
        int Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override {
            if (const int nCause = m_owner.Check(m_strPath, kRead); nCause != 0) {
                nRead = 0;
                return nCause;
            }
            const int nCause = m_pInner->Read(pBuffer, nCount, nRead);
            for (Counters* p : m_owner.CountersOf(m_strPath)) {
                ++p->nReads;
                p->nBytesRead += nRead;
            }
            return nCause;
        }
        int Write(const void* pBuffer, std::uint32_t nCount) override {
            if (const int nCause = m_owner.Check(m_strPath, kWrite); nCause != 0) {
                return nCause;
            }
            for (Counters* p : m_owner.CountersOf(m_strPath)) {
                ++p->nWrites;
                p->nBytesWritten += nCount;
            }
            return m_pInner->Write(pBuffer, nCount);
        }
        int Seek(std::int64_t nOffset, int nFrom, std::uint64_t& nNewPosition) override {
            return m_pInner->Seek(nOffset, nFrom, nNewPosition);
        }
        int GetLength(std::uint64_t& nLength) override { return m_pInner->GetLength(nLength); }
        int SetLength(std::uint64_t nLength) override { return m_pInner->SetLength(nLength); }
        int Flush() override { return m_pInner->Flush(); }
        int Close() override {
            const int nInner = m_pInner->Close();
            if (const int nCause = m_owner.Check(m_strPath, kClose); nCause != 0) {
                return nCause;
            }
            return nInner;
        }

    private:
        ProbePlatform& m_owner;
        std::string m_strPath;
        std::unique_ptr<platform::PlatformFile> m_pInner;
    };

    std::map<std::string, Counters> m_counters;
    std::vector<Rule> m_rules;
};

} // namespace zq
