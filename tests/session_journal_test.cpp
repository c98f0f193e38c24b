#include "library/session_journal.h"
#include "library/word_checksum.h"
#include "platform/file_exception.h"
#include "support/raised.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace zq {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Journal = SessionJournal;

constexpr std::size_t kRecord = Journal::kRecordSize;

class SessionJournalTest : public ::testing::Test {
protected:
    fs::path Path() const { return m_lib.Library() / "SESSION.JNL"; }

    // A session of kind 4 on family 0x0200 with its catalog and table saved: it installed
    // 0x0200, then removed 0x0101, then the two families 0x0102 and 0x0104 in one call.
    void WriteSession() {
        m_journal.Begin(4, 0x0200, Journal::kSavedCatalog | Journal::kSavedTable,
                        {{Journal::kRecordInstall, 0x0200}});
        m_journal.Append({{Journal::kRecordRemove, 0x0101}});
        m_journal.Append({{Journal::kRecordRemove, 0x0102}, {Journal::kRecordRemove, 0x0104}});
    }

    // The families of the journal's records, "I0200" and so on; "none" when it reads as no
    // journal.
    std::string Changes() {
        Journal::Contents contents;
        if (!m_journal.Read(contents)) {
            return "none";
        }
        std::string str;
        for (const Journal::Change& change : contents.changes) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "%c%04X ", change.byType, change.wFamilyCode);
            str += sz;
        }
        return str;
    }

    TempLibrary m_lib;
    Journal m_journal;
};

TEST_F(SessionJournalTest, RecordsReadBackInOrderWithTheSessionAndItsSaves) {
    WriteSession();
    Journal::Contents contents;
    ASSERT_TRUE(m_journal.Read(contents));
    EXPECT_EQ(contents.bySessionKind, 4);
    EXPECT_EQ(contents.dwSubject, 0x0200u);
    EXPECT_EQ(contents.bySaves, Journal::kSavedCatalog | Journal::kSavedTable);
    EXPECT_EQ(Changes(), "I0200 R0101 R0102 R0104 ");
    // The opening record byte by byte: type, kind, subject, saves, place 0, checksum.
    const Bytes bytes = ReadBytes(Path());
    ASSERT_EQ(bytes.size(), 5 * kRecord);
    const Bytes head(bytes.begin(), bytes.begin() + 10);
    EXPECT_EQ(head, (Bytes{'B', 4, 0x00, 0x02, 0x00, 0x00, 0x03, 0, 0, 0}));
    const WORD w = ComputeWordChecksum(bytes.data(), 10);
    EXPECT_EQ(bytes[10] | (bytes[11] << 8), w);
    // The fourth record knows its place.
    EXPECT_EQ(bytes[3 * kRecord + 8], 3);
}

// What an interruption or a damage leaves, and what a read makes of it.
TEST_F(SessionJournalTest, ATornLastRecordIsLeftOutAndOtherDamageIsRefused) {
    struct Case {
        const char* pszName;
        std::function<void(Bytes&)> damage;
        const char* pszChanges; // nullptr: the read finds the journal damaged
    };
    const Case cases[] = {
        {"half of the last record", [](Bytes& b) { b.resize(b.size() - kRecord / 2); },
         "I0200 R0101 R0102 "},
        {"the last record's checksum", [](Bytes& b) { b[b.size() - 1] ^= 0x5A; },
         "I0200 R0101 R0102 "},
        {"a few bytes after the last record", [](Bytes& b) { b.push_back(0x42); },
         "I0200 R0101 R0102 R0104 "},
        {"a record before the last", [](Bytes& b) { b[2 * kRecord + 2] ^= 0x01; }, nullptr},
        {"two records swapped",
         [](Bytes& b) {
             std::swap_ranges(b.begin() + kRecord, b.begin() + 2 * kRecord,
                              b.begin() + 2 * kRecord);
         },
         nullptr},
        // A power cut inside an append of several records: the file grew, but of its blocks
        // none, or only a later one, reached the disk. Those changes never began.
        {"zeros for the last append's two records",
         [](Bytes& b) { std::fill(b.end() - 2 * kRecord, b.end(), 0); }, "I0200 R0101 "},
        {"zeros, then the last record whole",
         [](Bytes& b) { std::fill(b.end() - 2 * kRecord, b.end() - kRecord, 0); }, "I0200 R0101 "},
        {"a damaged record before zeros",
         [](Bytes& b) {
             std::fill(b.end() - kRecord, b.end(), 0);
             b[b.size() - 2 * kRecord + 3] ^= 0x01;
         },
         nullptr},
        {"the opening record", [](Bytes& b) { b[1] ^= 0x01; }, "none"},
        {"only a part of the opening record", [](Bytes& b) { b.resize(kRecord - 1); }, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriteSession();
        Bytes bytes = ReadBytes(Path());
        c.damage(bytes);
        WriteBytes(Path(), bytes);
        if (c.pszChanges != nullptr) {
            EXPECT_EQ(Changes(), c.pszChanges);
        } else {
            Journal::Contents contents;
            const auto e = RaiseOf([&] { m_journal.Read(contents); });
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->nFunction, fn::kJournalRead);
            EXPECT_EQ(e->nType, err::kJournalDamaged);
            EXPECT_EQ(e->strComment, Path().string());
        }
    }
}

TEST_F(SessionJournalTest, ABeginReplacesAnOlderJournalAndAnAppendWritesOverATornTail) {
    EXPECT_EQ(Changes(), "none");
    WriteSession();
    m_journal.Begin(5, 1, Journal::kSavedConfig, {{Journal::kRecordRemove, 0x0300}});
    EXPECT_EQ(Changes(), "R0300 ");
    Journal::Contents contents;
    ASSERT_TRUE(m_journal.Read(contents));
    EXPECT_EQ(contents.bySessionKind, 5);
    EXPECT_EQ(contents.bySaves, Journal::kSavedConfig);

    Bytes bytes = ReadBytes(Path());
    bytes.insert(bytes.end(), {0x11, 0x22, 0x33});
    WriteBytes(Path(), bytes);
    m_journal.Append({{Journal::kRecordInstall, 0x0301}});
    EXPECT_EQ(Changes(), "R0300 I0301 ");
    EXPECT_EQ(ReadBytes(Path()).size(), 3 * kRecord);

    // The zeros that a power cut left for a torn append are written over, and cut off.
    bytes = ReadBytes(Path());
    bytes.insert(bytes.end(), 2 * kRecord, 0);
    WriteBytes(Path(), bytes);
    m_journal.Append({{Journal::kRecordRemove, 0x0302}});
    EXPECT_EQ(Changes(), "R0300 I0301 R0302 ");
    EXPECT_EQ(ReadBytes(Path()).size(), 4 * kRecord);

    m_journal.Remove();
    EXPECT_FALSE(fs::exists(Path()));
    m_journal.Remove();
    // An append needs the journal that the first change began.
    const auto e = RaiseOf([&] { m_journal.Append({{Journal::kRecordInstall, 1}}); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->nFunction, fn::kJournalWrite);
    EXPECT_EQ(e->nType, err::FileError(platform::FileException::fileNotFound));
}

} // namespace

} // namespace zq
