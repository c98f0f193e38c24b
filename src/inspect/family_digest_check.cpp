/*
 * Compares a family directory with its digest list in two passes: first over the files found on
 * the disk, which shows added, changed and unreadable ones, then over the listed names, which
 * shows the missing ones. A map of the names seen links the passes. The second entry point goes
 * the other way, from the lists in the configuration directory to the families known to the
 * caller. Results are appended to the caller's findings, so several families can share one vector.
 */
#include "inspect/family_digest_check.h"

#include "library/family_digest_list.h"
#include "library/library_names.h"
#include "platform/file_exception.h"
#include "platform/platform.h"

#include <map>

namespace zq::inspect {

namespace {

// The name shown in a finding, with a fixed slash; paths for opening files are built with the
// platform's separator instead.
std::string InFamily(WORD wFamilyCode, const std::string& strName) {
    return LibraryDirectory::FamilyDirName(wFamilyCode) + "/" + strName;
}

std::string ListName(WORD wFamilyCode) {
    return "CONFAD/" + LibraryDirectory::FamilyDirName(wFamilyCode) + ".SHA";
}

std::string ListPath(const LibraryDirectory& library, WORD wFamilyCode) {
    return library.ConfigDirPath() + platform::kPathSeparator +
           LibraryDirectory::FamilyDirName(wFamilyCode) + ".SHA";
}

} // namespace

// The two failures are told apart by nCause: a nonzero cause comes from the file, zero means that
// the hashing itself failed. strProblem is written only on failure, so a caller that tests it must
// pass in an empty string.
std::string FamilyDigestCheck::DigestOf(const std::string& strPath, std::string& strProblem) {
    std::string strDigest;
    int nCause = 0;
    if (!FamilyDigestList::DigestFile(strPath, strDigest, nCause)) {
        strProblem = nCause != 0
                         ? "cannot be read: " + platform::FileException::DescribeCause(nCause)
                         : std::string("cannot be hashed: the system's SHA-256 failed");
        return std::string();
    }
    return strDigest;
}

bool FamilyDigestCheck::Check(const LibraryDirectory& library, WORD wFamilyCode,
                              const std::string& strFamilyName,
                              std::vector<InspectionFinding>& findings, DWORD& dwMatched) {
    std::vector<FamilyDigestList::Entry> entries;
    std::string strProblem;
    // False stands for a family without a list and leaves findings and dwMatched as they were.
    if (!FamilyDigestList::ReadAt(ListPath(library, wFamilyCode), entries, strProblem)) {
        return false;
    }
    const std::string strOf =
        "of family " + LibraryDirectory::FamilyDirName(wFamilyCode) + " \"" + strFamilyName + "\"";
    // A problem in the list is reported, but the check goes on with the entries that were read.
    if (!strProblem.empty()) {
        findings.push_back({ListName(wFamilyCode), "digest list " + strOf + ": " + strProblem});
    }
    // Keyed by name for the lookups below. When a name is listed twice, emplace keeps the first
    // digest and ignores the second.
    std::map<std::string, std::string> listed;
    for (const FamilyDigestList::Entry& entry : entries) {
        listed.emplace(entry.strName, entry.strDigest);
    }
    const std::string strDir = library.FamilyDirPath(wFamilyCode);
    std::vector<platform::FindEntry> found;
    platform::ActivePlatform().FindFiles(strDir + platform::kPathSeparator + "*.*", found);
    std::map<std::string, bool> present;
    for (const platform::FindEntry& entry : found) {
        // Only a plain directory is handled here; one that is a reparse point goes on below like a
        // file, and so is reported as added when the list does not name it. The entries "." and
        // ".." are passed over silently.
        if ((entry.dwAttributes & platform::kAttrDirectory) != 0 &&
            (entry.dwAttributes & platform::kAttrReparsePoint) == 0) {
            if (entry.strName != "." && entry.strName != "..") {
                findings.push_back({InFamily(wFamilyCode, entry.strName),
                                    "is a directory added to the family directory " + strOf +
                                        " after its installation"});
            }
            continue;
        }
        // Noted before any check of the content, so a file that is changed or unreadable gets its
        // one finding here and is not also called missing in the second pass.
        present[entry.strName] = true;
        // The comment file is the manifest's to check, with its own findings.
        if (entry.strName == kCommentFileName) {
            continue;
        }
        const auto it = listed.find(entry.strName);
        if (it == listed.end()) {
            findings.push_back({InFamily(wFamilyCode, entry.strName),
                                "file " + strOf +
                                    " was added after its installation (its digest list does "
                                    "not name it)"});
            continue;
        }
        // Fresh for each file, because DigestOf leaves it alone on success and an older sentence
        // would be taken for a failure of this file.
        std::string strRead;
        const std::string strDigest =
            DigestOf(strDir + platform::kPathSeparator + entry.strName, strRead);
        if (!strRead.empty()) {
            findings.push_back(
                {InFamily(wFamilyCode, entry.strName), "file " + strOf + " " + strRead});
        } else if (strDigest != it->second) {
            findings.push_back({InFamily(wFamilyCode, entry.strName),
                                "file " + strOf +
                                    " has changed since its installation (its SHA-256 is not the "
                                    "one in " +
                                    ListName(wFamilyCode) + ")"});
        } else {
            // Adds to the caller's count without resetting it, so the total can run over several
            // families.
            ++dwMatched;
        }
    }
    // The comment file is left out here as well, so a list that names it cannot produce a finding
    // about its absence.
    for (const auto& [strName, strDigest] : listed) {
        if (present.count(strName) == 0 && strName != kCommentFileName) {
            findings.push_back({InFamily(wFamilyCode, strName),
                                "file " + strOf + " is missing (its digest list names it)"});
        }
    }
    return true;
}

void FamilyDigestCheck::CheckOrphanLists(const LibraryDirectory& library,
                                         const std::set<WORD>& catalogued,
                                         const std::set<WORD>& ignored,
                                         std::vector<InspectionFinding>& findings) {
    std::vector<platform::FindEntry> found;
    platform::ActivePlatform().FindFiles(
        library.ConfigDirPath() + platform::kPathSeparator + "FAM_*.SHA", found);
    for (const platform::FindEntry& entry : found) {
        WORD wFamilyCode = 0;
        // A name such as "FAM_0105.SHA" has 12 characters and must come out the same when it is
        // built again from the parsed code. This drops names that match the pattern but are
        // spelled in another way, for example with a different case or extension.
        if (entry.strName.size() != 12 || !ParseFamilyDirName(entry.strName, &wFamilyCode) ||
            entry.strName != LibraryDirectory::FamilyDirName(wFamilyCode) + ".SHA") {
            continue;
        }
        // A family directory that the catalog does not know is a finding of its own already.
        const bool bDirectory =
            platform::AttributesOf(library.FamilyDirPath(wFamilyCode)) != platform::kAttrInvalid;
        // All three must fail to know the family before its list is an orphan; otherwise one
        // leftover family would be reported twice.
        if (catalogued.count(wFamilyCode) == 0 && ignored.count(wFamilyCode) == 0 && !bDirectory) {
            findings.push_back({"CONFAD/" + entry.strName,
                                "is the digest list of a family that the catalog does not "
                                "hold (left by a removal that did not know digest lists)"});
        }
    }
}

} // namespace zq::inspect
