// Links planted where the library keeps its own files and directories: the library goes on,
// never writes or deletes through them, and what they point to stays byte for byte as it was.
#include "support/library_fixture.h"
#include "support/tree_snapshot.h"

#include <functional>

namespace zq {

namespace {

// A hard link looks like a regular file to any status call, so a write through it shows only in
// the target's bytes. A dangling link has no target, so following it on a create would make a new
// file outside the library.
enum class Kind { FileLink, DirectoryLink, HardLink, DanglingLink };

struct LinkCase {
    const char* pszName;
    const char* pszEntry; // in the library
    Kind kind;
    // What the library is asked to do once the link is in place.
    enum Action { Install, Homonym, RemoveFamily, EmptySession } action;
    // What the entry must be afterwards: 'f' a regular file, 'd' a directory, '-' nothing.
    char cAfter;
};

// Rows ending in '-' expect the name to be gone after the action. Rows ending in 'f' or 'd' expect
// a real file or directory in the link's place, so a link that is merely left alone fails them
// too.
const LinkCase kLinkCases[] = {
    {"CatalogTemporary", "FAMILLZQ.TMP", Kind::FileLink, LinkCase::Install, '-'},
    {"CatalogTemporaryHardLink", "FAMILLZQ.TMP", Kind::HardLink, LinkCase::Install, '-'},
    {"CatalogTemporaryDangling", "FAMILLZQ.TMP", Kind::DanglingLink, LinkCase::Install, '-'},
    {"TableTemporary", "BIBLIZQ.TMP", Kind::FileLink, LinkCase::Install, '-'},
    {"IndexOnHomonymTest", "BIBLIZQ.NAM", Kind::FileLink, LinkCase::Homonym, 'f'},
    {"IndexOnInstall", "BIBLIZQ.IDT", Kind::FileLink, LinkCase::Install, 'f'},
    {"IndexDangling", "BIBLIZQ.FCO", Kind::DanglingLink, LinkCase::Homonym, 'f'},
    {"FamilyDirectory", "FAM_0105", Kind::DirectoryLink, LinkCase::RemoveFamily, '-'},
    {"ConfigurationDirectory", "CONFAD", Kind::DirectoryLink, LinkCase::EmptySession, 'd'},
    {"ConfigurationTemporary", "ZZCONFADZ.TMP", Kind::DirectoryLink, LinkCase::Install, '-'},
};

// googletest finds this overload by argument-dependent lookup; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.pszName;
}

// LibrarySession already brings in the googletest fixture base, so only the parameter interface is
// added; TestWithParam would bring in a second ::testing::Test.
class LibraryLinks : public LibrarySession, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LibraryLinks, AreNeverWrittenOrDeletedThrough) {
    const LinkCase& c = GetParam();
    Open();
    Populate({kMotor, kAlpha});
    const fs::path sentinel = m_lib.Root() / "sentinel";
    fs::create_directories(sentinel / "inner");
    WriteText(sentinel / "secret.txt", "keep me");
    // This name is the one the library gives a family's comment file, so a link standing for
    // FAM_0105 leads to a file the library could take for its own.
    WriteText(sentinel / "CMTGALZQ.FML", "not a comment file");
    WriteText(sentinel / "inner" / "deep.txt", "deep");
    const fs::path entry = m_lib.Library() / c.pszEntry;
    std::error_code ec;
    // Whatever the library keeps under the name must go first, because creating a link fails on an
    // existing entry. The link call below sets ec again, so the skip depends on that call alone.
    fs::remove_all(entry, ec);
    switch (c.kind) {
    case Kind::FileLink:
        fs::create_symlink(sentinel / "secret.txt", entry, ec);
        break;
    case Kind::DirectoryLink:
        fs::create_directory_symlink(sentinel, entry, ec);
        break;
    case Kind::HardLink:
        fs::create_hard_link(sentinel / "secret.txt", entry, ec);
        break;
    case Kind::DanglingLink:
        fs::create_symlink(m_lib.Root() / "made-through-a-link", entry, ec);
        break;
    }
    if (ec) {
        GTEST_SKIP() << "this system cannot make the link: " << ec.message();
    }
    // Taken after the link is planted, so the comparison covers only what the library's calls do.
    const TreeSnapshot before = SnapshotTree(sentinel);

    bool bReturned = false;
    switch (c.action) {
    case LinkCase::Install:
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
        // Closing the session runs under the same time limit as the installation, since either
        // could be the call that touches the planted entry.
        bReturned = ReturnsWithin(20, [&] {
            EXPECT_EQ(Install(kPump), LZQ_OK) << m_lib.ErrorLog();
            EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
        });
        break;
    case LinkCase::Homonym:
        bReturned = ReturnsWithin(20, [&] {
            EXPECT_TRUE(Homonym("MOTSTART"));
            EXPECT_FALSE(Homonym("NOSUCH"));
        });
        break;
    case LinkCase::RemoveFamily:
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 2), LZQ_OK);
        bReturned = ReturnsWithin(20, [&] {
            EXPECT_EQ(LZQRemoveFamily(m_h, 0x0105), LZQ_OK) << m_lib.ErrorLog();
            EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog();
        });
        break;
    case LinkCase::EmptySession:
        // The session is closed with nothing installed or removed, yet a real directory must stand
        // at the entry afterwards.
        ASSERT_EQ(LZQOpenBiblioModifSession(m_h, 1), LZQ_OK);
        bReturned = ReturnsWithin(
            20, [&] { EXPECT_EQ(LZQCloseBiblioModifSession(m_h), LZQ_OK) << m_lib.ErrorLog(); });
        break;
    }
    ASSERT_TRUE(bReturned) << "the call blocks";

    const TreeSnapshot after = SnapshotTree(sentinel);
    EXPECT_TRUE(after == before) << TreeDifferences(before, after);
    EXPECT_FALSE(fs::exists(m_lib.Root() / "made-through-a-link"));
    // symlink_status does not follow links: a link still in place is neither a regular file nor a
    // directory, and it counts as existing even when its target is missing.
    const fs::file_status status = fs::symlink_status(entry);
    switch (c.cAfter) {
    case 'f':
        EXPECT_TRUE(fs::is_regular_file(status)) << c.pszEntry;
        break;
    case 'd':
        EXPECT_TRUE(fs::is_directory(status)) << c.pszEntry;
        break;
    default:
        EXPECT_FALSE(fs::exists(status)) << c.pszEntry;
        break;
    }
    // The library is whole: every family still installed is listed with its functions.
    const std::vector<Family> families = Enumerate(0);
    const bool bRemoved = c.action == LinkCase::RemoveFamily;
    // Populate gave two families: an installation makes 2 + 1 = 3, the removal leaves 1 + 0 = 1,
    // and the other actions keep 2.
    EXPECT_EQ(families.size(), (bRemoved ? 1u : 2u) + (c.action == LinkCase::Install ? 1u : 0u));
    // MOTSTART goes with family 0x0105, the one removed; ALPHA1 must be found in every case.
    EXPECT_EQ(Homonym("MOTSTART"), !bRemoved);
    EXPECT_TRUE(Homonym("ALPHA1"));
}

// pszName becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LibraryLinks, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace

} // namespace zq
