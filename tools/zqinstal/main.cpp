// zqinstal: the command-line host of the library.
#include "exit_status.h"
#include "host_app.h"

#include <exception>
#include <iostream>
#include <new>

int main(int argc, char** argv) {
    // Whatever the input, the host answers with a sentence and an exit status.
    try {
        HostApp app;
        return app.Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "zqinstal: out of memory: close other programs and try again\n";
    } catch (const std::exception& e) {
        std::cerr << "zqinstal: an unexpected failure stopped the command (" << e.what()
                  << "): run `zqinstal verify` to see whether the library is in order\n";
    } catch (...) {
        std::cerr << "zqinstal: an unexpected failure stopped the command: run `zqinstal verify` "
                     "to see whether the library is in order\n";
    }
    return kExitLibrary;
}
