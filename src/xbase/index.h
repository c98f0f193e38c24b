// An index file holding one tag: a header and a tree of pages of sorted entries (key, row
// number), searched in place through a small page cache. Keys changed since the file was
// written wait in the tag's overlay; when the index is reindexed or closed a few of them are
// put into the tree page by page, touching the pages on their paths only, and many of them,
// or a renumbering by a pack, rewrite the file in one pass. A file that is damaged or does
// not match its table is rebuilt from the table, never trusted. The format is in
// docs/index-format.md.
#pragma once

#include "platform/file.h"
#include "xbase/index_header.h"
#include "xbase/leaf_stream.h"
#include "xbase/tag_info.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq::xbase {

class PageWriter;
class RowRenumbering;
class Table;
class Tag;

class Index {
public:
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Stores what is pending, then closes the file. The handle and its tag are gone
    // afterwards, whatever the result. Answers 0 or a negative status.
    int Close();
    // Brings the file up to date with the table: the pending keys are merged in one pass
    // over the file; a file that cannot be trusted is rebuilt from the table instead.
    int Reindex();
    // Rebuilds the file from the table: one pass over the rows, the keys sorted in memory.
    int Rebuild();

    Tag* GetTag() const { return m_pTag.get(); }
    const std::string& FileName() const { return m_strPath; }
    Table& OwnerTable() const { return m_table; }
    // The entries the file holds, pending changes aside.
    std::uint32_t FileKeyCount() const { return m_header.nKeyCount; }

private:
    friend class Table;
    friend class Tag;

    Index(Table& table, std::string strPath);
    // Creates (or replaces) the file and builds it from the table.
    static std::unique_ptr<Index> Create(Table& table, const std::string& strPath,
                                         const TagInfo& info, int& nStatus);
    // Opens the file. With pExpected, the file must hold that tag; without it, the file's
    // own descriptor is used. Rebuilt when it is damaged or stale.
    static std::unique_ptr<Index> Open(Table& table, const std::string& strPath,
                                       const TagInfo* pExpected, int& nStatus);

    // The work, throwing Failure.
    void CloseFile();
    void StartHeader(const TagInfo& info);
    bool MatchesTable(const IndexHeader& header, std::uint64_t nLength) const;
    bool NeedsWrite() const;
    void DoReindex();
    void DoRebuild();
    // Marks the file complete with this header, flushes it, and trusts it.
    void FinishWrite(IndexHeader& header);
    // Brings the pending keys into the file. With pRenumber (the new numbers of the rows once
    // a pack removed some) every entry is renumbered in one pass over the file.
    void DoMerge(const RowRenumbering* pRenumber);
    // Rewrites the whole file from its entries and the pending keys.
    void DoFullMerge(const RowRenumbering* pRenumber);
    // The leaves below a page, in key order.
    void CollectLeaves(std::uint32_t nPage, std::uint32_t nLevel, std::uint32_t nCrc,
                       std::vector<LeafStream::Leaf>& leaves);
    // The old entries and the pending keys, merged into a page writer.
    void MergeEntries(LeafStream& old, PageWriter& writer, const RowRenumbering* pRenumber);
    // Puts the pending keys into the tree, writing only the pages they change.
    void DoUpdate();
    void StoreHeader(const IndexHeader& header);
    void MakeWritable();
    void RestoreSharing();
    unsigned ReadFlags() const;

    // The first entry not below the target (or the last one below it) that skip does not
    // reject, in memory form (see Tag).
    bool FileFirstFrom(const std::string& strTarget,
                       const std::function<bool(const std::string&)>& skip, std::string& strOut);
    bool FileLastBefore(const std::string& strTarget,
                        const std::function<bool(const std::string&)>& skip, std::string& strOut);

    // A walk through the tree: the pages from the root to a leaf and the place in each.
    struct Frame {
        std::uint32_t nPage;
        std::uint32_t nCrc;
        std::uint32_t nPos;
    };
    const std::uint8_t* FramePage(std::size_t nDepth);
    void Descend(bool bLeftmost);
    // Stands on the first entry not below the target; false when there is none.
    bool SeekPath(const std::string& strTarget);
    bool SeekLast();
    bool Advance();
    bool Retreat();
    void CurrentEntry(std::string& strOut);

    // A sound page of the tree at that level, of the CRC its parent gives it.
    const std::uint8_t* Page(std::uint32_t nPage, std::uint32_t nLevel, std::uint32_t nCrc);
    // Throws when the page is not a sound page nPage of that level and CRC.
    void CheckPage(const std::uint8_t* pPage, std::uint32_t nPage, std::uint32_t nLevel,
                   std::uint32_t nCrc);
    [[noreturn]] void Damaged();
    void DropCache();

    struct CachedPage {
        std::uint32_t nPage = 0;
        std::uint64_t nLastUse = 0;
        std::vector<std::uint8_t> data;
    };

    Table& m_table;
    std::string m_strPath;
    platform::File m_file;
    bool m_bWritable = false;
    bool m_bTrusted = false;
    IndexHeader m_header;
    std::unique_ptr<Tag> m_pTag;
    std::vector<CachedPage> m_cache;
    std::uint64_t m_nUseClock = 0;
    std::vector<Frame> m_path;
};

} // namespace zq::xbase
