// A directory the host opened once, without following a link anywhere on its way from the root,
// and then works in by that handle: an entry put in the place of the directory or of one of its
// parents after the opening never receives or yields anything. On POSIX every call is relative
// to the directory's descriptor (openat, mkdirat, unlinkat); on Windows the directory and each
// of its parents stay open without delete sharing, so that none of them can be renamed or
// replaced while the handle lives, and every entry is opened without following a reparse point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zq::platform {

enum class HostEntryType { kAbsent, kRegular, kDirectory, kLink, kFifo, kDevice, kSocket, kOther };

// What an entry is, judged without following a link.
struct HostEntry {
    HostEntryType type = HostEntryType::kAbsent;
    std::uint64_t nSize = 0;
    std::uint64_t nLinks = 0;
};

class HostDirectory {
public:
    HostDirectory();
    ~HostDirectory();
    HostDirectory(HostDirectory&& other) noexcept;
    HostDirectory& operator=(HostDirectory&& other) noexcept;
    HostDirectory(const HostDirectory&) = delete;
    HostDirectory& operator=(const HostDirectory&) = delete;

    // Opens path: its parent made canonical once (the caller's own links resolved there), then
    // every component opened from the root without following a link, the last one included.
    // False and a sentence when any of them is not a directory, or was swapped since.
    bool Open(const std::filesystem::path& path, std::string& strError);
    // The directory entry strName of this one, opened without following a link.
    bool OpenChild(const std::string& strName, HostDirectory& child, std::string& strError) const;
    // Creates the directory strName, which must not exist in any form, and opens it. A private
    // one is for this user alone (mode 0700, or a protected ACL that grants the user alone).
    bool MakeChild(const std::string& strName, bool bPrivate, HostDirectory& child,
                   std::string& strError) const;
    // A private child named strPrefix and characters that nobody can foresee.
    bool MakeUniqueChild(const std::string& strPrefix, HostDirectory& child, std::string& strName,
                         std::string& strError) const;

    // The entry strName, examined without following a link.
    HostEntry Examine(const std::string& strName) const;
    // The names of the entries, "." and ".." left out; false when they cannot be listed.
    bool List(std::vector<std::string>& names) const;

    // Reads the entry strName when, once open, it is a regular file of at most nMaxBytes; a link
    // is never followed, and a FIFO or device is never opened for reading and never blocks the
    // call. pFound: what the opened handle is (its type and size; for a file that grew past the
    // bound while it was read, the bytes seen), or what stands there when nothing was opened.
    bool ReadFile(const std::string& strName, std::size_t nMaxBytes, std::string& strBytes,
                  HostEntry* pFound = nullptr) const;
    // Creates the file strName, which must not exist in any form, writes the bytes and flushes
    // them; a file it created and could not write whole is removed.
    bool WriteNewFile(const std::string& strName, const std::string& strBytes,
                      std::string& strError) const;
    // Copies the entry strName, judged a regular file once open, to a file of the same name
    // created as WriteNewFile creates it in target; a partial copy is removed.
    bool CopyFileTo(const std::string& strName, const HostDirectory& target,
                    std::string& strError) const;

    // Removes the entry strName: a link or a file as one entry, a directory with all it holds,
    // never following a link inside. True when nothing of that name is left.
    bool RemoveTree(const std::string& strName) const;
    // Removes the file strName, or the empty directory strName; never anything with content.
    bool RemoveEntry(const std::string& strName) const;

    // Whether this user owns the directory (the uid, or the owner SID of the opened handle).
    bool IsOwnedByUser() const;
    // Seconds since the directory last changed; negative when that cannot be told.
    long long SecondsSinceChange() const;

    // Whether no other user can rename or replace the directory or one on its way from the
    // root: each is this user's or root's, and none is writable by others unless it is sticky.
    // On Windows every one of them is held open without delete sharing, which pins them.
    bool IsSafeFromOthers() const;

    bool IsOpen() const;
    // The canonical path it was opened at, for messages and for handing to the library.
    const std::filesystem::path& GetPath() const { return m_path; }
    void Close();

private:
    // The absolute form of path, its parent made canonical once, and its last component
    // (empty for a root); false with strError when the parent cannot be found.
    static bool ResolveParent(const std::filesystem::path& path, std::filesystem::path& absolute,
                              std::filesystem::path& parent, std::filesystem::path& name,
                              std::string& strError);

    struct Handles;
    std::unique_ptr<Handles> m_pHandles;
    std::filesystem::path m_path;
};

} // namespace zq::platform
