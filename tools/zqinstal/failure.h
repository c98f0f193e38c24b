// A failure as the host tells it: what happened in the user's words and what to do next, with
// the numbers behind it (the library's return code, the error log's entry), which only
// --verbose and JSON show.
#pragma once

#include "error_log.h"
#include "json_value.h"

#include <cstdint>
#include <optional>
#include <string>

struct Failure {
    std::string strWhat;
    std::string strNextStep;
    std::optional<std::uint16_t> returnCode;
    std::optional<ErrorLogEntry> logEntry;
    std::string strLogPath;
    // The user's package is at fault (its description file), not the library.
    bool bPackageFault = false;

    // "what: next step", or what alone when there is no step.
    std::string Sentence() const;
    // "return code 0x8000; error type 21103, function 143, ..." for --verbose; empty when there
    // is no number.
    std::string Numbers() const;
    // The sentence, with the numbers in brackets when bVerbose.
    std::string Text(bool bVerbose) const;
    JsonValue ToJson() const;
};

// A failure of the host's own (a wrong argument, a file it cannot read), without numbers.
Failure HostFailure(std::string strWhat, std::string strNextStep);
