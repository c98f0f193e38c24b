// A family's files against the digest list that its installation wrote: each file changed,
// missing or added since, named with the family's code and name. Reads only.
#pragma once

#include "inspect/library_inspector.h"
#include "library/library_directory.h"
#include "platform/types.h"

#include <set>
#include <string>
#include <vector>

namespace zq::inspect {

class FamilyDigestCheck {
public:
    // Findings for one catalogued family whose directory exists; its comment file is left to
    // the manifest's check. False when the family has no
    // digest list (installed before the library wrote them): nothing is found then.
    // dwMatched counts the files whose digest is the listed one.
    static bool Check(const LibraryDirectory& library, WORD wFamilyCode,
                      const std::string& strFamilyName, std::vector<InspectionFinding>& findings,
                      DWORD& dwMatched);
    // A digest list in CONFAD whose family the catalog does not hold, where no other finding
    // tells of that family already (its directory, or a damaged record: ignored).
    static void CheckOrphanLists(const LibraryDirectory& library, const std::set<WORD>& catalogued,
                                 const std::set<WORD>& ignored,
                                 std::vector<InspectionFinding>& findings);
    // The SHA-256 of a file as sha256sum writes it; "" and a sentence when it cannot be read.
    static std::string DigestOf(const std::string& strPath, std::string& strProblem);
};

} // namespace zq::inspect
