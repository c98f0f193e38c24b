/*
 * Reports messages on the error stream as they occur and gathers them for a single JSON object,
 * which Finish writes to standard output.
 */
#include "host_output.h"

#include <iostream>

HostOutput::HostOutput(std::string strCommand, bool bJson, bool bVerbose)
    : m_strCommand(std::move(strCommand)), m_bJson(bJson), m_bVerbose(bVerbose) {}

void HostOutput::Fail(const Failure& failure) {
    std::cerr << "zqinstal: " << failure.Text(m_bVerbose) << "\n" << std::flush;
    // Verbosity shapes only the text above; the JSON form is made without it.
    m_errors.Push(failure.ToJson());
}

void HostOutput::Note(const std::string& strText) {
    std::cerr << "zqinstal: " << strText << "\n" << std::flush;
    m_notes.Push(strText);
}

int HostOutput::Finish(int nExit) {
    if (m_bJson) {
        JsonValue json = JsonValue::Object();
        json.Set("command", m_strCommand.empty() ? JsonValue() : JsonValue(m_strCommand));
        json.Set("exit_status", nExit);
        json.Set("errors", std::move(m_errors));
        json.Set("notes", std::move(m_notes));
        json.Set("result", std::move(m_answer));
        std::cout << json.Dump() << std::flush;
        // The members were moved from, so they are given fresh values before further use.
        m_errors = JsonValue::Array();
        m_notes = JsonValue::Array();
        m_answer = JsonValue::Object();
    }
    return nExit;
}
