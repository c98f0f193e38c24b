// What a command answers. In text: results on standard output, failures and notes as
// "zqinstal: ..." sentences on standard error. With --json: one JSON object on standard output
// (docs/zqinstal-output.schema.json), the failures and notes in it as well as on standard error.
#pragma once

#include "failure.h"
#include "json_value.h"

#include <string>

class HostOutput {
public:
    HostOutput(std::string strCommand, bool bJson, bool bVerbose);

    bool IsJson() const { return m_bJson; }
    bool IsVerbose() const { return m_bVerbose; }
    const std::string& GetCommand() const { return m_strCommand; }

    // The command's own fields of the JSON answer.
    JsonValue& Answer() { return m_answer; }
    // A failure of the command as a whole.
    void Fail(const Failure& failure);
    // A sentence that is no failure: what a repair did, what was left behind.
    void Note(const std::string& strText);
    // The text of a failure as this run shows it: numbers only with --verbose.
    std::string Text(const Failure& failure) const { return failure.Text(m_bVerbose); }

    // Writes the JSON answer with the exit status; answers nExit.
    int Finish(int nExit);

private:
    std::string m_strCommand;
    bool m_bJson = false;
    bool m_bVerbose = false;
    JsonValue m_answer = JsonValue::Object();
    JsonValue m_errors = JsonValue::Array();
    JsonValue m_notes = JsonValue::Array();
};
