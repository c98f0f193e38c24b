/*
 * Keeps a table with one row for each function of a family, together with four index files beside
 * it. Open makes or opens the files and Bind looks up the field and tag handles; the other methods
 * select a tag, seek a key in it and work on the row where the engine then stands. The table,
 * index, field and tag pointers belong to the engine's context, so they are cleared whenever that
 * is released. Deleting only marks rows, and PackFunctions removes them afterwards. An engine
 * failure that is checked is raised with its status as the comment.
 */
#include "library/functions_database.h"

#include "errors/throw_install_error.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "library/sharing_retry.h"
#include "platform/platform.h"
#include "xbase/field.h"
#include "xbase/index.h"
#include "xbase/status.h"
#include "xbase/table.h"
#include "xbase/tag.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace zq {

namespace {

// Positions in kFields and in m_apField alike: Bind fills one from the other by index, so the
// order here must stay that of kFields.
enum EField {
    kEltName,
    kEltFamily,
    kEltClass,
    kEltNumber,
    kEltQlvComp,
    kEltRQ4Comp,
    kEltLoction,
    kEltCodeAdr,
    kEltDescAdr,
    kEltCharact
};

struct FieldSpec {
    const char* pszName;
    unsigned nWidth;
};

// Every column is created as characters, numbers included: width 5 holds up to 65535, width 3 up
// to 255. The widths of family, class and number also fix the layout of the EIdentTag key, which
// AddFunction builds by hand.
const FieldSpec kFields[] = {
    {"EltName", 16},   {"EltFamily", 5},  {"EltClass", 3},   {"EltNumber", 3},  {"EltQlvComp", 5},
    {"EltRQ4Comp", 5}, {"EltLoction", 1}, {"EltCodeAdr", 5}, {"EltDescAdr", 5}, {"EltCharact", 3}};

// Positions in kTags, m_apIndex and m_apTag, in the order of kTags.
enum ETag { kNameTag, kFamilyTag, kIdentTag, kAddressTag };

struct TagSpec {
    const char* pszExtension;
    const char* pszName;
    const char* pszExpression;
    bool bUnique;
};

// Only family, class and number together identify a function, so that tag alone is unique; several
// rows may share a name, a family or an address.
const TagSpec kTags[] = {{".NAM", "ENameTag", "EltName", false},
                         {".FCO", "EFamCodTag", "EltFamily", false},
                         {".IDT", "EIdentTag", "EltFamily+EltClass+EltNumber", true},
                         {".ADR", "EGMPAdrTag", "EltCodeAdr", false}};

// Each tag carries this filter, so a row marked as deleted is left out of the indexes even before
// the table is packed.
constexpr char kFilter[] = ".NOT. DELETED()";
// Must equal the width of EltName in kFields: search keys are filled up to it, and buffers for a
// stored name take one more byte for the terminator.
constexpr std::size_t kNameLength = 16;

// Function numbers of the raise sites.

// Error numbers.

xbase::TagInfo TagInfoOf(int nTag) {
    xbase::TagInfo info;
    info.strName = kTags[nTag].pszName;
    info.strExpression = kTags[nTag].pszExpression;
    info.strFilter = kFilter;
    info.bUnique = kTags[nTag].bUnique;
    return info;
}

std::string Decimal(unsigned n) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "%u", n);
    return sz;
}

// The name upper-cased and filled with blanks to the width of EltName.
std::string NameKey(const char* pszName) {
    // The read is bounded because a name of full length may have no terminator. "Add" becomes
    // "ADD" and 13 blanks.
    std::string strKey(pszName, strnlen(pszName, kNameLength));
    for (char& c : strKey) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    strKey.resize(kNameLength, ' ');
    return strKey;
}

// Folds the letters a to z only, independent of the locale. Blanks count: a stored name copied at
// its full width matches only a key filled to the same width, as NameKey returns it.
bool SameIgnoringCase(const char* pszA, const std::string& strB) {
    const std::size_t nLength = std::strlen(pszA);
    if (nLength != strB.size()) {
        return false;
    }
    for (std::size_t i = 0; i < nLength; ++i) {
        char a = pszA[i];
        char b = strB[i];
        a = a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a;
        b = b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b;
        if (a != b) {
            return false;
        }
    }
    return true;
}

// An unsigned 16-bit decimal after optional blanks; false for anything else.
bool ReadWord(const char* psz, WORD& wValue) {
    // Blanks are accepted on both sides because the fields hold left-aligned text: "12   " gives
    // 12. A field of blanks only is false, and wValue is left as it was on every false answer.
    while (*psz == ' ') {
        ++psz;
    }
    unsigned n = 0;
    const char* pDigits = psz;
    while (*psz >= '0' && *psz <= '9') {
        n = n * 10 + static_cast<unsigned>(*psz - '0');
        // Tested after each digit, so n cannot overflow: the largest value computed is 65535 * 10
        // + 9 = 655359. "65536" is refused at its last digit.
        if (n > 0xFFFFu) {
            return false;
        }
        ++psz;
    }
    while (*psz == ' ') {
        ++psz;
    }
    if (psz == pDigits || *psz != '\0') {
        return false;
    }
    wValue = static_cast<WORD>(n);
    return true;
}

// Does not return, which lets SeekFound end on a raise without a return value.
[[noreturn]] void RaiseStatus(int nFunction, int nType, int nStatus, const char* pszFile,
                              int nLine) {
    const std::string strComment = std::to_string(nStatus);
    ThrowInstallError(kModuleLibrary, nFunction, kErrorFieldLibrary, nType, strComment.c_str(),
                      pszFile, nLine);
}

// A macro, so that file and line are those of the place that raises and not of RaiseStatus.
#define ZQ_RAISE_STATUS(nFunction, nType, nStatus)                                                 \
    RaiseStatus((nFunction), (nType), (nStatus), SourceFileName(__FILE__), __LINE__)

} // namespace

FunctionsDatabase::FunctionsDatabase() : m_bOpen(FALSE), m_pTable(nullptr) {
    ForgetHandles();
}

// Lets go of the files without raising anything. A caller that has to know whether closing
// succeeded calls Close first.
FunctionsDatabase::~FunctionsDatabase() {
    m_context.Release();
}

// Only clears the pointers and closes nothing; it goes with a release or close of what they point
// to.
void FunctionsDatabase::ForgetHandles() {
    m_pTable = nullptr;
    for (xbase::Index*& pIndex : m_apIndex) {
        pIndex = nullptr;
    }
    for (xbase::Field*& pField : m_apField) {
        pField = nullptr;
    }
    for (xbase::Tag*& pTag : m_apTag) {
        pTag = nullptr;
    }
}

// Drops everything without looking at the engine's error code, and does not rebuild the indexes,
// unlike Close.
void FunctionsDatabase::Release() {
    m_context.Release();
    ForgetHandles();
    m_bOpen = FALSE;
}

// An existing table is opened in either mode. A missing one is created when writing; when reading
// it is no error, and the object just stays closed.
void FunctionsDatabase::Open(BOOL bWrite) {
    // A call that failed half-way may have left the table and its index files open: they
    // are let go first, so that nothing of it stands in the way.
    m_context.Release();
    ForgetHandles();
    m_bOpen = FALSE;

    m_context.Init(xbase::kXbVersion);
    // A reader of another process (an opening, a verification) holds a table file for a
    // moment: the same bounded wait as for the status file and the catalog.
    m_context.SetFileOpener(&OpenRetryingSharing);
    m_context.SetFileReplacer(&ReplaceFileRetryingSharing);
    if (m_context.ErrorCode() < 0) {
        ZQ_RAISE_STATUS(fn::kDatabaseOpen, err::kEngineInit, m_context.ErrorCode());
    }
    // Only the exact value TRUE asks for writing; any other value opens read-only.
    const bool bWriteMode = bWrite == TRUE;
    m_context.SetReadOnly(!bWriteMode);
    m_context.SetFlushDeferred(m_bFlushDeferred);

    std::string strBasePath = GetFunctionsBasePath();
    if (platform::ActivePlatform().PathExists(strBasePath + xbase::Context::kTableExtension)) {
        m_pTable = m_context.OpenTable(strBasePath);
        if (m_pTable == nullptr) {
            ZQ_RAISE_STATUS(fn::kDatabaseOpenTable, err::kEngineOpenTable, m_context.ErrorCode());
        }
        bool bMissing = false;
        // Done before the check for missing files, so that an index whose link was removed counts
        // as missing and is built again.
        for (const TagSpec& tag : kTags) {
            // A link where an index should be is damage: it goes as an entry, never written
            // through, and the index is built again as a file of the library's own.
            const std::string strIndex = strBasePath + tag.pszExtension;
            const std::uint32_t dwIndex = platform::AttributesOf(strIndex);
            // The invalid value is ruled out first, since its bits say nothing about a link.
            if (dwIndex != platform::kAttrInvalid && (dwIndex & platform::kAttrReparsePoint) != 0) {
                platform::ActivePlatform().RemoveFile(strIndex);
            }
        }
        for (const TagSpec& tag : kTags) {
            if (!platform::ActivePlatform().PathExists(strBasePath + tag.pszExtension)) {
                bMissing = true;
                break;
            }
        }
        // One missing index is enough to have all four created again. They are then closed and go
        // through OpenIndexFiles like those of an undamaged library.
        if (bMissing) {
            CreateIndexFiles(strBasePath);
            CloseIndexFiles();
        }
        OpenIndexFiles(strBasePath);
        // Has to be set before Bind, which clears the field and tag handles of an object that is
        // not open.
        m_bOpen = TRUE;
    } else if (!bWriteMode) {
        // With no table, reading and deleting a family do nothing and ExistHomonym answers FALSE,
        // while AddFunction raises.
        m_bOpen = FALSE;
        m_pTable = nullptr;
    } else {
        std::vector<xbase::FieldInfo> fields;
        for (const FieldSpec& spec : kFields) {
            xbase::FieldInfo field;
            field.strName = spec.pszName;
            field.cType = 'C';
            field.nWidth = spec.nWidth;
            fields.push_back(field);
        }
        m_pTable = m_context.CreateTable(strBasePath, fields);
        if (m_pTable == nullptr) {
            ZQ_RAISE_STATUS(fn::kDatabaseCreateTable, err::kEngineCreateTable,
                            m_context.ErrorCode());
        }
        // The handles from the creation stay in use; nothing is reopened for a new table.
        CreateIndexFiles(strBasePath);
        m_bOpen = TRUE;
    }
    Bind();
}

// Tries all four before raising, so one raise stands for however many failed; the status is the
// one the context holds at the end.
void FunctionsDatabase::CreateIndexFiles(const std::string& strBasePath) {
    bool bFailed = false;
    for (int i = 0; i < kIndexCount; ++i) {
        m_apIndex[i] = m_pTable->CreateIndex(strBasePath + kTags[i].pszExtension, TagInfoOf(i));
        bFailed = bFailed || m_apIndex[i] == nullptr;
    }
    if (bFailed) {
        ZQ_RAISE_STATUS(fn::kDatabaseCreateIndexes, err::kEngineCreateIndex, m_context.ErrorCode());
    }
}

void FunctionsDatabase::OpenIndexFiles(const std::string& strBasePath) {
    bool bFailed = false;
    for (int i = 0; i < kIndexCount; ++i) {
        // The engine rebuilds a file that is damaged or does not match the table.
        const xbase::TagInfo info = TagInfoOf(i);
        // The expected tag is handed over so that the engine can tell whether the file matches.
        m_apIndex[i] = m_pTable->OpenIndex(strBasePath + kTags[i].pszExtension, &info);
        bFailed = bFailed || m_apIndex[i] == nullptr;
    }
    if (bFailed) {
        ZQ_RAISE_STATUS(fn::kDatabaseOpenIndexes, err::kEngineOpenIndex, m_context.ErrorCode());
    }
}

// Closes every index before it raises, so a failure in one does not leave the others open. Of
// several failures the first in the order of kTags is raised.
void FunctionsDatabase::CloseIndexFiles() {
    int anResult[kIndexCount] = {};
    for (int i = 0; i < kIndexCount; ++i) {
        if (m_apIndex[i] != nullptr) {
            anResult[i] = m_apIndex[i]->Close();
        }
        // The handle and its tag are gone either way.
        m_apIndex[i] = nullptr;
        m_apTag[i] = nullptr;
    }
    for (int nResult : anResult) {
        if (nResult < 0) {
            ZQ_RAISE_STATUS(fn::kDatabaseCloseIndexes, err::kEngineCloseIndex, nResult);
        }
    }
}

// Fields and tags are found by name, so the column order of an existing table need not be that of
// kFields.
void FunctionsDatabase::Bind() {
    if (m_bOpen != TRUE) {
        for (xbase::Field*& pField : m_apField) {
            pField = nullptr;
        }
        for (xbase::Tag*& pTag : m_apTag) {
            pTag = nullptr;
        }
        return;
    }
    for (int i = 0; i < kFieldCount; ++i) {
        m_apField[i] = m_pTable->FieldByName(kFields[i].pszName);
    }
    for (int i = 0; i < kIndexCount; ++i) {
        m_apTag[i] = m_pTable->TagByName(kTags[i].pszName);
    }
    // A table without one of these fields is not a functions table; working on it would
    // reach for a field that is not there.
    for (xbase::Field* pField : m_apField) {
        if (pField == nullptr) {
            ZQ_RAISE_STATUS(fn::kDatabaseOpenTable, err::kEngineOpenTable, xbase::kXbErrFieldName);
        }
    }
}

// The order matters: indexes are rebuilt while the table is still open, then index files, table
// and context are closed in turn. Calling it on an object that is not open still releases the
// context.
void FunctionsDatabase::Close(BOOL bWrite) {
    if (bWrite == TRUE) {
        for (xbase::Index* pIndex : m_apIndex) {
            if (pIndex != nullptr) {
                pIndex->Reindex();
            }
        }
    }
    if (m_bOpen == TRUE && m_pTable != nullptr) {
        CloseIndexFiles();
        const int nResult = m_pTable->Close();
        // Cleared before the result is judged, so that a failed close does not leave pointers to a
        // closed table behind.
        ForgetHandles();
        m_bOpen = FALSE;
        if (nResult < 0) {
            ZQ_RAISE_STATUS(fn::kDatabaseCloseTable, err::kEngineCloseTable, nResult);
        }
    }
    m_bOpen = FALSE;
    m_context.Release();
    ForgetHandles();
    if (m_context.ErrorCode() < 0) {
        ZQ_RAISE_STATUS(fn::kDatabaseRelease, err::kEngineRelease, m_context.ErrorCode());
    }
}

// Moves the table to the first row with the key in the selected tag, so SelectTag must come first.
// nFunction is the number a failure is raised under, that of the caller's operation.
bool FunctionsDatabase::SeekFound(const std::string& strKey, int nFunction) {
    const int nResult = m_pTable->Seek(strKey);
    if (nResult == xbase::kXbSuccess) {
        return true;
    }
    // The engine stopped at a later key or at the end: the key is absent, which is an answer and
    // not a failure.
    if (nResult == xbase::kXbAfter || nResult == xbase::kXbEof) {
        return false;
    }
    ZQ_RAISE_STATUS(nFunction, err::kEngineSeek, nResult);
}

// Adds a function or updates the one with the same family, class and number. An existing row is
// updated only if its name is the same apart from case; otherwise the call raises and changes
// nothing.
void FunctionsDatabase::AddFunction(WORD wFamilyCode, const ElementRecord& elt) {
    bool bFound = false;
    if (m_pTable != nullptr) {
        m_pTable->SelectTag(m_apTag[kIdentTag]);
        // Reproduces EltFamily+EltClass+EltNumber as stored, left-aligned and filled with blanks:
        // family 12, class 3, number 7 give "12   3  7  ". The key is always 11 characters, since
        // a WORD has at most 5 digits and a BYTE at most 3.
        char szKey[16];
        std::snprintf(szKey, sizeof szKey, "%-5u%-3u%-3u", static_cast<unsigned>(wFamilyCode),
                      static_cast<unsigned>(elt.byClass), static_cast<unsigned>(elt.byNumber));
        bFound = SeekFound(szKey, fn::kDatabaseAddFunction);
    }
    if (bFound) {
        char szStored[kNameLength + 1];
        m_apField[kEltName]->Copy(szStored, sizeof szStored);
        if (!SameIgnoringCase(szStored, NameKey(elt.szName))) {
            ZQ_THROW(fn::kDatabaseAddFunction, err::kFunctionUnderOtherName, nullptr);
        }
        // The seek has left the table on the row, so the fields are assigned in place without an
        // append. Name, location and addresses keep their stored values.
        m_apField[kEltQlvComp]->Assign(Decimal(elt.wQlvComp).c_str());
        m_apField[kEltRQ4Comp]->Assign(Decimal(elt.wRQ4Comp).c_str());
        m_apField[kEltCharact]->Assign(Decimal(elt.byCharact).c_str());
        return;
    }
    if (m_pTable == nullptr) {
        // Not opened for writing: there is no table to add to.
        ZQ_RAISE_STATUS(fn::kDatabaseAddFunction, err::kEngineBeginAppend, xbase::kXbErrParam);
    }
    // The steps depend on each other: BeginAppend starts the new row, Blank empties it, the
    // assignments fill it, and Append and EndAppend complete it.
    int nResult = m_pTable->BeginAppend(0);
    if (nResult != xbase::kXbSuccess) {
        ZQ_RAISE_STATUS(fn::kDatabaseAddFunction, err::kEngineBeginAppend, nResult);
    }
    m_pTable->Blank();
    const std::string strName(elt.szName, strnlen(elt.szName, kNameLength));
    m_apField[kEltName]->Assign(strName.c_str());
    m_apField[kEltFamily]->Assign(Decimal(wFamilyCode).c_str());
    m_apField[kEltClass]->Assign(Decimal(elt.byClass).c_str());
    m_apField[kEltNumber]->Assign(Decimal(elt.byNumber).c_str());
    m_apField[kEltQlvComp]->Assign(Decimal(elt.wQlvComp).c_str());
    m_apField[kEltRQ4Comp]->Assign(Decimal(elt.wRQ4Comp).c_str());
    m_apField[kEltCharact]->Assign(Decimal(elt.byCharact).c_str());
    // A new row starts with these fixed values for location and addresses; they do not come from
    // elt.
    m_apField[kEltLoction]->Assign("1");
    m_apField[kEltCodeAdr]->Assign("65535");
    m_apField[kEltDescAdr]->Assign("65535");
    nResult = m_pTable->Append();
    if (nResult != xbase::kXbSuccess) {
        ZQ_RAISE_STATUS(fn::kDatabaseAddFunction, err::kEngineAppend, nResult);
    }
    nResult = m_pTable->EndAppend();
    if (nResult != xbase::kXbSuccess) {
        ZQ_RAISE_STATUS(fn::kDatabaseAddFunction, err::kEngineEndAppend, nResult);
    }
}

// Packs only when a row was marked. To remove several families with a single pack, call
// DeleteFamilyFunctions for each and PackFunctions once.
void FunctionsDatabase::RemoveFamilyFunctions(WORD wFamilyCode) {
    if (DeleteFamilyFunctions(wFamilyCode)) {
        PackFunctions();
    }
}

// Marks the family's rows and answers whether there were any, which is whether a pack is due. The
// rows follow each other in the family tag, so the walk ends at the first one of another family.
bool FunctionsDatabase::DeleteFamilyFunctions(WORD wFamilyCode) {
    if (m_pTable == nullptr) {
        return false;
    }
    m_pTable->SelectTag(m_apTag[kFamilyTag]);
    // The bare code: the engine finds only rows whose family is exactly this one.
    if (!SeekFound(Decimal(wFamilyCode), fn::kDatabaseRemoveFamily)) {
        return false;
    }
    for (;;) {
        m_pTable->DeleteRecord();
        const int nSkip = m_pTable->Skip(1);
        char szFamily[6];
        m_apField[kEltFamily]->Copy(szFamily, sizeof szFamily);
        WORD wRowFamily = 0;
        const bool bSameFamily = ReadWord(szFamily, wRowFamily) && wRowFamily == wFamilyCode;
        // The family read after the skip counts only if the skip succeeded. With rows 12, 12, 13
        // and family 12, two are marked and the 13 ends the loop; at the end of the tag the loop
        // stops whatever the field holds.
        if (nSkip == xbase::kXbSuccess && bSameFamily) {
            continue;
        }
        if (nSkip == xbase::kXbSuccess || nSkip == xbase::kXbEof) {
            break;
        }
        ZQ_RAISE_STATUS(fn::kDatabaseRemoveFamily, err::kEngineSkip, nSkip);
    }
    // The family's marks, held back by the table while it walked them, in one write; a
    // failure is the walk's.
    const int nWritten = m_pTable->WriteHeldRows();
    if (nWritten != xbase::kXbSuccess) {
        ZQ_RAISE_STATUS(fn::kDatabaseRemoveFamily, err::kEngineSkip, nWritten);
    }
    return true;
}

// Appends to rows, and to pRecords when given, without clearing them first; both grow in step, one
// record number for each row. The table's contents are not changed.
void FunctionsDatabase::ReadFamilyFunctions(WORD wFamilyCode, ElementRecordList& rows,
                                            std::vector<std::uint32_t>* pRecords) {
    if (m_pTable == nullptr) {
        return;
    }
    m_pTable->SelectTag(m_apTag[kFamilyTag]);
    if (!SeekFound(Decimal(wFamilyCode), fn::kDatabaseRemoveFamily)) {
        return;
    }
    for (;;) {
        char szFamily[6];
        m_apField[kEltFamily]->Copy(szFamily, sizeof szFamily);
        WORD wRowFamily = 0;
        // Tested before the row is taken, so the row a skip has reached is added only if it still
        // belongs to the family.
        if (!ReadWord(szFamily, wRowFamily) || wRowFamily != wFamilyCode) {
            break;
        }
        auto pRow = std::make_unique<ElementRecord>();
        // Zeroed first, so that a name shorter than 16 characters is followed by zero bytes after
        // the memcpy below, which copies no terminator.
        std::memset(pRow.get(), 0, sizeof *pRow);
        char szName[kNameLength + 1];
        m_apField[kEltName]->Copy(szName, sizeof szName);
        std::string strName(szName);
        while (!strName.empty() && strName.back() == ' ') {
            strName.pop_back();
        }
        std::memcpy(pRow->szName, strName.data(), std::min(strName.size(), kNameLength));
        WORD wValue = 0;
        char szNumber[6];
        m_apField[kEltClass]->Copy(szNumber, sizeof szNumber);
        // A number that cannot be read becomes 0 here and in the fields below, so one bad field
        // does not stop the reading of the family.
        pRow->byClass = static_cast<BYTE>(ReadWord(szNumber, wValue) ? wValue : 0);
        m_apField[kEltNumber]->Copy(szNumber, sizeof szNumber);
        pRow->byNumber = static_cast<BYTE>(ReadWord(szNumber, wValue) ? wValue : 0);
        m_apField[kEltQlvComp]->Copy(szNumber, sizeof szNumber);
        pRow->wQlvComp = ReadWord(szNumber, wValue) ? wValue : 0;
        m_apField[kEltRQ4Comp]->Copy(szNumber, sizeof szNumber);
        pRow->wRQ4Comp = ReadWord(szNumber, wValue) ? wValue : 0;
        m_apField[kEltCharact]->Copy(szNumber, sizeof szNumber);
        pRow->byCharact = static_cast<BYTE>(ReadWord(szNumber, wValue) ? wValue : 0);
        rows.push_back(std::move(pRow));
        // Must come before the skip, while the table still stands on this row.
        if (pRecords != nullptr) {
            pRecords->push_back(m_pTable->RecordNumber());
        }
        const int nSkip = m_pTable->Skip(1);
        if (nSkip == xbase::kXbEof) {
            break;
        }
        if (nSkip != xbase::kXbSuccess) {
            ZQ_RAISE_STATUS(fn::kDatabaseRemoveFamily, err::kEngineSkip, nSkip);
        }
    }
}

// Removes the marked rows for good. Rows behind them move up, so record numbers from an earlier
// ReadFamilyFunctions may no longer fit.
void FunctionsDatabase::PackFunctions() {
    if (m_pTable == nullptr) {
        return;
    }
    const int nResult = m_pTable->Pack();
    if (nResult != xbase::kXbSuccess) {
        ZQ_RAISE_STATUS(fn::kDatabaseRemoveFamily, err::kEnginePack, nResult);
    }
}

BOOL FunctionsDatabase::ExistHomonym(const char* pszName) {
    if (pszName == nullptr || *pszName == '\0') {
        return FALSE;
    }
    // Stored names have at most 16 characters: a longer one is nowhere.
    if (strnlen(pszName, kNameLength + 1) > kNameLength) {
        return FALSE;
    }
    if (m_pTable == nullptr) {
        return FALSE;
    }
    // Filled to the full width, so the search compares whole names: "ADD" does not stop at "ADD2".
    const std::string strKey = NameKey(pszName);
    m_pTable->SelectTag(m_apTag[kNameTag]);
    if (!SeekFound(strKey, fn::kDatabaseCountHomonyms)) {
        return FALSE;
    }
    int nCount = 0;
    for (;;) {
        const int nSkip = m_pTable->Skip(1);
        char szName[kNameLength + 1];
        m_apField[kEltName]->Copy(szName, sizeof szName);
        // Counts the row the table stood on before the skip, so it comes before the skip's result
        // is judged: a single match at the end of the tag still gives 1 and the answer TRUE.
        ++nCount;
        if (nSkip == xbase::kXbEof) {
            break;
        }
        if (nSkip != xbase::kXbSuccess) {
            ZQ_RAISE_STATUS(fn::kDatabaseCountHomonyms, err::kEngineSkip, nSkip);
        }
        if (!SameIgnoringCase(szName, strKey)) {
            break;
        }
    }
    return nCount > 0 ? TRUE : FALSE;
}

} // namespace zq
