// The host's own reads and writes, against entries that another user put in the way: nothing is
// read but a regular file of bounded size, nothing is written through an existing entry, and a
// staged copy is private and made of regular files judged once open.
#include "package_description.h"
#include "platform/host_files.h"
#include "staged_package.h"

#include "support/package_builder.h"
#include "support/temp_library.h"

#include <gtest/gtest.h>

#include <functional>

#ifdef _WIN32
#include "platform/win32/windows_api.h"

#include <aclapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zq {

using platform::CopyPackageTree;
using platform::HostDirectory;
using platform::ReadRegularFile;
using platform::WriteNewFile;

namespace {

constexpr char kCannotMake[] = "this system cannot make the entry the case needs";

bool MakeLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

// Two days old, as a killed host's staging directory would be.
bool MakeOld(const fs::path& dir) {
#ifdef _WIN32
    // A directory's time is set through a handle opened with backup semantics.
    HANDLE h = ::CreateFileA(dir.string().c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= 48ull * 3600 * 10000000;
    FILETIME old{ticks.LowPart, ticks.HighPart};
    const bool bSet = ::SetFileTime(h, nullptr, nullptr, &old) != 0;
    ::CloseHandle(h);
    return bSet;
#else
    std::error_code ec;
    fs::last_write_time(dir, fs::file_time_type::clock::now() - std::chrono::hours(48), ec);
    return !ec;
#endif
}

class HostFiles : public ::testing::Test {
protected:
    TempLibrary m_lib{false};
    fs::path m_dir;
    fs::path m_outside;

    void SetUp() override {
        m_dir = m_lib.Root() / "work";
        m_outside = m_lib.Root() / "outside";
        fs::create_directories(m_dir);
        fs::create_directories(m_outside);
        WriteText(m_outside / "secret.txt", "keep me");
    }
};

struct ReadCase {
    const char* pszName;
    // Makes the entry "x" in dir; false when this system cannot.
    std::function<bool(const fs::path& dir, const fs::path& outside)> make;
    bool bReads;
};

const ReadCase kReadCases[] = {
    {"RegularFile",
     [](const fs::path& dir, const fs::path&) {
         WriteText(dir / "x", "text");
         return true;
     },
     true},
    {"Fifo", [](const fs::path& dir, const fs::path&) { return MakeFifo(dir / "x"); }, false},
    {"Directory",
     [](const fs::path& dir, const fs::path&) { return fs::create_directory(dir / "x"); }, false},
    {"LinkToDevZero",
     [](const fs::path& dir, const fs::path&) {
         return fs::exists("/dev/zero") && MakeLink("/dev/zero", dir / "x");
     },
     false},
    {"LinkToAFileWhenLinksAreRefused",
     [](const fs::path& dir, const fs::path& outside) {
         return MakeLink(outside / "secret.txt", dir / "x");
     },
     false},
    {"LargerThanTheBound",
     [](const fs::path& dir, const fs::path&) {
         WriteText(dir / "x", std::string(200, 'x'));
         return true;
     },
     false},
};

class HostFileReads : public HostFiles, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(HostFileReads, ReadOnlyARegularFileOfBoundedSize) {
    if (!GetParam().make(m_dir, m_outside)) {
        GTEST_SKIP() << kCannotMake;
    }
    std::string strBytes;
    EXPECT_EQ(ReadRegularFile(m_dir / "x", 100, strBytes, false), GetParam().bReads);
    if (GetParam().bReads) {
        EXPECT_EQ(strBytes, "text");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostFileReads, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

// The package's own description, and one outside that a link or a swap could lead the host to.
const PackageSpec kOwnPackage{0x0105, 2, 1, 2, "OWN FAMILY", {{"OWN_A", 1, 1, "a", 8}}, {}};
const PackageSpec kOutsidePackage{0x0999, 9, 9, 1, "OUTSIDE", {{"SECRET_NAME", 1, 1, "s", 8}}, {}};

struct DescriptionCase {
    const char* pszName;
    // Puts FAMDESCR.FML into pkg; false when this system cannot make it.
    std::function<bool(const fs::path& pkg, const fs::path& outside)> make;
    DescriptionState state;
    bool bRead;
    const char* pszProblem; // a part of the sentence for a refusal
};

const DescriptionCase kDescriptionCases[] = {
    {"OwnFile",
     [](const fs::path& pkg, const fs::path&) {
         WriteText(pkg / "FAMDESCR.FML", DescriptionText(kOwnPackage));
         return true;
     },
     DescriptionState::kRegular, true, ""},
    {"Absent", [](const fs::path&, const fs::path&) { return true; }, DescriptionState::kAbsent,
     false, ""},
    {"NoHeader",
     [](const fs::path& pkg, const fs::path&) {
         WriteText(pkg / "FAMDESCR.FML", "not a description\n");
         return true;
     },
     DescriptionState::kRegular, false, ""},
    {"Directory",
     [](const fs::path& pkg, const fs::path&) {
         return fs::create_directory(pkg / "FAMDESCR.FML");
     },
     DescriptionState::kRefused, false, "a directory"},
    {"Fifo", [](const fs::path& pkg, const fs::path&) { return MakeFifo(pkg / "FAMDESCR.FML"); },
     DescriptionState::kRefused, false, "FIFO"},
    {"LinkToADescriptionOutside",
     [](const fs::path& pkg, const fs::path& outside) {
         WriteText(outside / "FAMDESCR.FML", DescriptionText(kOutsidePackage));
         return MakeLink(outside / "FAMDESCR.FML", pkg / "FAMDESCR.FML");
     },
     DescriptionState::kRefused, false, "link"},
    {"LinkToDevZero",
     [](const fs::path& pkg, const fs::path&) {
         return fs::exists("/dev/zero") && MakeLink("/dev/zero", pkg / "FAMDESCR.FML");
     },
     DescriptionState::kRefused, false, "link"},
    {"HugeFile",
     [](const fs::path& pkg, const fs::path&) {
         // Sparse: its size alone refuses it, before a byte is read.
         WriteText(pkg / "FAMDESCR.FML", DescriptionText(kOwnPackage));
         std::error_code ec;
         fs::resize_file(pkg / "FAMDESCR.FML", kMaxDescriptionBytes + 1, ec);
         return !ec;
     },
     DescriptionState::kRefused, false, "more than a description file can need"},
};

class HostDescriptionReads : public HostFiles,
                             public ::testing::WithParamInterface<DescriptionCase> {};

// The host reads the description once, by the package directory's handle, and judges it by the
// opened handle: only the package's own regular file of a sane size is ever parsed.
TEST_P(HostDescriptionReads, ParseOnlyThePackagesOwnRegularFile) {
    const fs::path pkg = m_lib.Root() / "pkg";
    fs::create_directories(pkg);
    if (!GetParam().make(pkg, m_outside)) {
        GTEST_SKIP() << kCannotMake;
    }
    PackageDescription description;
    DescriptionState state = DescriptionState::kAbsent;
    std::string strProblem;
    EXPECT_EQ(ReadPackageDescription(pkg.string(), description, state, strProblem),
              GetParam().bRead);
    EXPECT_EQ(state, GetParam().state);
    EXPECT_NE(description.wFamilyCode, kOutsidePackage.nCode);
    if (GetParam().bRead) {
        EXPECT_EQ(description.wFamilyCode, kOwnPackage.nCode);
        EXPECT_EQ(description.nMajor, 2u);
        EXPECT_EQ(description.nMinor, 1u);
        EXPECT_EQ(description.nKind, 2u);
        EXPECT_EQ(description.strName, "OWN FAMILY");
        EXPECT_EQ(description.elementNames, std::vector<std::string>{"OWN_A"});
    }
    if (GetParam().state == DescriptionState::kRefused) {
        EXPECT_NE(strProblem.find(GetParam().pszProblem), std::string::npos) << strProblem;
        EXPECT_NE(strProblem.find("FAMDESCR.FML"), std::string::npos) << strProblem;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostDescriptionReads, ::testing::ValuesIn(kDescriptionCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

#ifndef _WIN32
// A file the user may not read is not the host's to judge: the library tells why.
TEST_F(HostFiles, AnUnreadableDescriptionIsLeftToTheLibrary) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads a file of any mode";
    }
    const fs::path pkg = m_lib.Root() / "pkg";
    fs::create_directories(pkg);
    WriteText(pkg / "FAMDESCR.FML", DescriptionText(kOwnPackage));
    fs::permissions(pkg / "FAMDESCR.FML", fs::perms::none);
    PackageDescription description;
    DescriptionState state = DescriptionState::kAbsent;
    std::string strProblem;
    EXPECT_FALSE(ReadPackageDescription(pkg.string(), description, state, strProblem));
    EXPECT_EQ(state, DescriptionState::kUnreadable);
    fs::permissions(pkg / "FAMDESCR.FML", fs::perms::owner_all);
}
#endif

// Whatever stands at the name, the write refuses it and leaves it and what it points to alone.
TEST_F(HostFiles, ANewFileIsNeverWrittenThroughAnExistingEntry) {
    std::string strError;
    ASSERT_TRUE(WriteNewFile(m_dir / "new.txt", "fresh", strError)) << strError;
    EXPECT_EQ(ReadText(m_dir / "new.txt"), "fresh");
    EXPECT_FALSE(WriteNewFile(m_dir / "new.txt", "again", strError));
    EXPECT_EQ(ReadText(m_dir / "new.txt"), "fresh");
    if (MakeLink(m_outside / "secret.txt", m_dir / "planted")) {
        EXPECT_FALSE(WriteNewFile(m_dir / "planted", "overwritten", strError));
        EXPECT_EQ(ReadText(m_outside / "secret.txt"), "keep me");
    }
    if (MakeLink(m_outside / "created.txt", m_dir / "dangling")) {
        EXPECT_FALSE(WriteNewFile(m_dir / "dangling", "created", strError));
        EXPECT_FALSE(fs::exists(m_outside / "created.txt"));
    }
}

#ifndef _WIN32
TEST_F(HostFiles, APrivateDirectoryIsTheUsersAloneWhateverTheUmask) {
    const mode_t oldMask = ::umask(0);
    HostDirectory dir;
    HostDirectory first;
    HostDirectory second;
    std::string strFirst;
    std::string strSecond;
    std::string strError;
    const bool bMade = dir.Open(m_dir, strError) &&
                       dir.MakeUniqueChild(".zqinstal-staging-", first, strFirst, strError) &&
                       dir.MakeUniqueChild(".zqinstal-staging-", second, strSecond, strError) &&
                       first.WriteNewFile("inside", "x", strError);
    ::umask(oldMask);
    ASSERT_TRUE(bMade) << strError;
    EXPECT_NE(strFirst, strSecond);
    struct stat st {};
    ASSERT_EQ(::stat((m_dir / strFirst).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((m_dir / strFirst / "inside").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(first.IsOwnedByUser());
}
#endif

#ifdef _WIN32
// The token's user, in a buffer that the SID points into.
std::vector<BYTE> TokenUserBytes() {
    HANDLE hToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
        return {};
    }
    DWORD nSize = 0;
    ::GetTokenInformation(hToken, TokenUser, nullptr, 0, &nSize);
    std::vector<BYTE> bytes(nSize);
    const bool bRead = ::GetTokenInformation(hToken, TokenUser, bytes.data(), nSize, &nSize);
    ::CloseHandle(hToken);
    if (!bRead) {
        return {};
    }
    return bytes;
}

// The staging directory carries its own ACL: protected from what the parent would pass on,
// owned by the user, and granting the user alone.
TEST_F(HostFiles, APrivateDirectoryHasAProtectedAclForTheUserAlone) {
    HostDirectory dir;
    HostDirectory made;
    std::string strName;
    std::string strError;
    ASSERT_TRUE(dir.Open(m_dir, strError) &&
                dir.MakeUniqueChild(".zqinstal-staging-", made, strName, strError))
        << strError;
    std::vector<BYTE> user = TokenUserBytes();
    ASSERT_FALSE(user.empty());
    PSID pUser = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID pOwner = nullptr;
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoA((m_dir / strName).string().c_str(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      &pOwner, nullptr, &pDacl, nullptr, &pDescriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(pOwner != nullptr && ::EqualSid(pOwner, pUser));
    // No one but the user (and the system, which Wine's ACLs made from file modes name) is
    // granted anything: a directory made with the parent's ACL grants Everyone reading.
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD nSystem = sizeof system;
    ASSERT_TRUE(::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &nSystem));
    ASSERT_NE(pDacl, nullptr);
    ASSERT_GE(pDacl->AceCount, 1);
    for (DWORD i = 0; i < pDacl->AceCount; ++i) {
        void* pAce = nullptr;
        ASSERT_TRUE(::GetAce(pDacl, i, &pAce));
        auto* pAllowed = static_cast<ACCESS_ALLOWED_ACE*>(pAce);
        ASSERT_EQ(pAllowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        PSID pSid = &pAllowed->SidStart;
        EXPECT_TRUE(::EqualSid(pSid, pUser) || ::EqualSid(pSid, system)) << "ACE " << i;
    }
    // Wine keeps no ACL of its own for a file and makes one from the mode; Windows keeps this
    // one as it was set, protected from inheritance.
    const bool bWine =
        ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    if (!bWine) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD dwRevision = 0;
        ASSERT_TRUE(::GetSecurityDescriptorControl(pDescriptor, &control, &dwRevision));
        EXPECT_NE(control & SE_DACL_PROTECTED, 0);
        EXPECT_EQ(pDacl->AceCount, 1);
    }
    ::LocalFree(pDescriptor);
    EXPECT_TRUE(made.IsOwnedByUser());
}
#endif

// The clean-up beside a library takes the user's own old staging directories, known by the
// marker, and nothing else that stands there.
TEST_F(HostFiles, TheCleanUpTakesOnlyTheUsersOwnOldStagingDirectories) {
    const fs::path library = m_dir / "LIB";
    fs::create_directories(library);
    const auto stage = [&](const std::string& strName, bool bMarker) {
        fs::create_directories(m_dir / strName);
        if (bMarker) {
            WriteText(m_dir / strName / ".zqinstal-staging", "");
        }
        WriteText(m_dir / strName / "DATA.BIN", "data");
    };
    bool bAged = true;
    const auto age = [&](const std::string& strName) { bAged = MakeOld(m_dir / strName) && bAged; };
    stage(".zqinstal-staging-old", true);
    age(".zqinstal-staging-old");
    stage(".zqinstal-staging-fresh", true);
    stage(".zqinstal-staging-my-notes", false);
    age(".zqinstal-staging-my-notes");
    stage("elsewhere", true);
    age("elsewhere");
    if (!bAged) {
        GTEST_SKIP() << "this system cannot set the time of a directory";
    }
    const bool bLink = MakeLink(m_dir / "elsewhere", m_dir / ".zqinstal-staging-link");
    StagedPackage::RemoveAbandoned(library);
    EXPECT_FALSE(fs::exists(m_dir / ".zqinstal-staging-old"));
    EXPECT_TRUE(fs::exists(m_dir / ".zqinstal-staging-fresh" / "DATA.BIN"));
    EXPECT_TRUE(fs::exists(m_dir / ".zqinstal-staging-my-notes" / "DATA.BIN"));
    EXPECT_TRUE(fs::exists(m_dir / "elsewhere" / "DATA.BIN"));
    if (bLink) {
        EXPECT_TRUE(fs::is_symlink(m_dir / ".zqinstal-staging-link"));
    }
#ifndef _WIN32
    // Another user's, marker and age alike, stays too.
    if (::geteuid() == 0) {
        stage(".zqinstal-staging-theirs", true);
        ASSERT_EQ(::chown((m_dir / ".zqinstal-staging-theirs").c_str(), 65534, 65534), 0);
        age(".zqinstal-staging-theirs");
        StagedPackage::RemoveAbandoned(library);
        EXPECT_TRUE(fs::exists(m_dir / ".zqinstal-staging-theirs" / "DATA.BIN"));
    }
#endif
}

struct TreeCase {
    const char* pszName;
    std::function<bool(const fs::path& pkg, const fs::path& outside)> spoil;
};

const TreeCase kTreeCases[] = {
    {"FileIsLinkOutside",
     [](const fs::path& pkg, const fs::path& outside) {
         return MakeLink(outside / "secret.txt", pkg / "LINKED.BIN");
     }},
    {"DirectoryIsLinkOutside",
     [](const fs::path& pkg, const fs::path& outside) {
         std::error_code ec;
         fs::create_directory_symlink(outside, pkg / "sub" / "inner", ec);
         return !ec;
     }},
    {"FileIsFifo", [](const fs::path& pkg, const fs::path&) { return MakeFifo(pkg / "P.FIFO"); }},
};

class HostTreeCopies : public HostFiles, public ::testing::WithParamInterface<TreeCase> {};

// The copy takes regular files and directories; any other entry refuses it, and nothing of
// what lies outside is read into it.
TEST_P(HostTreeCopies, TakeRegularFilesAndDirectoriesOnly) {
    const fs::path pkg = m_lib.Root() / "pkg";
    fs::create_directories(pkg / "sub");
    WriteText(pkg / "FAMDESCR.FML", "description");
    WriteText(pkg / "sub" / "DEEP.TXT", "deep");
    std::string strError;
    ASSERT_TRUE(CopyPackageTree(pkg, m_dir / "clean", strError)) << strError;
    EXPECT_EQ(ReadText(m_dir / "clean" / "sub" / "DEEP.TXT"), "deep");
    EXPECT_EQ(ReadText(m_dir / "clean" / "FAMDESCR.FML"), "description");

    if (!GetParam().spoil(pkg, m_outside)) {
        GTEST_SKIP() << kCannotMake;
    }
    EXPECT_FALSE(CopyPackageTree(pkg, m_dir / "spoiled", strError));
    EXPECT_FALSE(strError.empty());
    for (const auto& entry : fs::recursive_directory_iterator(m_dir / "spoiled")) {
        EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << entry.path();
        if (fs::is_regular_file(entry.symlink_status())) {
            EXPECT_NE(ReadText(entry.path()), "keep me") << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostTreeCopies, ::testing::ValuesIn(kTreeCases),
                         [](const auto& info) { return std::string(info.param.pszName); });

} // namespace

} // namespace zq
