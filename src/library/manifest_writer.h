// Writes the library manifest: the catalog, the functions database's files and every family's
// comment file, each with its size, date and CRC.
#pragma once

#include "platform/types.h"

#include <list>

namespace zq {

class ManifestWriter {
public:
    // Rewrites the manifest for these families, in this order. Each code is taken off the list
    // once its family is written; the list is empty on return.
    void WriteManifest(std::list<WORD>& familyCodes);

    // Numbers of the manifest's name and first line.
    static constexpr DWORD kLibraryNumber = 1399233;
    static constexpr BYTE kLibraryVersion = 95;
    static constexpr unsigned kFormatNumber = 15;
    static constexpr unsigned kFormatRevision = 3;
};

} // namespace zq
