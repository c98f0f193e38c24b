// Saved copies of the catalog, the functions table and the configuration directory around a
// modification session, and their restore after an interrupted one. A saved copy only ever
// comes into being by the rename of a complete, flushed temporary copy.
#pragma once

// Before the first change of a session, while the status file records no session.

namespace zq {

void SaveCatalogAndFunctions();
void SaveConfigDirectory();

// After the status file has been cleared.
void DropCatalogAndFunctionsSaves();
void DropConfigDirectorySave();

// Puts the saved copies back and leaves them in place, so that an interrupted restore can run
// again. bAllowNoSave 1: neither saved copy may exist (an empty library at the first change).
void RestoreCatalogAndFunctions(int bAllowNoSave);
// bAllowNoSave non-zero: a missing saved copy leaves the library without a configuration
// directory.
void RestoreConfigDirectory(int bAllowNoSave);

// The restore of a session whose journal tells which copies its first change saved: exactly
// those are required and put back; a working file that had none is deleted, and a copy left
// over from an older session is never used. err::kInconsistentLibrary when a copy the journal
// names is missing.
void RestoreSavedState(bool bCatalogSaved, bool bTableSaved, bool bConfigSaved);

// Deletes the temporary copies that an interrupted save or status-file creation left behind.
void DropSaveTemporaries();

} // namespace zq
