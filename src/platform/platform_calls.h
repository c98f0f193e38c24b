// The platform's calls, listed once. Platform declares them, the POSIX and Win32 platforms
// implement them, ForwardingPlatform passes each on to another platform; a call added here is
// added to all of them. Every call that can fail answers a Result.
//
// Each entry: CALL(answer, name, parameters, the parameters' names as passed on).
#pragma once

// Files:
// - OpenFile opens with the open and sharing flags below; a write never goes through a link.
// - RemoveFile deletes one file; a read-only one is refused, as Windows refuses it, unless
//   another name shares it: then this name alone goes, and the file is not changed.
// - Rename moves strOld to strNew in one step; with kKeepTarget it fails (access denied) when
//   strNew exists, with kReplaceTarget a file of that name is replaced and at no moment is
//   there neither.
// Listing and attributes:
// - FindFiles lists by a pattern whose last component may hold "*" and "?" (Windows rules),
//   sorted as on NTFS; nothing matching fails with fileNotFound.
// - GetFileAttributes and SetFileAttributes: the attribute words below.
// - GetDiskFreeSpace: free bytes for a file written at strPath.
// - GetPrivateProfileString: the host's INI value, cut to nMaxLength - 1 characters, or the
//   default.
// Paths and directories:
// - PathExists: whether anything has that name.
// - CanonicalPath: the form of an existing path in which two names of one entry compare equal
//   (absolute, every link resolved, in one case where the system ignores case).
// - MakeDirectory, RemoveDirectory (a symbolic link or junction standing for a directory goes
//   as an entry, never its target), FlushDirectory (makes its entries durable).
// The clock, which test platforms make virtual:
// - Now: seconds since 1970, UTC; LocalTime: its local calendar time.
// - SteadyMilliseconds: a clock that only moves forward, to measure waits by.
// - SleepMilliseconds: waits, as a retry of a transient sharing violation does.
// Directories held open, and calls relative to one: each reaches the directory that was opened,
// whatever its path names by then, and never follows a link in the name it is given.
// - OpenDirectory: a plain directory, never through a link in its last component (a link, a
//   junction or a file there answers accessDenied).
// - OpenDirectoryAt: as OpenDirectory, for one name in a held directory; its path is the
//   parent's joined with the name.
// - DirectoryPath: the canonical path of the directory held, as CanonicalPath gives it.
// - OpenFileAt: as OpenFile, but reads do not follow a link either; the file is judged by the
//   open handle (a regular file, or nothing).
// - FindFilesAt: every entry but "." and "..", sorted as FindFiles sorts; an empty directory
//   is no failure. An entry that cannot be examined is listed with kAttrInvalid.
// - FindNamesAt: the names alone of the entries that strPattern matches (as FindFiles
//   matches; never "." or ".."), sorted as FindFiles sorts; no entry is looked up, so that a
//   caller that keeps a few names of a large directory pays for the reading of it only. None
//   matching is no failure.
// - FindEntryAt: the one entry at strRelative, names below the held directory joined by a
//   separator (no pattern, no "." or ".."), looked up once as FindFiles looks up a path without
//   wildcards: a link as the last name is the link's own entry, the directories on the way are
//   reached as a path reaches them; strName is the last name. Nothing there: fileNotFound.
// - GetFileAttributesAt, RemoveFileAt, MakeDirectoryAt, RemoveDirectoryAt: as their path
//   twins, for one name in the directory.
// - SetFileAttributesAt (and SetFileAttributes): the entry is opened without following a link
//   and changed through that open handle, so that nothing swapped in after the opening is
//   changed; a link is left as it is, and a file with more than one name (its bytes shared
//   with another) is never changed in place: accessDenied.
// - RenameAt: from one held directory to another (or the same), as Rename.
// - FlushDirectoryAt: makes the held directory's entries durable.
#define ZQ_PLATFORM_CALLS(CALL)                                                                    \
    CALL(Result, OpenFile,                                                                         \
         (const std::string& strPath, unsigned nFlags, std::unique_ptr<PlatformFile>& pFile),      \
         (strPath, nFlags, pFile))                                                                 \
    CALL(Result, RemoveFile, (const std::string& strPath), (strPath))                              \
    CALL(Result, Rename, (const std::string& strOld, const std::string& strNew, RenameMode mode),  \
         (strOld, strNew, mode))                                                                   \
    CALL(Result, FindFiles, (const std::string& strPattern, std::vector<FindEntry>& entries),      \
         (strPattern, entries))                                                                    \
    CALL(Result, GetFileAttributes, (const std::string& strPath, std::uint32_t& dwAttributes),     \
         (strPath, dwAttributes))                                                                  \
    CALL(Result, SetFileAttributes, (const std::string& strPath, std::uint32_t dwAttributes),      \
         (strPath, dwAttributes))                                                                  \
    CALL(Result, GetDiskFreeSpace, (const std::string& strPath, std::uint64_t& nFreeBytes),        \
         (strPath, nFreeBytes))                                                                    \
    CALL(std::string, GetPrivateProfileString,                                                     \
         (const std::string& strSection, const std::string& strKey, const std::string& strDefault, \
          const std::string& strFileName, std::size_t nMaxLength),                                 \
         (strSection, strKey, strDefault, strFileName, nMaxLength))                                \
    CALL(bool, PathExists, (const std::string& strPath), (strPath))                                \
    CALL(Result, CanonicalPath, (const std::string& strPath, std::string& strCanonical),           \
         (strPath, strCanonical))                                                                  \
    CALL(Result, MakeDirectory, (const std::string& strPath), (strPath))                           \
    CALL(Result, RemoveDirectory, (const std::string& strPath), (strPath))                         \
    CALL(Result, FlushDirectory, (const std::string& strPath), (strPath))                          \
    CALL(std::int64_t, Now, (), ())                                                                \
    CALL(Result, LocalTime, (std::int64_t nTime, std::tm & tmOut), (nTime, tmOut))                 \
    CALL(std::uint64_t, SteadyMilliseconds, (), ())                                                \
    CALL(void, SleepMilliseconds, (unsigned nMilliseconds), (nMilliseconds))                       \
    CALL(Result, OpenDirectory,                                                                    \
         (const std::string& strPath, std::unique_ptr<PlatformDirectory>& pDirectory),             \
         (strPath, pDirectory))                                                                    \
    CALL(Result, OpenDirectoryAt,                                                                  \
         (PlatformDirectory & parent, const std::string& strName,                                  \
          std::unique_ptr<PlatformDirectory>& pDirectory),                                         \
         (parent, strName, pDirectory))                                                            \
    CALL(Result, DirectoryPath, (PlatformDirectory & directory, std::string & strCanonical),       \
         (directory, strCanonical))                                                                \
    CALL(Result, OpenFileAt,                                                                       \
         (PlatformDirectory & directory, const std::string& strName, unsigned nFlags,              \
          std::unique_ptr<PlatformFile>& pFile),                                                   \
         (directory, strName, nFlags, pFile))                                                      \
    CALL(Result, FindFilesAt, (PlatformDirectory & directory, std::vector<FindEntry> & entries),   \
         (directory, entries))                                                                     \
    CALL(Result, FindNamesAt,                                                                      \
         (PlatformDirectory & directory, const std::string& strPattern,                            \
          std::vector<std::string>& names),                                                        \
         (directory, strPattern, names))                                                           \
    CALL(Result, FindEntryAt,                                                                      \
         (PlatformDirectory & directory, const std::string& strRelative, FindEntry& entry),        \
         (directory, strRelative, entry))                                                          \
    CALL(Result, GetFileAttributesAt,                                                              \
         (PlatformDirectory & directory, const std::string& strName, std::uint32_t& dwAttributes), \
         (directory, strName, dwAttributes))                                                       \
    CALL(Result, SetFileAttributesAt,                                                              \
         (PlatformDirectory & directory, const std::string& strName, std::uint32_t dwAttributes),  \
         (directory, strName, dwAttributes))                                                       \
    CALL(Result, RemoveFileAt, (PlatformDirectory & directory, const std::string& strName),        \
         (directory, strName))                                                                     \
    CALL(Result, RenameAt,                                                                         \
         (PlatformDirectory & from, const std::string& strOld, PlatformDirectory& to,              \
          const std::string& strNew, RenameMode mode),                                             \
         (from, strOld, to, strNew, mode))                                                         \
    CALL(Result, MakeDirectoryAt, (PlatformDirectory & directory, const std::string& strName),     \
         (directory, strName))                                                                     \
    CALL(Result, RemoveDirectoryAt, (PlatformDirectory & directory, const std::string& strName),   \
         (directory, strName))                                                                     \
    CALL(Result, FlushDirectoryAt, (PlatformDirectory & directory), (directory))

// The calls of an open file. Read stops short only at the end of the file. GetLinkCount: the
// names the opened file has (more than one: a hard link elsewhere shares its bytes). Flush puts
// data and metadata on the disk. Close releases the file and its sharing lock whatever it answers.
#define ZQ_PLATFORM_FILE_CALLS(CALL)                                                               \
    CALL(Result, Read, (void* pBuffer, std::uint32_t nCount, std::uint32_t& nRead),                \
         (pBuffer, nCount, nRead))                                                                 \
    CALL(Result, Write, (const void* pBuffer, std::uint32_t nCount), (pBuffer, nCount))            \
    CALL(Result, Seek, (std::int64_t nOffset, SeekOrigin from, std::uint64_t & nNewPosition),      \
         (nOffset, from, nNewPosition))                                                            \
    CALL(Result, GetLength, (std::uint64_t & nLength), (nLength))                                  \
    CALL(Result, GetLinkCount, (std::uint32_t & nLinks), (nLinks))                                 \
    CALL(Result, SetLength, (std::uint64_t nLength), (nLength))                                    \
    CALL(Result, Flush, (), ())                                                                    \
    CALL(Result, Close, (), ())

// Declarations made from the lists.
#define ZQ_PLATFORM_DECLARE_PURE(Answer, Name, Parameters, Arguments)                              \
    virtual Answer Name Parameters = 0;
#define ZQ_PLATFORM_DECLARE_OVERRIDE(Answer, Name, Parameters, Arguments)                          \
    Answer Name Parameters override;
