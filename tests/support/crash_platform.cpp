/*
 * Passes file system calls on to an inner platform and, for paths below one scope directory, can
 * make a chosen operation fail or end the process just before a chosen change, with or without a
 * simulated power cut. A scoped call first asks Fault, which counts the operation; if it modifies
 * anything it then reports to Change, which counts it and may exit, and only afterwards does the
 * inner call run. Two records say what a power cut would lose: m_shadows holds the last durable
 * content of files by inode, and m_journal holds directory changes in the order they happened.
 * Flushes update these records instead of the disk, and RollBackUnflushed uses them to put the
 * scope back. Since files are matched by inode and entries are undone newest first, the order of
 * shadowing, acting and journalling matters throughout.
 */
#include "support/crash_platform.h"

#ifndef _WIN32

#include "platform/file_exception.h"
#include "platform/forwarding_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace zq {

namespace fs = std::filesystem;

namespace crash {

namespace {

// Gives each path one spelling, because scope, parent and journal checks compare plain strings.
// lexically_normal keeps a trailing slash, so "/s/a/../b/" becomes "/s/b/" and then "/s/b"; the
// size check keeps the root "/" from becoming empty.
std::string Normalize(const std::string& strPath) {
    std::string str = fs::path(strPath).lexically_normal().string();
    while (str.size() > 1 && str.back() == '/') {
        str.pop_back();
    }
    return str;
}

// The inner Normalize matters: parent_path of "/s/a/" would be "/s/a", while with the slash
// stripped first it is "/s".
std::string ParentOf(const std::string& strPath) {
    return Normalize(fs::path(Normalize(strPath)).parent_path().string());
}

// Returns 0 when the path cannot be examined, which Shadow takes as "no file". lstat makes a
// symbolic link answer with its own inode, not its target's.
ino_t InodeOf(const std::string& strPath) {
    struct stat st {};
    return ::lstat(strPath.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The content of the regular file strPath names now; anything else (a directory or a FIFO that
// another process swapped in) has none, and is never read.
std::string ReadAll(const std::string& strPath) {
    struct stat st {};
    if (::lstat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::string();
    }
    try {
        std::ifstream in(strPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return std::string(); // swapped for a directory since
    }
}

// Creates the file if it is absent; the permission call then fails into ec and is ignored. For an
// existing read-only file the added owner write bit is what lets the stream open it.
void WriteAll(const fs::path& path, const std::string& strContent) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(strContent.data(), static_cast<std::streamsize>(strContent.size()));
}

// Replaces the leading directory strOld of strPath by strNew.
bool Reparent(std::string& strPath, const std::string& strOld, const std::string& strNew) {
    // Returns whether strPath is strOld or lies below it, which Unflushed uses as a plain test by
    // passing the same directory twice.
    if (strPath == strOld) {
        strPath = strNew;
        return true;
    }
    // The slash check keeps siblings apart: with strOld "/s/a" and strNew "/s/b", "/s/a/f" becomes
    // "/s/b/f" but "/s/ab" is left alone.
    if (strPath.size() > strOld.size() && strPath.compare(0, strOld.size(), strOld) == 0 &&
        strPath[strOld.size()] == '/') {
        strPath = strNew + strPath.substr(strOld.size());
        return true;
    }
    return false;
}

bool IsDirectory(const std::string& strPath) {
    struct stat st {};
    return ::lstat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// An entry counts as on the disk once each directory it touches has been flushed, so a move
// between two directories needs both flushes.
bool CrashPlatform::DirOp::Durable() const {
    for (const bool b : durable) {
        if (!b) {
            return false;
        }
    }
    return true;
}

// An open file of the scope: its changes are counted and its content shadowed until a flush.
class CrashPlatform::File : public platform::ForwardingFile {
public:
    File(CrashPlatform& owner, std::unique_ptr<platform::PlatformFile> pInner, std::string strPath)
        : platform::ForwardingFile(std::move(pInner)), m_owner(owner),
          m_strPath(std::move(strPath)), m_ino(InodeOf(m_strPath)) {
        m_owner.m_open.insert(m_strPath);
    }
    ~File() override { Forget(); }

    platform::Result Read(void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead) override {
        if (const platform::Result fault = m_owner.Fault("Read", m_strPath); fault.Failed()) {
            nRead = 0;
            return fault;
        }
        return m_pInner->Read(pBuffer, nCount, nRead);
    }
    platform::Result Write(const void* pBuffer, std::uint32_t nCount) override {
        if (const platform::Result fault = m_owner.Fault("Write", m_strPath); fault.Failed()) {
            // Models a write that fails after part of the data got through: a request of 5 bytes
            // writes 2 and still reports the fault. The partial write is a real change, so it is
            // counted and shadowed like a full one; a request of 1 byte writes nothing.
            if (m_owner.m_bShortWrites && nCount > 1) {
                m_owner.Change("Write", m_strPath);
                m_owner.Shadow(m_ino, m_strPath);
                m_pInner->Write(pBuffer, nCount / 2);
            }
            return fault;
        }
        // Change comes first because it may end the process, and the write must not have happened
        // then. Shadow must run before the inner write, as it reads the old content from the file.
        m_owner.Change("Write", m_strPath);
        m_owner.Shadow(m_ino, m_strPath);
        return m_pInner->Write(pBuffer, nCount);
    }
    platform::Result SetLength(std::uint64_t nLength) override {
        if (const platform::Result fault = m_owner.Fault("SetLength", m_strPath); fault.Failed()) {
            return fault;
        }
        m_owner.Change("SetLength", m_strPath);
        m_owner.Shadow(m_ino, m_strPath);
        return m_pInner->SetLength(nLength);
    }
    platform::Result Flush() override {
        // A failed flush returns before the bookkeeping, so the content stays undurable and a
        // later power cut still rolls it back.
        if (const platform::Result fault = m_owner.Fault("Flush", m_strPath); fault.Failed()) {
            return fault;
        }
        // The power-cut model stands for the disk: a flush makes durable what the model keeps,
        // and the disk itself is not asked (a real sync costs a millisecond, thousands of times).
        m_owner.Flushed();
        m_owner.FileFlushed(m_ino);
        return platform::Result();
    }
    platform::Result Close() override {
        // The descriptor and its lock go whatever the answer.
        const platform::Result fault = m_owner.Fault("Close", m_strPath);
        const platform::Result result = m_pInner->Close();
        Forget();
        return fault.Failed() ? fault : result;
    }

private:
    // Runs from both Close and the destructor. The flag limits it to one removal, as a second one
    // could take out the entry of another File open on the same path.
    void Forget() {
        if (!m_bForgotten) {
            m_bForgotten = true;
            const auto it = m_owner.m_open.find(m_strPath);
            if (it != m_owner.m_open.end()) {
                // Erasing through the iterator removes one entry, not every entry equal to the
                // path.
                m_owner.m_open.erase(it);
            }
        }
    }

    CrashPlatform& m_owner;
    std::string m_strPath;
    // Taken once at opening, so that shadowing and flushing still find the file after a rename. It
    // is initialised from m_strPath and must stay declared after it.
    ino_t m_ino;
    bool m_bForgotten = false;
};

CrashPlatform::CrashPlatform(std::string strScope) : m_strScope(Normalize(strScope)) {}

CrashPlatform::~CrashPlatform() = default;

// Restarts the numbering and arms crashes and faults; until then operations and changes are
// counted but neither is triggered. The crash and fault settings are left alone, so they can be
// made beforehand. The journal and shadows are kept too, so earlier unflushed work can still be
// lost in a power cut.
void CrashPlatform::StartCounting() {
    m_nChanges = 0;
    m_nFlushes = 0;
    m_nOperations = 0;
    m_history.clear();
    m_bArmed = true;
}

// nChange counts from 1 after StartCounting, and the process ends before that change is carried
// out: CrashAt(3, ...) leaves changes 1 and 2 done. With bPowerCut, whatever of them was not
// flushed is undone as well.
void CrashPlatform::CrashAt(int nChange, bool bPowerCut) {
    m_nCrashAt = nChange;
    m_bPowerCut = bPowerCut;
}

// nOperation counts from 1 over reads, opens, flushes and closes as well as changes, so it is a
// different numbering from the one CrashAt uses. Zero or less turns faults off.
void CrashPlatform::FailAt(int nOperation, int nCause, bool bForever) {
    m_nFailAt = nOperation;
    m_nFailCause = nCause;
    m_bFailForever = bForever;
}

// Covers the crash after the last change, which Change cannot reach because it exits before a
// change. After 5 changes, CrashAt(6, ...) ends the process here, while CrashAt(7, ...) lets it go
// on, which tells the caller that the crash points are used up.
void CrashPlatform::EndReached() {
    if (m_bArmed && m_nCrashAt == m_nChanges + 1) {
        if (m_bPowerCut) {
            RollBackUnflushed();
        }
        ::_exit(kCrashExitCode);
    }
}

std::string CrashPlatform::PathIn(const platform::PlatformDirectory& directory,
                                  const std::string& strName) {
    return directory.Path() + "/" + strName;
}

// Only paths strictly below the scope match: for "/s", "/s/f" is in, while "/s" itself and "/sx/f"
// are out. The directory flushes therefore test for the scope directory separately.
bool CrashPlatform::InScope(const std::string& strPath) const {
    const std::string str = Normalize(strPath);
    return str.size() > m_strScope.size() && str.compare(0, m_strScope.size(), m_strScope) == 0 &&
           str[m_strScope.size()] == '/';
}

platform::Result CrashPlatform::Fault(const char* pszWhat, const std::string& strPath) {
    ++m_nOperations;
    // Runs before the settings are read, so a callback that calls FailAt can still affect this
    // very operation.
    if (m_onOperation) {
        m_onOperation(m_nOperations, pszWhat);
    }
    // With FailAt(3, cause, false) only operation 3 fails; with true, operation 3 and those after
    // it do.
    if (!m_bArmed || m_nFailAt <= 0 ||
        !(m_nOperations == m_nFailAt || (m_bFailForever && m_nOperations > m_nFailAt))) {
        return platform::Result();
    }
    // Keeps the first fault only, so that under a lasting failure it still names the operation
    // where the trouble began.
    if (m_strFault.empty()) {
        m_strFault = std::string(pszWhat) + " " + strPath;
    }
    return platform::Result::Failure(m_nFailCause);
}

// Must be called before the change is carried out. The crash test comes last, so the history and
// the callback have seen the change that the process dies on.
void CrashPlatform::Change(const char* pszWhat, const std::string& strPath) {
    ++m_nChanges;
    if (m_bRecord) {
        m_history.push_back(std::string(pszWhat) + " " + strPath);
    }
    if (m_onChange) {
        m_onChange(m_nChanges, std::string(pszWhat) + " " + strPath);
    }
    if (m_bArmed && m_nChanges == m_nCrashAt) {
        if (m_bPowerCut) {
            RollBackUnflushed();
        }
        ::_exit(kCrashExitCode);
    }
}

void CrashPlatform::Shadow(ino_t ino, const std::string& strPath) {
    // Only the first change since the content was last durable takes a copy. If "A" was flushed
    // and "B" and then "C" are written, the shadow stays "A", which is what a power cut must bring
    // back.
    if (ino != 0 && m_shadows.find(ino) == m_shadows.end()) {
        m_shadows.emplace(ino, ShadowCopy{Normalize(strPath), ReadAll(strPath)});
    }
}

// Sizes the durable flags to match dirs one for one, which is why callers leave that field empty.
void CrashPlatform::Journal(DirOp op) {
    op.durable.assign(op.dirs.size(), false);
    m_journal.push_back(std::move(op));
}

// Follows a moved directory in the dirs of older entries, so that a flush under the new name still
// reaches them. After creating "/s/a/f" and renaming "/s/a" to "/s/b", flushing "/s/b" makes the
// creation durable. The entries' own paths keep their old names, because the rollback works back
// through the names of each moment.
void CrashPlatform::Renamed(const std::string& strOld, const std::string& strNew) {
    const std::string strFrom = Normalize(strOld);
    const std::string strTo = Normalize(strNew);
    for (DirOp& op : m_journal) {
        for (std::string& strDir : op.dirs) {
            Reparent(strDir, strFrom, strTo);
        }
    }
}

platform::Result CrashPlatform::OpenFile(const std::string& strPath, unsigned nFlags,
                                         std::unique_ptr<platform::PlatformFile>& pFile) {
    if (!InScope(strPath)) {
        return m_inner.OpenFile(strPath, nFlags, pFile);
    }
    return OpenVia(strPath, nFlags, pFile,
                   [&] { return m_inner.OpenFile(strPath, nFlags, pFile); });
}

platform::Result CrashPlatform::OpenFileAt(platform::PlatformDirectory& directory,
                                           const std::string& strName, unsigned nFlags,
                                           std::unique_ptr<platform::PlatformFile>& pFile) {
    const std::string strPath = PathIn(directory, strName);
    if (!InScope(strPath)) {
        return m_inner.OpenFileAt(directory, strName, nFlags, pFile);
    }
    return OpenVia(strPath, nFlags, pFile,
                   [&] { return m_inner.OpenFileAt(directory, strName, nFlags, pFile); });
}

platform::Result CrashPlatform::OpenVia(const std::string& strPath, unsigned nFlags,
                                        std::unique_ptr<platform::PlatformFile>& pFile,
                                        const std::function<platform::Result()>& open) {
    if (const platform::Result fault = Fault("Open", strPath); fault.Failed()) {
        pFile.reset();
        return fault;
    }
    const bool bCreate = (nFlags & platform::kModeCreate) != 0;
    // Has to be asked before the open, which may create the file and so hide the difference.
    const bool bExisted = m_inner.PathExists(strPath);
    // An open without kModeCreate is an operation but not a change. One with it counts as a change
    // even if the file exists and keeps its content.
    if (bCreate) {
        const bool bTruncates = bExisted && (nFlags & platform::kModeNoTruncate) == 0;
        Change(bTruncates ? "Truncate" : "Create", strPath);
        if (bTruncates) {
            Shadow(InodeOf(strPath), strPath);
        }
    }
    const platform::Result result = open();
    if (result.Failed()) {
        return result;
    }
    if (bCreate && !bExisted) {
        // A new file: nothing of it is on the disk until it is flushed.
        m_shadows[InodeOf(strPath)] = ShadowCopy{Normalize(strPath), std::string()};
        Journal(DirOp{OpKind::kCreate, Normalize(strPath), {}, {}, {ParentOf(strPath)}, {}});
    }
    // The wrapper is built after the open succeeded, so that its constructor finds the inode of a
    // file just created.
    pFile = std::make_unique<File>(*this, std::move(pFile), strPath);
    return platform::Result();
}

platform::Result CrashPlatform::RemoveFile(const std::string& strPath) {
    if (!InScope(strPath)) {
        return m_inner.RemoveFile(strPath);
    }
    return RemoveVia(strPath, [&] { return m_inner.RemoveFile(strPath); });
}

platform::Result CrashPlatform::RemoveFileAt(platform::PlatformDirectory& directory,
                                             const std::string& strName) {
    const std::string strPath = PathIn(directory, strName);
    if (!InScope(strPath)) {
        return m_inner.RemoveFileAt(directory, strName);
    }
    return RemoveVia(strPath, [&] { return m_inner.RemoveFileAt(directory, strName); });
}

platform::Result CrashPlatform::RemoveVia(const std::string& strPath,
                                          const std::function<platform::Result()>& remove) {
    if (const platform::Result fault = Fault("RemoveFile", strPath); fault.Failed()) {
        return fault;
    }
    // Imitates systems where an open file cannot be deleted. The refusal comes before Change, so
    // it uses up an operation number but no change number.
    if (m_bRefuseDeletingOpenFiles) {
        for (const std::string& strOpen : m_open) {
            if (Normalize(strOpen) == Normalize(strPath)) {
                return platform::Result::Failure(platform::FileException::sharingViolation);
            }
        }
    }
    Change("RemoveFile", strPath);
    const ino_t ino = InodeOf(strPath);
    const auto it = m_shadows.find(ino);
    // Keeps what the disk would hold, not what the file shows: if "A" was flushed and "B" written
    // since, undoing the delete restores "A". It must be read before the removal takes the name
    // away.
    std::string strDurable = it != m_shadows.end() ? it->second.strContent : ReadAll(strPath);
    const platform::Result result = remove();
    if (result.Ok()) {
        // The inode number may be reused, and a leftover shadow would then be applied to an
        // unrelated file.
        m_shadows.erase(ino);
        Journal(DirOp{OpKind::kDelete,
                      Normalize(strPath),
                      {},
                      std::move(strDurable),
                      {ParentOf(strPath)},
                      {}});
    }
    return result;
}

// A rename that replaces its target is a delete of the replaced file and a rename, undone
// together until the directory is flushed.
platform::Result CrashPlatform::Rename(const std::string& strOld, const std::string& strNew,
                                       platform::RenameMode mode) {
    if (!InScope(strOld) && !InScope(strNew)) {
        return m_inner.Rename(strOld, strNew, mode);
    }
    return RenameVia(strOld, strNew, mode, [&] { return m_inner.Rename(strOld, strNew, mode); });
}

platform::Result CrashPlatform::RenameAt(platform::PlatformDirectory& from,
                                         const std::string& strOld, platform::PlatformDirectory& to,
                                         const std::string& strNew, platform::RenameMode mode) {
    const std::string strOldPath = PathIn(from, strOld);
    const std::string strNewPath = PathIn(to, strNew);
    if (!InScope(strOldPath) && !InScope(strNewPath)) {
        return m_inner.RenameAt(from, strOld, to, strNew, mode);
    }
    return RenameVia(strOldPath, strNewPath, mode,
                     [&] { return m_inner.RenameAt(from, strOld, to, strNew, mode); });
}

platform::Result CrashPlatform::RenameVia(const std::string& strOld, const std::string& strNew,
                                          platform::RenameMode mode,
                                          const std::function<platform::Result()>& rename) {
    const bool bReplacing = mode == platform::RenameMode::kReplaceTarget;
    const char* pszWhat =
        bReplacing ? "RenameReplacing" : (IsDirectory(strOld) ? "Rename" : "RenameFile");
    if (const platform::Result fault = Fault(pszWhat, strOld); fault.Failed()) {
        return fault;
    }
    Change(pszWhat, strOld + " " + strNew);
    // The target's inode and durable content have to be collected now, as the rename destroys
    // them.
    const bool bReplaces = bReplacing && m_inner.PathExists(strNew);
    const ino_t inoReplaced = bReplaces ? InodeOf(strNew) : 0;
    std::string strDurable;
    if (bReplaces) {
        const auto it = m_shadows.find(inoReplaced);
        strDurable = it != m_shadows.end() ? it->second.strContent : ReadAll(strNew);
    }
    const platform::Result result = rename();
    if (result.Ok()) {
        if (bReplaces) {
            m_shadows.erase(inoReplaced);
            // Journalled ahead of the rename so that it is undone after it: the moved file first
            // goes back to its old name, and then the replaced file is written again at the freed
            // one.
            Journal(DirOp{OpKind::kDelete,
                          Normalize(strNew),
                          {},
                          std::move(strDurable),
                          {ParentOf(strNew)},
                          {}});
        }
        Renamed(strOld, strNew);
        std::vector<std::string> dirs{ParentOf(strOld)};
        // A rename within one directory needs a single flush; listing the same parent once keeps
        // dirs free of duplicates.
        if (ParentOf(strNew) != dirs.front()) {
            dirs.push_back(ParentOf(strNew));
        }
        Journal(DirOp{OpKind::kRename, Normalize(strOld), Normalize(strNew), {}, dirs, {}});
    }
    return result;
}

platform::Result CrashPlatform::SetFileAttributes(const std::string& strPath,
                                                  std::uint32_t dwAttributes) {
    if (!InScope(strPath)) {
        return m_inner.SetFileAttributes(strPath, dwAttributes);
    }
    if (const platform::Result fault = Fault("SetFileAttributes", strPath); fault.Failed()) {
        return fault;
    }
    // Attributes are counted as a change but get no journal entry, so the rollback does not undo
    // this call.
    Change("SetFileAttributes", strPath);
    return m_inner.SetFileAttributes(strPath, dwAttributes);
}

platform::Result CrashPlatform::SetFileAttributesAt(platform::PlatformDirectory& directory,
                                                    const std::string& strName,
                                                    std::uint32_t dwAttributes) {
    const std::string strPath = PathIn(directory, strName);
    if (!InScope(strPath)) {
        return m_inner.SetFileAttributesAt(directory, strName, dwAttributes);
    }
    if (const platform::Result fault = Fault("SetFileAttributes", strPath); fault.Failed()) {
        return fault;
    }
    Change("SetFileAttributes", strPath);
    return m_inner.SetFileAttributesAt(directory, strName, dwAttributes);
}

platform::Result CrashPlatform::MakeDirectory(const std::string& strPath) {
    if (!InScope(strPath)) {
        return m_inner.MakeDirectory(strPath);
    }
    return MakeDirectoryVia(strPath, [&] { return m_inner.MakeDirectory(strPath); });
}

platform::Result CrashPlatform::MakeDirectoryAt(platform::PlatformDirectory& directory,
                                                const std::string& strName) {
    const std::string strPath = PathIn(directory, strName);
    if (!InScope(strPath)) {
        return m_inner.MakeDirectoryAt(directory, strName);
    }
    return MakeDirectoryVia(strPath, [&] { return m_inner.MakeDirectoryAt(directory, strName); });
}

platform::Result CrashPlatform::MakeDirectoryVia(const std::string& strPath,
                                                 const std::function<platform::Result()>& make) {
    if (const platform::Result fault = Fault("MakeDirectory", strPath); fault.Failed()) {
        return fault;
    }
    Change("MakeDirectory", strPath);
    const platform::Result result = make();
    if (result.Ok()) {
        Journal(DirOp{OpKind::kMakeDir, Normalize(strPath), {}, {}, {ParentOf(strPath)}, {}});
    }
    return result;
}

platform::Result CrashPlatform::RemoveDirectory(const std::string& strPath) {
    if (!InScope(strPath)) {
        return m_inner.RemoveDirectory(strPath);
    }
    return RemoveDirectoryVia(strPath, [&] { return m_inner.RemoveDirectory(strPath); });
}

platform::Result CrashPlatform::RemoveDirectoryAt(platform::PlatformDirectory& directory,
                                                  const std::string& strName) {
    const std::string strPath = PathIn(directory, strName);
    if (!InScope(strPath)) {
        return m_inner.RemoveDirectoryAt(directory, strName);
    }
    return RemoveDirectoryVia(strPath,
                              [&] { return m_inner.RemoveDirectoryAt(directory, strName); });
}

platform::Result
CrashPlatform::RemoveDirectoryVia(const std::string& strPath,
                                  const std::function<platform::Result()>& remove) {
    if (const platform::Result fault = Fault("RemoveDirectory", strPath); fault.Failed()) {
        return fault;
    }
    Change("RemoveDirectory", strPath);
    // A successful result alone is not taken to mean that a directory went away. Without this
    // check, undoing the entry could create a directory that was never there.
    const bool bExisted = m_inner.PathExists(strPath);
    const platform::Result result = remove();
    if (result.Ok() && bExisted) {
        Journal(DirOp{OpKind::kRemoveDir, Normalize(strPath), {}, {}, {ParentOf(strPath)}, {}});
    }
    return result;
}

platform::Result CrashPlatform::FlushDirectory(const std::string& strPath) {
    // The scope directory itself is accepted here because it is the parent of the entries directly
    // inside it, and they become durable only by its flush.
    if (!InScope(strPath) && Normalize(strPath) != m_strScope) {
        return m_inner.FlushDirectory(strPath);
    }
    if (const platform::Result fault = Fault("FlushDirectory", strPath); fault.Failed()) {
        return fault;
    }
    return DirectoryFlushed(strPath);
}

platform::Result CrashPlatform::FlushDirectoryAt(platform::PlatformDirectory& directory) {
    const std::string& strPath = directory.Path();
    if (!InScope(strPath) && Normalize(strPath) != m_strScope) {
        return m_inner.FlushDirectoryAt(directory);
    }
    if (const platform::Result fault = Fault("FlushDirectory", strPath); fault.Failed()) {
        return fault;
    }
    return DirectoryFlushed(strPath);
}

platform::Result CrashPlatform::DirectoryFlushed(const std::string& strPath) {
    // As for a file, the model's durability takes the place of the disk's.
    Flushed();
    const std::string strDir = Normalize(strPath);
    // Only entries that name exactly this directory are marked; a flush does not reach into
    // subdirectories. Marked entries are not removed here, since the rollback needs durable
    // renames to translate older paths.
    for (DirOp& op : m_journal) {
        for (std::size_t i = 0; i < op.dirs.size(); ++i) {
            if (op.dirs[i] == strDir) {
                op.durable[i] = true;
            }
        }
    }
    return platform::Result();
}

std::vector<std::string> CrashPlatform::OpenFiles() const {
    return std::vector<std::string>(m_open.begin(), m_open.end());
}

std::vector<std::string> CrashPlatform::Unflushed(const std::string& strDirectory) const {
    const std::string strUnder = Normalize(strDirectory);
    // Takes its argument by value, so Reparent works on a copy and only its answer is used.
    auto under = [&](std::string strPath) { return Reparent(strPath, strUnder, strUnder); };
    std::vector<std::string> out;
    for (const DirOp& op : m_journal) {
        // Indexed by the numeric value of op.kind, so the order must match that of OpKind.
        static const char* const kNames[] = {"create", "delete", "rename", "mkdir", "rmdir"};
        // The entries of a directory that is gone go with it; its removal reports itself.
        std::error_code ec;
        if (!op.Durable() && (under(op.strPath) || under(op.strPath2)) &&
            fs::is_directory(op.dirs.front(), ec)) {
            out.push_back(std::string(kNames[static_cast<int>(op.kind)]) + " " + op.strPath +
                          (op.strPath2.empty() ? "" : " " + op.strPath2));
        }
    }
    for (const auto& [ino, shadow] : m_shadows) {
        // A file whose content is what the disk holds has nothing to lose.
        if (under(shadow.strPath) && ReadAll(shadow.strPath) != shadow.strContent) {
            out.push_back("data " + shadow.strPath);
        }
    }
    return out;
}

void CrashPlatform::RollBackUnflushed() {
    std::error_code ec;
    // File contents back to their last flush first, while each inode still has its name:
    // the undoing of entries below frees and takes inodes.
    for (auto it = fs::recursive_directory_iterator(m_strScope, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file follows symbolic links, so links need their own test to keep the rewrite
        // from going through them to a target.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) {
            continue;
        }
        // Looking up by inode finds a file that was renamed since its shadow was taken. A new file
        // that was never flushed has an empty shadow, so if only its directory was flushed it
        // survives as an empty file.
        const auto shadow = m_shadows.find(InodeOf(it->path().string()));
        if (shadow != m_shadows.end()) {
            WriteAll(it->path(), shadow->second.strContent);
        }
    }
    // Newest first, so that each undo meets the names as they were right after its change.
    // A rename that reached the disk stays; older undone entries below it follow it.
    std::vector<std::tuple<std::size_t, std::string, std::string>> kept;
    auto translate = [&](std::string strPath, std::size_t nIndex) {
        // kept is filled newest first, so walking it backwards applies the renames in the order
        // they happened. If "/s/a/f" was created and durable renames then took "/s/a" to "/s/b"
        // and "/s/b" to "/s/c", the path becomes "/s/b/f" and then "/s/c/f", where the file now
        // is.
        for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
            if (std::get<0>(*it) > nIndex) {
                Reparent(strPath, std::get<1>(*it), std::get<2>(*it));
            }
        }
        return strPath;
    };
    // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and
    // an empty journal is skipped.
    for (std::size_t n = m_journal.size(); n-- > 0;) {
        const DirOp& op = m_journal[n];
        if (op.Durable()) {
            if (op.kind == OpKind::kRename) {
                kept.emplace_back(n, op.strPath, op.strPath2);
            }
            continue;
        }
        const fs::path path = translate(op.strPath, n);
        switch (op.kind) {
        case OpKind::kCreate:
            fs::remove(path, ec);
            break;
        case OpKind::kDelete:
            // Without its parent there is nowhere to put the file back. A parent whose removal was
            // not durable is already back, since that later entry was undone first.
            if (fs::is_directory(path.parent_path(), ec)) {
                WriteAll(path, op.strContent);
            }
            break;
        case OpKind::kRename: {
            const fs::path to = translate(op.strPath2, n);
            // Moves back only if the new name exists and the old one is free, so the undo does not
            // overwrite anything.
            if (fs::exists(to, ec) && !fs::exists(path, ec)) {
                fs::rename(to, path, ec);
            }
            break;
        }
        case OpKind::kMakeDir:
            // Removes the contents as well, even entries whose own flush was done: a directory
            // that never reached the disk cannot hold anything after the cut.
            fs::remove_all(path, ec);
            break;
        case OpKind::kRemoveDir:
            if (fs::is_directory(path.parent_path(), ec)) {
                // Comes back empty; files deleted from it earlier are restored as the loop reaches
                // their older entries.
                fs::create_directory(path, ec);
            }
            break;
        }
    }
    // The tree now matches the modelled disk, so nothing is left to undo.
    m_journal.clear();
    m_shadows.clear();
}

} // namespace crash

} // namespace zq

#endif
