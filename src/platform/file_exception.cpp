/*
 * Turns a cause number into a short phrase by looking it up in a fixed table, and falls back to
 * the bare number for values outside it.
 */
#include "platform/file_exception.h"

namespace zq::platform {

std::string FileException::DescribeCause(int nCause) {
    // Indexed by the values of Cause, so the order must follow the enum: 13, diskFull, gives "disk
    // full".
    static const char* const s_causes[] = {"no error",
                                           "a generic file error",
                                           "file not found",
                                           "bad path",
                                           "too many open files",
                                           "access denied",
                                           "invalid file",
                                           "cannot remove the current directory",
                                           "directory full",
                                           "bad seek",
                                           "hardware I/O error",
                                           "in use by another process (sharing violation)",
                                           "lock violation",
                                           "disk full",
                                           "unexpected end of file"};
    // The table's 15 entries cover 0 to 14; 15 gives "file error cause 15", and a negative number
    // is spelled out likewise.
    if (nCause >= 0 && nCause < static_cast<int>(sizeof s_causes / sizeof s_causes[0])) {
        return s_causes[nCause];
    }
    return "file error cause " + std::to_string(nCause);
}

} // namespace zq::platform
