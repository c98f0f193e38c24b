// Where the package of an installation of the session under way lies, and the bytes of its
// description file, which the installation deletes: kept in the library from before the package
// is consumed until the session keeps the installation, so that the repair of a session that
// died can give the package its files back rather than delete the only copy of them.
#pragma once

#include "platform/platform.h"
#include "platform/types.h"

#include <memory>

#include <string>

namespace zq {

class PackageRecord {
public:
    // Written whole and flushed, with its directory entry, before the installation consumes the
    // package; an older record of the code is replaced. bFlushEntry false: the caller flushes
    // the library directory before it consumes anything.
    static void Write(WORD wFamilyCode, const std::string& strSourceDir,
                      const std::string& strDescription, bool bFlushEntry = true);
    // False when there is none, or it is not one of ours; a record that cannot be read raises.
    static bool Read(WORD wFamilyCode, std::string& strSourceDir, std::string& strDescription);
    // The package directory that a record names, held, when it is still the directory it was
    // (opened without following a link, and named by its handle as the record names it); null
    // otherwise.
    static std::unique_ptr<platform::PlatformDirectory> HoldSource(const std::string& strSourceDir);
    // No record is no error.
    static void Remove(WORD wFamilyCode);

    // The repair of an installation that the session did not keep: every plain file of the
    // family's directory but the library's comment file goes back to the package, which gets its
    // description file again, and the directory goes; a name that the package still holds is
    // a move that had not ended, whose original is there. When the package is gone or is no
    // longer the directory it was, the files stay, in the directory that the error log names.
    // Without a record nothing is done: the installation had not consumed anything yet, and the
    // directory is as it was.
    // strFilesDir: where the installation's files are now, when not in the family directory (a
    // replacement's new directory, moved out of the way by the repair).
    static void GiveFilesBack(WORD wFamilyCode, const std::string& strFilesDir = std::string());
};

} // namespace zq
