/*
 * Reads, writes and copies files through POSIX descriptors, so that a file's type is judged on the
 * entry actually opened, whatever its name pointed to before. Copies run from one open directory
 * to another: CopyPackageTree opens the two roots, CopyDirectory walks down relative to them, and
 * CopyAt moves the bytes of one file. Sentence takes its reason from errno, so it has to run
 * before any clean-up call that could change it. A marker file ties the directories made by
 * MakePrivateDirectory to the later check in IsOwnAbandonedDirectory.
 */
#include "host_files.h"

#include "package_entries.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Written by MakePrivateDirectory and looked for by IsOwnAbandonedDirectory: under a changed name,
// directories left by earlier runs would no longer be recognised.
constexpr char kMarkerName[] = ".zqinstal-staging";

// Closes the descriptor it holds when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }
    // Gives the descriptor up, so that the destructor no longer closes it; needed where the result
    // of close itself is checked.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// One write may take fewer bytes than asked, so the loop moves on by what was taken: with 4 of 10
// bytes written, p advances by 4 and n becomes 6. An n of 0 succeeds without a call.
bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t nDone = ::write(fd, p, n);
        if (nDone < 0) {
            // A signal arrived before anything was written: the same bytes are tried again.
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

// Reads an opened descriptor to its end, at most nMaxBytes; false beyond that.
bool ReadAll(int fd, std::size_t nMaxBytes, std::string& strBytes) {
    strBytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        // Tested before the append, so strBytes never outgrows the bound. With nMaxBytes 100, a
        // file of 100 bytes passes and one of 101 fails; after a failure strBytes may hold the
        // part read so far.
        if (strBytes.size() + static_cast<std::size_t>(n) > nMaxBytes) {
            return false;
        }
        strBytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// Opens a regular file for reading, relative to a directory or by path, never blocking;
// -1 when the entry opened is anything else.
int OpenRegular(int dirFd, const char* pszName, bool bFollowLink) {
    // O_NONBLOCK lets the opening of a FIFO without a writer return at once, to be refused by the
    // type test below. O_NOFOLLOW concerns the last component of the name only; links in the
    // directories before it are still followed.
    const int fd = ::openat(dirFd, pszName,
                            O_RDONLY | O_CLOEXEC | O_NONBLOCK | (bFollowLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // The entry may have opened without an error, and close may change errno: a set value
        // gives the callers' sentences a definite reason.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::string Sentence(const std::string& strWhat, const fs::path& path) {
    return "cannot " + strWhat + " " + path.string() + ": " + std::strerror(errno);
}

// Copies the entry pszName of sourceFd, judged regular once open, to a file created afresh in
// targetFd; a partial copy is removed.
bool CopyAt(int sourceFd, int targetFd, const char* pszName, const fs::path& from, mode_t mode,
            std::string& strError) {
    // Judged again once open: an entry swapped since is refused, never followed.
    Descriptor in(OpenRegular(sourceFd, pszName, false));
    if (in.Get() < 0) {
        strError = "the entry " + from.string() +
                   " is no longer a regular file, or cannot be opened: " + std::strerror(errno);
        return false;
    }
    // O_EXCL fails on a name already present in the target, so the unlinkat calls below are
    // reached only after this call has created the file.
    Descriptor out(
        ::openat(targetFd, pszName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out.Get() < 0) {
        strError = Sentence("create the copy of", from);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (n > 0 && !WriteAll(out.Get(), buffer, static_cast<std::size_t>(n)))) {
            // Composed before unlinkat, which could replace the errno of the failed read or write.
            strError = Sentence("copy", from);
            ::unlinkat(targetFd, pszName, 0);
            return false;
        }
        if (n == 0) {
            break;
        }
    }
    // A delayed write error may show only at close, and the destructor would drop it. Release
    // comes first so that the descriptor is not closed a second time.
    if (::close(out.Release()) != 0) {
        strError = Sentence("copy", from);
        ::unlinkat(targetFd, pszName, 0);
        return false;
    }
    return true;
}

// Copies the entries of one open directory and calls itself for each subdirectory. It stops at the
// first failure and leaves what was already copied in place; source serves only for the sentences,
// not for opening entries.
bool CopyDirectory(int sourceFd, int targetFd, const fs::path& source, std::string& strError) {
    // fdopendir takes over the descriptor it is given and closedir closes it, while sourceFd is
    // still needed below to open the entries.
    const int listFd = ::dup(sourceFd);
    DIR* pDir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (pDir == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        strError = Sentence("read", source);
        return false;
    }
    // The names are gathered first so that the listing is closed before the descent, which keeps
    // its descriptor from staying open at each level of a deep tree.
    std::vector<std::string> names;
    while (const dirent* pEntry = ::readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName != "." && strName != "..") {
            names.push_back(strName);
        }
    }
    ::closedir(pDir);
    for (const std::string& strName : names) {
        const fs::path from = source / strName;
        struct stat st {};
        // A link is examined as itself, not as its target, and so ends in the refusal of irregular
        // entries below.
        if (::fstatat(sourceFd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            strError = Sentence("examine", from);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            // The type found above belonged to the name; O_DIRECTORY and O_NOFOLLOW make the
            // opening fail if the entry has since become a file or a link.
            Descriptor child(::openat(sourceFd, strName.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.Get() < 0 || ::mkdirat(targetFd, strName.c_str(), 0700) != 0) {
                strError = Sentence("copy the directory", from);
                return false;
            }
            Descriptor childTarget(::openat(targetFd, strName.c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (childTarget.Get() < 0 ||
                !CopyDirectory(child.Get(), childTarget.Get(), from, strError)) {
                // A failed inner copy has already named the exact entry, and that sentence is
                // kept; only a failed opening of childTarget arrives here without one.
                if (strError.empty()) {
                    strError = Sentence("copy the directory", from);
                }
                return false;
            }
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            strError = "the package holds " + from.string() + ", which is " +
                       DescribeEntryType(from) +
                       ": a package holds regular files and directories only";
            return false;
        }
        // Files of a package are made readable and writable by the user alone, whatever the mode
        // of the source; execute bits are not carried over.
        if (!CopyAt(sourceFd, targetFd, strName.c_str(), from, 0600, strError)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool ReadRegularFile(const fs::path& path, std::size_t nMaxBytes, std::string& strBytes,
                     bool bFollowLink) {
    Descriptor fd(OpenRegular(AT_FDCWD, path.c_str(), bFollowLink));
    return fd.Get() >= 0 && ReadAll(fd.Get(), nMaxBytes, strBytes);
}

// O_EXCL makes the test for an existing entry and the creation one step. The mode 0666 is reduced
// by the umask.
bool WriteNewFile(const fs::path& path, const std::string& strBytes, std::string& strError) {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.Get() < 0) {
        strError = errno == EEXIST
                       ? "cannot write " + path.string() + ": an entry of that name exists"
                       : Sentence("write", path);
        return false;
    }
    // The order matters: the bytes are written, then flushed to the device, then the descriptor is
    // closed, and a failure skips the later steps. If close was not reached, the destructor does
    // it.
    if (!WriteAll(fd.Get(), strBytes.data(), strBytes.size()) || ::fsync(fd.Get()) != 0 ||
        ::close(fd.Release()) != 0) {
        strError = Sentence("write", path);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool MakePrivateDirectory(const fs::path& parent, const std::string& strPrefix, fs::path& made) {
    // mkdtemp replaces the six X characters in this string itself, so afterwards it holds the real
    // path.
    std::string strTemplate = (parent / (strPrefix + "XXXXXX")).string();
    // mkdtemp makes it 0700 whatever the umask, under a name of random characters.
    if (::mkdtemp(&strTemplate[0]) == nullptr) {
        return false;
    }
    std::string strError;
    // rmdir removes only an empty directory, which it is here because WriteNewFile removes a file
    // that it could not finish.
    if (!WriteNewFile(fs::path(strTemplate) / kMarkerName, std::string(), strError)) {
        ::rmdir(strTemplate.c_str());
        return false;
    }
    made = strTemplate;
    return true;
}

bool IsOwnAbandonedDirectory(const fs::path& path, long long nSeconds) {
    // The directory is held open, so owner, marker and time are all read from the same directory
    // even if its name is given to another meanwhile.
    Descriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.Get() < 0 || ::fstat(dir.Get(), &st) != 0 || st.st_uid != ::geteuid()) {
        return false;
    }
    struct stat marker {};
    if (::fstatat(dir.Get(), kMarkerName, &marker, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(marker.st_mode) || marker.st_uid != ::geteuid()) {
        return false;
    }
    // The comparison is strict: with nSeconds 3600, an age of 3600 is not enough and 3601 is. The
    // directory's time moves when entries are added or removed directly in it, not when a file
    // inside is rewritten.
    return static_cast<long long>(::time(nullptr)) - static_cast<long long>(st.st_mtime) > nSeconds;
}

bool CopyRegularFile(const fs::path& from, const fs::path& to, std::string& strError) {
    // CopyAt uses one name in both directories, so a/x may be copied to b/x but not to b/y.
    if (from.filename() != to.filename()) {
        strError = "cannot copy " + from.string() + " under another name";
        return false;
    }
    // A bare name such as x has no parent path, and an empty path cannot be opened; the current
    // directory stands in.
    const fs::path fromDir = from.has_parent_path() ? from.parent_path() : fs::path(".");
    const fs::path toDir = to.has_parent_path() ? to.parent_path() : fs::path(".");
    Descriptor sourceFd(::open(fromDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Descriptor targetFd(::open(toDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (sourceFd.Get() < 0 || targetFd.Get() < 0) {
        strError = Sentence("copy", from);
        return false;
    }
    return CopyAt(sourceFd.Get(), targetFd.Get(), from.filename().c_str(), from, 0666, strError);
}

bool CopyPackageTree(const fs::path& source, const fs::path& target, std::string& strError) {
    Descriptor sourceFd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sourceFd.Get() < 0) {
        strError = Sentence("open the package directory", source);
        return false;
    }
    // Created only after the source has opened, so a wrong source leaves no empty target behind.
    // An existing target fails here.
    if (::mkdir(target.c_str(), 0700) != 0) {
        strError = Sentence("create", target);
        return false;
    }
    Descriptor targetFd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (targetFd.Get() < 0) {
        strError = Sentence("open", target);
        return false;
    }
    return CopyDirectory(sourceFd.Get(), targetFd.Get(), source, strError);
}
