// zqinstal.dll as a host sees it: loaded with LoadLibraryA, the ten functions found by their plain
// names and called through stdcall pointers with a 32-bit handle.
#include <gtest/gtest.h>

#ifdef _WIN32

#include "platform/win32/windows_api.h"
#include "support/temp_library.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace zq {

namespace {

// The calls below rely on 32-bit x86: a handle fits a uint32_t, each stdcall argument takes a
// 4-byte stack slot, and thiscall is a distinct convention. A 64-bit process could not load a
// 32-bit DLL at all, so a wrong target stops at compile time instead of failing in every test.
static_assert(sizeof(void*) == 4, "the DLL is a 32-bit one");

typedef std::uint32_t HostHandle;

typedef std::uint16_t(__stdcall* InitFn)(HostHandle* phLibrary);
typedef std::uint16_t(__stdcall* CloseFn)(HostHandle hLibrary);
typedef std::uint16_t(__stdcall* GetFirstFn)(HostHandle hLibrary, std::uint8_t byKind,
                                             std::uint32_t* pdwEnd, char* szName,
                                             std::uint16_t* pwCode, std::uint8_t* pbyMajor,
                                             std::uint8_t* pbyMinor);
typedef std::uint16_t(__stdcall* GetNextFn)(HostHandle hLibrary, std::uint32_t* pdwEnd,
                                            char* szName, std::uint16_t* pwCode,
                                            std::uint8_t* pbyMajor, std::uint8_t* pbyMinor);
typedef std::uint16_t(__stdcall* InstallFn)(HostHandle hLibrary, const char* szSourceDir);
typedef std::uint16_t(__stdcall* RemoveFn)(HostHandle hLibrary, std::uint16_t wCode);
typedef std::uint16_t(__stdcall* RemoveKindFn)(HostHandle hLibrary, std::uint8_t byKind);
typedef std::uint16_t(__stdcall* OpenSessionFn)(HostHandle hLibrary, std::uint8_t byKind);
typedef std::uint16_t(__stdcall* CloseSessionFn)(HostHandle hLibrary);
typedef std::uint16_t(__stdcall* HomonymFn)(HostHandle hLibrary, const char* szName,
                                            std::int32_t* pbExists);

// The DLL reads and writes this struct through raw pointers, so the order and size of the two
// fields are part of the binary interface: n at offset 0, p at offset 4.
struct Link {
    Link* n;
    Link* p;
};
// The table engine's link assignment: a member function, so thiscall on this target.
typedef Link&(__attribute__((thiscall)) * LinkAssignFn)(Link* pThis, const Link& other);

// The ten exports, the two replacements beside them, and the bytes of arguments that their stdcall
// names would carry.
const struct {
    const char* pszName;
    // Stdcall counts 4 bytes for each argument, however small its type.
    // LZQGetFirstFamilyOfSpecifiedKind takes seven arguments, two of them single bytes or shorter
    // in meaning, and still counts 7 * 4 = 28.
    int nArgumentBytes;
} kExports[] = {
    {"LZQInitInstallZQ", 4},
    {"LZQCloseInstallZQ", 4},
    {"LZQGetFirstFamilyOfSpecifiedKind", 28},
    {"LZQGetNextFamilyInCurrentKind", 24},
    {"LZQInstallFamilyInBiblio", 8},
    {"LZQRemoveFamily", 8},
    {"LZQRemoveFamiliesOfSpecifiedKind", 8},
    {"LZQOpenBiblioModifSession", 8},
    {"LZQCloseBiblioModifSession", 4},
    {"LZQExistHomonymInBiblio", 12},
    {"LZQReplaceFamilyInBiblio", 8},
    {"LZQReplaceFamiliesOfSpecifiedKind", 8},
};
// A mangled C++ name, which has to be looked up exactly as spelled. It stands outside the table
// because the stdcall decoration check does not apply to it.
const char kLinkAssignName[] = "_ZN8l4linkStaSERKS_";

constexpr std::uint16_t kOk = 0;
constexpr std::uint16_t kNoLibraryPath = 1;
constexpr std::uint16_t kLibraryNotFound = 2;
constexpr std::uint16_t kSessionOpen = 5;
constexpr std::uint16_t kNoSession = 6;
constexpr std::uint16_t kSessionStillOpen = 8;
constexpr std::uint16_t kFamilyInstalled = 12;
constexpr std::uint16_t kInvalidRequest = 0xFFFF;

// The DLL lies next to the test or, as the build makes it, one directory above.
std::string DllPath() {
    char szExe[MAX_PATH + 1] = {};
    const DWORD dwLength = ::GetModuleFileNameA(nullptr, szExe, MAX_PATH);
    std::string strDir(szExe, dwLength);
    // Keeps the directory with its trailing separator: "C:\t\bin\test.exe" has its last separator
    // at index 8, so the erase starts at 9 and leaves "C:\t\bin\". If there is no separator, npos
    // + 1 wraps to 0 and the string becomes empty, which makes the candidates relative paths.
    strDir.erase(strDir.find_last_of("\\/") + 1);
    for (const std::string& strCandidate : {strDir + "zqinstal.dll", strDir + "..\\zqinstal.dll"}) {
        if (::GetFileAttributesA(strCandidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return strCandidate;
        }
    }
    // With neither candidate present, the bare name leaves the lookup to the loader's own search
    // order, and a failure is then reported by the assertion in SetUp.
    return "zqinstal.dll";
}

// Each test loads the DLL afresh, so its process-wide session state starts from the load.
class DllHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_hDll = ::LoadLibraryA(DllPath().c_str());
        // A fatal failure here ends SetUp and keeps the test body from running on null pointers.
        // TearDown still runs, which is why it checks the module handle before freeing it.
        ASSERT_NE(m_hDll, nullptr)
            << "LoadLibraryA(" << DllPath() << ") error " << ::GetLastError();
        Resolve(m_pInit, "LZQInitInstallZQ");
        Resolve(m_pClose, "LZQCloseInstallZQ");
        Resolve(m_pGetFirst, "LZQGetFirstFamilyOfSpecifiedKind");
        Resolve(m_pGetNext, "LZQGetNextFamilyInCurrentKind");
        Resolve(m_pInstall, "LZQInstallFamilyInBiblio");
        Resolve(m_pRemove, "LZQRemoveFamily");
        Resolve(m_pRemoveKind, "LZQRemoveFamiliesOfSpecifiedKind");
        Resolve(m_pOpenSession, "LZQOpenBiblioModifSession");
        Resolve(m_pCloseSession, "LZQCloseBiblioModifSession");
        Resolve(m_pHomonym, "LZQExistHomonymInBiblio");
    }
    void TearDown() override {
        if (m_hDll != nullptr) {
            ::FreeLibrary(m_hDll);
        }
    }

    // Deduces the pointer type from the member it fills, so the cast cannot drift from the
    // declaration. ASSERT_NE returns only from this helper, so SetUp goes on to the remaining
    // names and one run reports every missing export.
    template <class Fn> void Resolve(Fn& pFn, const char* pszName) {
        pFn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m_hDll, pszName)));
        ASSERT_NE(pFn, nullptr) << pszName;
    }

    HMODULE m_hDll = nullptr;
    InitFn m_pInit = nullptr;
    CloseFn m_pClose = nullptr;
    GetFirstFn m_pGetFirst = nullptr;
    GetNextFn m_pGetNext = nullptr;
    InstallFn m_pInstall = nullptr;
    RemoveFn m_pRemove = nullptr;
    RemoveKindFn m_pRemoveKind = nullptr;
    OpenSessionFn m_pOpenSession = nullptr;
    CloseSessionFn m_pCloseSession = nullptr;
    HomonymFn m_pHomonym = nullptr;
};

// The names in the DLL's export directory, as the loader sees them.
std::vector<std::string> ExportedNames(HMODULE hDll) {
    // A module handle from LoadLibraryA is the base address of the mapped image, so the relative
    // addresses in the headers can be added to it directly, with no translation from file offsets.
    const auto* pBase = reinterpret_cast<const BYTE*>(hDll);
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    // A zero address means that the image has no export directory; adding it to the base would
    // read the DOS header as one.
    if (dir.VirtualAddress == 0) {
        return names;
    }
    const auto* pExports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(pBase + dir.VirtualAddress);
    const auto* pNames = reinterpret_cast<const DWORD*>(pBase + pExports->AddressOfNames);
    // The bound is the number of names, not of functions, so an export that has only an ordinal
    // would not appear in the result.
    for (DWORD i = 0; i < pExports->NumberOfNames; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(pBase + pNames[i]));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// GetProcAddress proves that single names are present or absent; the comparison of whole lists at
// the end is what catches an extra export. The list must hold the twelve table entries and the
// link assignment, thirteen names in all.
TEST_F(DllHost, ExportsItsFunctionsByPlainNameAndNothingElse) {
    std::vector<std::string> expected = {kLinkAssignName};
    for (const auto& e : kExports) {
        EXPECT_NE(::GetProcAddress(m_hDll, e.pszName), nullptr) << e.pszName;
        // For the first entry this gives "LZQInitInstallZQ@4", and the second check adds the
        // leading underscore. Neither form may resolve, since hosts look for the plain name.
        const std::string strDecorated =
            std::string(e.pszName) + "@" + std::to_string(e.nArgumentBytes);
        EXPECT_EQ(::GetProcAddress(m_hDll, strDecorated.c_str()), nullptr) << strDecorated;
        EXPECT_EQ(::GetProcAddress(m_hDll, ("_" + strDecorated).c_str()), nullptr) << strDecorated;
        expected.emplace_back(e.pszName);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ExportedNames(m_hDll), expected);
}

TEST_F(DllHost, LinkAssignmentCopiesBothPointers) {
    const auto pAssign = reinterpret_cast<LinkAssignFn>(
        reinterpret_cast<void*>(::GetProcAddress(m_hDll, kLinkAssignName)));
    ASSERT_NE(pAssign, nullptr);
    Link a = {nullptr, nullptr};
    // The two source pointers differ from each other and from the nulls in a, so a swapped or
    // half-done copy would show.
    Link b = {&a, &b};
    Link& result = pAssign(&a, b);
    EXPECT_EQ(&result, &a);
    EXPECT_EQ(a.n, &a);
    EXPECT_EQ(a.p, &b);
    EXPECT_EQ(b.n, &a);
    EXPECT_EQ(b.p, &b);
}

// The handle is 0 throughout, so these results come from the session state and the kind alone,
// without an open library. The session opened near the end stays open; unloading the DLL in
// TearDown discards it.
TEST_F(DllHost, SessionKindsAreAdmittedOrRefused) {
    // Kind 0 opens nothing; closing then finds no session.
    EXPECT_EQ(m_pOpenSession(0, 0), kOk);
    EXPECT_EQ(m_pCloseSession(0), kNoSession);
    // Kinds above 5 are refused and leave no session.
    EXPECT_EQ(m_pOpenSession(0, 6), kInvalidRequest);
    EXPECT_EQ(m_pOpenSession(0, 255), kInvalidRequest);
    EXPECT_EQ(m_pCloseSession(0), kNoSession);
    // Only the low 8 bits of the kind's slot count: 0x100 is kind 0.
    typedef std::uint16_t(__stdcall * OpenSessionSlotFn)(HostHandle, std::uint32_t);
    // OpenSessionFn would cut 0x100 down to 8 bits on the caller's side. A 32-bit parameter puts
    // the full value in the slot, so the DLL has to do the narrowing.
    OpenSessionSlotFn pOpenSlot = nullptr;
    Resolve(pOpenSlot, "LZQOpenBiblioModifSession");
    EXPECT_EQ(pOpenSlot(0, 0x100), kOk);
    EXPECT_EQ(m_pCloseSession(0), kNoSession);
    // An open session refuses a second one, before its kind is looked at.
    EXPECT_EQ(m_pOpenSession(0, 1), kOk);
    EXPECT_EQ(m_pOpenSession(0, 2), kSessionOpen);
    // Kind 6 gave kInvalidRequest while no session was open. Getting kSessionOpen now is what
    // proves the order of the two checks.
    EXPECT_EQ(m_pOpenSession(0, 6), kSessionOpen);
    // Closing the library with a session open is refused before the handle is used.
    EXPECT_EQ(m_pClose(0), kSessionStillOpen);
}

TEST_F(DllHost, OpeningWithoutAUsableLibraryDirectory) {
    TempLibrary temp(false);
    // The handle starts as a nonzero pattern before each call, so reading 0 afterwards proves that
    // a failed open writes the output itself.
    HostHandle hLibrary = 0xDEADBEEF;
    temp.WriteIni("[LIBRARIES]\r\nOtherKey=C:\\x\r\n");
    EXPECT_EQ(m_pInit(&hLibrary), kNoLibraryPath);
    EXPECT_EQ(hLibrary, 0u);

    hLibrary = 0xDEADBEEF;
    // A key with an empty value must give the same result as a missing key.
    temp.WriteIni("[LIBRARIES]\r\nZQLibPath=\r\n");
    EXPECT_EQ(m_pInit(&hLibrary), kNoLibraryPath);
    EXPECT_EQ(hLibrary, 0u);

    hLibrary = 0xDEADBEEF;
    // The key now has a value, but it names a directory that does not exist, so the result moves
    // from kNoLibraryPath to kLibraryNotFound.
    temp.WriteIni("[LIBRARIES]\r\nZQLibPath=" + (temp.Root() / "absent").string() + "\\\\\r\n");
    EXPECT_EQ(m_pInit(&hLibrary), kLibraryNotFound);
    EXPECT_EQ(hLibrary, 0u);
}

// A family package: FAMDESCR.FML and one file of the family's own.
void WritePackage(const fs::path& dir, std::uint16_t wCode, const std::string& strName) {
    fs::create_directories(dir);
    // The code is written in decimal, so 0x00A5 becomes "165". The "1.2" after it comes back from
    // the enumeration as major 1 and minor 2, and strName as the family's name. The functions are
    // in lower case here but are looked up in upper case later.
    WriteText(dir / "FAMDESCR.FML", "ZQ family description\r\n" + std::to_string(wCode) +
                                        " 1.2 5 2 0 0 1234 7\r\n"
                                        "-\r\n" +
                                        strName +
                                        "\r\n"
                                        "-\r\n"
                                        "-\r\n"
                                        "pidreg 1 2 3 4 5 6 8 #PID regulator\r\n"
                                        "ramp 1 3 0 0 0 0 8 #Ramp generator\r\n");
    WriteText(dir / "BLOCKS.BIN", "function block code");
}

// The numeric defaults are values that the test never expects back; dwEnd, for one, is neither 0
// nor 1. Assign a fresh Family before a call whose outputs are checked, or results of the previous
// call could pass for new ones.
struct Family {
    std::uint32_t dwEnd = 0xFFFFFFFFu;
    char szName[25] = {};
    std::uint16_t wCode = 0xFFFF;
    std::uint8_t byMajor = 0xFF;
    std::uint8_t byMinor = 0xFF;
};

// The whole life of a library through the DLL.
TEST_F(DllHost, WholeSessionInstallEnumerateHomonymRemoveClose) {
    TempLibrary temp(false);
    HostHandle hLibrary = 0;
    ASSERT_EQ(m_pInit(&hLibrary), kOk);
    ASSERT_NE(hLibrary, 0u);

    Family f;
    // An empty library is not an error: the call returns kOk and sets the end flag, so a host has
    // to test dwEnd and not only the return code.
    EXPECT_EQ(m_pGetFirst(hLibrary, 0, &f.dwEnd, f.szName, &f.wCode, &f.byMajor, &f.byMinor), kOk);
    EXPECT_EQ(f.dwEnd, 1u);
    // Minus one is neither answer, so a call that left the output untouched would fail the check.
    std::int32_t bExists = -1;
    EXPECT_EQ(m_pHomonym(hLibrary, "PIDREG", &bExists), kOk);
    EXPECT_EQ(bExists, 0);

    // Install one family; a second package with the same code is refused.
    const fs::path package = temp.Root() / "package";
    WritePackage(package, 0x00A5, "Regulation blocks");
    ASSERT_EQ(m_pOpenSession(hLibrary, 1), kOk);
    ASSERT_EQ(m_pInstall(hLibrary, package.string().c_str()), kOk);
    // Installing takes the files out of the package directory but leaves the directory itself in
    // place.
    EXPECT_FALSE(fs::exists(package / "FAMDESCR.FML"));
    EXPECT_FALSE(fs::exists(package / "BLOCKS.BIN"));
    EXPECT_TRUE(fs::exists(package));
    // The directory name carries the code as four upper-case hexadecimal digits, unlike the
    // decimal form in the description.
    const fs::path familyDir = temp.Library() / "FAM_00A5";
    EXPECT_EQ(ReadText(familyDir / "BLOCKS.BIN"), "function block code");
    EXPECT_TRUE(fs::exists(familyDir / "CMTGALZQ.FML"));
    EXPECT_TRUE(fs::exists(temp.Library() / "FAMILLZQ.CAT"));
    EXPECT_TRUE(fs::exists(temp.Library() / "BIBLIZQ.DBF"));

    const fs::path again = temp.Root() / "again";
    WritePackage(again, 0x00A5, "Same code");
    EXPECT_EQ(m_pInstall(hLibrary, again.string().c_str()), kFamilyInstalled);
    // The refusal has a side effect: the description is gone from the package, while the family's
    // own file stays.
    EXPECT_FALSE(fs::exists(again / "FAMDESCR.FML"));
    EXPECT_TRUE(fs::exists(again / "BLOCKS.BIN"));
    // The refused close leaves the handle usable, as the next call and the rest of the test show.
    EXPECT_EQ(m_pClose(hLibrary), kSessionStillOpen);
    ASSERT_EQ(m_pCloseSession(hLibrary), kOk);
    EXPECT_TRUE(fs::exists(temp.Library() / "CONFAD" / "1399233.95L"));

    // Enumerate: the one family, then the end with zeroed outputs, then no enumeration.
    f = Family();
    ASSERT_EQ(m_pGetFirst(hLibrary, 0, &f.dwEnd, f.szName, &f.wCode, &f.byMajor, &f.byMinor), kOk);
    EXPECT_EQ(f.dwEnd, 0u);
    EXPECT_STREQ(f.szName, "Regulation blocks");
    EXPECT_EQ(f.wCode, 0x00A5);
    EXPECT_EQ(f.byMajor, 1);
    EXPECT_EQ(f.byMinor, 2);
    f = Family();
    ASSERT_EQ(m_pGetNext(hLibrary, &f.dwEnd, f.szName, &f.wCode, &f.byMajor, &f.byMinor), kOk);
    EXPECT_EQ(f.dwEnd, 1u);
    EXPECT_EQ(f.szName[0], '\0');
    EXPECT_EQ(f.wCode, 0);
    EXPECT_EQ(f.byMajor, 0);
    EXPECT_EQ(f.byMinor, 0);
    // Reporting the end also finishes the enumeration, so a further step is an invalid request and
    // not a second end.
    EXPECT_EQ(m_pGetNext(hLibrary, &f.dwEnd, f.szName, &f.wCode, &f.byMajor, &f.byMinor),
              kInvalidRequest);
    // The installed family was listed under kind 0, so kind 1 is valid but empty. Kind 3 is
    // refused here although it is accepted as a session kind below: the two arguments have
    // different ranges.
    EXPECT_EQ(m_pGetFirst(hLibrary, 1, &f.dwEnd, f.szName, &f.wCode, &f.byMajor, &f.byMinor), kOk);
    EXPECT_EQ(f.dwEnd, 1u);
    EXPECT_EQ(m_pGetFirst(hLibrary, 3, &f.dwEnd, f.szName, &f.wCode, &f.byMajor, &f.byMinor),
              kInvalidRequest);

    // The installed functions are homonyms now, under their upper-case names.
    bExists = -1;
    EXPECT_EQ(m_pHomonym(hLibrary, "PIDREG", &bExists), kOk);
    EXPECT_EQ(bExists, 1);
    bExists = -1;
    EXPECT_EQ(m_pHomonym(hLibrary, "RAMP", &bExists), kOk);
    EXPECT_EQ(bExists, 1);
    bExists = -1;
    EXPECT_EQ(m_pHomonym(hLibrary, "NOSUCH", &bExists), kOk);
    EXPECT_EQ(bExists, 0);

    // Remove it again.
    ASSERT_EQ(m_pOpenSession(hLibrary, 2), kOk);
    EXPECT_EQ(m_pRemove(hLibrary, 0x00A5), kOk);
    ASSERT_EQ(m_pCloseSession(hLibrary), kOk);
    // The directory is checked after the session is closed, so the test does not fix at which of
    // the two calls it disappears.
    EXPECT_FALSE(fs::exists(familyDir));
    f = Family();
    EXPECT_EQ(m_pGetFirst(hLibrary, 0, &f.dwEnd, f.szName, &f.wCode, &f.byMajor, &f.byMinor), kOk);
    EXPECT_EQ(f.dwEnd, 1u);
    bExists = -1;
    EXPECT_EQ(m_pHomonym(hLibrary, "PIDREG", &bExists), kOk);
    EXPECT_EQ(bExists, 0);

    // Removing all families of a kind that has none changes nothing.
    ASSERT_EQ(m_pOpenSession(hLibrary, 3), kOk);
    // Kind 0 is empty again because its only family has just been removed, and that still counts
    // as success.
    EXPECT_EQ(m_pRemoveKind(hLibrary, 0), kOk);
    EXPECT_EQ(m_pRemoveKind(hLibrary, 3), kInvalidRequest);
    ASSERT_EQ(m_pCloseSession(hLibrary), kOk);

    // The same call was refused while a session was open; with the session closed it succeeds.
    EXPECT_EQ(m_pClose(hLibrary), kOk);
}

} // namespace

} // namespace zq

#else

TEST(DllHost, NeedsWindows) {
    GTEST_SKIP() << "loads zqinstal.dll with LoadLibraryA: Windows only";
}

#endif
