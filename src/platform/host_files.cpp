/*
 * Offers file operations by path on top of HostDirectory. Most of them split the path with
 * OpenParent, open the directory that holds the entry and then act on the bare name inside it.
 * Package trees are copied by recursion over pairs of open directories, and missing directories
 * are made from the nearest existing ancestor downwards. The remaining functions wrap
 * std::filesystem calls and turn error codes into a plain result instead of an exception.
 */
#include "platform/host_files.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace zq::platform {

namespace {

// The directory that holds path, and the entry's name in it.
bool OpenParent(const fs::path& path, HostDirectory& parent, std::string& strName,
                std::string& strError) {
    // Dot parts are resolved by text alone: a/b/../c.txt becomes a/c.txt, with c.txt as the name
    // and a as the parent. A path ending in a separator has an empty name and is refused.
    const fs::path normal = path.lexically_normal();
    strName = normal.filename().string();
    if (strName.empty() || strName == "." || strName == "..") {
        strError = "cannot use " + path.string() + " as the name of a file";
        return false;
    }
    // A bare name has no parent part, so it is looked up in the current directory.
    return parent.Open(normal.has_parent_path() ? normal.parent_path() : fs::path("."), strError);
}

} // namespace

bool ReadRegularFile(const fs::path& path, std::size_t nMaxBytes, std::string& strBytes,
                     bool bFollowLink) {
    fs::path opened = path;
    // Resolving first replaces a link by its target, so the later open meets the file itself.
    // Without this, a link as the last component is refused.
    if (bFollowLink) {
        std::error_code ec;
        opened = fs::canonical(path, ec);
        if (ec) {
            return false;
        }
    }
    HostDirectory parent;
    std::string strName;
    std::string strError;
    return OpenParent(opened, parent, strName, strError) &&
           parent.ReadFile(strName, nMaxBytes, strBytes);
}

bool WriteNewFile(const fs::path& path, const std::string& strBytes, std::string& strError) {
    HostDirectory parent;
    std::string strName;
    return OpenParent(path, parent, strName, strError) &&
           parent.WriteNewFile(strName, strBytes, strError);
}

bool CopyRegularFile(const fs::path& from, const fs::path& to, std::string& strError) {
    HostDirectory source;
    HostDirectory target;
    std::string strFrom;
    std::string strTo;
    if (!OpenParent(from, source, strFrom, strError) || !OpenParent(to, target, strTo, strError)) {
        return false;
    }
    // CopyFileTo takes one name for both sides, so a different target name cannot be honoured.
    if (strFrom != strTo) {
        strError = "cannot copy " + from.string() + " under another name";
        return false;
    }
    return source.CopyFileTo(strFrom, target, strError);
}

// Copies depth first and stops at the first failure; what was copied until then stays in target
// for the caller to deal with.
bool CopyPackageTree(const HostDirectory& source, const HostDirectory& target,
                     std::string& strError) {
    std::vector<std::string> names;
    if (!source.List(names)) {
        strError = "cannot read " + source.GetPath().string();
        return false;
    }
    for (const std::string& strName : names) {
        const fs::path from = source.GetPath() / strName;
        const HostEntry entry = source.Examine(strName);
        if (entry.type == HostEntryType::kDirectory) {
            HostDirectory sourceChild;
            HostDirectory targetChild;
            // The target child is created new and private, so an entry already standing there ends
            // the copy instead of being merged.
            if (!source.OpenChild(strName, sourceChild, strError) ||
                !target.MakeChild(strName, true, targetChild, strError) ||
                !CopyPackageTree(sourceChild, targetChild, strError)) {
                return false;
            }
            continue;
        }
        // Links are refused as well, so the copy cannot depend on anything outside the package.
        if (entry.type != HostEntryType::kRegular) {
            strError = "the package holds " + from.string() + ", which is " +
                       DescribeEntryType(entry.type) +
                       ": a package holds regular files and directories only";
            return false;
        }
        if (!source.CopyFileTo(strName, target, strError)) {
            return false;
        }
    }
    return true;
}

// The source is opened first, so a missing source leaves no empty target behind. The target itself
// must not exist yet.
bool CopyPackageTree(const fs::path& source, const fs::path& target, std::string& strError) {
    HostDirectory sourceDir;
    if (!sourceDir.Open(source, strError)) {
        return false;
    }
    HostDirectory parent;
    std::string strName;
    HostDirectory targetDir;
    return OpenParent(target, parent, strName, strError) &&
           parent.MakeChild(strName, true, targetDir, strError) &&
           CopyPackageTree(sourceDir, targetDir, strError);
}

// Falls back to the path as given, whereas CanonicalPath and CurrentDirectory return an empty path
// on failure.
fs::path AbsolutePath(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

fs::path CanonicalPath(const fs::path& path) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    return ec ? fs::path() : canonical;
}

fs::path CurrentDirectory() {
    std::error_code ec;
    const fs::path current = fs::current_path(ec);
    return ec ? fs::path() : current;
}

// Creates missing directories and then changes the current directory of the whole process, which
// alters what relative paths mean everywhere in it.
bool EnterDirectory(const fs::path& path, std::string& strError) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (!ec) {
        fs::current_path(path, ec);
    }
    if (ec) {
        strError = ec.message();
        return false;
    }
    return true;
}

bool RenameEntry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
}

// A missing entry is no error for fs::remove, so it counts as removed; a directory must be empty.
bool RemoveEntry(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
}

// The phrases are worded to follow "which is" in a message.
std::string DescribeEntryType(HostEntryType type) {
    switch (type) {
    case HostEntryType::kRegular:
        return "a regular file";
    case HostEntryType::kDirectory:
        return "a directory";
    case HostEntryType::kLink:
        return "a symbolic link";
    case HostEntryType::kFifo:
        return "a FIFO";
    case HostEntryType::kDevice:
        return "a device";
    case HostEntryType::kSocket:
        return "a socket";
    case HostEntryType::kAbsent:
        return "missing";
    default:
        return "an entry of an unknown type";
    }
}

// When the parent cannot be opened, the answer comes from the ancestors. For /a/b/c with no /a,
// the recursion climbs to /a, finds it absent in the root, and each level passes kAbsent back.
HostEntry ExamineEntry(const fs::path& path) {
    HostDirectory parent;
    std::string strName;
    std::string strError;
    if (!OpenParent(path, parent, strName, strError)) {
        HostEntry entry;
        const fs::path normal = path.lexically_normal();
        // The parent of a root is the root itself, so this comparison ends the climb.
        const bool bAbove = normal.has_parent_path() && normal.parent_path() != normal;
        entry.type = bAbove && ExamineEntry(normal.parent_path()).type == HostEntryType::kAbsent
                         ? HostEntryType::kAbsent
                         : HostEntryType::kOther;
        return entry;
    }
    return parent.Examine(strName);
}

// With only /a present, /a/b/c is handled by recursing up to /a, which opens, then making b and c
// on the way back. The new directories are not private.
bool OpenOrMakeDirectory(const fs::path& path, HostDirectory& dir, std::string& strError) {
    if (dir.Open(path, strError)) {
        return true;
    }
    const fs::path normal = path.lexically_normal();
    // Only a truly absent entry is created; a file, a link or an unreadable directory keeps the
    // error from Open in strError.
    if (ExamineEntry(normal).type != HostEntryType::kAbsent || !normal.has_parent_path() ||
        normal.parent_path() == normal) {
        return false;
    }
    HostDirectory parent;
    return OpenOrMakeDirectory(normal.parent_path(), parent, strError) &&
           parent.MakeChild(normal.filename().string(), false, dir, strError);
}

} // namespace zq::platform
