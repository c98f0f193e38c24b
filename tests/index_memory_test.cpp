// Index rewrites in bounded memory: the rebuild's sort in runs on a scratch file, the full
// merge reading the old leaves while it writes over them, the pack's renumbering. Each must
// write the bytes that a sort of everything in memory writes.
#include "platform/file_exception.h"
#include "platform/platform.h"
#include "support/probe_platform.h"
#include "support/temp_library.h"
#include "xbase/context.h"
#include "xbase/field.h"
#include "xbase/index.h"
#include "xbase/row_renumbering.h"
#include "xbase/status.h"
#include "xbase/table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace zq {

namespace {

xbase::TagInfo MakeTag(const char* pszName, const char* pszExpression, bool bUnique) {
    xbase::TagInfo info;
    info.strName = pszName;
    info.strExpression = pszExpression;
    info.strFilter = ".NOT. DELETED()";
    info.bUnique = bUnique;
    return info;
}

struct TagFile {
    const char* pszFile;
    xbase::TagInfo info;
};
// Long keys with few repeats, short keys with many (row order decides among them), and a
// unique tag that keeps the first row of a key.
const TagFile kTags[] = {{"T.NAM", MakeTag("NameTag", "Name", false)},
                         {"T.FAM", MakeTag("FamTag", "Fam", false)},
                         {"T.IDT", MakeTag("IdTag", "Fam+Num", true)}};

class IndexMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_context.Init(xbase::kXbVersion), xbase::kXbSuccess); }

    std::string Base() const { return m_lib.In("T"); }
    std::string File(const char* pszName) const { return m_lib.In(pszName); }

    std::string RandomName() {
        char sz[16];
        std::snprintf(sz, sizeof sz, "N%07u", static_cast<unsigned>(m_random() % 5000000u));
        return sz;
    }
    static void Add(xbase::Table* pTable, const std::string& strName, unsigned nFam,
                    unsigned nNum) {
        ASSERT_EQ(pTable->BeginAppend(0), xbase::kXbSuccess);
        pTable->Blank();
        pTable->FieldByName("Name")->Assign(strName.c_str());
        pTable->FieldByName("Fam")->Assign(std::to_string(nFam).c_str());
        pTable->FieldByName("Num")->Assign(std::to_string(nNum).c_str());
        ASSERT_EQ(pTable->Append(), xbase::kXbSuccess);
        ASSERT_EQ(pTable->EndAppend(), xbase::kXbSuccess);
    }
    // A table of nRows rows without index files, closed. bRepeats: some rows share a family and
    // number, so that the unique tag leaves them out.
    void MakeTable(unsigned nRows, bool bRepeats) {
        std::vector<xbase::FieldInfo> fields(3);
        fields[0].strName = "Name";
        fields[0].nWidth = 12;
        fields[1].strName = "Fam";
        fields[1].nWidth = 5;
        fields[2].strName = "Num";
        fields[2].nWidth = 3;
        xbase::Table* pTable = m_context.CreateTable(Base(), fields);
        ASSERT_NE(pTable, nullptr);
        for (unsigned i = 0; i < nRows; ++i) {
            if (bRepeats) {
                Add(pTable, RandomName(), static_cast<unsigned>(m_random() % 300u),
                    static_cast<unsigned>(m_random() % 40u));
            } else {
                Add(pTable, RandomName(), i / 40, i % 40);
            }
        }
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    }
    xbase::Table* Open() {
        xbase::Table* pTable = m_context.OpenTable(Base());
        EXPECT_NE(pTable, nullptr) << m_context.ErrorCode();
        if (pTable != nullptr) {
            for (const TagFile& tag : kTags) {
                const std::string strFile = File(tag.pszFile);
                EXPECT_NE(fs::exists(strFile) ? pTable->OpenIndex(strFile, &tag.info)
                                              : pTable->CreateIndex(strFile, tag.info),
                          nullptr);
            }
        }
        return pTable;
    }
    std::vector<std::vector<std::uint8_t>> IndexBytes() const {
        std::vector<std::vector<std::uint8_t>> bytes;
        for (const TagFile& tag : kTags) {
            bytes.push_back(ReadBytes(File(tag.pszFile)));
        }
        return bytes;
    }
    // The index files as a rebuild from the table writes them, with the whole sort in memory.
    std::vector<std::vector<std::uint8_t>> RebuiltInMemory() {
        m_context.SetWorkMemory(xbase::Context::kDefaultWorkMemory);
        xbase::Table* pTable = Open();
        for (std::size_t i = 0; i < pTable->IndexCount(); ++i) {
            EXPECT_EQ(pTable->IndexAt(i)->Rebuild(), xbase::kXbSuccess);
        }
        EXPECT_EQ(pTable->Close(), xbase::kXbSuccess);
        return IndexBytes();
    }
    // "T.NAM" has its scratch files "T_NAM.SC1" to ".SC3"; earlier builds made "T.NAM.1".
    static std::string ScratchName(const char* pszFile, int nNumber) {
        std::string strName = pszFile;
        strName[strName.find('.')] = '_';
        return strName + ".SC" + std::to_string(nNumber);
    }
    bool ScratchLeft() const {
        for (const TagFile& tag : kTags) {
            for (int i = 1; i <= 3; ++i) {
                if (fs::exists(File(tag.pszFile) + "." + std::to_string(i)) ||
                    fs::exists(File(ScratchName(tag.pszFile, i).c_str()))) {
                    return true;
                }
            }
        }
        return false;
    }

    TempLibrary m_lib{false};
    xbase::Context m_context;
    std::mt19937 m_random{11};
};

TEST_F(IndexMemoryTest, RebuildInRunsWritesTheBytesOfASortInMemory) {
    MakeTable(30000, true);
    const std::vector<std::vector<std::uint8_t>> expected = RebuiltInMemory();
    // One run, a few, and more runs than entries fit in a read buffer of one.
    for (const std::size_t nMemory :
         {std::size_t{1} << 30, std::size_t{200000}, std::size_t{3000}, std::size_t{40}}) {
        SCOPED_TRACE(nMemory);
        ProbePlatform probe;
        ScopedPlatform scoped(probe);
        ProbePlatform::Counters& scratch = probe.Watch(".SC1");
        m_context.SetWorkMemory(nMemory);
        xbase::Table* pTable = Open();
        for (std::size_t i = 0; i < pTable->IndexCount(); ++i) {
            ASSERT_EQ(pTable->IndexAt(i)->Rebuild(), xbase::kXbSuccess);
        }
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
        EXPECT_EQ(IndexBytes(), expected);
        EXPECT_EQ(scratch.nCreates, nMemory > 1000000 ? 0u : 3u);
        EXPECT_FALSE(ScratchLeft());
    }
}

TEST_F(IndexMemoryTest, FullMergeOfATreeGrownInPlaceWritesWhatARebuildWrites) {
    // Without repeats: a merge keeps the unique tag's entry of a key while a rebuild would take
    // the next row of that key once the first is deleted.
    MakeTable(20000, false);
    // Rounds of few changes grow the trees in place: split leaves are appended at the end of
    // the files, so that the leaves are no longer in page order.
    std::vector<std::string> names;
    for (int nRound = 0; nRound < 30; ++nRound) {
        xbase::Table* pTable = Open();
        ASSERT_NE(pTable, nullptr);
        for (int i = 0; i < 12; ++i) {
            // Families of their own, so that the unique tag takes every row.
            Add(pTable, RandomName(), 1000u + static_cast<unsigned>(nRound * 12 + i), 50);
        }
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    }
    const fs::path saved = m_lib.Root() / "grown";
    fs::create_directories(saved);
    for (const char* pszName : {"T.DBF", "T.NAM", "T.FAM", "T.IDT"}) {
        WriteBytes(saved / pszName, ReadBytes(File(pszName)));
    }
    struct Case {
        const char* pszWhat;
        std::size_t nMemory;
        bool bKeepsAside; // leaves read before the writer reaches them
    };
    const Case cases[] = {{"memory to spare", xbase::Context::kDefaultWorkMemory, false},
                          {"a few pages of memory", 3 * 4096, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        for (const char* pszName : {"T.DBF", "T.NAM", "T.FAM", "T.IDT"}) {
            WriteBytes(File(pszName), ReadBytes(saved / pszName));
        }
        std::vector<std::vector<std::uint8_t>> merged;
        {
            ProbePlatform probe;
            ScopedPlatform scoped(probe);
            ProbePlatform::Counters& scratch = probe.Watch(".SC1");
            ProbePlatform::Counters& table = probe.Watch("T.DBF");
            const std::uint64_t nTableSize = fs::file_size(File("T.DBF"));
            m_context.SetWorkMemory(c.nMemory);
            xbase::Table* pTable = Open();
            ASSERT_NE(pTable, nullptr);
            // Many new keys below every old one: the writer, ahead of the reader, reaches pages
            // still to be read.
            for (unsigned i = 0; i < 3000; ++i) {
                char sz[16];
                std::snprintf(sz, sizeof sz, "A%07u", i);
                Add(pTable, sz, 10000u + i, 60);
            }
            for (int i = 0; i < 700; ++i) {
                ASSERT_EQ(pTable->Go(static_cast<std::uint32_t>(m_random() % 20000u) + 1),
                          xbase::kXbSuccess);
                ASSERT_EQ(pTable->DeleteRecord(), xbase::kXbSuccess);
            }
            ASSERT_EQ(pTable->Pack(), xbase::kXbSuccess);
            ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
            // The pack reads the table twice; a merge that met a page written over would
            // rebuild that index from the table, a third time.
            EXPECT_LT(table.nBytesRead, nTableSize * 5 / 2);
            // The grown trees hold leaves below their order's place: kept aside beyond the
            // memory, in scratch files.
            EXPECT_EQ(scratch.nCreates > 0, c.bKeepsAside);
            EXPECT_FALSE(ScratchLeft());
            merged = IndexBytes();
        }
        EXPECT_EQ(merged, RebuiltInMemory());
    }
}

TEST_F(IndexMemoryTest, LeftoversOfAKilledRewriteGoWhenTheIndexIsOpenedForUpdate) {
    MakeTable(50, true);
    xbase::Table* pTable = Open();
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    const fs::path outside = m_lib.Root() / "outside.txt";
    WriteText(outside, "not the engine's");
    WriteText(File("T_NAM.SC1"), "half a run");
    WriteText(File("T_FAM.SC3"), "half a run");
    WriteText(File("T.NAM") + ".2", "half a run of an earlier build");
#ifndef _WIN32
    fs::create_symlink(outside, File("T_IDT.SC2"));
#endif
    // A reader leaves them to the next writer.
    m_context.SetReadOnly(true);
    pTable = Open();
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    EXPECT_TRUE(fs::exists(File("T_NAM.SC1")));
    m_context.SetReadOnly(false);
    pTable = Open();
    ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    EXPECT_FALSE(ScratchLeft());
    EXPECT_FALSE(fs::is_symlink(File("T_IDT.SC2")));
    EXPECT_EQ(ReadText(outside), "not the engine's");
}

TEST_F(IndexMemoryTest, ScratchFileThatCannotBeWrittenFailsTheRebuildAndLeavesNothing) {
    MakeTable(5000, true);
    const std::vector<std::vector<std::uint8_t>> expected = RebuiltInMemory();
    {
        ProbePlatform probe;
        ScopedPlatform scoped(probe);
        probe.Fail(".SC1", ProbePlatform::kWrite, platform::FileException::diskFull, 1);
        m_context.SetWorkMemory(2000);
        xbase::Table* pTable = Open();
        ASSERT_NE(pTable, nullptr);
        EXPECT_EQ(pTable->IndexAt(0)->Rebuild(), xbase::kXbErrWrite);
        EXPECT_FALSE(ScratchLeft());
        // The index is not trusted since: once the disk has room, it is built again.
        probe.ClearFailures();
        ASSERT_EQ(pTable->Close(), xbase::kXbSuccess);
    }
    EXPECT_FALSE(ScratchLeft());
    EXPECT_EQ(IndexBytes(), expected);
}

TEST(RowRenumbering, GivesEachKeptRowItsPlaceAmongTheKeptOnes) {
    struct Case {
        const char* pszWhat;
        std::uint32_t nRows;
        std::vector<std::uint32_t> deleted;
    };
    std::vector<std::uint32_t> random;
    std::mt19937 generator(5);
    for (int i = 0; i < 900; ++i) {
        random.push_back(static_cast<std::uint32_t>(generator() % 3000u) + 1);
    }
    std::vector<std::uint32_t> all(200);
    for (std::uint32_t i = 0; i < 200; ++i) {
        all[i] = i + 1;
    }
    std::vector<std::uint32_t> family(256);
    for (std::uint32_t i = 0; i < 256; ++i) {
        family[i] = 300 + i;
    }
    const Case cases[] = {{"none", 100, {}},
                          {"one family's rows amid the others", 1000, family},
                          {"the first and the last", 100, {1, 100}},
                          {"about a word's edges", 200, {62, 63, 64, 65, 127, 128, 129}},
                          {"every row", 200, all},
                          {"marked twice, out of order", 70, {9, 3, 9, 64, 3}},
                          {"random", 3000, random}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        xbase::RowRenumbering renumbering(c.nRows);
        std::vector<bool> gone(c.nRows + 1, false);
        for (std::uint32_t n : c.deleted) {
            renumbering.MarkDeleted(n);
            gone[n] = true;
        }
        std::uint32_t nKept = 0;
        for (std::uint32_t n = 1; n <= c.nRows; ++n) {
            nKept += gone[n] ? 0 : 1;
            ASSERT_EQ(renumbering.NewNumber(n), gone[n] ? 0 : nKept) << n;
        }
        EXPECT_EQ(renumbering.KeptCount(), nKept);
        EXPECT_EQ(renumbering.AnyDeleted(), nKept < c.nRows);
        EXPECT_EQ(renumbering.NewNumber(0), 0u);
        EXPECT_EQ(renumbering.NewNumber(c.nRows + 1), 0u);
    }
}

TEST(RowRenumbering, RowsMarkedAfterAQuestionCountInTheNextAnswers) {
    xbase::RowRenumbering renumbering(300);
    renumbering.MarkDeleted(100);
    renumbering.MarkDeleted(101);
    EXPECT_EQ(renumbering.NewNumber(150), 148u);
    renumbering.MarkDeleted(10);  // before the rows marked so far
    renumbering.MarkDeleted(200); // after them
    renumbering.MarkDeleted(130); // between
    const std::uint32_t expected[][2] = {{5, 5},   {10, 0},    {11, 10}, {99, 98},   {102, 99},
                                         {130, 0}, {150, 146}, {200, 0}, {201, 196}, {300, 295}};
    for (const auto& row : expected) {
        EXPECT_EQ(renumbering.NewNumber(row[0]), row[1]) << row[0];
    }
}

} // namespace

} // namespace zq
