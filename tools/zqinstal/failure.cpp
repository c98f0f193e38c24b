/*
 * Turns one failure into a line of text or a JSON object. Text takes Sentence and, when verbose,
 * adds Numbers in brackets. ToJson uses neither: it gives the parts as separate fields, whatever
 * the verbosity. A failure from HostFailure has no numbers, so its verbose text is the plain
 * sentence.
 */
#include "failure.h"

#include <cstdio>

std::string Failure::Sentence() const {
    if (strNextStep.empty()) {
        return strWhat;
    }
    // "did you mean list?" asks; the step follows it as a sentence of its own.
    return strWhat + (!strWhat.empty() && strWhat.back() == '?' ? " " : ": ") + strNextStep;
}

std::string Failure::Numbers() const {
    std::string str;
    if (returnCode) {
        // Four digits are enough for 16 bits: 0x12 prints as 0x0012.
        char sz[16];
        std::snprintf(sz, sizeof sz, "0x%04X", static_cast<unsigned>(*returnCode));
        str = "return code " + std::string(sz);
    }
    if (logEntry) {
        // The separator is added only after a return code, so a log entry alone does not begin
        // with "; ".
        str += (str.empty() ? "" : "; ") + std::string("error type ") +
               std::to_string(logEntry->nType) + ", function " +
               std::to_string(logEntry->nFunction) + ", module " +
               std::to_string(logEntry->nModule) + ", error " + std::to_string(logEntry->nError);
        if (!logEntry->strComment.empty()) {
            str += ", comment \"" + logEntry->strComment + "\"";
        }
        str += ", logged in " + strLogPath;
    }
    return str;
}

std::string Failure::Text(bool bVerbose) const {
    const std::string strNumbers = bVerbose ? Numbers() : std::string();
    return strNumbers.empty() ? Sentence() : Sentence() + " [" + strNumbers + "]";
}

JsonValue Failure::ToJson() const {
    JsonValue json = JsonValue::Object();
    json.Set("message", strWhat);
    // Absent values are set to an empty JsonValue instead of being left out, so the object has the
    // same keys for each failure.
    json.Set("next_step", strNextStep.empty() ? JsonValue() : JsonValue(strNextStep));
    json.Set("return_code", returnCode ? JsonValue(unsigned{*returnCode}) : JsonValue());
    if (logEntry) {
        JsonValue log = JsonValue::Object();
        log.Set("error_type", logEntry->nType);
        log.Set("function", logEntry->nFunction);
        log.Set("module", logEntry->nModule);
        log.Set("error", logEntry->nError);
        log.Set("comment", logEntry->strComment);
        log.Set("file", logEntry->strFile);
        log.Set("line", logEntry->nLine);
        log.Set("path", strLogPath);
        json.Set("log", std::move(log));
    } else {
        json.Set("log", JsonValue());
    }
    return json;
}

Failure HostFailure(std::string strWhat, std::string strNextStep) {
    Failure failure;
    failure.strWhat = std::move(strWhat);
    failure.strNextStep = std::move(strNextStep);
    return failure;
}
