// Sorts the entries of an index file being built (key, then row number) within a bounded
// memory: entries beyond it are sorted in runs written to a scratch file beside the index,
// and the runs merged as they are read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq::xbase {

class Context;
class ScratchFile;

class EntrySorter {
public:
    // nExpected: about how many entries come, so that a small table takes little memory.
    EntrySorter(const Context& context, std::string strBeside, std::uint32_t nKeyLength,
                std::size_t nMemory, std::uint32_t nExpected);
    ~EntrySorter();
    EntrySorter(const EntrySorter&) = delete;
    EntrySorter& operator=(const EntrySorter&) = delete;

    // Room for the key of the entry of row nRecord; rows come in increasing order.
    std::uint8_t* Add(std::uint32_t nRecord);
    // Every entry in order, once.
    void Drain(const std::function<void(const std::uint8_t* pKey, std::uint32_t nRecord)>& put);
    // The runs written to the scratch file so far.
    std::size_t RunCount() const { return m_runs.size(); }

private:
    struct Item {
        std::uint64_t nPrefix; // the key's first eight bytes, most significant first
        std::uint32_t nIndex;
    };
    struct Run {
        std::uint64_t nOffset;
        std::uint64_t nCount;
    };

    void SortChunk();
    void SpillChunk();
    void MergeRuns(const std::function<void(const std::uint8_t*, std::uint32_t)>& put);

    const Context& m_context;
    std::string m_strBeside;
    std::uint32_t m_nKeyLength;
    std::size_t m_nChunkEntries;
    std::vector<std::uint8_t> m_keys;
    std::vector<std::uint32_t> m_records;
    std::vector<Item> m_items;
    std::unique_ptr<ScratchFile> m_pScratch;
    std::vector<Run> m_runs;
    std::uint64_t m_nScratchEnd = 0;
};

} // namespace zq::xbase
