/*
 * Checks how StatusFile keeps its session record in STATUS.BIB, byte for byte, and what it raises
 * when it cannot. A test lays down bytes with SetStatus or leaves the file out, runs operations on
 * a StatusFile, then compares the raw file with Status(). Tables of named operations put several
 * calls through the same check, and ExpectRaise compares the numbers of the exception. Disk
 * failures come from test platforms that a ScopedPlatform puts in place for the length of a block.
 * Outside Windows, a lock holder keeps the file open to test sharing and waiting.
 */
#include "errors/install_exception.h"
#include "library/library_names.h"
#include "library/status_file.h"
#include "library/word_checksum.h"
#include "platform/file.h"
#include "platform/forwarding_file.h"
#include "support/file_fault_platform.h"
#include "support/scoped_platform.h"
#include "support/temp_library.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#ifndef _WIN32
#include "support/lock_holder.h"
#endif

namespace zq {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte 0 is the version, byte 2 the session kind, the subject starts at byte 3 with its low byte
// first, and bytes 7 and 8 hold the checksum, low byte first. The checksum brings the sum of the
// little-endian words to zero modulo 65536: for kFamily12, 0x0003 + 0x1201 = 0x1204, and 0x10000 -
// 0x1204 = 0xEDFC, stored as FC ED. The bytes are spelled out and not computed, so a change of the
// format or of the checksum shows up.
const Bytes kFresh = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFD, 0xFF};
const Bytes kFamily12 = {0x03, 0x00, 0x01, 0x12, 0x00, 0x00, 0x00, 0xFC, 0xED};

// Seven record bytes followed by their checksum.
Bytes WithChecksum(Bytes bytes) {
    // The sum reads exactly seven bytes, so the list passed in must have at least that many.
    // Records with an unknown kind get a right checksum this way, so that only the kind can be
    // what refuses them.
    const WORD w = ComputeWordChecksum(bytes.data(), 7);
    bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    return bytes;
}

// gtest builds a new fixture for each test, so no status file carries over from one test to the
// next. A StatusFile made without a path works on the STATUS.BIB of this fixture's library, which
// is why a test can construct several and have them see the same record.
class StatusFileTest : public ::testing::Test {
protected:
    fs::path StatusPath() const { return m_lib.Library() / "STATUS.BIB"; }
    Bytes Status() const { return ReadBytes(StatusPath()); }
    void SetStatus(const Bytes& bytes) const { WriteBytes(StatusPath(), bytes); }

    // Runs op and expects the library's raise with these numbers.
    void ExpectRaise(const std::function<void()>& op, int nFunction, int nType,
                     const std::string& strComment, const char* pszWhat) const {
        // A return without a raise is recorded by ADD_FAILURE, and an exception of another type
        // passes through to gtest, which fails the test. Module 165 and error 4 are expected in
        // each call; function, type and comment tell the raises apart.
        try {
            op();
            ADD_FAILURE() << pszWhat << ": no raise";
        } catch (const InstallException& e) {
            EXPECT_EQ(e.m_nModule, 165) << pszWhat;
            EXPECT_EQ(e.m_nError, 4) << pszWhat;
            EXPECT_EQ(e.m_nFunction, nFunction) << pszWhat;
            EXPECT_EQ(e.m_nType, nType) << pszWhat;
            EXPECT_EQ(e.m_strComment, strComment) << pszWhat;
        }
    }

    TempLibrary m_lib;
};

// Every operation of the class, by name.
struct Operation {
    const char* pszName;
    std::function<void(StatusFile&)> run;
};

// The two operations that only read are included, because a status file that is damaged, held
// exclusively or a directory must stop them as well.
const Operation kOperations[] = {
    {"ReadSession",
     [](StatusFile& f) {
         BYTE by = 0;
         DWORD dw = 0;
         f.ReadSession(&by, &dw);
     }},
    {"IsVersionCurrent", [](StatusFile& f) { f.IsVersionCurrent(); }},
    {"RecordFamilySession", [](StatusFile& f) { f.RecordFamilySession(1, 0x12); }},
    {"RecordKindSession", [](StatusFile& f) { f.RecordKindSession(3, 1); }},
    {"ClearSession", [](StatusFile& f) { f.ClearSession(); }},
};

// Only the operations that change the record. ReadSession and IsVersionCurrent answer without a
// raise when there is no status file and create none, so the tests of creating cannot use them.
const Operation kWrites[] = {
    {"RecordFamilySession", [](StatusFile& f) { f.RecordFamilySession(1, 0x12); }},
    {"RecordKindSession", [](StatusFile& f) { f.RecordKindSession(3, 1); }},
    {"ClearSession", [](StatusFile& f) { f.ClearSession(); }},
};

TEST_F(StatusFileTest, TheTwoRecordsOfTheFormat) {
    StatusFile status;
    status.ClearSession();
    EXPECT_EQ(Status(), kFresh);
    status.RecordFamilySession(1, 0x0012);
    EXPECT_EQ(Status(), kFamily12);
    BYTE byKind = 0;
    DWORD dwSubject = 0;
    // A new object does the reading, so the values must come from the disk and not from the object
    // that wrote them.
    StatusFile().ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 1);
    EXPECT_EQ(dwSubject, 0x12u);
    status.ClearSession();
    EXPECT_EQ(Status(), kFresh);
}

TEST_F(StatusFileTest, FamilyCodeIsLittleEndianAndKindSubjectOneByte) {
    StatusFile status;
    status.RecordFamilySession(2, 0x1234);
    // The words 0x0003, 0x3402 and 0x0012 add up to 0x3417, which leaves 0xCBE9 as the checksum.
    EXPECT_EQ(Status(), (Bytes{0x03, 0x00, 0x02, 0x34, 0x12, 0x00, 0x00, 0xE9, 0xCB}));
    BYTE byKind = 0;
    DWORD dwSubject = 0;
    status.ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 2);
    EXPECT_EQ(dwSubject, 0x00001234u);

    status.RecordKindSession(5, 2);
    // The one-byte subject replaces the whole field: byte 4, which held 0x12 from the family
    // before, must go back to zero, or the read would answer 0x1202 instead of 2.
    EXPECT_EQ(Status(), (Bytes{0x03, 0x00, 0x05, 0x02, 0x00, 0x00, 0x00, 0xF8, 0xFD}));
    status.ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 5);
    EXPECT_EQ(dwSubject, 2u);

    // The highest 16-bit code must come back as 0xFFFF, without a sign extension to 0xFFFFFFFF.
    status.RecordFamilySession(4, 0xFFFF);
    status.ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 4);
    EXPECT_EQ(dwSubject, 0xFFFFu);
}

TEST_F(StatusFileTest, NoStatusFileReadsAsKind0AndCreatesNothing) {
    StatusFile status;
    // The start values differ from the expected answers, so an output left untouched can be told
    // from one that was set. Without a file only the kind is set, to 0, and the subject keeps
    // 0xCAFE; a caller must not rely on the subject then. A file that holds kind 0 does set the
    // subject, to 0.
    BYTE byKind = 9;
    DWORD dwSubject = 0xCAFEu;
    status.ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 0);
    EXPECT_EQ(dwSubject, 0xCAFEu);
    EXPECT_TRUE(status.IsVersionCurrent());
    EXPECT_FALSE(fs::exists(StatusPath()));
    // A library directory that vanished reads the same way.
    StatusFile elsewhere((m_lib.Root() / "gone" / "STATUS.BIB").string());
    elsewhere.ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 0);
    EXPECT_TRUE(elsewhere.IsVersionCurrent());
}

TEST_F(StatusFileTest, FirstRecordInAnEmptyLibraryCreatesTheFile) {
    for (const Operation& op : kWrites) {
        // The file from the round before has to go, or the later operations would record into it
        // instead of creating it.
        fs::remove(StatusPath());
        StatusFile status;
        op.run(status);
        const Bytes bytes = Status();
        ASSERT_EQ(bytes.size(), 9u) << op.pszName;
        EXPECT_EQ(bytes[0], 3) << op.pszName;
        EXPECT_EQ(ComputeWordChecksum(bytes.data(), 7), bytes[7] | (bytes[8] << 8)) << op.pszName;
    }
    fs::remove(StatusPath());
    StatusFile().RecordFamilySession(1, 0x12);
    EXPECT_EQ(Status(), kFamily12);
    // Only the status file: nothing else is left in the library.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_lib.Library())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"STATUS.BIB"});
}

struct LibraryFile {
    const char* pszName;
    bool bDirectory;
};

TEST_F(StatusFileTest, LibraryFilesWithoutStatusFileAreInconsistent) {
    const LibraryFile files[] = {
        {"FAMILLZQ.CAT", false}, {"ZFAMCATZ.ZZZ", false}, {"ZFCTCATZ.ZZZ", false},
        {"BIBLIZQ.DBF", false},  {"biblizq.nam", false},  {"BIBLIZQ", false},
        {"BIBLIZQ.TMP", false},  {"BIBLIZQ.IDT", true},
    };
    // Each name is alone in the library, so each by itself must be enough to refuse a new status
    // file. A lower-case name, a name without an extension and a directory count too.
    for (const LibraryFile& file : files) {
        const fs::path path = m_lib.Library() / file.pszName;
        if (file.bDirectory) {
            fs::create_directory(path);
        } else {
            WriteText(path, "x");
        }
        for (const Operation& op : kWrites) {
            StatusFile status;
            const std::string strWhat = std::string(file.pszName) + " " + op.pszName;
            ExpectRaise([&] { op.run(status); }, fn::kStatusCreate, err::kInconsistentLibrary, "",
                        strWhat.c_str());
            EXPECT_FALSE(fs::exists(StatusPath())) << strWhat;
        }
        // Reading is no change: it still reports no session.
        BYTE byKind = 7;
        DWORD dwSubject = 0;
        StatusFile().ReadSession(&byKind, &dwSubject);
        EXPECT_EQ(byKind, 0);
        fs::remove(path);
    }
    // An iterator on an empty directory equals the end iterator, so this holds only when nothing
    // at all is left, not even a temporary.
    EXPECT_EQ(fs::directory_iterator(m_lib.Library()), fs::directory_iterator());
}

TEST_F(StatusFileTest, NamesThatOnlyLookLikeLibraryFilesDoNotCount) {
    // The match is on whole names: a search for BIBLIZQ inside the name would refuse the first
    // two. FAMILLZQ counts with the extension CAT but not with BAK.
    WriteText(m_lib.Library() / "BIBLIZQX.DBF", "x");
    WriteText(m_lib.Library() / "XBIBLIZQ.DBF", "x");
    WriteText(m_lib.Library() / "FAMILLZQ.BAK", "x");
    StatusFile().RecordFamilySession(1, 0x12);
    EXPECT_EQ(Status(), kFamily12);
}

TEST_F(StatusFileTest, InvalidFilesFailEveryOperationAndStayAsTheyWere) {
    struct Damage {
        const char* pszLabel;
        Bytes bytes;
        int nType;
    };
    // The kinds 6 and 255 carry a right checksum, and the last two entries a known kind with a
    // wrong one: 0xEEFC where the bytes need 0xEDFC, and 0xFFFD where version 2 needs 0xFFFE.
    // Length and kind share the type kOutOfRange; the checksum has its own.
    const Damage damages[] = {
        {"empty", {}, err::kOutOfRange},
        {"8 bytes", Bytes(kFresh.begin(), kFresh.end() - 1), err::kOutOfRange},
        {"kind 6", WithChecksum({0x03, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00}), err::kOutOfRange},
        {"kind 255", WithChecksum({0x03, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}), err::kOutOfRange},
        {"bad checksum",
         {0x03, 0x00, 0x01, 0x12, 0x00, 0x00, 0x00, 0xFC, 0xEE},
         err::kStatusChecksum},
        {"bad checksum, version 2",
         {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFD, 0xFF},
         err::kStatusChecksum},
    };
    for (const Damage& damage : damages) {
        for (const Operation& op : kOperations) {
            SetStatus(damage.bytes);
            StatusFile status;
            const std::string strWhat = std::string(damage.pszLabel) + " " + op.pszName;
            ExpectRaise([&] { op.run(status); }, fn::kStatusOpen, damage.nType,
                        StatusPath().string(), strWhat.c_str());
            EXPECT_EQ(Status(), damage.bytes) << strWhat;
            // The file is not left open: another opener gets in at once.
            platform::File other;
            // The object status is still alive here, so its destructor cannot have closed the
            // file; the raise itself must have let go of it.
            EXPECT_TRUE(other.Open(StatusPath().string(),
                                   platform::kModeReadWrite | platform::kShareExclusive))
                << strWhat;
        }
    }
}

// Readers that look at the bytes (the inspector) judge a record as the opening does.
TEST_F(StatusFileTest, RecordCheckNamesWhatTheOpeningRefuses) {
    using Check = StatusFile::RecordCheck;
    // Kind 5 is accepted and kind 6 refused, which fixes the upper limit. An old version is no
    // fault as long as its checksum is right.
    const struct {
        const char* pszLabel;
        Bytes bytes;
        Check expected;
    } cases[] = {
        {"fresh", kFresh, Check::kSound},
        {"family 12", kFamily12, Check::kSound},
        {"version 2, sound", WithChecksum({0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}),
         Check::kSound},
        {"empty", {}, Check::kShort},
        {"8 bytes", Bytes(kFresh.begin(), kFresh.end() - 1), Check::kShort},
        {"kind 6", WithChecksum({0x03, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00}),
         Check::kUnknownSessionKind},
        {"bad checksum",
         {0x03, 0x00, 0x01, 0x12, 0x00, 0x00, 0x00, 0xFC, 0xEE},
         Check::kBadChecksum},
    };
    for (const auto& c : cases) {
        // The buffer is zero-filled and takes at most nine bytes, so a short record looks as if it
        // were padded with zeros. Only nRead tells CheckRecord that bytes are missing: in the
        // 8-byte case it is 8, and the last byte is 0 instead of 0xFF.
        BYTE abyRecord[StatusFile::kRecordSize] = {};
        std::copy(c.bytes.begin(), c.bytes.begin() + std::min<std::size_t>(c.bytes.size(), 9),
                  abyRecord);
        const auto nRead = static_cast<std::uint32_t>(std::min<std::size_t>(c.bytes.size(), 9));
        EXPECT_EQ(StatusFile::CheckRecord(abyRecord, nRead), c.expected) << c.pszLabel;
        SetStatus(c.bytes);
        StatusFile status;
        if (c.expected == Check::kSound) {
            EXPECT_NO_THROW(status.Open(FALSE)) << c.pszLabel;
        } else {
            // Open folds the answers into two types: kShort and kUnknownSessionKind both become
            // kOutOfRange, so only CheckRecord tells those two apart.
            ExpectRaise([&] { status.Open(FALSE); }, fn::kStatusOpen,
                        c.expected == Check::kBadChecksum ? err::kStatusChecksum : err::kOutOfRange,
                        StatusPath().string(), c.pszLabel);
        }
    }
}

TEST_F(StatusFileTest, BytesAfterTheNinthAreKept) {
    Bytes bytes = kFresh;
    // The tenth byte lies outside the record and its checksum. As a new record is written to
    // another file and renamed over the old one, such a tail survives only if it is copied along.
    bytes.push_back(0xAB);
    SetStatus(bytes);
    StatusFile status;
    status.RecordFamilySession(1, 0x12);
    Bytes expected = kFamily12;
    expected.push_back(0xAB);
    EXPECT_EQ(Status(), expected);
    status.ClearSession();
    EXPECT_EQ(Status(), bytes);
    BYTE byKind = 9;
    DWORD dwSubject = 9;
    status.ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 0);
    EXPECT_EQ(dwSubject, 0u);
}

TEST_F(StatusFileTest, OldVersionIsReadAndWrittenAndKept) {
    const Bytes old = WithChecksum({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(old, (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE, 0xFF}));
    SetStatus(old);
    StatusFile status;
    EXPECT_FALSE(status.IsVersionCurrent());
    BYTE byKind = 9;
    DWORD dwSubject = 9;
    status.ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 0);
    EXPECT_EQ(dwSubject, 0u);
    status.RecordFamilySession(2, 0x1234);
    // Recording keeps version 2 and does not raise it to 3, so the words add up to 0x3416, one
    // less than for the same session in version 3, and the checksum is 0xCBEA.
    EXPECT_EQ(Status(), (Bytes{0x02, 0x00, 0x02, 0x34, 0x12, 0x00, 0x00, 0xEA, 0xCB}));
    status.ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 2);
    EXPECT_EQ(dwSubject, 0x1234u);
    EXPECT_FALSE(status.IsVersionCurrent());
    status.ClearSession();
    EXPECT_EQ(Status(), old);
    // A version of the future likewise.
    SetStatus(WithChecksum({0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    // Version 4 is not current either, so the version must match exactly; a minimum would not do.
    EXPECT_FALSE(StatusFile().IsVersionCurrent());
}

TEST_F(StatusFileTest, StatusPathThatIsADirectoryIsAnOpenError) {
    // A directory under this name is not taken for a missing file: the reads raise as well,
    // instead of answering kind 0.
    fs::create_directory(StatusPath());
    for (const Operation& op : kOperations) {
        StatusFile status;
        ExpectRaise([&] { op.run(status); }, fn::kStatusOpen,
                    err::FileError(platform::FileException::accessDenied), StatusPath().string(),
                    op.pszName);
    }
}

// A platform whose writes to the status file fail as on a full disk, once the file is open.
class FullDiskPlatform : public TestPlatform {
public:
    class FailingFile : public platform::ForwardingFile {
    public:
        using platform::ForwardingFile::ForwardingFile;
        // Fails without writing a byte. The other calls keep the behaviour of ForwardingFile,
        // which is built around the file that was really opened.
        platform::Result Write(const void*, std::uint32_t) override {
            return platform::Result::Failure(platform::FileException::diskFull);
        }
    };

    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override {
        const platform::Result result = TestPlatform::OpenFile(strPath, nFlags, pFile);
        // The match is on a part of the path, so it takes in STATUS.TMP as well as STATUS.BIB. The
        // file is opened first and only then moved into the wrapper, so an open that fails keeps
        // its own cause.
        if (result.Ok() && strPath.find("STATUS") != std::string::npos) {
            pFile = std::make_unique<FailingFile>(std::move(pFile));
        }
        return result;
    }
};

TEST_F(StatusFileTest, FullDiskWhileCreatingLeavesTheLibraryOpenable) {
    {
        FullDiskPlatform platform;
        ScopedPlatform scoped(platform);
        StatusFile status;
        // The comment of the raise is empty for a failed write, while a refused open or create
        // gives the path.
        ExpectRaise([&] { status.RecordFamilySession(1, 0x12); }, fn::kStatusCreate,
                    err::FileError(platform::FileException::diskFull), "", "create on a full disk");
    }
    // No short status file stays behind to refuse the library from now on.
    EXPECT_EQ(fs::directory_iterator(m_lib.Library()), fs::directory_iterator());
    BYTE byKind = 9;
    DWORD dwSubject = 0;
    // The library is located anew because a short status file would do its harm there, refused as
    // out of range like the 8-byte record. With nothing left behind, the kind comes back as 0.
    ReleaseLibraryLocation();
    try {
        ASSERT_EQ(LocateLibrary(&byKind, &dwSubject), 0);
    } catch (const InstallException& e) {
        FAIL() << "the library is refused with " << e.m_nType;
    }
    EXPECT_EQ(byKind, 0);
    StatusFile().RecordFamilySession(1, 0x12);
    EXPECT_EQ(Status(), kFamily12);
}

// A platform that refuses to create any file.
class NoCreatePlatform : public TestPlatform {
public:
    platform::Result OpenFile(const std::string& strPath, unsigned nFlags,
                              std::unique_ptr<platform::PlatformFile>& pFile) override {
        // Only opens that ask to create are refused, so a look for an existing status file still
        // works and the failure comes from the creating step.
        if ((nFlags & platform::kModeCreate) != 0) {
            return platform::Result::Failure(platform::FileException::accessDenied);
        }
        return TestPlatform::OpenFile(strPath, nFlags, pFile);
    }
};

TEST_F(StatusFileTest, CreateRefusedNamesTheStatusFile) {
    NoCreatePlatform platform;
    ScopedPlatform scoped(platform);
    StatusFile status;
    // The raise names STATUS.BIB, although the new record is first written as STATUS.TMP.
    ExpectRaise([&] { status.ClearSession(); }, fn::kStatusCreate,
                err::FileError(platform::FileException::accessDenied), StatusPath().string(),
                "create refused");
    EXPECT_EQ(fs::directory_iterator(m_lib.Library()), fs::directory_iterator());
}

TEST_F(StatusFileTest, LeftoverOfAnInterruptedCreateIsReplaced) {
    // Two bytes are what a cut-off write might leave. The leftover must not count as a library
    // file without a status file, and the new record must replace it whole.
    WriteBytes(m_lib.Library() / "STATUS.TMP", {0x03, 0x00});
    StatusFile().RecordFamilySession(1, 0x12);
    EXPECT_EQ(Status(), kFamily12);
    EXPECT_FALSE(fs::exists(m_lib.Library() / "STATUS.TMP"));
}

TEST_F(StatusFileTest, FullDiskWhileRecordingKeepsTheRecord) {
    SetStatus(kFresh);
    {
        FullDiskPlatform platform;
        ScopedPlatform scoped(platform);
        StatusFile status;
        // With a status file already in place, the same full disk is reported as kStatusWrite and
        // not as kStatusCreate.
        ExpectRaise([&] { status.RecordFamilySession(1, 0x12); }, fn::kStatusWrite,
                    err::FileError(platform::FileException::diskFull), "", "record on a full disk");
    }
    EXPECT_EQ(Status(), kFresh);
    StatusFile().RecordFamilySession(1, 0x12);
    EXPECT_EQ(Status(), kFamily12);
}

// The record is written whole under STATUS.TMP and renamed over the status file: a short
// write, a failed flush or close of the new record, or a directory that cannot be flushed
// after the rename, leaves the old record in place (a torn status file would refuse the
// library for good), and no temporary behind.
TEST_F(StatusFileTest, AFailedWriteOfTheNewRecordKeepsTheOld) {
    class DirectoryFlushFails : public TestPlatform {
    public:
        platform::Result FlushDirectory(const std::string&) override {
            return platform::Result::Failure(platform::FileException::hardIO);
        }
    };
    struct Case {
        const char* pszName;
        int nWriteCause;
        std::uint32_t nWriteBudget;
        int nFlushCause;
        int nCloseCause;
        bool bDirectory;
        int nType;
    };
    // A cause of 0 leaves that step alone, so each row fails a single step. The last row expects
    // the generic cause although the platform answers hardIO, so the cause of a failed directory
    // flush does not reach the caller.
    const Case cases[] = {
        {"short write", platform::FileException::diskFull, 4, 0, 0, false,
         err::FileError(platform::FileException::diskFull)},
        {"failed flush", 0, 0, platform::FileException::hardIO, 0, false,
         err::FileError(platform::FileException::hardIO)},
        {"failed close", 0, 0, 0, platform::FileException::diskFull, false,
         err::FileError(platform::FileException::diskFull)},
        {"directory not flushed", 0, 0, 0, 0, true,
         err::FileError(platform::FileException::generic)},
    };
    for (const Case& c : cases) {
        for (const Bytes& before : {kFresh, kFamily12}) {
            SetStatus(before);
            FileFaultPlatform faults;
            faults.strSuffix = "STATUS.TMP";
            faults.nWriteCause = c.nWriteCause;
            faults.nWriteBudget = c.nWriteBudget;
            faults.nFlushCause = c.nFlushCause;
            faults.nCloseCause = c.nCloseCause;
            DirectoryFlushFails directory;
            {
                // One of the two platforms is in place at a time. The cast gives both arms of the
                // conditional their common base, as the two derived classes have no common type of
                // their own.
                ScopedPlatform scoped(c.bDirectory ? static_cast<platform::Platform&>(directory)
                                                   : faults);
                StatusFile status;
                const auto write = [&] {
                    // The operation is chosen so that the new record differs from the old one.
                    // Clearing a fresh record would write the same bytes again, and the comparison
                    // after the block would hold even if the write had gone through.
                    if (before == kFresh) {
                        status.RecordFamilySession(1, 0x12);
                    } else {
                        status.ClearSession();
                    }
                };
                try {
                    write();
                    ADD_FAILURE() << c.pszName << ": no raise";
                } catch (const InstallException& e) {
                    EXPECT_EQ(e.m_nType, c.nType) << c.pszName;
                }
            }
            EXPECT_EQ(Status(), before) << c.pszName;
            EXPECT_FALSE(fs::exists(m_lib.Library() / "STATUS.TMP")) << c.pszName;
        }
    }
}

#ifndef _WIN32
TEST_F(StatusFileTest, AnotherProcessHoldingItExclusively) {
    SetStatus(kFamily12);
    LockHolder holder(StatusPath().string(), platform::kModeReadWrite | platform::kShareExclusive);
    ASSERT_TRUE(holder.Held());
    for (const Operation& op : kOperations) {
        // Each operation gets its own clock, and the retries of the sharing violation wait on it,
        // so the refused opens cost no real time.
        TestPlatform clock;
        ScopedPlatform scoped(clock);
        StatusFile status;
        ExpectRaise([&] { op.run(status); }, fn::kStatusOpen,
                    err::FileError(platform::FileException::sharingViolation),
                    StatusPath().string(), op.pszName);
    }
    holder.Release();
    EXPECT_EQ(Status(), kFamily12);
    BYTE byKind = 0;
    DWORD dwSubject = 0;
    StatusFile().ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 1);
}

TEST_F(StatusFileTest, AnotherProcessReadingLetsReadersInButNoWriter) {
    SetStatus(kFamily12);
    LockHolder holder(StatusPath().string(), platform::kModeRead | platform::kShareDenyWrite);
    ASSERT_TRUE(holder.Held());
    TestPlatform clock;
    ScopedPlatform scoped(clock);
    StatusFile status;
    BYTE byKind = 0;
    DWORD dwSubject = 0;
    status.ReadSession(&byKind, &dwSubject);
    EXPECT_EQ(byKind, 1);
    EXPECT_TRUE(status.IsVersionCurrent());
    // The refusal comes from the opening, before the record is touched. A lock does not stop a
    // rename on these systems, so a write notices the reader only because it opens the status file
    // first.
    ExpectRaise([&] { status.ClearSession(); }, fn::kStatusOpen,
                err::FileError(platform::FileException::sharingViolation), StatusPath().string(),
                "ClearSession");
    EXPECT_EQ(Status(), kFamily12);
}

// An opening in another process reads the file for a moment: a write that meets it waits and
// goes through once the reader has let go, as the close of a session must.
TEST_F(StatusFileTest, AWriteWaitsForAReaderThatLetsGo) {
    SetStatus(kFamily12);
    LockHolder holder(StatusPath().string(), platform::kModeRead | platform::kShareDenyWrite);
    ASSERT_TRUE(holder.Held());
    TestPlatform clock;
    // The reader lets go when the test clock reaches 300 ms. Counted with the doubling waits of
    // the sharing retry, 5 + 10 + 20 + 40 + 80 + 160 = 315, the sixth wait is the first to end
    // after the release, so the time waited cannot be less than 300.
    clock.At(300, [&] { holder.Release(); });
    {
        ScopedPlatform scoped(clock);
        StatusFile status;
        EXPECT_NO_THROW(status.ClearSession());
    }
    EXPECT_GE(clock.WaitedMilliseconds(), 300u);
    EXPECT_EQ(Status(), kFresh);
}
#endif

} // namespace

} // namespace zq
