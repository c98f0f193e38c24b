// Every return code of the library as one clear sentence, with the error log's detail for a
// failure.
#pragma once

#include "error_log.h"

#include <cstdint>
#include <string>

// One sentence for a return code, without the error log's detail.
std::string DescribeReturnCode(std::uint16_t wCode);
// What an entry of the error log says: the error, where it arose, and the comment.
// strLogPath: where the log is, named in the sentence.
std::string DescribeErrorLogEntry(const ErrorLogEntry& entry, const std::string& strLogPath);
// The sentence for a code; for 0x8000 followed by the detail of the log when the watch saw a
// new entry.
std::string DescribeFailure(std::uint16_t wCode, const ErrorLogWatch& watch);
