// Every return code of the library, and every entry of its error log, as a failure with a
// sentence and a next step.
#pragma once

#include "error_log.h"
#include "failure.h"

#include <cstdint>
#include <string>

// The failure that a return code tells, without the error log's detail.
Failure ReturnCodeFailure(std::uint16_t wCode);
// What an entry of the error log says: the error, what the library was doing, what to do.
Failure LogEntryFailure(const ErrorLogEntry& entry, const std::string& strLogPath);
// The failure of a call that answered wCode; for 0x8000 and 4 the error log's entry of that
// call, when the watch saw one.
Failure LibraryFailure(std::uint16_t wCode, const ErrorLogWatch& watch);
