// A file of the engine's own beside one it rewrites, for what does not fit in the memory it
// allows itself: "<file>.1", or ".2" or ".3" when another process holds that one. Made afresh
// and alone (a leftover of a killed run is removed first), removed again when the object goes.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <string>

namespace zq::xbase {

class Context;

class ScratchFile {
public:
    // Throws Failure when none of the names can be made.
    ScratchFile(const Context& context, const std::string& strBeside);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void Write(std::uint64_t nOffset, const void* pBuffer, std::uint32_t nCount);
    // Throws Failure when the file ends first.
    void Read(std::uint64_t nOffset, void* pBuffer, std::uint32_t nCount);
    const std::string& Path() const { return m_strPath; }

    // Removes what a killed run left beside the file; a name held by another process stays.
    static void RemoveLeftovers(const std::string& strBeside);
    static std::string NameOf(const std::string& strBeside, int nNumber);
    static constexpr int kNames = 3;

private:
    platform::File m_file;
    std::string m_strPath;
};

} // namespace zq::xbase
