// What a platform call answers: success, or the failure's file-error cause (the numbers of
// FileException) with the errno value that the C run-time gives for it, which the error log
// records for the directory calls.
#pragma once

namespace zq::platform {

class Result {
public:
    // Success.
    Result() = default;

    // A failure of cause nCause (a cause of 0 counts as generic: a failure is never success),
    // with the errno value that stands for it.
    static Result Failure(int nCause);
    // A failure that the C run-time reported as nErrno.
    static Result Failure(int nCause, int nErrno);
    // The failure of an errno value; ENOENT is a missing file where the parent directory exists
    // and a bad path otherwise.
    static Result FromErrno(int nErrno, bool bParentExists = true);

    bool Ok() const { return m_nCause == 0; }
    bool Failed() const { return m_nCause != 0; }
    int Cause() const { return m_nCause; }
    // 0 on success.
    int Errno() const { return m_nErrno; }

    bool operator==(const Result& other) const {
        return m_nCause == other.m_nCause && m_nErrno == other.m_nErrno;
    }
    bool operator!=(const Result& other) const { return !(*this == other); }

private:
    Result(int nCause, int nErrno) : m_nCause(nCause), m_nErrno(nErrno) {}

    int m_nCause = 0;
    int m_nErrno = 0;
};

} // namespace zq::platform
