// A libFuzzer target: ZQ_FUZZ_TARGET names the reader (see tests/support/fuzz_harness.h). The
// library lives in a temporary directory of its own, located once, removed at exit.
#include "library/library_names.h"
#include "support/fuzz_harness.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

zq::fuzz::Target g_target = nullptr;
fs::path g_root;

// The error_code overload keeps a failed removal from throwing: this runs as an atexit handler,
// where an escaping exception would end the process through std::terminate.
void RemoveRoot() {
    std::error_code ec;
    fs::remove_all(g_root, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_target = zq::fuzz::TargetNamed(ZQ_FUZZ_TARGET);
    if (g_target == nullptr) {
        std::fprintf(stderr, "no fuzz target %s\n", ZQ_FUZZ_TARGET);
        std::abort();
    }
    // The process number keeps fuzz processes that run side by side in separate directories, even
    // for the same target.
    g_root = fs::temp_directory_path() /
             ("zqinstal-fuzz-" + std::string(ZQ_FUZZ_TARGET) + "-" + std::to_string(::getpid()));
    fs::create_directories(g_root / "lib");
    fs::create_directories(g_root / "sys");
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // LocateLibrary runs below.
    std::ofstream(g_root / "sys" / "RQ4SYS.INI")
        << "[LIBRARIES]\nZQLibPath=" << (g_root / "lib").string() << "\n";
    ::setenv("RQ4_SYSTEM_DIR", (g_root / "sys").c_str(), 1);
    fs::current_path(g_root); // the error log lands here
    // std::abort does not run atexit handlers, so the directory stays behind after an abort.
    std::atexit(RemoveRoot);
    BYTE byKind = 0;
    DWORD dwSubject = 0;
    if (zq::LocateLibrary(&byKind, &dwSubject) != 0) {
        std::fprintf(stderr, "the fuzz library cannot be located\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    // An empty string means that the input passed. Otherwise the text says what went wrong, and
    // the abort makes libFuzzer report the input as a crash.
    const std::string strBroken = g_target(pData, nSize);
    if (!strBroken.empty()) {
        std::fprintf(stderr, "%s\n", strBroken.c_str());
        std::abort();
    }
    return 0;
}
