/*
 * Turns error type and function numbers into text for a user, and an error type into the code that
 * the host receives. Both lookup tables are built at compile time from the lists in codes.h, so a
 * new list line reaches the enum and the table together. A lookup scans its table and falls back
 * to a text made from the number itself. File errors have no table entry: their range is
 * recognised first and the cause is worked out from the number.
 */
#include "errors/codes.h"

#include "platform/file_exception.h"
#include "zqinstal.h"

#include <cstddef>

namespace zq {

namespace {

struct TypeEntry {
    int nType;
    const char* pszSentence;
    const char* pszNextStep;
};

// The number argument is dropped because the enumerator err::name already carries it.
#define ZQ_ERROR_ENTRY(name, number, sentence, next) {err::name, sentence, next},
constexpr TypeEntry kTypes[] = {ZQ_ERROR_TYPES(ZQ_ERROR_ENTRY)};
#undef ZQ_ERROR_ENTRY

struct FunctionEntry {
    int nFunction;
    const char* pszText;
};

#define ZQ_FUNCTION_ENTRY(name, number, text) {fn::name, text},
constexpr FunctionEntry kFunctions[] = {ZQ_FUNCTION_NUMBERS(ZQ_FUNCTION_ENTRY)};
#undef ZQ_FUNCTION_ENTRY

// The member pointer lets one check serve both tables. Each pair is compared once, and since the
// calls stand in static_asserts the quadratic scan costs nothing at run time.
template <class Entry, std::size_t N>
constexpr bool NumbersDistinct(const Entry (&entries)[N], int Entry::*pNumber) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (entries[i].*pNumber == entries[j].*pNumber) {
                return false;
            }
        }
    }
    return true;
}
// One number, one meaning: a second entry with a number already taken does not build.
static_assert(NumbersDistinct(kTypes, &TypeEntry::nType), "an error type number is taken twice");
static_assert(NumbersDistinct(kFunctions, &FunctionEntry::nFunction),
              "a function number is taken twice");

// What a user can do about a file error, by its cause.
const char* FileErrorNextStep(int nCause) {
    switch (nCause) {
    case platform::FileException::fileNotFound:
    case platform::FileException::badPath:
        return "check that the file and the directories on its path exist";
    case platform::FileException::tooManyOpenFiles:
        return "close some programs or files and try again";
    case platform::FileException::accessDenied:
        return "check that the file is not read-only and that this user may change it";
    case platform::FileException::sharingViolation:
    case platform::FileException::lockViolation:
        return "close the program that holds the file, then try again";
    case platform::FileException::diskFull:
    case platform::FileException::directoryFull:
        return "free space on the disk and try again";
    case platform::FileException::hardIO:
        return "check the disk: it failed to read or write";
    default:
        return "try again; if it fails again, check the file that the error log names";
    }
}

} // namespace

ErrorText DescribeErrorType(int nType) {
    // Type 413, for example, is 408 + 5, so cause 5 is described. Without this branch it would
    // match no table entry and come out as "error 413".
    if (err::IsFileError(nType)) {
        const int nCause = nType - err::kFileErrorBase;
        return {"a file error: " + platform::FileException::DescribeCause(nCause),
                FileErrorNextStep(nCause)};
    }
    for (const TypeEntry& entry : kTypes) {
        if (entry.nType == nType) {
            return {entry.pszSentence, entry.pszNextStep};
        }
    }
    // A type without an entry, such as 21199, gives "error 21199" and an empty next step.
    return {"error " + std::to_string(nType), ""};
}

std::string DescribeFunction(int nFunction) {
    for (const FunctionEntry& entry : kFunctions) {
        if (entry.nFunction == nFunction) {
            return entry.pszText;
        }
    }
    return "function " + std::to_string(nFunction);
}

int ReturnCodeOfType(int nType) {
    // Only type 21115 maps to 4. Related failures such as a wrong catalog checksum, 21112, still
    // give 0x8000.
    return nType == err::kInconsistentLibrary ? LZQ_ERR_INCONSISTENT_LIBRARY : LZQ_ERR_FAILURE;
}

} // namespace zq
