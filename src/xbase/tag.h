// The one tag of an index file: its descriptor, its compiled key, and the ordered view of its
// entries that seeks and skips walk. An entry is a key and a row number; the view is the
// index file's sorted entries, less those removed and plus those added since the file was
// last written (a small sorted overlay kept in memory).
#pragma once

#include "xbase/key_expression.h"
#include "xbase/tag_info.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zq::xbase {

class Index;
class Table;

class Tag {
public:
    const TagInfo& Info() const { return m_info; }
    const std::string& Name() const { return m_info.strName; }
    unsigned KeyLength() const { return m_expression.KeyLength(); }
    Index& OwnerIndex() const { return m_index; }
    // The key this tag gives a row (deletion byte first).
    std::string KeyOf(const char* pRow) const;

    // Entries in memory are the key followed by the row number in 4 bytes, most significant
    // first, so that comparing them as byte strings orders them by key, then row number.
    static std::uint32_t EntryRecord(const std::string& strEntry);
    static void AppendRecord(std::string& strEntry, std::uint32_t nRecord);

private:
    friend class Index;
    friend class Table;

    Tag(Index& index, const TagInfo& info) : m_index(index), m_info(info) {}
    // Checks the descriptor and compiles it against the table; answers 0 or a status.
    static int Make(Index& index, const Table& table, const TagInfo& info,
                    std::unique_ptr<Tag>& pTag);

    bool Accepts(const char* pRow) const;
    void MakeEntry(const char* pRow, std::uint32_t nRecord, std::string& strEntry) const;
    // The row's entry when the filter keeps it.
    bool EntryFor(const char* pRow, std::uint32_t nRecord, std::string& strEntry) const;

    void Add(const std::string& strEntry);
    void Remove(const std::string& strEntry);
    // The entry of a row that was marked deleted under the filter: for an entry of the file,
    // the row is remembered instead, a bit a row, for the pack that usually follows.
    void RemoveDeletedRow(const std::string& strEntry, std::uint32_t nRecord);
    bool HasDeletedRows() const { return m_nDeletedRows > 0; }
    bool IsDeletedRow(std::uint32_t nRecord) const {
        return nRecord < m_deletedRows.size() && m_deletedRows[nRecord];
    }
    std::size_t PendingCount() const { return m_added.size() + m_removed.size() + m_nDeletedRows; }
    void ClearPending();
    // True when the entry of the file is no longer in the tag.
    bool IsGone(const std::string& strEntry) const;

    // Walking the view; each answers false when there is no such entry.
    bool LowerBound(const std::string& strTarget, std::string& strOut); // first >= target
    bool UpperBound(const std::string& strTarget, std::string& strOut); // first > target
    bool Before(const std::string& strTarget, std::string& strOut);     // last < target
    bool First(std::string& strOut);
    bool Last(std::string& strOut);
    bool KeyExists(const std::string& strKey);

    Index& m_index;
    TagInfo m_info;
    KeyExpression m_expression;
    bool m_bNotDeleted = false; // the filter ".NOT. DELETED()"
    std::set<std::string> m_added;
    std::set<std::string> m_removed;
    std::vector<bool> m_deletedRows;
    std::size_t m_nDeletedRows = 0;
    std::string m_strScratch;
};

} // namespace zq::xbase
