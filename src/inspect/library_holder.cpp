/*
 * Turns what the library lock knows about another process into a sentence for the user, and can
 * wait for that process to finish. Each IsHeld call asks the lock afresh, and WaitUntilFree polls
 * it. A free answer describes only that moment; work that needs the library free throughout goes
 * through ReadWhileFree, which passes it to the lock.
 */
#include "inspect/library_holder.h"

#include "library/library_lock.h"
#include "library/library_names.h"
#include "platform/platform.h"

#include <cstdio>
#include <ctime>

namespace zq::inspect {

namespace {

// A divisor of 1000, so the waited time lands exactly on whole seconds.
constexpr unsigned kPollMilliseconds = 250;

// "14:02" today, "2026-12-17 14:02" another day, in local time.
std::string SinceText(std::int64_t nSince) {
    platform::Platform& os = platform::ActivePlatform();
    std::tm since{};
    std::tm now{};
    // When either time cannot be converted, the empty text makes Sentence drop its "since" part.
    if (os.LocalTime(nSince, since).Failed() || os.LocalTime(os.Now(), now).Failed()) {
        return std::string();
    }
    char sz[64];
    // The year is compared too, since the same day number comes round again each year.
    if (since.tm_year == now.tm_year && since.tm_yday == now.tm_yday) {
        std::snprintf(sz, sizeof sz, "%02d:%02d", since.tm_hour, since.tm_min);
    } else {
        // std::tm counts years from 1900 and months from 0, hence the two additions.
        std::snprintf(sz, sizeof sz, "%04d-%02d-%02d %02d:%02d", since.tm_year + 1900,
                      since.tm_mon + 1, since.tm_mday, since.tm_hour, since.tm_min);
    }
    return sz;
}

std::string Sentence(const LibraryLock::Holder& holder) {
    if (!holder.bNamed) {
        return "another process is working on this library (it does not say which)";
    }
    const std::string strSince = SinceText(holder.nSince);
    return "another process, " + std::to_string(holder.nProcessId) +
           (holder.strMachine.empty() ? std::string() : " on " + holder.strMachine) +
           ", has been working on this library" +
           (strSince.empty() ? std::string() : " since " + strSince);
}

} // namespace

bool LibraryHolder::IsHeld(std::string& strSentence) {
    return IsHeld(GetLibraryPath(), strSentence);
}

bool LibraryHolder::IsHeld(const std::string& strDirectory, std::string& strSentence) {
    LibraryLock::Holder holder;
    if (!LibraryLock::IsHeldByAnother(strDirectory, holder)) {
        return false;
    }
    // Written only when the library is held; otherwise the caller's text stays as it was.
    strSentence = Sentence(holder);
    return true;
}

bool LibraryHolder::ReadWhileFree(const std::string& strDirectory,
                                  const std::function<void()>& read) {
    return LibraryLock::ReadWhileFree(strDirectory, read);
}

bool LibraryHolder::WaitUntilFree(const std::string& strDirectory, unsigned nSeconds,
                                  const std::function<void(const std::string&, unsigned)>& onWait,
                                  std::string& strSentence) {
    unsigned nWaited = 0;
    unsigned nTold = 0;
    while (IsHeld(strDirectory, strSentence)) {
        // Tested after IsHeld, so a limit of 0 still asks once and then fails without calling
        // onWait. With a limit of 2 seconds, onWait is called at 0 and 1000 ms, and the check at
        // 2000 ms gives up after eight sleeps.
        if (nWaited >= nSeconds * 1000u) {
            return false;
        }
        if (nWaited == 0 || nWaited - nTold >= 1000u) {
            nTold = nWaited;
            onWait(strSentence, nWaited / 1000u);
        }
        platform::ActivePlatform().SleepMilliseconds(kPollMilliseconds);
        // Only the sleeps are added up, so time spent in the lock query or in onWait does not
        // count towards the limit.
        nWaited += kPollMilliseconds;
    }
    return true;
}

} // namespace zq::inspect
