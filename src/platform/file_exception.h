// A failed file operation with the framework's cause number.
#pragma once

#include "platform/exception.h"

#include <string>

namespace zq::platform {

class FileException : public Exception {
public:
    enum Cause {
        none = 0,
        generic = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14
    };

    FileException() = default;
    FileException(int cause, std::string fileName)
        : m_cause(cause), m_strFileName(std::move(fileName)) {}

    // A few words for a cause, for people reading a report.
    static std::string DescribeCause(int nCause);

    int m_cause = none;
    std::string m_strFileName;
};

} // namespace zq::platform
