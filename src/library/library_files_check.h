// Whether the library files that a change writes in place can be written, found before the
// change begins. A file that cannot be is told as the raise that the step writing it would make,
// so that a refusal moved before the first change logs what that step logs.
#pragma once

#include "library/library_directory.h"
#include "library/library_names.h"

#include <optional>
#include <string>

namespace zq {

struct LibraryFileProblem {
    int nFunction = 0;
    int nType = 0;
    std::string strComment; // the raise's comment; empty for none
    std::string strFile;    // the file concerned, by its name
    std::string strText;    // one sentence
};

class LibraryFilesCheck {
public:
    // Each of the located library, or of the library directory given.
    // The catalog, as its opening for writing would fail; nothing when it can be written or does
    // not exist yet.
    static std::optional<LibraryFileProblem>
    Catalog(const LibraryDirectory& library = LocatedLibraryDirectory());
    // The functions table, then its index files in their order, as the opening of the functions
    // database for writing would fail. A link where an index file stands is no problem: the
    // opening takes it away and builds the index again.
    static std::optional<LibraryFileProblem>
    FunctionsFiles(const LibraryDirectory& library = LocatedLibraryDirectory());
};

} // namespace zq
