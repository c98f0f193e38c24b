// A platform that watches the files below one directory: it counts the operations that change
// them and the flushes, and it can end the process at the Nth change (a crash), first rolling
// the files back to what a power cut would leave, or fail the Nth fallible operation with a
// file error, once or from then on. POSIX only: files are told apart by their inode.
#pragma once

#ifndef _WIN32

#include "support/test_platform.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zq {

namespace crash {

// Exit status of a child that ended itself at its crash point.
constexpr int kCrashExitCode = 77;

class CrashPlatform : public TestPlatform {
public:
    // Only paths below strScope are watched; the rest (the error log) passes untouched.
    explicit CrashPlatform(std::string strScope);
    ~CrashPlatform() override;
    CrashPlatform(const CrashPlatform&) = delete;
    CrashPlatform& operator=(const CrashPlatform&) = delete;

    // Changes: file creates (and truncating creates), writes, changes of length, renames,
    // deletes, directory creations and removals, attribute changes.
    int Changes() const { return m_nChanges; }
    // File and directory flushes.
    int Flushes() const { return m_nFlushes; }
    // Fallible operations, the numbering of FailAt: opens, reads, writes, changes of length,
    // flushes, closes, deletes, renames, directory creations and removals, attribute changes.
    int Operations() const { return m_nOperations; }
    // Crash points and faults wait for StartCounting.
    void Disarm() { m_bArmed = false; }
    // Counting starts again from zero here, and crash points and faults count from here; what
    // no flush covers yet stays to be undone at a power cut.
    void StartCounting();

    // The process ends itself (_exit with kCrashExitCode) just before change nChange, or at
    // EndReached when nChange is one more than the changes made. bPowerCut: first every
    // write, create, rename and delete that no flush covers is undone.
    void CrashAt(int nChange, bool bPowerCut);
    // The work is done: the crash point one past the last change is here.
    void EndReached();
    // Operation nOperation answers nCause (a framework file-error cause, with its errno);
    // bForever: every later operation too.
    void FailAt(int nOperation, int nCause, bool bForever);
    // A write made to fail first writes the first half of its bytes (a short write, as a
    // disk filling up gives), then answers its cause.
    bool m_bShortWrites = false;
    bool FaultFired() const { return !m_strFault.empty(); }
    // "Write /tmp/.../FAMILLZQ.CAT": the first operation that was made to fail.
    const std::string& FaultDescription() const { return m_strFault; }
    // Every change in order, "Write <path>" and so on, once Record() was called.
    void Record() { m_bRecord = true; }
    // Puts a note before the description of the change being recorded ("<note> Write ...").
    void Annotate(const std::string& strNote) {
        if (!m_history.empty()) {
            m_history.back() = strNote + " " + m_history.back();
        }
    }
    const std::vector<std::string>& History() const { return m_history; }
    // The files of the scope open now, as named at their opening.
    std::vector<std::string> OpenFiles() const;
    // Deleting a file that this process holds open answers a sharing violation, as on Windows.
    bool m_bRefuseDeletingOpenFiles = true;
    // Called at each fallible operation with its number (the numbering of FailAt) and kind.
    std::function<void(int, const char*)> m_onOperation;
    // Called before each change with its number and description; may block (two processes).
    std::function<void(int, const std::string&)> m_onChange;

    // The files below the scope as a power cut now would leave them.
    void RollBackUnflushed();
    // What a power cut now would undo below strDirectory: "data <path>" for a file's content,
    // "create <path>", "delete <path>" and so on for directory entries.
    std::vector<std::string> Unflushed(const std::string& strDirectory) const;

    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override;
    platform::Result RemoveFile(const std::string& strPath) override;
    // Described as "Rename" for a directory, "RenameFile" for a file, "RenameReplacing" when it
    // replaces its target.
    platform::Result Rename(const std::string& strOld, const std::string& strNew,
                            platform::RenameMode mode) override;
    platform::Result SetFileAttributes(const std::string& strPath,
                                       std::uint32_t dwAttributes) override;
    platform::Result MakeDirectory(const std::string& strPath) override;
    platform::Result RemoveDirectory(const std::string& strPath) override;
    platform::Result FlushDirectory(const std::string& strPath) override;
    // The calls relative to a held directory: the same changes and faults as their path
    // twins, named by the directory's path and the entry's name.
    platform::Result OpenFileAt(platform::PlatformDirectory& directory, const std::string& strName,
                                unsigned nFlags,
                                std::unique_ptr<platform::PlatformFile>& pFile) override;
    platform::Result RemoveFileAt(platform::PlatformDirectory& directory,
                                  const std::string& strName) override;
    platform::Result RenameAt(platform::PlatformDirectory& from, const std::string& strOld,
                              platform::PlatformDirectory& to, const std::string& strNew,
                              platform::RenameMode mode) override;
    platform::Result SetFileAttributesAt(platform::PlatformDirectory& directory,
                                         const std::string& strName,
                                         std::uint32_t dwAttributes) override;
    platform::Result MakeDirectoryAt(platform::PlatformDirectory& directory,
                                     const std::string& strName) override;
    platform::Result RemoveDirectoryAt(platform::PlatformDirectory& directory,
                                       const std::string& strName) override;
    platform::Result FlushDirectoryAt(platform::PlatformDirectory& directory) override;

private:
    class File;
    friend class File;

    enum class OpKind { kCreate, kDelete, kRename, kMakeDir, kRemoveDir };
    // A change of a directory's entries, undone at a power cut until its directory is flushed.
    struct DirOp {
        OpKind kind;
        std::string strPath;           // as named when it was done
        std::string strPath2;          // a rename's new name
        std::string strContent;        // a deleted file's content on the disk
        std::vector<std::string> dirs; // the directories holding the entries, as named now
        std::vector<bool> durable;     // per directory
        bool Durable() const;
    };

    static std::string PathIn(const platform::PlatformDirectory& directory,
                              const std::string& strName);
    bool InScope(const std::string& strPath) const;
    // Each change modelled once, whichever call makes it (real: the call itself).
    platform::Result OpenVia(const std::string& strPath, unsigned nFlags,
                             std::unique_ptr<platform::PlatformFile>& pFile,
                             const std::function<platform::Result()>& open);
    platform::Result RemoveVia(const std::string& strPath,
                               const std::function<platform::Result()>& remove);
    platform::Result RenameVia(const std::string& strOld, const std::string& strNew,
                               platform::RenameMode mode,
                               const std::function<platform::Result()>& rename);
    platform::Result MakeDirectoryVia(const std::string& strPath,
                                      const std::function<platform::Result()>& make);
    platform::Result RemoveDirectoryVia(const std::string& strPath,
                                        const std::function<platform::Result()>& remove);
    platform::Result DirectoryFlushed(const std::string& strPath);
    // The fault to answer for this operation; success for none.
    platform::Result Fault(const char* pszWhat, const std::string& strPath);
    // Counts a change; ends the process at the crash point.
    void Change(const char* pszWhat, const std::string& strPath);
    void Flushed() { ++m_nFlushes; }
    // Keeps the file's content on the disk before its first unflushed change.
    void Shadow(ino_t ino, const std::string& strPath);
    void FileFlushed(ino_t ino) { m_shadows.erase(ino); }
    void Journal(DirOp op);
    void Renamed(const std::string& strOld, const std::string& strNew);

    std::string m_strScope;
    int m_nChanges = 0;
    int m_nFlushes = 0;
    int m_nOperations = 0;
    bool m_bArmed = true;
    int m_nCrashAt = 0;
    bool m_bPowerCut = false;
    int m_nFailAt = 0;
    int m_nFailCause = 0;
    bool m_bFailForever = false;
    std::string m_strFault;
    bool m_bRecord = false;
    std::vector<std::string> m_history;
    // Last flushed content of files written since, by inode, with the path they had.
    struct ShadowCopy {
        std::string strPath;
        std::string strContent;
    };
    std::map<ino_t, ShadowCopy> m_shadows;
    std::multiset<std::string> m_open;
    std::vector<DirOp> m_journal;
};

} // namespace crash

} // namespace zq

#endif
