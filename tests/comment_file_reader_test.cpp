// The inspector's reader of comment files: what the library's writer wrote comes back entry by
// entry, and a damaged file is refused with a sentence rather than read past its end.
#include "inspect/comment_file_reader.h"
#include "library/comment_file.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <functional>

namespace zq {

namespace {

class CommentFileReaderTest : public ::testing::Test {
protected:
    // The writer is handed only a directory and picks the file name itself, so this name must
    // match the one CommentFile uses.
    std::string Path() const { return (m_lib.Root() / "CMTGALZQ.FML").string(); }

    TempLibrary m_lib;
};

TEST_F(CommentFileReaderTest, ReadsBackWhatTheWriterWrote) {
    // Chosen for the edges: a key with its high bit set, the same key twice, an empty text, and
    // one of exactly 80 characters, the longest the writer stores whole.
    const std::vector<std::pair<WORD, std::string>> written = {
        {0x0102, "AB"}, {0x0103, ""}, {0x0103, std::string(80, 'x')}, {0xFF00, "last # one"}};
    CommentFile writer;
    // The entry count is fixed here, before any text is added; one AddComment beyond it raises.
    writer.Create(m_lib.Root().string().c_str(), static_cast<WORD>(written.size()));
    for (const auto& entry : written) {
        writer.AddComment(entry.first, entry.second.c_str());
    }
    // Finish writes the index and closes the file, which the writer holds exclusively until then,
    // so Read must come after it.
    writer.Finish();

    std::vector<inspect::InspectedComment> entries;
    std::string strProblem;
    ASSERT_TRUE(inspect::CommentFileReader().Read(Path(), entries, strProblem)) << strProblem;
    // Stops the test on a mismatch, because the loop below indexes entries by the positions of
    // written.
    ASSERT_EQ(entries.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(entries[i].wKey, written[i].first) << i;
        EXPECT_EQ(entries[i].strText, written[i].second) << i;
    }
}

TEST_F(CommentFileReaderTest, RefusesADamagedFile) {
    // Two entries, class 1 number 2 "AB" and class 1 number 3 empty: the 22 bytes of the format.
    const std::vector<std::uint8_t> good = {0x10, 0, 0, 0, 2,    0, 2, 1, 0x14, 0,    0,
                                            0,    2, 3, 1, 0x16, 0, 0, 0, 0,    0x41, 0x42};
    struct Case {
        const char* pszName;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        const char* pszSays; // empty: the file is read
    };
    // Each case damages its own copy of good. A count of 9 needs 63 index bytes, while the length
    // field 0x10 is 2 + 7 * 2. Offset 0x15 with length 2 ends at 23 in a file of 22 bytes. Byte 18
    // turns the second offset into 0x80000016, refused although that entry is empty; its intact
    // offset 0x16, exactly the end of the file, is accepted.
    const Case cases[] = {
        {"intact", [](std::vector<std::uint8_t>&) {}, ""},
        {"no entries", [](std::vector<std::uint8_t>& b) { b = {2, 0, 0, 0, 0, 0}; }, ""},
        {"empty", [](std::vector<std::uint8_t>& b) { b.clear(); }, "fewer than its 6-byte header"},
        {"count beyond the file", [](std::vector<std::uint8_t>& b) { b[4] = 9; },
         "has a damaged header"},
        {"header length off", [](std::vector<std::uint8_t>& b) { b[0] = 0x11; },
         "has a damaged header"},
        {"text beyond the end", [](std::vector<std::uint8_t>& b) { b[8] = 0x15; },
         "entry 1 points outside the file"},
        {"offset far away", [](std::vector<std::uint8_t>& b) { b[18] = 0x80; },
         "entry 2 points outside the file"},
        {"text longer than 80", [](std::vector<std::uint8_t>& b) { b[12] = 81; },
         "entry 1 points outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        WriteBytes(Path(), bytes);
        std::vector<inspect::InspectedComment> entries;
        std::string strProblem;
        const bool bRead = inspect::CommentFileReader().Read(Path(), entries, strProblem);
        if (std::string(c.pszSays).empty()) {
            EXPECT_TRUE(bRead) << strProblem;
        } else {
            EXPECT_FALSE(bRead);
            EXPECT_NE(strProblem.find(c.pszSays), std::string::npos) << strProblem;
            // Where entry 2 is the bad one, entry 1 is still intact, so this also shows that no
            // partial result is left behind.
            EXPECT_TRUE(entries.empty());
        }
    }
    std::vector<inspect::InspectedComment> entries;
    std::string strProblem;
    EXPECT_FALSE(inspect::CommentFileReader().Read(Path() + ".none", entries, strProblem));
    EXPECT_EQ(strProblem, "is missing");
}

} // namespace

} // namespace zq
