// A file of the engine's own beside one it rewrites, for what does not fit in the memory it
// allows itself: "T.NAM" has "T_NAM.SC1", or ".SC2" or ".SC3" when another process holds that
// one, named so that no listing of the table's files "T.*" takes it in. Made afresh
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
    // "<file>.1" to ".3", as earlier builds named them: a leftover of one goes too.
    static std::string FormerNameOf(const std::string& strBeside, int nNumber);
    static constexpr int kNames = 3;

private:
    platform::File m_file;
    std::string m_strPath;
};

} // namespace zq::xbase
