// The catalogue of the library's errors: the module, every function number and every error type
// that a raise writes in the error log, each once, with what it means to a user. Raises, the
// host and the tests name these constants, never the digits.
#pragma once

#include <string>

namespace zq {

// Every raise of the library carries this module number and this error field.
constexpr int kModuleLibrary = 165;
// This is the "Error =" value in the log, the same for each raise made through ZQ_THROW, so it
// does not tell failures apart; the type and the function number do. It happens to equal
// LZQ_ERR_INCONSISTENT_LIBRARY, but the two are unrelated: the return code is worked out from the
// type alone, and changing this constant would change the log and not what the host receives.
constexpr int kErrorFieldLibrary = 4;

// Function numbers: name, number, what the raising routine was doing (completes "while ...").
#define ZQ_FUNCTION_NUMBERS(X)                                                                     \
    X(kManager, 67, "changing the library (saving it, installing or removing a family)")           \
    X(kCatalogReadNext, 80, "working on the family catalog FAMILLZQ.CAT")                          \
    X(kCatalogAppend, 81, "working on the family catalog FAMILLZQ.CAT")                            \
    X(kCatalogOpen, 83, "working on the family catalog FAMILLZQ.CAT")                              \
    X(kCatalogClose, 84, "working on the family catalog FAMILLZQ.CAT")                             \
    X(kCatalogVerify, 85, "working on the family catalog FAMILLZQ.CAT")                            \
    X(kCatalogRemove, 86, "working on the family catalog FAMILLZQ.CAT")                            \
    X(kDatabaseOpen, 90, "opening or closing the functions database BIBLIZQ")                      \
    X(kDatabaseCreateTable, 91, "opening or closing the functions database BIBLIZQ")               \
    X(kDatabaseOpenTable, 92, "opening or closing the functions database BIBLIZQ")                 \
    X(kDatabaseCloseTable, 93, "opening or closing the functions database BIBLIZQ")                \
    X(kDatabaseCreateIndexes, 94, "opening or closing the functions database BIBLIZQ")             \
    X(kDatabaseOpenIndexes, 95, "opening or closing the functions database BIBLIZQ")               \
    X(kDatabaseCloseIndexes, 96, "opening or closing the functions database BIBLIZQ")              \
    X(kDatabaseRelease, 97, "opening or closing the functions database BIBLIZQ")                   \
    X(kDatabaseAddFunction, 100, "adding a function to the functions database BIBLIZQ")            \
    X(kDatabaseRemoveFamily, 113,                                                                  \
      "removing a family's functions from the functions database BIBLIZQ")                         \
    X(kDatabaseCountHomonyms, 116, "searching the functions database BIBLIZQ for a name")          \
    X(kDescriptionOpenOrLine, 140, "reading the package's description file FAMDESCR.FML")          \
    X(kDescriptionReadLine, 141, "reading the package's description file FAMDESCR.FML")            \
    X(kDescriptionReadHeader, 142,                                                                 \
      "reading the header of the package's description file FAMDESCR.FML")                         \
    X(kDescriptionReadElements, 143,                                                               \
      "reading the element lines of the package's description file FAMDESCR.FML")                  \
    X(kDescriptionClose, 144, "deleting the package's description file FAMDESCR.FML")              \
    X(kDescriptionRestore, 145, "putting the package's description file FAMDESCR.FML back")        \
    X(kCopyDirectoryFiles, 151, "copying, moving or deleting files")                               \
    X(kCopyOneFile, 152, "copying, moving or deleting files")                                      \
    X(kDeleteDirectoryTree, 156, "copying, moving or deleting files")                              \
    X(kSaveCatalogAndFunctions, 157, "saving or restoring the catalog and the functions table")    \
    X(kDropCatalogAndFunctionsSaves, 158,                                                          \
      "saving or restoring the catalog and the functions table")                                   \
    X(kRestoreCatalogAndFunctions, 159, "saving or restoring the catalog and the functions table") \
    X(kComputeFileCrc, 161, "computing a file's CRC")                                              \
    X(kFlushDirectory, 164, "making the library's new entries durable on the disk")                \
    X(kSaveConfigDirectory, 162, "saving or restoring the configuration directory CONFAD")         \
    X(kRestoreConfigDirectory, 163, "saving or restoring the configuration directory CONFAD")      \
    X(kCommentCreate, 170, "writing the family's comment file CMTGALZQ.FML")                       \
    X(kCommentAdd, 171, "writing the family's comment file CMTGALZQ.FML")                          \
    X(kCommentFinish, 172, "writing the family's comment file CMTGALZQ.FML")                       \
    X(kCheckPackageLocation, 180, "checking the package and the library before the installation")  \
    X(kCheckPackageEntries, 181, "checking the package and the library before the installation")   \
    X(kStatusOpen, 240, "reading or writing the status file STATUS.BIB")                           \
    X(kStatusClose, 241, "reading or writing the status file STATUS.BIB")                          \
    X(kStatusWrite, 245, "reading or writing the status file STATUS.BIB")                          \
    X(kStatusCreate, 246, "reading or writing the status file STATUS.BIB")                         \
    X(kLibraryLock, 247, "taking the library's lock ZQINSTAL.LCK")                                 \
    X(kJournalWrite, 248, "writing the session journal SESSION.JNL")                               \
    X(kJournalRead, 249, "reading the session journal SESSION.JNL")                                \
    X(kDigestList, 250, "writing or reading a family's digest list in CONFAD")                     \
    X(kReplacement, 252, "keeping a replaced family's old directory aside, or putting it back")    \
    X(kManifestWrite, 251, "writing the library manifest in CONFAD")                               \
    X(kManifestPrepareConfigDir, 253, "writing the library manifest in CONFAD")                    \
    X(kManifestWriteFileLine, 255, "writing the library manifest in CONFAD")                       \
    X(kPackageRecord, 258, "recording or giving back the files of a package being installed")      \
    X(kStrayFiles, 259, "setting aside or putting back what stood in a family's directory")        \
    X(kLocateLibrary, 260, "reading where the library is in RQ4SYS.INI")

// Error types (the log's "Type ="): name, number, what happened, what the user can do next.
#define ZQ_ERROR_TYPES(X)                                                                          \
    X(kUnsavableSession, 21100, "the session kind or the family kind is not one the save handles", \
      "open the session with a kind from 1 to 5, and remove a family kind from 0 to 2")            \
    X(kBadForm, 21102, "a file's content is not in the expected form",                             \
      "correct the file that the error names (a package's FAMDESCR.FML), or put the library "      \
      "file back from a backup")                                                                   \
    X(kOutOfRange, 21103, "a value read from a file lies outside its range",                       \
      "correct the value in the file that the error names")                                        \
    X(kFunctionUnderOtherName, 21108,                                                              \
      "a function with the same family, class and number exists under another name",               \
      "give every element of the package a class and number of its own")                           \
    X(kCannotCreateDirectory, 21109, "a directory cannot be created",                              \
      "check that the library directory may be written and that its disk is not full")             \
    X(kFreeSpaceUnknown, 21110, "the free space of the drive cannot be read",                      \
      "keep the library on a drive whose free space the system can tell")                          \
    X(kNotEnoughSpace, 21111, "the drive has not enough free space",                               \
      "free space on the library's drive and try again")                                           \
    X(kCatalogChecksum, 21112, "a record of the family catalog has a wrong checksum",              \
      "put FAMILLZQ.CAT back from a backup")                                                       \
    X(kCannotRemoveDirectory, 21114, "a directory cannot be removed",                              \
      "close what uses the directory, check that it may be written, and try again")                \
    X(kInconsistentLibrary, 21115, "the library's files are inconsistent",                         \
      "put the library's files in order, from a backup if need be, before trying again")           \
    X(kStatusChecksum, 21116, "the status file's checksum is wrong",                               \
      "put STATUS.BIB back from a backup, or the library with it")                                 \
    X(kRenameFailed, 21118, "a file cannot be renamed",                                            \
      "close what holds the library's files, check that the directory may be written, and try "    \
      "again")                                                                                     \
    X(kCopyTargetNotDirectory, 21121,                                                              \
      "the target of a directory copy exists and is not a directory",                              \
      "move the file away that stands where the library keeps a directory")                        \
    X(kCannotResetAttributes, 21122, "a file's attributes cannot be reset",                        \
      "check that the file may be changed by this user")                                           \
    X(kPackageInLibrary, 21123, "the package directory is the library or lies inside it",          \
      "copy the package to a directory outside the library and install it from there")             \
    X(kNotRegularFile, 21125,                                                                      \
      "an entry of the package is a link, FIFO, device or socket, not a regular file",             \
      "replace the entry with a regular file, or take it out of the package")                      \
    X(kJournalDamaged, 21126, "the session journal is damaged",                                    \
      "put the library back from a backup: the journal no longer tells what the interrupted "      \
      "session changed")                                                                           \
    X(kSessionNeedsRepair, 21127,                                                                  \
      "a failed call left a change that it could not undo, which only the repair can mend",        \
      "close the library and open it again: the opening repairs the interrupted session")          \
    X(kSetAside, 21130, "the old directory of a family being replaced cannot be moved",            \
      "check that no other program holds the family directory or the library directory open, "     \
      "then try again")                                                                            \
    X(kEntryNotExamined, 21131, "an entry of the package cannot be examined",                      \
      "check that the entry's name is not too long and that it may be read, or take it out of "    \
      "the package")                                                                               \
    X(kOwnInstallationHeld, 21132,                                                                 \
      "the family was installed in this session from a package that cannot take its files back",   \
      "close the session to keep the version installed, then replace it in a new session")         \
    X(kEngineInit, 21200, "the table engine failed to start",                                      \
      "try again; if it fails again, the library is too old or too new for this program")          \
    X(kEngineCreateTable, 21201, "the table engine cannot create the functions table",             \
      "check that the library directory may be written and that its disk is not full")             \
    X(kEngineCreateIndex, 21202, "the table engine cannot create an index file",                   \
      "check that the library directory may be written and that its disk is not full")             \
    X(kEngineOpenTable, 21203, "the table engine cannot open the functions table",                 \
      "check that BIBLIZQ.DBF is not read-only, held by another program or damaged")               \
    X(kEngineOpenIndex, 21204, "the table engine cannot open an index file",                       \
      "check that the index files of BIBLIZQ.DBF are not read-only or held by another program")    \
    X(kEngineCloseIndex, 21205, "the table engine cannot close an index file",                     \
      "check that the library's disk is not full, then try again")                                 \
    X(kEngineCloseTable, 21206, "the table engine cannot close the functions table",               \
      "check that the library's disk is not full, then try again")                                 \
    X(kEngineRelease, 21207, "the table engine failed to stop", "try again")                       \
    X(kEngineSeek, 21208, "the table engine failed to search the functions table",                 \
      "try again; if it fails again, put BIBLIZQ.DBF back from a backup")                          \
    X(kEngineBeginAppend, 21209, "the table engine cannot add a row to the functions table",       \
      "check that the library's disk is not full, then try again")                                 \
    X(kEngineAppend, 21210, "the table engine cannot add a row to the functions table",            \
      "check that the library's disk is not full, then try again")                                 \
    X(kEngineEndAppend, 21211, "the table engine cannot add a row to the functions table",         \
      "check that the library's disk is not full, then try again")                                 \
    X(kEngineSkip, 21212, "the table engine failed to read the functions table in order",          \
      "try again; if it fails again, put BIBLIZQ.DBF back from a backup")                          \
    X(kEnginePack, 21213, "the table engine cannot pack the functions table",                      \
      "check that the library's disk is not full, then try again")

namespace fn {
// Takes three parameters because each list line passes three, though the text is dropped here;
// codes.cpp expands the same list with a macro that keeps the text and drops the number. A new
// column in the list therefore needs a new parameter in both macros. The comma that ends the
// expansion is allowed after the last enumerator.
#define ZQ_FUNCTION_ENUMERATOR(name, number, text) name = number,
// Expands to kManager = 67, kCatalogReadNext = 80 and so on, in list order. The enum is unscoped
// with int beneath it, so that a constant such as fn::kManager passes straight into the int
// nFunction parameters of the raising functions without a cast. A name used twice fails to compile
// here, but a number used twice is legal in an enum, and it is the static_assert in codes.cpp that
// rejects it. The order of the lines does not matter, since each one gives its number explicitly
// and lookups compare numbers, not positions.
enum Number : int { ZQ_FUNCTION_NUMBERS(ZQ_FUNCTION_ENUMERATOR) };
#undef ZQ_FUNCTION_ENUMERATOR
} // namespace fn

namespace err {
// The sentence and the next step are dropped here and kept by the matching macro in codes.cpp. A
// list line may spread one of these texts over several adjacent string literals, because they
// still form a single macro argument; a comma between the pieces would make a fifth argument and
// break the expansion. Commas inside the quotes do no harm.
#define ZQ_ERROR_ENUMERATOR(name, number, sentence, next) name = number,
// Holds the types that have a fixed meaning of their own; file errors are left out because their
// numbers are computed from a cause. A new type must stay clear of 408 to 422: DescribeErrorType
// tests that range before it looks in the table, so an entry numbered 410 would be described as a
// file error with cause 2 and its own sentence would never be shown. The distinctness check in
// codes.cpp compares table entries with each other only, so it would not notice such a clash.
enum Type : int { ZQ_ERROR_TYPES(ZQ_ERROR_ENUMERATOR) };
#undef ZQ_ERROR_ENUMERATOR

// A file error of cause c (0 to 14) met inside the library is raised as this plus c.
constexpr int kFileErrorBase = 408;
// The last file error is 422, and it belongs to the range. If the platform's causes grow beyond
// 14, this limit has to grow with them: a cause of 15 would be raised as 423, which IsFileError
// rejects, and the user would read "error 423" with no next step in place of a description of the
// cause.
constexpr int kFileErrorLast = kFileErrorBase + 14;
// Packs a file exception's cause into the same number space as the library's own types, so that
// one nType field can carry either. DescribeErrorType undoes it by subtracting the base: cause 9
// becomes 417 here and 417 - 408 gives 9 again there. The cause is not checked, so the caller must
// pass one from 0 to 14 for the result to be recognised as a file error. The wrappers in
// throw_install_error.h pass the m_cause of the exception they caught.
constexpr int FileError(int nCause) {
    return kFileErrorBase + nCause;
}
// Both ends count: 408 and 422 are file errors, 407 and 423 are not. It accepts any int, negative
// ones included, so it can be asked about a number before anything is known of it. A true answer
// is the condition for subtracting kFileErrorBase and treating the result as a cause.
constexpr bool IsFileError(int nType) {
    return nType >= kFileErrorBase && nType <= kFileErrorLast;
}
} // namespace err

// What an error type means: the sentence and the next step. A type the catalogue does not hold
// gets a sentence that names its number, and no next step.
struct ErrorText {
    // An owned string and not a pointer, because not every sentence is a literal: the one for a
    // file error is joined at run time from a prefix and the cause's description, and the one for
    // an unlisted type includes its number. The result therefore stays valid for as long as the
    // caller keeps it.
    std::string strSentence;
    // Empty when there is no advice to give, as for a type outside the catalogue, so code that
    // prints it should test for that first. Advice for a file error depends on the cause, and
    // several causes can share one text: a full disk and a full directory both lead to the advice
    // to free space.
    std::string strNextStep;
};
// Accepts any number and reports an unlisted one in the returned text, not by failing. It builds
// strings, so it can still throw std::bad_alloc when memory runs out. The error log does not
// depend on it: WriteLog writes the bare numbers, and this function turns a "Type =" value into
// words.
ErrorText DescribeErrorType(int nType);
// What the raising routine was doing, to follow "while ".
std::string DescribeFunction(int nFunction);
// The return code that a raise of this type gives at the interface: 4 for an inconsistent
// library, else 0x8000.
int ReturnCodeOfType(int nType);

} // namespace zq
