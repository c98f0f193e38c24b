// A platform that passes everything to the native one; tests override what they want to
// count, fail or cut short.
#pragma once

#include "platform/platform.h"

namespace zq {

// Hands calls to an inner platform unchanged, so that a subclass overrides just the calls it wants
// to alter and reaches the real behaviour through m_inner. ScopedPlatform then makes such an
// object the current platform and puts the former one back at the end of the scope. Neither owns
// what it refers to: the inner platform must outlive the forwarding one, and an installed platform
// must outlive its scope object.
class ForwardingPlatform : public platform::Platform {
public:
    // Another forwarding platform can be given as inner to stack two behaviours; the default is
    // the native platform, not the one currently set.
    explicit ForwardingPlatform(platform::Platform& inner = platform::NativePlatform())
        : m_inner(inner) {}

    // The file comes back as the inner platform made it, so its reads and writes do not pass
    // through this class; an override that wants to alter them has to wrap pFile.
    int OpenFile(const std::string& strPath, unsigned nFlags,
                 std::unique_ptr<platform::PlatformFile>& pFile) override {
        return m_inner.OpenFile(strPath, nFlags, pFile);
    }
    int RemoveFile(const std::string& strPath) override { return m_inner.RemoveFile(strPath); }
    int RenameFile(const std::string& strOld, const std::string& strNew) override {
        return m_inner.RenameFile(strOld, strNew);
    }
    int RenameReplacing(const std::string& strOld, const std::string& strNew) override {
        return m_inner.RenameReplacing(strOld, strNew);
    }
    bool FindFiles(const std::string& strPattern,
                   std::vector<platform::FindEntry>& entries) override {
        return m_inner.FindFiles(strPattern, entries);
    }
    std::uint32_t GetFileAttributes(const std::string& strPath) override {
        return m_inner.GetFileAttributes(strPath);
    }
    bool SetFileAttributes(const std::string& strPath, std::uint32_t dwAttributes) override {
        return m_inner.SetFileAttributes(strPath, dwAttributes);
    }
    bool GetDiskFreeSpace(const std::string& strPath, std::uint64_t& nFreeBytes) override {
        return m_inner.GetDiskFreeSpace(strPath, nFreeBytes);
    }
    std::string GetPrivateProfileString(const std::string& strSection, const std::string& strKey,
                                        const std::string& strDefault,
                                        const std::string& strFileName,
                                        std::size_t nMaxLength) override {
        return m_inner.GetPrivateProfileString(strSection, strKey, strDefault, strFileName,
                                               nMaxLength);
    }
    bool PathExists(const std::string& strPath) override { return m_inner.PathExists(strPath); }
    bool CanonicalPath(const std::string& strPath, std::string& strCanonical) override {
        return m_inner.CanonicalPath(strPath, strCanonical);
    }
    int MakeDirectory(const std::string& strPath) override {
        return m_inner.MakeDirectory(strPath);
    }
    int RemoveDirectory(const std::string& strPath) override {
        return m_inner.RemoveDirectory(strPath);
    }
    // This, RenameFile and RenameReplacing go to three separate inner calls, so overriding one
    // leaves the other two as they were.
    int Rename(const std::string& strOld, const std::string& strNew) override {
        return m_inner.Rename(strOld, strNew);
    }
    int FlushDirectory(const std::string& strPath) override {
        return m_inner.FlushDirectory(strPath);
    }
    std::int64_t Now() override { return m_inner.Now(); }
    bool LocalTime(std::int64_t nTime, std::tm& tmOut) override {
        return m_inner.LocalTime(nTime, tmOut);
    }
    void SleepMilliseconds(unsigned nMilliseconds) override {
        m_inner.SleepMilliseconds(nMilliseconds);
    }

protected:
    platform::Platform& m_inner;
};

// Puts a platform in place for one scope.
class ScopedPlatform {
public:
    explicit ScopedPlatform(platform::Platform& platform)
        : m_pOld(platform::SetPlatform(&platform)) {}
    // Nested scopes must end in the reverse order of their start, since each puts back the
    // platform it found. A former native platform is put back by passing null.
    ~ScopedPlatform() {
        platform::SetPlatform(m_pOld == &platform::NativePlatform() ? nullptr : m_pOld);
    }
    // A copy would put the old platform back a second time when destroyed, possibly in the middle
    // of another scope.
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

private:
    platform::Platform* m_pOld;
};

} // namespace zq
