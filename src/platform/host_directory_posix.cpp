/*
 * Does directory and file work through descriptors, so that a path is walked only once, at the
 * opening. Open resolves the parent, then steps from the root one component at a time, refusing
 * links; OpenChild and MakeChild go on from the descriptor held in Handles and pass its private
 * and safe marks down. Reading and copying share OpenRegular, which judges an entry before and
 * after opening it. Failures are described from errno, so its value must be read before another
 * system call can change it.
 */
#include "platform/host_directory.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zq::platform {

namespace {

constexpr int kNameTries = 100;
// O_NOFOLLOW guards only the last component of a path, which is why callers pass one name at a
// time, relative to an open descriptor.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#ifdef O_PATH
// A parent on the way needs only to be searched, not read.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kPassFlags = kDirectoryFlags;
#endif

// Closes the descriptor it holds when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(-1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    // Hands the descriptor to the caller, who must close it; the destructor then finds -1 and does
    // nothing.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the old descriptor after the argument was evaluated, so fd.Reset(openat(fd.Get(),
    // ...)) can step from a directory into its child.
    void Reset(int fd) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// Reads errno as it stands, so it must be called before any cleanup such as unlinkat.
std::string Cause() {
    return std::strerror(errno);
}

// Repeats until all n bytes are out, since write may take only a part: of 5000 bytes with 4096
// taken, the next round starts at offset 4096 with 904 left. An interrupted call is repeated with
// nothing lost.
bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t nDone = ::write(fd, p, n);
        if (nDone < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += nDone;
        n -= static_cast<std::size_t>(nDone);
    }
    return true;
}

HostEntryType TypeOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return HostEntryType::kRegular;
    }
    if (S_ISDIR(mode)) {
        return HostEntryType::kDirectory;
    }
    if (S_ISLNK(mode)) {
        return HostEntryType::kLink;
    }
    if (S_ISFIFO(mode)) {
        return HostEntryType::kFifo;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return HostEntryType::kDevice;
    }
    if (S_ISSOCK(mode)) {
        return HostEntryType::kSocket;
    }
    return HostEntryType::kOther;
}

// What fstat tells of a file.
HostEntry EntryOf(const struct stat& st) {
    HostEntry entry;
    entry.type = TypeOf(st.st_mode);
    entry.nSize = static_cast<std::uint64_t>(st.st_size);
    entry.nLinks = static_cast<std::uint64_t>(st.st_nlink);
    return entry;
}

// A regular file opened for reading without following a link and without blocking; -1 when
// the entry opened is anything else. found: what the opened handle is (or, when nothing could
// be opened, what stands there as far as can be told).
int OpenRegular(int dirFd, const char* pszName, HostEntry& found) {
    found = HostEntry();
    struct stat st {};
    // Something else there is never opened: opening a device can have effects of its own.
    if (::fstatat(dirFd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        found.type = errno == ENOENT ? HostEntryType::kAbsent : HostEntryType::kOther;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        found = EntryOf(st);
        // No call failed here, so errno is set by hand to give the caller's Cause something to
        // describe.
        errno = EINVAL;
        return -1;
    }
    // Judged again once open: the entry may have been swapped since.
    Fd fd(::openat(dirFd, pszName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
    if (fd.Get() < 0) {
        // With O_NOFOLLOW a link swapped in shows as ELOOP, and a socket cannot be opened at all,
        // which gives ENXIO.
        found.type = errno == ENOENT  ? HostEntryType::kAbsent
                     : errno == ELOOP ? HostEntryType::kLink
                     : errno == ENXIO ? HostEntryType::kSocket
                                      : HostEntryType::kOther;
        return -1;
    }
    if (::fstat(fd.Get(), &st) != 0) {
        found.type = HostEntryType::kOther;
        return -1;
    }
    // Replaces the first judgement: type, size and link count now belong to the opened file, not
    // to the name.
    found = EntryOf(st);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return fd.Release();
}

bool ListAt(int fd, std::vector<std::string>& names) {
    names.clear();
    // Opens the directory anew through ".", because closedir closes the descriptor given to
    // fdopendir and the held one must stay open. It also starts at the first entry each time, and
    // works from a descriptor opened only for passing through, if the directory may be read.
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (pDir == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return false;
    }
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be cleared first.
    errno = 0;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName != "." && strName != "..") {
            names.push_back(strName);
        }
    }
    const bool bListed = errno == 0;
    ::closedir(pDir);
    return bListed;
}

// Removes the entry and, for a directory, what it holds; a link inside is removed, never
// followed, since each directory is entered by a descriptor opened without following one.
bool RemoveTreeAt(int parentFd, const char* pszName) {
    // Tries the entry as a directory first; the error then tells what it is, with no separate
    // check that a swap could outdate.
    Fd child(::openat(parentFd, pszName, kDirectoryFlags));
    if (child.Get() < 0) {
        if (errno == ENOENT) {
            return true;
        }
        // ENOTDIR or ELOOP means a file or a link, which is unlinked as one entry below. Other
        // errors, such as a directory that may not be read, end the removal of this entry.
        if (errno != ENOTDIR && errno != ELOOP) {
            return false;
        }
        return ::unlinkat(parentFd, pszName, 0) == 0 || errno == ENOENT;
    }
    // The names are gathered in full before the first removal, so that deleting does not disturb
    // the listing.
    std::vector<std::string> names;
    if (!ListAt(child.Get(), names)) {
        return false;
    }
    bool bRemoved = true;
    for (const std::string& strName : names) {
        // The recursive call stands before the && so that the other entries are still removed
        // after one has failed. Each level of nesting keeps one descriptor open meanwhile.
        bRemoved = RemoveTreeAt(child.Get(), strName.c_str()) && bRemoved;
    }
    child.Reset(-1);
    // A directory that still holds something is not tried. One that has vanished in the meantime
    // counts as removed.
    return bRemoved && (::unlinkat(parentFd, pszName, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// Neither owned by another user nor open to another's changes of its entries.
bool IsSafeDirectory(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    // The effective user or root must own it. Mode 0755 passes, 0775 and 0777 fail, and 01777
    // passes because the sticky bit keeps users from renaming or removing each other's entries.
    const bool bOwner = st.st_uid == ::geteuid() || st.st_uid == 0;
    return bOwner && ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

} // namespace

struct HostDirectory::Handles {
    int fd = -1;
    // Files and directories made in it are for this user alone.
    bool bPrivate = false;
    // True when this directory and each one on its way from the root passed IsSafeDirectory as it
    // was opened; later changes of mode or owner are not seen.
    bool bSafe = false;
    ~Handles() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

HostDirectory::HostDirectory() = default;
HostDirectory::~HostDirectory() = default;
HostDirectory::HostDirectory(HostDirectory&& other) noexcept = default;
HostDirectory& HostDirectory::operator=(HostDirectory&& other) noexcept = default;

bool HostDirectory::IsOpen() const {
    return m_pHandles != nullptr;
}

void HostDirectory::Close() {
    m_pHandles.reset();
    m_path.clear();
}

bool HostDirectory::Open(const fs::path& path, std::string& strError) {
    // The old handle goes first, so after a failed Open the object is closed rather than still on
    // its former directory.
    Close();
    fs::path absolute;
    fs::path canonical;
    fs::path name;
    // The parent resolved once; from here on every component is opened without following.
    if (!ResolveParent(path, absolute, canonical, name, strError)) {
        return false;
    }
    // The walk starts at the root. With a link /work to /data/w, opening "/work/job" gives the
    // parent /data/w and the name "job", and steps through "/", "data", "w" and "job".
    Fd fd(::open(canonical.root_path().c_str(), kPassFlags));
    bool bSafe = fd.Get() >= 0 && IsSafeDirectory(fd.Get());
    for (const fs::path& part : canonical.relative_path()) {
        if (fd.Get() < 0) {
            break;
        }
        fd.Reset(::openat(fd.Get(), part.c_str(), kPassFlags));
        bSafe = bSafe && fd.Get() >= 0 && IsSafeDirectory(fd.Get());
    }
    // The name is empty only for a root, which the walk has already opened.
    if (fd.Get() >= 0 && !name.empty()) {
        int child = ::openat(fd.Get(), name.c_str(), kDirectoryFlags);
        // A directory that may be searched but not read can still serve to reach entries by name,
        // so it is opened with the weaker flags; List then fails on it.
        if (child < 0 && errno == EACCES) {
            child = ::openat(fd.Get(), name.c_str(), kPassFlags);
        }
        fd.Reset(child);
        bSafe = bSafe && fd.Get() >= 0 && IsSafeDirectory(fd.Get());
    }
    if (fd.Get() < 0) {
        strError = "cannot open the directory " + absolute.string() +
                   (errno == ELOOP || errno == ENOTDIR
                        ? std::string(": it, or a directory on its way, is not a directory or "
                                      "was replaced by a link")
                        : ": " + Cause());
        return false;
    }
    m_pHandles = std::make_unique<Handles>();
    m_pHandles->fd = fd.Release();
    m_pHandles->bSafe = bSafe;
    m_path = name.empty() ? canonical : canonical / name;
    return true;
}

bool HostDirectory::OpenChild(const std::string& strName, HostDirectory& child,
                              std::string& strError) const {
    // Emptied before anything can fail, so that the caller never keeps an earlier directory in
    // child after a false answer.
    child.Close();
    if (!IsOpen()) {
        strError = "no directory is open";
        return false;
    }
    int fd = ::openat(m_pHandles->fd, strName.c_str(), kDirectoryFlags);
    if (fd < 0 && errno == EACCES) {
        fd = ::openat(m_pHandles->fd, strName.c_str(), kPassFlags);
    }
    if (fd < 0) {
        strError =
            "cannot open the directory " + (m_path / strName).string() + ": " +
            (errno == ELOOP || errno == ENOTDIR ? std::string("it is not a directory") : Cause());
        return false;
    }
    child.m_pHandles = std::make_unique<Handles>();
    child.m_pHandles->fd = fd;
    child.m_pHandles->bPrivate = m_pHandles->bPrivate;
    // A child is only as safe as its way: below an unsafe parent it stays unsafe whatever its own
    // mode.
    child.m_pHandles->bSafe = m_pHandles->bSafe && IsSafeDirectory(fd);
    child.m_path = m_path / strName;
    return true;
}

bool HostDirectory::MakeChild(const std::string& strName, bool bPrivate, HostDirectory& child,
                              std::string& strError) const {
    child.Close();
    if (!IsOpen()) {
        strError = "no directory is open";
        return false;
    }
    // Privacy passes down: below a private directory a child is private even when the caller asks
    // for none.
    const bool bMine = bPrivate || m_pHandles->bPrivate;
    // mkdirat fails on an existing entry of any kind, a dangling link included. The umask still
    // cuts the mode, so 0777 commonly ends as 0755.
    if (::mkdirat(m_pHandles->fd, strName.c_str(), bMine ? 0700 : 0777) != 0) {
        strError = "cannot create " + (m_path / strName).string() + ": " + Cause();
        return false;
    }
    if (!OpenChild(strName, child, strError)) {
        return false;
    }
    // Whatever the umask, and judged on the opened directory: one that is not this user's
    // own, or not private, was swapped in since the creation.
    struct stat st {};
    if ((bMine && ::fchmod(child.m_pHandles->fd, 0700) != 0) ||
        ::fstat(child.m_pHandles->fd, &st) != 0 || st.st_uid != ::geteuid() ||
        (bMine && (st.st_mode & 0077) != 0)) {
        strError = "cannot make " + (m_path / strName).string() + " private to this user";
        child.Close();
        return false;
    }
    // OpenChild copied the parent's mark, which is false when a private child is made in an
    // ordinary directory; without this line, files made in the child would get mode 0666 instead
    // of 0600.
    child.m_pHandles->bPrivate = bMine;
    return true;
}

bool HostDirectory::MakeUniqueChild(const std::string& strPrefix, HostDirectory& child,
                                    std::string& strName, std::string& strError) const {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    for (int i = 0; i < kNameTries; ++i) {
        std::string strCandidate = strPrefix;
        for (int j = 0; j < 12; ++j) {
            // The size less one leaves out the terminating zero, so the index runs over the 62
            // letters and digits.
            strCandidate += kLetters[device() % (sizeof kLetters - 1)];
        }
        if (MakeChild(strCandidate, true, child, strError)) {
            strName = strCandidate;
            return true;
        }
        // Only a name already taken is worth another draw; another cause would most likely return
        // with the next name too.
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

HostEntry HostDirectory::Examine(const std::string& strName) const {
    HostEntry entry;
    struct stat st {};
    if (!IsOpen() || ::fstatat(m_pHandles->fd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // errno means something only when fstatat ran. Without an open directory the answer is
        // kOther, not kAbsent, so nobody takes the name for free.
        entry.type = IsOpen() && errno == ENOENT ? HostEntryType::kAbsent : HostEntryType::kOther;
        return entry;
    }
    return EntryOf(st);
}

bool HostDirectory::List(std::vector<std::string>& names) const {
    return IsOpen() && ListAt(m_pHandles->fd, names);
}

bool HostDirectory::ReadFile(const std::string& strName, std::size_t nMaxBytes,
                             std::string& strBytes, HostEntry* pFound) const {
    HostEntry found;
    // A caller who passes no pFound gets a local entry instead, so the code below need not test
    // for null.
    HostEntry& entry = pFound != nullptr ? *pFound : found;
    entry = HostEntry();
    strBytes.clear();
    if (!IsOpen()) {
        entry.type = HostEntryType::kOther;
        return false;
    }
    Fd fd(OpenRegular(m_pHandles->fd, strName.c_str(), entry));
    // A file already too large is refused before a byte is read; entry keeps its type and size, so
    // the caller can tell this from a failed opening.
    if (fd.Get() < 0 || entry.nSize > nMaxBytes) {
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            entry.type = HostEntryType::kOther;
            return false;
        }
        if (n == 0) {
            return true;
        }
        // With a bound of 100, a file of 100 bytes passes. Had it grown to 150 since the opening,
        // a first read of 150 bytes would be refused, with nSize set to 150.
        if (strBytes.size() + static_cast<std::size_t>(n) > nMaxBytes) {
            // It grew while it was read: never more than the bound in memory.
            entry.nSize = strBytes.size() + static_cast<std::size_t>(n);
            strBytes.clear();
            return false;
        }
        strBytes.append(buffer, static_cast<std::size_t>(n));
    }
}

bool HostDirectory::WriteNewFile(const std::string& strName, const std::string& strBytes,
                                 std::string& strError) const {
    if (!IsOpen()) {
        strError = "no directory is open";
        return false;
    }
    const std::string strPath = (m_path / strName).string();
    // O_EXCL makes the creation fail when any entry has the name, so an existing file is never
    // overwritten nor a link written through.
    Fd fd(::openat(m_pHandles->fd, strName.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   m_pHandles->bPrivate ? 0600 : 0666));
    if (fd.Get() < 0) {
        strError = errno == EEXIST ? "cannot write " + strPath + ": an entry of that name exists"
                                   : "cannot write " + strPath + ": " + Cause();
        return false;
    }
    // The order matters: write, flush, then close, whose own failure counts too. Release gives the
    // descriptor up before close, so the destructor cannot close the same number a second time.
    if (!WriteAll(fd.Get(), strBytes.data(), strBytes.size()) || ::fsync(fd.Get()) != 0 ||
        ::close(fd.Release()) != 0) {
        // The message is built before unlinkat, which could replace the errno it describes.
        strError = "cannot write " + strPath + ": " + Cause();
        ::unlinkat(m_pHandles->fd, strName.c_str(), 0);
        return false;
    }
    return true;
}

bool HostDirectory::CopyFileTo(const std::string& strName, const HostDirectory& target,
                               std::string& strError) const {
    const std::string strFrom = (m_path / strName).string();
    if (!IsOpen() || !target.IsOpen()) {
        strError = "cannot copy " + strFrom + ": no directory is open";
        return false;
    }
    // Judged once open: an entry swapped since the check is refused, never followed.
    HostEntry found;
    Fd in(OpenRegular(m_pHandles->fd, strName.c_str(), found));
    if (in.Get() < 0) {
        strError = "the entry " + strFrom +
                   " is no longer a regular file, or cannot be opened: " + Cause();
        return false;
    }
    const int targetFd = target.m_pHandles->fd;
    // The target's mark decides the mode, so a copy into a private directory is 0600 whatever the
    // source had.
    Fd out(::openat(targetFd, strName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    target.m_pHandles->bPrivate ? 0600 : 0666));
    if (out.Get() < 0) {
        strError = "cannot create the copy of " + strFrom + " in " + target.m_path.string() + ": " +
                   Cause();
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A failed read and a failed write end alike, with the partial copy removed. A short read
        // is no error; only n == 0 ends the loop.
        if (n < 0 || (n > 0 && !WriteAll(out.Get(), buffer, static_cast<std::size_t>(n)))) {
            strError = "cannot copy " + strFrom + ": " + Cause();
            ::unlinkat(targetFd, strName.c_str(), 0);
            return false;
        }
        if (n == 0) {
            break;
        }
    }
    // Some file systems report a failed write only at close, so the copy counts as done only after
    // this.
    if (::close(out.Release()) != 0) {
        strError = "cannot copy " + strFrom + ": " + Cause();
        ::unlinkat(targetFd, strName.c_str(), 0);
        return false;
    }
    return true;
}

bool HostDirectory::RemoveTree(const std::string& strName) const {
    return IsOpen() && RemoveTreeAt(m_pHandles->fd, strName.c_str());
}

bool HostDirectory::RemoveEntry(const std::string& strName) const {
    if (!IsOpen()) {
        return false;
    }
    struct stat st {};
    if (::fstatat(m_pHandles->fd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed, as in RemoveTree.
        return errno == ENOENT;
    }
    // The flag must match the type: unlinkat takes a directory only with AT_REMOVEDIR, and then
    // only when it is empty.
    return ::unlinkat(m_pHandles->fd, strName.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
}

bool HostDirectory::IsSafeFromOthers() const {
    // Answers from the mark set at the opening and examines nothing again.
    return IsOpen() && m_pHandles->bSafe;
}

bool HostDirectory::IsOwnedByUser() const {
    struct stat st {};
    return IsOpen() && ::fstat(m_pHandles->fd, &st) == 0 && st.st_uid == ::geteuid();
}

long long HostDirectory::SecondsSinceChange() const {
    struct stat st {};
    if (!IsOpen() || ::fstat(m_pHandles->fd, &st) != 0) {
        return -1;
    }
    // A directory's modification time moves when entries are added, removed or renamed, not when a
    // file inside is rewritten. A time ahead of the clock gives a negative result, just as a
    // failure does.
    return static_cast<long long>(::time(nullptr)) - static_cast<long long>(st.st_mtime);
}

} // namespace zq::platform
