/*
 * Lays the changes still held in memory over the sorted entries of the index file, so that walks
 * see one ordered set. Add, Remove and RemoveDeletedRow record changes; LowerBound and Before ask
 * the index for the nearest entry not yet gone and weigh it against m_added, and the other walks
 * are built on these two. An entry counts as gone when it is in m_removed or when its row's bit is
 * set in m_deletedRows. Once the two sets together pass kMaxPending, Add and Remove have the index
 * merge them.
 */
#include "xbase/tag.h"

#include "xbase/field.h"
#include "xbase/index.h"
#include "xbase/index_header.h"
#include "xbase/status.h"
#include "xbase/table.h"

#include <algorithm>
#include <cctype>

namespace zq::xbase {

namespace {

// More pending changes than this are merged into the file at once, which bounds the memory
// the overlay takes.
constexpr std::size_t kMaxPending = 65536;

// Upper case and without blanks, so that ".not. deleted( )" reads as the filter it is.
std::string Normalised(const std::string& str) {
    std::string strOut;
    for (char c : str) {
        if (c != ' ' && c != '\t') {
            strOut += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return strOut;
}

bool IsValidTagName(const std::string& str) {
    if (str.empty() || str.size() > 10) {
        return false;
    }
    for (char c : str) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') {
            return false;
        }
    }
    return true;
}

} // namespace

int Tag::Make(Index& index, const Table& table, const TagInfo& info, std::unique_ptr<Tag>& pTag) {
    // Cleared first, so the caller holds no tag after a failure; it is set only once the key has
    // compiled.
    pTag.reset();
    if (!IsValidTagName(info.strName) || info.bDescending ||
        info.strExpression.size() > IndexHeader::kMaxExpression ||
        info.strFilter.size() > IndexHeader::kMaxExpression) {
        return kXbErrTagInfo;
    }
    std::unique_ptr<Tag> pNew(new Tag(index, info));
    const std::string strFilter = Normalised(info.strFilter);
    if (strFilter == ".NOT.DELETED()") {
        pNew->m_bNotDeleted = true;
    } else if (!strFilter.empty()) {
        // Only the one filter is understood. A filter of nothing but blanks is empty once
        // normalised and counts as none.
        return kXbErrExpression;
    }
    const int nStatus = pNew->m_expression.Compile(
        [&table](const std::string& strName) -> const Field* { return table.FieldByName(strName); },
        info.strExpression);
    if (nStatus != kXbSuccess) {
        return nStatus;
    }
    pTag = std::move(pNew);
    return kXbSuccess;
}

std::string Tag::KeyOf(const char* pRow) const {
    // The buffer has its full length before Evaluate writes into it. The filter is not asked here,
    // so a deleted row gets a key too.
    std::string strKey(KeyLength(), ' ');
    m_expression.Evaluate(pRow, &strKey[0]);
    return strKey;
}

std::uint32_t Tag::EntryRecord(const std::string& strEntry) {
    const std::size_t n = strEntry.size();
    const auto* p = reinterpret_cast<const unsigned char*>(strEntry.data() + n - 4);
    // Needs an entry of at least 4 bytes. The last bytes 00 00 01 02 give row 258.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

void Tag::AppendRecord(std::string& strEntry, std::uint32_t nRecord) {
    // The highest byte goes first so that string order is row order: row 3 ends in 00 00 00 03 and
    // sorts before row 258 in 00 00 01 02. With the lowest byte first, 258 would come before 3.
    strEntry += static_cast<char>(nRecord >> 24);
    strEntry += static_cast<char>(nRecord >> 16);
    strEntry += static_cast<char>(nRecord >> 8);
    strEntry += static_cast<char>(nRecord);
}

bool Tag::Accepts(const char* pRow) const {
    // A deleted row has '*' in its first byte.
    return !m_bNotDeleted || pRow[0] != '*';
}

void Tag::MakeEntry(const char* pRow, std::uint32_t nRecord, std::string& strEntry) const {
    strEntry.assign(KeyLength(), ' ');
    m_expression.Evaluate(pRow, &strEntry[0]);
    AppendRecord(strEntry, nRecord);
}

bool Tag::EntryFor(const char* pRow, std::uint32_t nRecord, std::string& strEntry) const {
    if (!Accepts(pRow)) {
        return false;
    }
    MakeEntry(pRow, nRecord, strEntry);
    return true;
}

void Tag::Add(const std::string& strEntry) {
    // An entry waiting for removal is still in the file, so dropping the removal brings it back.
    // Putting it into m_added as well would leave it in both places.
    if (m_removed.erase(strEntry) == 0) {
        m_added.insert(strEntry);
    }
    // Rows in m_deletedRows are not counted here, as they take only a bit each.
    if (m_added.size() + m_removed.size() > kMaxPending) {
        m_index.DoMerge(nullptr);
    }
}

void Tag::Remove(const std::string& strEntry) {
    // An entry added since the file was written was never in it.
    if (m_added.erase(strEntry) == 0) {
        m_removed.insert(strEntry);
    }
    if (m_added.size() + m_removed.size() > kMaxPending) {
        m_index.DoMerge(nullptr);
    }
}

void Tag::RemoveDeletedRow(const std::string& strEntry, std::uint32_t nRecord) {
    if (m_added.erase(strEntry) > 0) {
        return;
    }
    // Grows to at least double, so that deleting rows in ascending order does not resize for each
    // one: at size 100, row 150 gives max(151, 200) = 200.
    if (m_deletedRows.size() <= nRecord) {
        m_deletedRows.resize(std::max<std::size_t>(nRecord + 1, m_deletedRows.size() * 2));
    }
    // Counted only when the bit is first set, so m_nDeletedRows stays the number of set bits even
    // if a row comes twice.
    if (!m_deletedRows[nRecord]) {
        m_deletedRows[nRecord] = true;
        ++m_nDeletedRows;
    }
}

void Tag::ClearPending() {
    m_added.clear();
    m_removed.clear();
    // The swap gives the memory back, which clear() need not do.
    std::vector<bool>().swap(m_deletedRows);
    m_nDeletedRows = 0;
}

bool Tag::IsGone(const std::string& strEntry) const {
    return IsDeletedRow(EntryRecord(strEntry)) || m_removed.count(strEntry) > 0;
}

bool Tag::LowerBound(const std::string& strTarget, std::string& strOut) {
    // The callback lets the index pass over entries that are gone, and the one found lands in
    // m_strScratch. Each walk overwrites that string, which is why the walks are not const.
    const bool bInFile = m_index.FileFirstFrom(
        strTarget, [&](const std::string& strEntry) { return IsGone(strEntry); }, m_strScratch);
    const auto it = m_added.lower_bound(strTarget);
    // The smaller of the two candidates is the answer. m_strScratch is compared only when the file
    // had an entry, since otherwise it may hold the result of an earlier walk.
    if (it != m_added.end() && (!bInFile || *it < m_strScratch)) {
        strOut = *it;
        return true;
    }
    if (bInFile) {
        strOut = m_strScratch;
        return true;
    }
    return false;
}

bool Tag::UpperBound(const std::string& strTarget, std::string& strOut) {
    // Entries all have one length, so the first one above the target plus a zero byte is
    // the first one above the target.
    return LowerBound(strTarget + '\0', strOut);
}

bool Tag::Before(const std::string& strTarget, std::string& strOut) {
    const bool bInFile = m_index.FileLastBefore(
        strTarget, [&](const std::string& strEntry) { return IsGone(strEntry); }, m_strScratch);
    auto it = m_added.lower_bound(strTarget);
    // lower_bound gives the first added entry not below the target, so the one before it is the
    // last below; at begin() there is none. Here the larger candidate wins.
    if (it != m_added.begin()) {
        --it;
        if (!bInFile || m_strScratch < *it) {
            strOut = *it;
            return true;
        }
    }
    if (bInFile) {
        strOut = m_strScratch;
        return true;
    }
    return false;
}

bool Tag::First(std::string& strOut) {
    // The empty string sorts before every entry.
    return LowerBound(std::string(), strOut);
}

bool Tag::Last(std::string& strOut) {
    // Above every entry: a key of bytes 0xFF and then one byte more.
    return Before(std::string(KeyLength() + 5, '\xFF'), strOut);
}

bool Tag::KeyExists(const std::string& strKey) {
    std::string strTarget = strKey;
    // Row 0 makes the lowest entry this key can have, so if the key is in the tag, the first entry
    // from there on carries it. strKey must have the full key length, because only its own bytes
    // are compared and a shorter one would match as a prefix.
    AppendRecord(strTarget, 0);
    std::string strFound;
    return LowerBound(strTarget, strFound) && strFound.compare(0, strKey.size(), strKey) == 0;
}

} // namespace zq::xbase
