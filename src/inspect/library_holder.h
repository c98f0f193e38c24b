// Whether another process holds the library's lock now, who, and waiting for it to let go: a
// live session is told apart from an interrupted one. Reads only; the library must be located.
#pragma once

#include <functional>
#include <string>

namespace zq::inspect {

class LibraryHolder {
public:
    // True when another process holds the lock; strSentence then says who and since when:
    // "another process, 1234 on ws-07, has been working on this library since 14:02".
    static bool IsHeld(std::string& strSentence);
    // The same for the library directory strDirectory (ending with a separator).
    static bool IsHeld(const std::string& strDirectory, std::string& strSentence);
    // Runs read with the lock of strDirectory held, so that no session of another process
    // begins or ends while it reads; false, without running it, when another process holds it.
    static bool ReadWhileFree(const std::string& strDirectory, const std::function<void()>& read);
    // Waits up to nSeconds, through the platform's clock, for the lock to be free, calling
    // onWait with the sentence and the seconds waited so far about once a second. True when
    // free; false with the last sentence when the time is up.
    static bool WaitUntilFree(const std::string& strDirectory, unsigned nSeconds,
                              const std::function<void(const std::string&, unsigned)>& onWait,
                              std::string& strSentence);
};

} // namespace zq::inspect
