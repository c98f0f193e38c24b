/*
 * Works on a directory through a chain of open Win32 handles together with its path. Open resolves
 * the parent, then opens the root and each component below it in turn, refusing reparse points;
 * OpenChild and MakeChild give a child handles of its own, so it can outlive the object it came
 * from. The directory's own handle answers for owner and age, while entries are reached by joining
 * m_path with a name. A closed object has a null m_pHandles, which the methods that need an open
 * directory test first. File contents pass through OpenRegular for reading and WriteAll for
 * writing.
 */
#include "platform/host_directory.h"

#include "platform/win32/windows_api.h"

#include <accctrl.h>
#include <aclapi.h>
#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace zq::platform {

namespace {

// Bounds the search for a free name, so that MakeUniqueChild gives up instead of looping for good.
constexpr int kNameTries = 100;
// Held without delete sharing: nobody can rename or remove the directory while it is open.
constexpr DWORD kHeldSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// CreateFile opens a directory only with backup semantics; the second flag opens a link or
// junction itself rather than its target.
constexpr DWORD kNoFollow = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

// Owns one Win32 handle and closes it on every way out of a scope; INVALID_HANDLE_VALUE means that
// none is held. Copying is deleted because two owners would close the same handle twice.
class Handle {
public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : m_h(h) {}
    ~Handle() { Reset(INVALID_HANDLE_VALUE); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return m_h; }
    // Gives the handle up without closing it: the caller must close it or pass it to another
    // owner.
    HANDLE Release() {
        HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return h;
    }
    // The old handle is closed before the new one is taken, so the handle already held must not be
    // passed in.
    void Reset(HANDLE h) {
        if (m_h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(m_h);
        }
        m_h = h;
    }

private:
    HANDLE m_h;
};

// Reads the calling thread's last error, which a later Win32 call may overwrite, so it has to run
// soon after the failure it describes.
std::string Cause() {
    return "error " + std::to_string(::GetLastError());
}

// A directory opened without following a reparse point and judged by its handle.
HANDLE OpenDirectory(const fs::path& path, bool bList) {
    // With bList the handle also carries READ_CONTROL, without which IsOwnedByUser cannot read the
    // owner.
    HANDLE h =
        ::CreateFileA(path.string().c_str(),
                      FILE_READ_ATTRIBUTES | (bList ? FILE_LIST_DIRECTORY | READ_CONTROL : 0),
                      kHeldSharing, nullptr, OPEN_EXISTING, kNoFollow, nullptr);
    // A directory that the user may pass through but not list is still opened, for its attributes
    // only. The second call has bList false, so this recurses once at most.
    if (h == INVALID_HANDLE_VALUE && bList && ::GetLastError() == ERROR_ACCESS_DENIED) {
        return OpenDirectory(path, false);
    }
    if (h == INVALID_HANDLE_VALUE) {
        return h;
    }
    // Judging the open handle, not the path, means that the object checked is the one that stays
    // open. A file or a reparse point is reported as ERROR_DIRECTORY, which Open and OpenChild
    // turn into wording of their own.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(h);
        ::SetLastError(ERROR_DIRECTORY);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// What an opened handle is.
HostEntry EntryOfHandle(HANDLE h) {
    HostEntry entry;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        entry.type = HostEntryType::kOther;
        return entry;
    }
    const DWORD dwType = ::GetFileType(h);
    // This test comes before the directory test because a junction or a directory link carries
    // both attributes and must count as a link.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry.type = HostEntryType::kLink;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.type = HostEntryType::kDirectory;
    } else if (dwType == FILE_TYPE_DISK) {
        entry.type = HostEntryType::kRegular;
    } else if (dwType == FILE_TYPE_PIPE) {
        entry.type = HostEntryType::kFifo;
    } else if (dwType == FILE_TYPE_CHAR) {
        entry.type = HostEntryType::kDevice;
    } else {
        entry.type = HostEntryType::kOther;
    }
    // The size arrives as two 32-bit halves: a high half of 1 and a low half of 0 make 4294967296
    // bytes. The cast comes first, since shifting a 32-bit value by 32 is undefined.
    entry.nSize = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    entry.nLinks = info.nNumberOfLinks;
    return entry;
}

// Only the two "not found" errors prove absence. Denied access or a sharing conflict gives kOther,
// so that an entry which cannot be opened is not taken for a missing one.
HostEntryType AbsentOrOther(DWORD dwError) {
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND
               ? HostEntryType::kAbsent
               : HostEntryType::kOther;
}

// A plain disk file opened for reading without following a reparse point; found: what the
// opened handle is, or, when it could not be opened for reading, what stands there.
HANDLE OpenRegular(const fs::path& path, HostEntry& found) {
    found = HostEntry();
    // Sharing reads alone makes the open fail while another process has the file open for writing,
    // and keeps new writers out while this handle lives.
    HANDLE h =
        ::CreateFileA(path.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD dwError = ::GetLastError();
        found.type = AbsentOrOther(dwError);
        // Without backup semantics a directory fails here with an access error. The second look
        // can also report kRegular, for a file that is locked or denied, so callers must test the
        // returned handle and not found.type alone.
        if (found.type == HostEntryType::kOther) {
            // A directory, say, that a read cannot open: told by a look at its attributes.
            HANDLE hLook = ::CreateFileA(path.string().c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, kNoFollow, nullptr);
            if (hLook != INVALID_HANDLE_VALUE) {
                found = EntryOfHandle(hLook);
                ::CloseHandle(hLook);
            }
        }
        ::SetLastError(dwError);
        return INVALID_HANDLE_VALUE;
    }
    found = EntryOfHandle(h);
    // A link opened as itself gets this far, as may a pipe or a device; each is closed again and
    // found still tells the caller what it was.
    if (found.type != HostEntryType::kRegular) {
        ::CloseHandle(h);
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Writes until all n bytes are out, since one WriteFile call may take fewer than asked. Zero bytes
// succeed without a call.
bool WriteAll(HANDLE h, const char* p, std::size_t n) {
    while (n > 0) {
        DWORD nWritten = 0;
        // The cap of 1 MiB keeps each part within a DWORD whatever the size of n: 2500000 bytes go
        // out as 1048576, 1048576 and 402848, if each call writes its whole part.
        const DWORD nPart = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 20));
        // A call that succeeds but writes nothing counts as a failure, because the loop would
        // otherwise never end.
        if (!::WriteFile(h, p, nPart, &nWritten, nullptr) || nWritten == 0) {
            return false;
        }
        p += nWritten;
        n -= nWritten;
    }
    return true;
}

// Fills names with the entries of a directory, without the two dot entries and in the order the
// file system gives them. When it returns false, names may hold part of the list.
bool ListAt(const fs::path& path, std::vector<std::string>& names) {
    names.clear();
    WIN32_FIND_DATAA data{};
    HANDLE hFind = ::FindFirstFileA((path / "*").string().c_str(), &data);
    if (hFind == INVALID_HANDLE_VALUE) {
        // An empty drive root has no dot entries, so finding no match there is an empty listing
        // and not an error.
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        const std::string strName = data.cFileName;
        if (strName != "." && strName != "..") {
            names.push_back(strName);
        }
    } while (::FindNextFileA(hFind, &data));
    // FindNextFile returns false both at the end and on an error, and only the last error tells
    // them apart. It is read before FindClose, which could change it.
    const bool bListed = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(hFind);
    return bListed;
}

// A reparse point is removed as one entry, never entered.
bool RemoveTreeAt(const fs::path& path) {
    // The attributes are those of the entry itself, not of a link's target. An entry that is
    // already absent counts as removed, so a repeated call succeeds.
    const DWORD dwAttributes = ::GetFileAttributesA(path.string().c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD dwError = ::GetLastError();
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
    }
    if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ::DeleteFileA(path.string().c_str()) != 0;
    }
    bool bRemoved = true;
    if ((dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        // All names are collected before the first removal, so the search handle is closed by then
        // and deletions cannot disturb the enumeration.
        std::vector<std::string> names;
        if (!ListAt(path, names)) {
            return false;
        }
        for (const std::string& strName : names) {
            // The call stands left of the && so that it runs even after an earlier failure: one
            // entry that cannot be removed does not keep its siblings from being removed.
            bRemoved = RemoveTreeAt(path / strName) && bRemoved;
        }
    }
    // RemoveDirectory needs an empty directory, so it is not tried when a child is left. For a
    // link to a directory it takes away the link and leaves the target alone.
    return bRemoved && ::RemoveDirectoryA(path.string().c_str()) != 0;
}

// The user of the process's token; empty when it cannot be read.
std::vector<BYTE> TokenUser() {
    HANDLE hToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
        return {};
    }
    // This first call has no buffer and is expected to fail; it only reports the size needed. The
    // enumerator is written ::TokenUser because this function hides the name.
    DWORD nSize = 0;
    ::GetTokenInformation(hToken, ::TokenUser, nullptr, 0, &nSize);
    std::vector<BYTE> bytes(nSize);
    const bool bRead =
        nSize > 0 && ::GetTokenInformation(hToken, ::TokenUser, bytes.data(), nSize, &nSize);
    ::CloseHandle(hToken);
    if (!bRead) {
        return {};
    }
    // Moved, never copied: the SID pointer inside points into this very buffer.
    return bytes;
}

// The SID lies inside the given buffer, so the buffer must not be empty and must outlive the
// returned pointer.
PSID UserSid(std::vector<BYTE>& tokenUser) {
    return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

// A security descriptor owned by the user, whose protected DACL grants the user alone all
// access, inherited by what is made inside; nothing is inherited from the parent.
class PrivateSecurity {
public:
    // Must succeed before Attributes is used. The chain stops at the first call that fails, and
    // the pieces must be built in this order, as the descriptor refers to the finished ACL.
    bool Build() {
        m_tokenUser = TokenUser();
        if (m_tokenUser.empty()) {
            return false;
        }
        PSID pSid = UserSid(m_tokenUser);
        // An ACCESS_ALLOWED_ACE already includes the first four bytes of the SID, so this is four
        // bytes more than needed: a SID of 28 bytes gives 8 + 12 + 28 = 48, where 44 would do.
        m_acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(pSid));
        PACL pAcl = reinterpret_cast<PACL>(m_acl.data());
        return ::InitializeAcl(pAcl, static_cast<DWORD>(m_acl.size()), ACL_REVISION) &&
               ::AddAccessAllowedAceEx(pAcl, ACL_REVISION,
                                       OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                       pSid) &&
               ::InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
               ::SetSecurityDescriptorOwner(&m_descriptor, pSid, FALSE) &&
               ::SetSecurityDescriptorDacl(&m_descriptor, TRUE, pAcl, FALSE) &&
               ::SetSecurityDescriptorControl(&m_descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
    // The result points into this object, which must therefore stay alive, and in place, until the
    // create call has returned.
    SECURITY_ATTRIBUTES* Attributes() {
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        m_attributes.bInheritHandle = FALSE;
        return &m_attributes;
    }

private:
    // The descriptor stores pointers to the SID in this buffer and to the ACL in the next one, not
    // copies, so neither may be resized after Build.
    std::vector<BYTE> m_tokenUser;
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor{};
    SECURITY_ATTRIBUTES m_attributes{};
};

} // namespace

// Owns the raw handles of one open directory; destroying it closes them, also when Open or
// OpenChild gives up halfway.
struct HostDirectory::Handles {
    HANDLE h = INVALID_HANDLE_VALUE;
    // The parents on the way from the root, held so that none of them can be renamed.
    std::vector<HANDLE> parents;
    // Set when the directory was made private or lies in one marked so; a directory opened by path
    // starts with false.
    bool bPrivate = false;
    ~Handles() {
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
        }
        for (HANDLE hParent : parents) {
            ::CloseHandle(hParent);
        }
    }
};

// These are defaulted here and not in the class because destroying the owned Handles needs its
// full definition, which stands just above.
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

// Closes what was open first, so after a failure the object is closed and does not fall back to
// its former directory.
bool HostDirectory::Open(const fs::path& path, std::string& strError) {
    Close();
    fs::path absolute;
    fs::path canonical;
    fs::path name;
    // The parent resolved once; from here on every component is opened without following.
    if (!ResolveParent(path, absolute, canonical, name, strError)) {
        return false;
    }
    auto handles = std::make_unique<Handles>();
    fs::path walked = canonical.root_path();
    // For a canonical parent C:\a\b and the name c, the walk opens C:\, C:\a, C:\a\b and then
    // C:\a\b\c; the first three end up in parents and the last becomes h.
    Handle current(OpenDirectory(walked, false));
    for (const fs::path& part : canonical.relative_path()) {
        if (current.Get() == INVALID_HANDLE_VALUE) {
            break;
        }
        // Release is needed because Reset closes what it still holds, and parents must own a live
        // handle.
        handles->parents.push_back(current.Release());
        walked /= part;
        current.Reset(OpenDirectory(walked, false));
    }
    // The name is empty when the resolved path is itself the directory wanted. The handle from the
    // walk is then used as it is, with attribute access only.
    if (current.Get() != INVALID_HANDLE_VALUE && !name.empty()) {
        handles->parents.push_back(current.Release());
        current.Reset(OpenDirectory(walked / name, true));
    }
    if (current.Get() == INVALID_HANDLE_VALUE) {
        strError = "cannot open the directory " + absolute.string() +
                   (::GetLastError() == ERROR_DIRECTORY
                        ? std::string(": it, or a directory on its way, is not a directory or "
                                      "is a reparse point")
                        : ": " + Cause());
        return false;
    }
    handles->h = current.Release();
    m_pHandles = std::move(handles);
    m_path = name.empty() ? canonical : canonical / name;
    return true;
}

// The child must be another object than this one, as it is closed before anything else is looked
// at.
bool HostDirectory::OpenChild(const std::string& strName, HostDirectory& child,
                              std::string& strError) const {
    child.Close();
    if (!IsOpen()) {
        strError = "no directory is open";
        return false;
    }
    const fs::path path = m_path / strName;
    Handle h(OpenDirectory(path, true));
    if (h.Get() == INVALID_HANDLE_VALUE) {
        strError =
            "cannot open the directory " + path.string() + ": " +
            (::GetLastError() == ERROR_DIRECTORY ? std::string("it is not a directory") : Cause());
        return false;
    }
    auto handles = std::make_unique<Handles>();
    // This directory, held again for the child's own lifetime.
    HANDLE hSelf = INVALID_HANDLE_VALUE;
    // The child gets duplicates instead of sharing the handles, so each object closes its own and
    // either may be closed first.
    if (!::DuplicateHandle(::GetCurrentProcess(), m_pHandles->h, ::GetCurrentProcess(), &hSelf, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
        strError = "cannot hold the directory " + m_path.string() + ": " + Cause();
        return false;
    }
    handles->parents.push_back(hSelf);
    for (HANDLE hParent : m_pHandles->parents) {
        HANDLE hCopy = INVALID_HANDLE_VALUE;
        if (::DuplicateHandle(::GetCurrentProcess(), hParent, ::GetCurrentProcess(), &hCopy, 0,
                              FALSE, DUPLICATE_SAME_ACCESS)) {
            handles->parents.push_back(hCopy);
        }
    }
    handles->h = h.Release();
    // Opening an existing child does not check its ACL; the mark is simply passed down from this
    // directory.
    handles->bPrivate = m_pHandles->bPrivate;
    child.m_pHandles = std::move(handles);
    child.m_path = path;
    return true;
}

// Creates the directory and then opens it through OpenChild, so the new child passes the same
// checks as an existing one. An entry that already has the name makes it fail.
bool HostDirectory::MakeChild(const std::string& strName, bool bPrivate, HostDirectory& child,
                              std::string& strError) const {
    child.Close();
    if (!IsOpen()) {
        strError = "no directory is open";
        return false;
    }
    const fs::path path = m_path / strName;
    PrivateSecurity security;
    // Inside a private directory the inherited ACL already keeps everyone else out.
    if (bPrivate && !security.Build()) {
        strError = "cannot build an ACL for " + path.string() + ": " + Cause();
        return false;
    }
    // The descriptor is applied by the creating call itself, so a private directory at no time
    // exists with wider access. A null pointer lets the parent's inheritable entries apply.
    if (!::CreateDirectoryA(path.string().c_str(), bPrivate ? security.Attributes() : nullptr)) {
        strError = "cannot create " + path.string() + ": " + Cause();
        return false;
    }
    if (!OpenChild(strName, child, strError)) {
        return false;
    }
    child.m_pHandles->bPrivate = bPrivate || m_pHandles->bPrivate;
    return true;
}

// Tries random names until MakeChild creates one. The creation itself claims the name, so two
// processes cannot both obtain the same directory; strName is set only on success.
bool HostDirectory::MakeUniqueChild(const std::string& strPrefix, HostDirectory& child,
                                    std::string& strName, std::string& strError) const {
    std::random_device device;
    // Two 32-bit draws fill the high and low halves of the seed. The clock is mixed in because the
    // standard lets random_device be deterministic.
    std::mt19937_64 random(
        (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int i = 0; i < kNameTries; ++i) {
        const std::string strCandidate = strPrefix + std::to_string(random());
        if (MakeChild(strCandidate, true, child, strError)) {
            strName = strCandidate;
            return true;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

// A closed directory gives kOther and not kAbsent, so that callers do not conclude that the name
// is free.
HostEntry HostDirectory::Examine(const std::string& strName) const {
    HostEntry entry;
    if (!IsOpen()) {
        entry.type = HostEntryType::kOther;
        return entry;
    }
    Handle h(::CreateFileA((m_path / strName).string().c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, kNoFollow, nullptr));
    if (h.Get() == INVALID_HANDLE_VALUE) {
        entry.type = AbsentOrOther(::GetLastError());
        return entry;
    }
    return EntryOfHandle(h.Get());
}

bool HostDirectory::List(std::vector<std::string>& names) const {
    return IsOpen() && ListAt(m_path, names);
}

// Returns true only when the whole file was read and fits the bound. With pFound the caller learns
// why it failed: a regular type with nSize above the bound means that the file is too large.
bool HostDirectory::ReadFile(const std::string& strName, std::size_t nMaxBytes,
                             std::string& strBytes, HostEntry* pFound) const {
    HostEntry found;
    HostEntry& entry = pFound != nullptr ? *pFound : found;
    entry = HostEntry();
    strBytes.clear();
    if (!IsOpen()) {
        entry.type = HostEntryType::kOther;
        return false;
    }
    Handle h(OpenRegular(m_path / strName, entry));
    // The size known at opening refuses a large file before a byte is read; a file of exactly
    // nMaxBytes is accepted.
    if (h.Get() == INVALID_HANDLE_VALUE || entry.nSize > nMaxBytes) {
        return false;
    }
    char buffer[65536];
    for (;;) {
        DWORD nRead = 0;
        if (!::ReadFile(h.Get(), buffer, sizeof buffer, &nRead, nullptr)) {
            entry.type = HostEntryType::kOther;
            return false;
        }
        if (nRead == 0) {
            return true;
        }
        // With a bound of 100000, a first read of 65536 bytes is kept, and a second full one would
        // make 131072, so the result is emptied and false returned.
        if (strBytes.size() + nRead > nMaxBytes) {
            // It grew while it was read: never more than the bound in memory.
            entry.nSize = strBytes.size() + nRead;
            strBytes.clear();
            return false;
        }
        strBytes.append(buffer, nRead);
    }
}

bool HostDirectory::WriteNewFile(const std::string& strName, const std::string& strBytes,
                                 std::string& strError) const {
    if (!IsOpen()) {
        strError = "no directory is open";
        return false;
    }
    const fs::path path = m_path / strName;
    // CREATE_NEW fails on any existing entry, a reparse point among them.
    Handle h(::CreateFileA(path.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.Get() == INVALID_HANDLE_VALUE) {
        strError = ::GetLastError() == ERROR_FILE_EXISTS
                       ? "cannot write " + path.string() + ": an entry of that name exists"
                       : "cannot write " + path.string() + ": " + Cause();
        return false;
    }
    // The flush comes before success is reported, so that the data has been sent on to the disk
    // and not only to the cache.
    const bool bWritten =
        WriteAll(h.Get(), strBytes.data(), strBytes.size()) && ::FlushFileBuffers(h.Get());
    // Release keeps the destructor from closing the handle again. The file must be closed before
    // it is deleted, since it was opened with no sharing at all.
    const bool bClosed = ::CloseHandle(h.Release()) != 0;
    if (!bWritten || !bClosed) {
        strError = "cannot write " + path.string() + ": " + Cause();
        ::DeleteFileA(path.string().c_str());
        return false;
    }
    return true;
}

// Copies the contents under the same name into target. The new file takes normal attributes and
// the access rules of the target directory, not those of the source.
bool HostDirectory::CopyFileTo(const std::string& strName, const HostDirectory& target,
                               std::string& strError) const {
    const fs::path from = m_path / strName;
    if (!IsOpen() || !target.IsOpen()) {
        strError = "cannot copy " + from.string() + ": no directory is open";
        return false;
    }
    HostEntry found;
    Handle in(OpenRegular(from, found));
    if (in.Get() == INVALID_HANDLE_VALUE) {
        strError = "the entry " + from.string() +
                   " is no longer a regular file, or cannot be "
                   "opened: " +
                   Cause();
        return false;
    }
    const fs::path to = target.m_path / strName;
    // CREATE_NEW refuses an existing entry, so the deletions below can only concern a file that
    // this call created.
    Handle out(::CreateFileA(to.string().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out.Get() == INVALID_HANDLE_VALUE) {
        strError = "cannot create the copy of " + from.string() + " in " + target.m_path.string() +
                   ": " + Cause();
        return false;
    }
    char buffer[65536];
    for (;;) {
        DWORD nRead = 0;
        if (!::ReadFile(in.Get(), buffer, sizeof buffer, &nRead, nullptr) ||
            (nRead > 0 && !WriteAll(out.Get(), buffer, nRead))) {
            strError = "cannot copy " + from.string() + ": " + Cause();
            // Closed first, because a file opened without sharing cannot be deleted through its
            // path.
            out.Reset(INVALID_HANDLE_VALUE);
            ::DeleteFileA(to.string().c_str());
            return false;
        }
        if (nRead == 0) {
            break;
        }
    }
    if (!::CloseHandle(out.Release())) {
        strError = "cannot copy " + from.string() + ": " + Cause();
        ::DeleteFileA(to.string().c_str());
        return false;
    }
    return true;
}

bool HostDirectory::RemoveTree(const std::string& strName) const {
    return IsOpen() && RemoveTreeAt(m_path / strName);
}

// Removes one entry and does not descend: a directory that still has entries makes it fail. An
// absent entry counts as success, as in RemoveTreeAt.
bool HostDirectory::RemoveEntry(const std::string& strName) const {
    if (!IsOpen()) {
        return false;
    }
    const fs::path path = m_path / strName;
    const DWORD dwAttributes = ::GetFileAttributesA(path.string().c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD dwError = ::GetLastError();
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
    }
    return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
               ? ::RemoveDirectoryA(path.string().c_str()) != 0
               : ::DeleteFileA(path.string().c_str()) != 0;
}

bool HostDirectory::IsSafeFromOthers() const {
    return IsOpen();
}

// Any failure to find out, a handle without READ_CONTROL included, gives false, so true means that
// the owner was read and matched.
bool HostDirectory::IsOwnedByUser() const {
    if (!IsOpen()) {
        return false;
    }
    std::vector<BYTE> tokenUser = TokenUser();
    PSID pOwner = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (tokenUser.empty() ||
        ::GetSecurityInfo(m_pHandles->h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &pOwner,
                          nullptr, nullptr, nullptr, &pDescriptor) != ERROR_SUCCESS) {
        return false;
    }
    // pOwner points into pDescriptor, so the comparison has to come before LocalFree.
    const bool bOwn = pOwner != nullptr && ::EqualSid(pOwner, UserSid(tokenUser));
    ::LocalFree(pDescriptor);
    return bOwn;
}

// Measures from the directory's own last write time; -1 stands for a closed directory or an
// unreadable time.
long long HostDirectory::SecondsSinceChange() const {
    FILETIME written{};
    if (!IsOpen() || !::GetFileTime(m_pHandles->h, nullptr, nullptr, &written)) {
        return -1;
    }
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<long long>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                                      t.dwLowDateTime);
    };
    // FILETIME counts steps of 100 nanoseconds, 10000000 to a second, and the division drops the
    // fraction: 25000000 steps give 2.
    return (ticks(now) - ticks(written)) / 10000000;
}

} // namespace zq::platform
