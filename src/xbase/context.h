// The engine's working state for one user: its options, its error code and the tables it
// has open. Releasing the context closes whatever is still open, so that a caller that
// stopped half-way leaks no file, lock or memory.
#pragma once

#include "platform/file.h"
#include "xbase/field_info.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zq::xbase {

class Table;

class Context {
public:
    static constexpr const char* kTableExtension = ".DBF";

    Context() = default;
    // Releases what is still open.
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Starts afresh for a caller of interface version nVersion (kXbVersion). Afterwards the
    // error code is 0, or negative when the engine cannot serve that version. Answers it.
    int Init(int nVersion);
    // Closes every table still open. Afterwards the error code is 0, or the first failure
    // met while closing. Answers it.
    int Release();

    // The status of the latest failure since Init or Release; never reset by a success.
    int ErrorCode() const { return m_nErrorCode; }
    void SetErrorCode(int nErrorCode) { m_nErrorCode = nErrorCode; }

    // Read-only: tables and index files are opened for reading, shared with other readers
    // and denying writers. Otherwise for update, alone.
    void SetReadOnly(bool bReadOnly) { m_bReadOnly = bReadOnly; }
    bool ReadOnly() const { return m_bReadOnly; }
    // Deferred: a completed write of a table or index file is not flushed; the caller flushes
    // the files before it relies on them (a session, whose saves cover them until its close).
    void SetFlushDeferred(bool bDeferred) { m_bFlushDeferred = bDeferred; }
    bool FlushDeferred() const { return m_bFlushDeferred; }

    // The memory that a sort or a rewrite of an index file may hold; what is more goes to
    // scratch files beside the index (see ScratchFile).
    static constexpr std::size_t kDefaultWorkMemory = std::size_t{8} << 20;
    void SetWorkMemory(std::size_t nBytes) { m_nWorkMemory = nBytes; }
    std::size_t WorkMemory() const { return m_nWorkMemory; }

    // How the engine opens its files: File::Open by default. A caller that shares the files
    // with other processes gives one that retries a transient sharing violation.
    using FileOpener = bool (*)(platform::File& file, const std::string& strPath, unsigned nFlags,
                                platform::FileException* pError);
    void SetFileOpener(FileOpener pOpener) { m_pOpener = pOpener; }
    FileOpener GetFileOpener() const { return m_pOpener; }
    // How a file written whole takes the place of another (the pack): in one step, answering a
    // file-error cause. A rename replacing the target by default; a caller may retry a sharing
    // violation.
    using FileReplacer = int (*)(const std::string& strFrom, const std::string& strTo);
    void SetFileReplacer(FileReplacer pReplacer) { m_pReplacer = pReplacer; }
    FileReplacer GetFileReplacer() const { return m_pReplacer; }

    // Creates the table file strBasePath + ".DBF" with these fields and no rows, open for
    // update. An existing file is not replaced. Null on failure, the status in ErrorCode().
    Table* CreateTable(const std::string& strBasePath, const std::vector<FieldInfo>& fields);
    // Opens the table file strBasePath + ".DBF". Null on failure.
    Table* OpenTable(const std::string& strBasePath);
    std::size_t TableCount() const { return m_tables.size(); }

private:
    friend class Table;
    void ForgetTable(Table* pTable);

    std::vector<std::unique_ptr<Table>> m_tables;
    int m_nErrorCode = 0;
    bool m_bReadOnly = false;
    bool m_bFlushDeferred = false;
    bool m_bInitialised = false;
    std::size_t m_nWorkMemory = kDefaultWorkMemory;
    FileOpener m_pOpener = nullptr;
    FileReplacer m_pReplacer = nullptr;
};

} // namespace zq::xbase
