/*
 * Checks the comment file writer against exact bytes: a 6-byte header, index entries of 7 bytes,
 * then the texts end to end. Written runs the sequence of Create, AddComment and Finish in a
 * scratch directory and reads the file back; EntryAt decodes single index entries where a full
 * byte listing would be too long. Other tests drive CommentFile directly, to add more or fewer
 * comments than announced or to meet failures injected through a replaced platform. Create comes
 * first, with the final entry count, and Finish last, since it writes the index and closes the
 * file.
 */
#include "errors/install_exception.h"
#include "library/comment_file.h"
#include "support/file_fault_platform.h"
#include "support/raised.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

namespace zq {

namespace {

using Bytes = std::vector<std::uint8_t>;

class CommentFileTest : public ::testing::Test {
protected:
    CommentFileTest() { fs::create_directories(m_dir); }

    fs::path Path() const { return m_dir / "CMTGALZQ.FML"; }
    std::string Dir() const { return m_dir.string(); }

    // The file written for these comments, with the entry count their number.
    Bytes Written(const std::vector<std::pair<WORD, std::string>>& comments) const {
        CommentFile file;
        file.Create(Dir().c_str(), static_cast<WORD>(comments.size()));
        for (const auto& [wKey, strText] : comments) {
            file.AddComment(wKey, strText.c_str());
        }
        file.Finish();
        return ReadBytes(Path());
    }

    TempLibrary lib{false};
    // Initialised from lib, so it must stay declared after it.
    fs::path m_dir = lib.Root() / "pkg";
};

TEST_F(CommentFileTest, TwoEntriesOfTheExample) {
    // The first field counts the bytes from the entry count to the end of the index: 2 + 7 * 2 =
    // 0x10. Texts start at 6 + 14 = 0x14, and the empty one points at 0x16, the end of the file.
    EXPECT_EQ(Written({{0x0102, "AB"}, {0x0103, ""}}),
              (Bytes{0x10, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x01, 0x14, 0x00, 0x00,
                     0x00, 0x02, 0x03, 0x01, 0x16, 0x00, 0x00, 0x00, 0x00, 0x41, 0x42}));
}

TEST_F(CommentFileTest, FamilyWithoutElements) {
    EXPECT_EQ(Written({}), (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// The entry of index i: key, offset, length.
struct Entry {
    WORD wKey;
    DWORD dwOffset;
    BYTE byLength;
};

// There is no range check: i must be below the entry count, or text bytes are decoded as an entry.
Entry EntryAt(const Bytes& b, std::size_t i) {
    const std::size_t n = 6 + 7 * i;
    // Fields are little-endian. The top offset byte is widened before its shift, because 0x80 or
    // more shifted by 24 does not fit a signed int.
    return Entry{static_cast<WORD>(b[n] | (b[n + 1] << 8)),
                 static_cast<DWORD>(b[n + 2] | (b[n + 3] << 8) | (b[n + 4] << 16) |
                                    (static_cast<DWORD>(b[n + 5]) << 24)),
                 b[n + 6]};
}

TEST_F(CommentFileTest, TextsFollowTheIndexInOrder) {
    const std::string str80(80, 'x');
    const Bytes b = Written({{0x0A01, "first"}, {0x0A01, str80}, {0xFFFF, ""}, {0, "z"}});
    ASSERT_EQ(b.size(), 6u + 28 + 5 + 80 + 0 + 1);
    EXPECT_EQ(b[0], 30);
    EXPECT_EQ(b[4], 4);
    const Entry e0 = EntryAt(b, 0), e1 = EntryAt(b, 1), e2 = EntryAt(b, 2), e3 = EntryAt(b, 3);
    EXPECT_EQ(e0.wKey, 0x0A01);
    EXPECT_EQ(e1.wKey, 0x0A01) << "a repeated key gets its own entry";
    EXPECT_EQ(e2.wKey, 0xFFFF);
    EXPECT_EQ(e0.dwOffset, 34u);
    EXPECT_EQ(e0.byLength, 5);
    EXPECT_EQ(e1.dwOffset, 39u);
    EXPECT_EQ(e1.byLength, 80);
    // An empty text records the current end, 34 + 5 + 80 = 119, without moving it, so the next
    // text has the same offset.
    EXPECT_EQ(e2.dwOffset, 119u);
    EXPECT_EQ(e2.byLength, 0);
    EXPECT_EQ(e3.dwOffset, 119u);
    EXPECT_EQ(e3.byLength, 1);
    EXPECT_EQ(std::string(b.begin() + 34, b.begin() + 39), "first");
    EXPECT_EQ(std::string(b.begin() + 39, b.begin() + 119), str80);
    EXPECT_EQ(b.back(), 'z');
}

TEST_F(CommentFileTest, LongerTextIsCutToEighty) {
    const std::string str100(100, 'y');
    const Bytes b = Written({{1, str100}, {2, "after"}});
    ASSERT_EQ(b.size(), 6u + 14 + 80 + 5);
    EXPECT_EQ(EntryAt(b, 0).byLength, 80);
    // 6 + 14 + 80: the offset advances by the 80 bytes stored, not by the 100 passed in.
    EXPECT_EQ(EntryAt(b, 1).dwOffset, 100u);
    EXPECT_EQ(std::string(b.begin() + 100, b.end()), "after");
}

TEST_F(CommentFileTest, MoreCommentsThanEntriesAreRefused) {
    CommentFile file;
    file.Create(Dir().c_str(), 1);
    file.AddComment(7, "one");
    // The refused comment leaves the writer usable: Finish still succeeds and the file holds just
    // the first entry.
    ExpectRaise([&] { file.AddComment(8, "two"); }, fn::kCommentAdd, err::kOutOfRange);
    file.Finish();
    EXPECT_EQ(ReadBytes(Path()),
              (Bytes{0x09, 0, 0, 0, 0x01, 0, 0x07, 0, 0x0D, 0, 0, 0, 0x03, 'o', 'n', 'e'}));
    CommentFile none;
    none.Create(Dir().c_str(), 0);
    ExpectRaise([&] { none.AddComment(1, ""); }, fn::kCommentAdd, err::kOutOfRange);
}

TEST_F(CommentFileTest, FewerCommentsLeaveZeroEntries) {
    CommentFile file;
    file.Create(Dir().c_str(), 2);
    file.AddComment(0x0102, "A");
    file.Finish();
    // The header keeps the announced count of 2 and the text still starts at 0x14, because room
    // for the whole index is set aside up front. The unused entry is seven zero bytes.
    EXPECT_EQ(ReadBytes(Path()), (Bytes{0x10, 0,    0, 0, 0x02, 0, 0x02, 0x01, 0x14, 0,  0,
                                        0,    0x01, 0, 0, 0,    0, 0,    0,    0,    'A'}));
}

TEST_F(CommentFileTest, AnExistingFileIsReplaced) {
    // Far longer than the 15 bytes written next, so any remnant of the old content would show.
    WriteBytes(Path(), Bytes(500, 0xEE));
    EXPECT_EQ(Written({{0x0102, "AB"}}),
              (Bytes{0x09, 0, 0, 0, 0x01, 0, 0x02, 0x01, 0x0D, 0, 0, 0, 0x02, 'A', 'B'}));
}

TEST_F(CommentFileTest, FailuresCarryTheirFunction) {
    fs::remove_all(m_dir);
    CommentFile missing;
    ExpectRaise([&] { missing.Create(Dir().c_str(), 1); }, fn::kCommentCreate,
                err::FileError(platform::FileException::badPath));
    fs::create_directories(m_dir);

    FileFaultPlatform faults;
    faults.strSuffix = "CMTGALZQ.FML";
    ScopedPlatform scoped(faults);
    {
        // Create itself sets the file length, so a full disk can already surface there.
        faults.nSetLengthCause = platform::FileException::diskFull;
        CommentFile file;
        ExpectRaise([&] { file.Create(Dir().c_str(), 3); }, fn::kCommentCreate,
                    err::FileError(platform::FileException::diskFull));
        faults.nSetLengthCause = 0;
    }
    {
        CommentFile file;
        file.Create(Dir().c_str(), 2);
        // Set only after Create has succeeded. AddComment fails because texts are written at once,
        // and Finish because it writes the index.
        faults.nWriteCause = platform::FileException::diskFull;
        ExpectRaise([&] { file.AddComment(1, "text"); }, fn::kCommentAdd,
                    err::FileError(platform::FileException::diskFull));
        // An empty text writes nothing, so it cannot fail.
        file.AddComment(2, "");
        ExpectRaise([&] { file.Finish(); }, fn::kCommentFinish,
                    err::FileError(platform::FileException::diskFull));
        faults.nWriteCause = 0;
    }
    {
        CommentFile file;
        file.Create(Dir().c_str(), 0);
        faults.nCloseCause = platform::FileException::hardIO;
        ExpectRaise([&] { file.Finish(); }, fn::kCommentFinish,
                    err::FileError(platform::FileException::hardIO));
        // Faults are cleared inside each block, and the writer goes out of scope with it, so the
        // next Create can open the same file.
        faults.nCloseCause = 0;
    }
    // A second writer is locked out while one holds the file.
    CommentFile holder;
    // Without a Finish, holder keeps the file open while other tries to create it.
    holder.Create(Dir().c_str(), 0);
    CommentFile other;
    ExpectRaise([&] { other.Create(Dir().c_str(), 0); }, fn::kCommentCreate,
                err::FileError(platform::FileException::sharingViolation));
}

} // namespace

} // namespace zq
