// The fuzz targets' seed corpora, and every input that once made a reader fail (fuzz/regressions/
// <target>/), replayed through the same harness in the ordinary suite: each input must end in
// the library's own error or in success, and keep the promises each reader makes about its file.
#include "support/fuzz_harness.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zq {

namespace {

const fs::path kFuzzDir = fs::path(__FILE__).parent_path().parent_path() / "fuzz";

struct Input {
    std::string strTarget;
    fs::path path;
};

std::vector<Input> Inputs() {
    std::vector<Input> inputs;
    for (const char* pszSet : {"corpus", "regressions"}) {
        std::error_code ec;
        for (const fs::directory_entry& target : fs::directory_iterator(kFuzzDir / pszSet, ec)) {
            for (const fs::directory_entry& file : fs::directory_iterator(target.path())) {
                inputs.push_back({target.path().filename().string(), file.path()});
            }
        }
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input& a, const Input& b) { return a.path < b.path; });
    return inputs;
}

TEST(FuzzCorpus, EveryInputEndsInAnAnswerAndKeepsTheReadersPromises) {
    const std::vector<Input> inputs = Inputs();
    ASSERT_GE(inputs.size(), 5u) << "no corpus under " << kFuzzDir;
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.path.string());
        TempLibrary lib;
        const fuzz::Target target = fuzz::TargetNamed(input.strTarget);
        ASSERT_NE(target, nullptr) << input.strTarget;
        const std::vector<std::uint8_t> bytes = ReadBytes(input.path);
        std::string strBroken = "threw";
        EXPECT_NO_THROW(strBroken = target(bytes.data(), bytes.size()));
        EXPECT_EQ(strBroken, "");
    }
}

} // namespace

} // namespace zq
