// A test platform whose flushes do not reach the disk: for the steps of a test whose durability
// is not what is tested (the reopening after a modelled crash), where thousands of real syncs
// would cost seconds and prove nothing.
#pragma once

#include "platform/forwarding_file.h"
#include "support/test_platform.h"

#include <memory>
#include <string>
#include <utility>

namespace zq {

class UnsyncedPlatform : public TestPlatform {
public:
    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override {
        const platform::Result result = m_inner.OpenFile(strPath, nFlags, pFile);
        if (result.Ok()) {
            pFile = std::make_unique<File>(std::move(pFile));
        }
        return result;
    }
    platform::Result FlushDirectory(const std::string&) override { return platform::Result(); }
    platform::Result OpenFileAt(platform::PlatformDirectory& directory, const std::string& strName,
                                unsigned nFlags,
                                std::unique_ptr<platform::PlatformFile>& pFile) override {
        const platform::Result result = m_inner.OpenFileAt(directory, strName, nFlags, pFile);
        if (result.Ok()) {
            pFile = std::make_unique<File>(std::move(pFile));
        }
        return result;
    }
    platform::Result FlushDirectoryAt(platform::PlatformDirectory&) override {
        return platform::Result();
    }

private:
    class File : public platform::ForwardingFile {
    public:
        using platform::ForwardingFile::ForwardingFile;
        platform::Result Flush() override { return platform::Result(); }
    };
};

} // namespace zq
