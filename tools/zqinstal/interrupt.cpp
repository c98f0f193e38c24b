/*
 * Answers Ctrl-C by writing one of two fixed messages and ending the process; which one depends on
 * a flag that the session code must keep current through SetSessionUnderWay.
 */
#include "interrupt.h"

#include "exit_status.h"
#include "platform/host_environment.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kNothingChanged[] = "\nzqinstal: interrupted: no modification session was open, "
                                   "nothing was changed\n";
constexpr char kSessionOpen[] =
    "\nzqinstal: interrupted: the modification session ends here as a kill would end it; what "
    "it changed stays recorded, and the next command that opens the library (list, install, "
    "remove or homonym) repairs it: it undoes the session's installations and completes its "
    "removals\n";

// The type that a signal handler may read while ordinary code writes it.
volatile std::sig_atomic_t g_bSession = 0;

extern "C" void OnInterrupt(int) {
    const char* psz = g_bSession != 0 ? kSessionOpen : kNothingChanged;
    zq::platform::WriteErrorStream(psz, std::strlen(psz));
    // Runs no destructors or exit handlers, so nothing closes the session on the way out.
    std::_Exit(kExitInterrupted);
}

} // namespace

void InstallInterruptHandler() {
    std::signal(SIGINT, OnInterrupt);
}

void SetSessionUnderWay(bool bUnderWay) {
    g_bSession = bUnderWay ? 1 : 0;
}
