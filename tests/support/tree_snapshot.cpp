/*
 * Gives tests two independent aids: comparing a directory tree before and after an operation, and
 * putting a time limit on a call. SnapshotTree walks the tree recursively into a map sorted by
 * name, and TreeDifferences turns two such maps into a text that is empty when they are equal.
 * ReturnsWithin shares a small state block with a detached thread and waits on it.
 */
#include "support/tree_snapshot.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

namespace zq {

namespace fs = std::filesystem;

namespace {

void Walk(const fs::path& root, const fs::path& directory, TreeSnapshot& snapshot) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ec)) {
        TreeEntry item;
        const fs::file_status status = entry.symlink_status();
        const std::string strName = fs::relative(entry.path(), root).generic_string();
        // The lock holder's name comes and goes with the lock; it is no part of the library.
        if (strName == "ZQINSTAL.WHO") {
            continue;
        }
        if (fs::is_symlink(status)) {
            item.cType = 'l';
            item.strContent = fs::read_symlink(entry.path(), ec).generic_string();
        } else if (fs::is_directory(status)) {
            item.cType = 'd';
            // The directory is an entry of its own, so that an empty one that appears or vanishes
            // shows up too.
            snapshot[strName] = item;
            Walk(root, entry.path(), snapshot);
            continue;
        } else if (fs::is_regular_file(status)) {
            item.cType = 'f';
            item.nSize = fs::file_size(entry.path(), ec);
            std::ifstream in(entry.path(), std::ios::binary);
            item.strContent.assign(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
        } else {
            // Only the type is kept for these. Opening a FIFO to read it could block the test.
            item.cType = 'o';
        }
        snapshot[strName] = item;
    }
}

} // namespace

TreeSnapshot SnapshotTree(const fs::path& root) {
    TreeSnapshot snapshot;
    Walk(root, root, snapshot);
    return snapshot;
}

std::string TreeDifferences(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::string strOut;
    for (const auto& [strName, entry] : before) {
        const auto it = after.find(strName);
        if (it == after.end()) {
            strOut += " gone: " + strName;
        } else if (!(it->second == entry)) {
            // Equal sizes can appear here, as in "(4 to 4 bytes)", when only the content or the
            // type differs.
            strOut += " changed: " + strName + " (" + std::to_string(entry.nSize) + " to " +
                      std::to_string(it->second.nSize) + " bytes)";
        }
    }
    for (const auto& [strName, entry] : after) {
        if (before.count(strName) == 0) {
            strOut += " new: " + strName;
        }
    }
    return strOut;
}

bool ReturnsWithin(int nSeconds, std::function<void()> call) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool bDone = false;
    };
    // Shared ownership keeps the mutex and the flag alive for a thread that finishes after this
    // function gave up. Whatever the call refers to must live that long as well, and the call must
    // not throw, since nothing on that thread catches it.
    auto pState = std::make_shared<State>();
    std::thread([pState, call] {
        call();
        std::lock_guard<std::mutex> lock(pState->mutex);
        pState->bDone = true;
        pState->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(pState->mutex);
    // The predicate covers a call that finished before the wait began, and spurious wakeups.
    return pState->done.wait_for(lock, std::chrono::seconds(nSeconds),
                                 [&] { return pState->bDone; });
}

} // namespace zq
