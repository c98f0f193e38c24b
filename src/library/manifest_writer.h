// Writes the library manifest: the catalog, the functions database's files and every family's
// comment file, each with its size, date and CRC.
#pragma once

#include "platform/types.h"

#include <list>
#include <set>

namespace zq {

class ManifestWriter {
public:
    // The files that a session wrote since the manifest was last written.
    struct Written {
        bool bStores = false;    // the catalog, the functions table and its index files
        std::set<WORD> families; // the comment files of these families
    };

    // Rewrites the manifest for these families, in this order, with the CRC of every file.
    // Each code is taken off the list once its family is written; the list is empty on return.
    void WriteManifest(std::list<WORD>& familyCodes);
    // The same bytes, computing the CRC of the files written only: every other file keeps its
    // line of the previous manifest while its size and time are still those the line gives.
    void WriteManifest(std::list<WORD>& familyCodes, const Written& written);

    // Numbers of the manifest's name and first line.
    static constexpr DWORD kLibraryNumber = 1399233;
    static constexpr BYTE kLibraryVersion = 95;
    static constexpr unsigned kFormatNumber = 15;
    static constexpr unsigned kFormatRevision = 3;

private:
    // pWritten null: every CRC computed.
    void Write(std::list<WORD>& familyCodes, const Written* pWritten);
};

} // namespace zq
