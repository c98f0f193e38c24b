// A platform that counts what is read from and written to chosen files, and makes chosen
// operations on them fail. Files are chosen by the end of their path (".NAM", "T.DBF").
#pragma once

#include "platform/forwarding_file.h"
#include "support/test_platform.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq {

// Both ways of opening go through the private Open, which asks the failure rules, opens on the
// inner platform and wraps the file in a ProbeFile that applies rules and counters to its reads,
// writes and closes. Suffixes are matched again at each operation, so a rule or counter added
// later also affects files that are already open.
class ProbePlatform : public TestPlatform {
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
    // Zeroes the entries in place instead of erasing them, so references handed out by Watch stay
    // valid.
    void ResetCounters() {
        for (auto& entry : m_counters) {
            entry.second = Counters();
        }
    }
    // Operation op on a file whose path ends with strSuffix fails with nCause, once
    // nPassing such operations have gone through.
    void Fail(const std::string& strSuffix, Operation op, int nCause, int nPassing = 0) {
        // A spent rule stays in force until ClearFailures: with nPassing 2 the first two matching
        // operations go through, and the third and later ones fail.
        m_rules.push_back({strSuffix, op, nCause, nPassing});
    }
    void ClearFailures() { m_rules.clear(); }

    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override {
        return Open(strPath, nFlags, pFile, [&](std::unique_ptr<platform::PlatformFile>& pInner) {
            return m_inner.OpenFile(strPath, nFlags, pInner);
        });
    }
    platform::Result OpenFileAt(platform::PlatformDirectory& directory, const std::string& strName,
                                unsigned nFlags,
                                std::unique_ptr<platform::PlatformFile>& pFile) override {
        // Joins the directory's path and the name so that suffixes match here as they do for
        // OpenFile.
        return Open(directory.Path() + platform::kPathSeparator + strName, nFlags, pFile,
                    [&](std::unique_ptr<platform::PlatformFile>& pInner) {
                        return m_inner.OpenFileAt(directory, strName, nFlags, pInner);
                    });
    }

private:
    template <class Opening>
    platform::Result Open(const std::string& strPath, unsigned nFlags,
                          std::unique_ptr<platform::PlatformFile>& pFile, Opening&& open) {
        const bool bCreate = (nFlags & platform::kModeCreate) != 0;
        // Rules are asked before the real open, so a refused create leaves nothing on disk. A
        // creating open is checked as kOpen first and then as kCreate, and uses up a pass of each;
        // when kOpen fails, the kCreate rules are not touched.
        if (const platform::Result result = Check(strPath, kOpen); result.Failed()) {
            return result;
        }
        if (bCreate) {
            if (const platform::Result result = Check(strPath, kCreate); result.Failed()) {
                return result;
            }
        }
        std::unique_ptr<platform::PlatformFile> pInner;
        const platform::Result result = open(pInner);
        if (result.Failed()) {
            return result;
        }
        // Reached only by opens that succeeded, so refused ones are not counted.
        for (Counters* p : CountersOf(strPath)) {
            ++p->nOpens;
            p->nCreates += bCreate ? 1 : 0;
        }
        pFile = std::make_unique<ProbeFile>(*this, strPath, std::move(pInner));
        return platform::Result();
    }

    struct Rule {
        std::string strSuffix;
        Operation op;
        int nCause;
        int nPassing;
    };

    static bool EndsWith(const std::string& str, const std::string& strSuffix) {
        // The length test comes first because the subtraction would wrap for a path shorter than
        // the suffix. An empty suffix matches every path.
        return str.size() >= strSuffix.size() &&
               str.compare(str.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0;
    }

    // One path may feed several counters: with ".DBF" and "T.DBF" both watched, an operation on
    // "T.DBF" adds to each.
    std::vector<Counters*> CountersOf(const std::string& strPath) {
        std::vector<Counters*> found;
        for (auto& entry : m_counters) {
            if (EndsWith(strPath, entry.first)) {
                found.push_back(&entry.second);
            }
        }
        return found;
    }

    platform::Result Check(const std::string& strPath, Operation op) {
        // Rules are tried in the order they were added. One with passes left gives up a pass and
        // the search goes on, so a single operation can count down several rules; the first spent
        // match decides, and rules after it keep their passes.
        for (Rule& rule : m_rules) {
            if (rule.op == op && EndsWith(strPath, rule.strSuffix)) {
                if (rule.nPassing > 0) {
                    --rule.nPassing;
                    continue;
                }
                return platform::Result::Failure(rule.nCause);
            }
        }
        return platform::Result();
    }

    class ProbeFile : public platform::ForwardingFile {
    public:
        ProbeFile(ProbePlatform& owner, std::string strPath,
                  std::unique_ptr<platform::PlatformFile> pInner)
            : platform::ForwardingFile(std::move(pInner)), m_owner(owner),
              m_strPath(std::move(strPath)) {}
        platform::Result Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override {
            if (const platform::Result result = m_owner.Check(m_strPath, kRead); result.Failed()) {
                nRead = 0;
                return result;
            }
            const platform::Result result = m_pInner->Read(pBuffer, nCount, nRead);
            // Counts what was actually delivered, so a short read adds fewer bytes than were asked
            // for. Reads refused by a rule return earlier and are not counted.
            for (Counters* p : m_owner.CountersOf(m_strPath)) {
                ++p->nReads;
                p->nBytesRead += nRead;
            }
            return result;
        }
        platform::Result Write(const void* pBuffer, std::uint32_t nCount) override {
            if (const platform::Result result = m_owner.Check(m_strPath, kWrite); result.Failed()) {
                return result;
            }
            // Counted before the write is forwarded, with the size asked for, so a write that the
            // inner file then fails is included.
            for (Counters* p : m_owner.CountersOf(m_strPath)) {
                ++p->nWrites;
                p->nBytesWritten += nCount;
            }
            return m_pInner->Write(pBuffer, nCount);
        }
        platform::Result Close() override {
            // The inner file is closed before the rules are asked, so an injected failure does not
            // leave it open. The rule's cause then takes precedence over the inner result.
            const platform::Result inner = m_pInner->Close();
            if (const platform::Result result = m_owner.Check(m_strPath, kClose); result.Failed()) {
                return result;
            }
            return inner;
        }

    private:
        // A reference, so the platform must outlive the files it opened.
        ProbePlatform& m_owner;
        std::string m_strPath;
    };

    std::map<std::string, Counters> m_counters;
    std::vector<Rule> m_rules;
};

} // namespace zq
