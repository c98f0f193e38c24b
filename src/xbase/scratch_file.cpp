#include "xbase/scratch_file.h"

#include "platform/platform.h"
#include "xbase/failure.h"
#include "xbase/file_io.h"
#include "xbase/status.h"

namespace zq::xbase {

std::string ScratchFile::NameOf(const std::string& strBeside, int nNumber) {
    // "T.NAM" gives "T_NAM.SC1": no pattern "T.*" that lists or saves the table's files
    // matches it, nor its short name on Windows.
    std::string strName = strBeside;
    const std::size_t nName = strName.find_last_of("/\\") + 1; // 0 without a directory
    const std::size_t nDot = strName.rfind('.');
    if (nDot != std::string::npos && nDot >= nName) {
        strName[nDot] = '_';
    } else {
        strName += '_';
    }
    return strName + ".SC" + std::to_string(nNumber);
}

std::string ScratchFile::FormerNameOf(const std::string& strBeside, int nNumber) {
    return strBeside + "." + std::to_string(nNumber);
}

void ScratchFile::RemoveLeftovers(const std::string& strBeside) {
    for (int i = 1; i <= kNames; ++i) {
        for (const std::string& strPath : {NameOf(strBeside, i), FormerNameOf(strBeside, i)}) {
            if (platform::ActivePlatform().PathExists(strPath)) {
                platform::ActivePlatform().RemoveFile(strPath);
            }
        }
    }
}

ScratchFile::ScratchFile(const Context& context, const std::string& strBeside) {
    int nStatus = kXbErrCreate;
    for (int i = 1; i <= kNames; ++i) {
        const std::string strPath = NameOf(strBeside, i);
        // A leftover is never written through: it goes as an entry (a link stays a link to
        // whatever it names), and the name is made anew.
        if (platform::ActivePlatform().PathExists(strPath) &&
            platform::ActivePlatform().RemoveFile(strPath).Failed()) {
            continue;
        }
        nStatus =
            XbOpenFile(context, m_file, strPath,
                       platform::kModeCreate | platform::kModeReadWrite | platform::kShareExclusive,
                       kXbErrCreate);
        if (nStatus == kXbSuccess) {
            m_strPath = strPath;
            return;
        }
    }
    throw Failure(nStatus);
}

ScratchFile::~ScratchFile() {
    m_file.Abort();
    platform::ActivePlatform().RemoveFile(m_strPath);
}

void ScratchFile::Write(std::uint64_t nOffset, const void* pBuffer, std::uint32_t nCount) {
    XbWriteAt(m_file, nOffset, pBuffer, nCount);
}

void ScratchFile::Read(std::uint64_t nOffset, void* pBuffer, std::uint32_t nCount) {
    if (!XbReadAt(m_file, nOffset, pBuffer, nCount)) {
        throw Failure(kXbErrRead);
    }
}

} // namespace zq::xbase
