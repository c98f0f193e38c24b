// The families of the library in memory, kept in step with the catalog file.
#pragma once

#include "library/families_table_element.h"
#include "library/family_item.h"
#include "library/family_record.h"
#include "platform/types.h"

#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zq {

class FamilyCatalog;

class FamiliesTable {
public:
    FamiliesTable() = default;
    FamiliesTable(const FamiliesTable&) = delete;
    FamiliesTable& operator=(const FamiliesTable&) = delete;

    // Appends the records of the catalog file; no file, no records, and none is created.
    void Load();
    // Loads the catalog again when the file is not the one last loaded: another process may
    // have changed it since. Answers whether it did.
    bool ReloadIfChanged();
    void Clear();
    BOOL Exists(WORD wFamilyCode);
    // Into the table and at the end of the catalog file; the code is not looked for first.
    void AddFamily(const FamilyRecord& rec);
    // Into the table and the catalog file as their nIndex-th family (the undo of a removal puts
    // the family back in its place); at or past the end, as by AddFamily.
    void InsertFamily(const FamilyRecord& rec, int nIndex);
    // Removes the first family with the code from the table and the catalog file and hands back
    // its number and sub-number; a code not held leaves both outputs as they were.
    void RemoveFamily(WORD wFamilyCode, DWORD* pdwNumber, BYTE* pbySubNumber);
    // The record with the code leaves the catalog file as the file holds it, and the family the
    // table: the undo of an installation whose catalog write failed after it reached the file.
    void ForgetFamily(WORD wFamilyCode);
    // The same for each of the codes, the catalog file rewritten in one pass.
    void RemoveFamilies(const std::vector<WORD>& familyCodes);
    // The families of the kind in name order; those equal ignoring case in reverse table order.
    void ListFamiliesOfKind(BYTE byKind, FamilyItemList& list);
    // Every family code, in table order, at the tail of the list.
    void ListFamilyCodes(std::list<WORD>& list);
    // Index of the first element with the code, or -1.
    int FindIndex(WORD wFamilyCode);
    void AppendElement(const FamilyRecord& rec);
    // From now on the catalog's changes are not flushed, for the caller to flush the file once.
    void DeferFlushes(bool bDeferred) { m_bFlushDeferred = bDeferred; }

    int GetCount() const { return m_nCount; }
    const FamiliesTableElement& GetAt(int nIndex) const { return *m_arrElements.at(nIndex); }

private:
    void EraseAt(int nIndex);
    // The catalog opened for writing, changed by write, closed; the table then knows the
    // file as it left it.
    template <class Write> void WriteCatalog(Write&& write);
    void RemoveFamiliesFrom(FamilyCatalog& catalog, const std::vector<WORD>& familyCodes);

    std::vector<std::unique_ptr<FamiliesTableElement>> m_arrElements;
    int m_nCount = 0;
    bool m_bFlushDeferred = false;
    // How many elements carry each code, so that Exists needs no scan.
    std::unordered_map<WORD, int> m_codeCounts;
    // The catalog file as last loaded: its size, last-write time and, while that time is
    // recent, its content CRC.
    struct Fingerprint {
        bool bKnown = false; // an unknown one matches none, not even itself
        bool bExists = false;
        bool bSettled = false; // written long enough ago that size and time say enough
        std::uint64_t qwSize = 0;
        std::int64_t nLastWriteTime = 0;
        WORD wCrc = 0;
        bool operator==(const Fingerprint& o) const {
            return bKnown && o.bKnown && bExists == o.bExists && bSettled == o.bSettled &&
                   qwSize == o.qwSize && nLastWriteTime == o.nLastWriteTime && wCrc == o.wCrc;
        }
    };
    static Fingerprint TakeFingerprint();
    Fingerprint m_loaded;
};

} // namespace zq
