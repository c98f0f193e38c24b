// The digest list of a family: the SHA-256 of every file that its installation put in the
// family directory, one line a file in the form that "sha256sum -c" reads (64 lower-case
// hexadecimal digits, two blanks, the file's name, a line feed), sorted by name. It is kept in
// the configuration directory as "FAM_%04X.SHA": the saves and the repair carry that directory
// whole, so the list is undone with the session that wrote it, and a host that knows only the
// library's documented files never looks there. The manifest does not list it.
#pragma once

#include "library/file_services.h"
#include "platform/types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

class FamilyDigestList {
public:
    struct Entry {
        std::string strName;
        std::string strDigest; // 64 lower-case hexadecimal digits
    };

    // Digests every plain file of the family directory and writes the list under a temporary
    // name, flushed, then in the place of any older one; the configuration directory is made
    // when missing. Failures are raised. kCached: neither the list nor the directory entry is
    // flushed; inside a session the saved configuration directory covers the list until the
    // close flushes it.
    static void Write(WORD wFamilyCode, Durability durability = Durability::kFlushed);
    // Deletes the family's list; none is no error.
    static void Remove(WORD wFamilyCode);
    // The list's bytes, raising nothing: a file-error cause, 0 also when there is no list.
    static int Load(WORD wFamilyCode, std::string& strBytes, bool& bFound);
    static int LoadAt(const std::string& strList, std::string& strBytes, bool& bFound);
    // The list's bytes, or false when there is none; for undoing a change within a call.
    static bool ReadBytes(WORD wFamilyCode, std::string& strBytes);
    // Puts bytes read by ReadBytes back in place, flushed.
    static void WriteBytes(WORD wFamilyCode, const std::string& strBytes);

    // Reads the list, raising nothing. False when there is none. A line out of form, or a list
    // that cannot be read, makes strProblem say so; entries are those read before it.
    static bool Read(WORD wFamilyCode, std::vector<Entry>& entries, std::string& strProblem);
    // The same for the list at strList, in a library directory that is not the library's own.
    static bool ReadAt(const std::string& strList, std::vector<Entry>& entries,
                       std::string& strProblem);
    // The lines of the list from entries given in any order.
    static std::string Format(std::vector<Entry> entries);
    // The lines back; false and a sentence naming the first line out of form.
    static bool Parse(const std::string& strText, std::vector<Entry>& entries,
                      std::string& strProblem);

    // SHA-256 of a regular file's content, read in blocks through the platform. False and a
    // file-error cause when it cannot be read; cause 0 when the hash itself failed.
    static bool DigestFile(const std::string& strPath, std::string& strDigest, int& nCause);
};

} // namespace zq
