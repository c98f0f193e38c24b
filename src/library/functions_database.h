// The functions database: one row for every function block of every installed family, in
// the dBASE table "BIBLIZQ.DBF" of the library directory, with four index files of one tag
// each (".NAM", ".FCO", ".IDT", ".ADR"). Used between Open and Close within one exported
// call: write mode to add or remove functions, read mode for the homonym test.
#pragma once

#include "library/element_record.h"
#include "platform/types.h"
#include "xbase/context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq::xbase {
class Field;
} // namespace zq::xbase
namespace zq::xbase {
class Index;
} // namespace zq::xbase
namespace zq::xbase {
class Table;
} // namespace zq::xbase
namespace zq::xbase {
class Tag;
} // namespace zq::xbase

namespace zq {

class FunctionsDatabase {
public:
    FunctionsDatabase();
    // Releases whatever a failed call left open.
    ~FunctionsDatabase();
    FunctionsDatabase(const FunctionsDatabase&) = delete;
    FunctionsDatabase& operator=(const FunctionsDatabase&) = delete;

    // TRUE: write mode, the table and its index files are created when the table is missing.
    // Any other value: read mode; without a table nothing is created and nothing fails.
    // Missing index files are built from the table in either mode.
    void Open(BOOL bWrite);
    // With the value given to Open; write mode reindexes first.
    void Close(BOOL bWrite);
    // Lets go of whatever a call that failed between Open and Close left open; raises nothing.
    void Release();
    // Adds the element's row, or updates the compatibility words and characteristics of
    // the row with its family, class and number when that row carries the same name.
    void AddFunction(WORD wFamilyCode, const ElementRecord& elt);
    // Deletes the family's rows and packs the table; a family without rows changes nothing.
    void RemoveFamilyFunctions(WORD wFamilyCode);
    // Marks the family's rows deleted and leaves them in the table until PackFunctions, so
    // that the removal of many families moves the rows and renumbers the indexes once.
    // Answers whether the family had rows.
    bool DeleteFamilyFunctions(WORD wFamilyCode);
    // The family's rows, at the tail of the list, in the order of the family-code index; the
    // comments are left empty (they live in the comment file). pRecords, when given, gets the
    // row number of each in the table.
    void ReadFamilyFunctions(WORD wFamilyCode, ElementRecordList& rows,
                             std::vector<std::uint32_t>* pRecords = nullptr);
    // Takes the rows marked deleted out of the table.
    void PackFunctions();
    // TRUE when a row carries this name, letter case ignored.
    BOOL ExistHomonym(const char* pszName);
    // From the next Open on: the files written are not flushed, for the caller to flush them
    // once (a session does at its close; its saves cover them until then).
    void DeferFlushes(bool bDeferred) { m_bFlushDeferred = bDeferred; }

private:
    enum { kIndexCount = 4, kFieldCount = 10 };

    void CreateIndexFiles(const std::string& strBasePath);
    void OpenIndexFiles(const std::string& strBasePath);
    void CloseIndexFiles();
    void Bind();
    void ForgetHandles();
    // Seeks the key in the selected tag: true found, false not found; anything else is
    // raised as err::kEngineSeek with the function number of the caller.
    bool SeekFound(const std::string& strKey, int nFunction);

    BOOL m_bOpen;
    bool m_bFlushDeferred = false;
    xbase::Context m_context;
    xbase::Table* m_pTable;
    xbase::Index* m_apIndex[kIndexCount]; // ".NAM", ".FCO", ".IDT", ".ADR"
    xbase::Field* m_apField[kFieldCount]; // in the table's field order
    xbase::Tag* m_apTag[kIndexCount];     // ENameTag, EFamCodTag, EIdentTag, EGMPAdrTag
};

} // namespace zq
