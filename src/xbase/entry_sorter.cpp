/*
 * Collects keys with their row numbers and hands them back in order, using about the memory it was
 * given. Add fills a chunk; a full chunk is sorted and appended to the scratch file as a run.
 * Drain then either sorts the one chunk in memory or, once a run exists, spills the rest and
 * merges the runs through a heap. Sorting moves small items that point at the keys by index, never
 * the keys themselves. Rows have to be added in increasing order, because ties between equal keys
 * are broken by position in the chunk.
 */
#include "xbase/entry_sorter.h"

#include "xbase/bytes.h"
#include "xbase/scratch_file.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace zq::xbase {

namespace {

// Entries are written to a run in blocks of about this size.
constexpr std::size_t kRunBlock = 256 * 1024;

// Comparing two of these numbers orders keys as memcmp would order their first eight bytes.
// Shorter keys are filled with zeros: the two bytes 41 42 give 0x4142000000000000. That is
// unambiguous because the keys of one sorter have the same length.
std::uint64_t Prefix(const std::uint8_t* pKey, std::uint32_t nKeyLength) {
    std::uint64_t n = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        n = (n << 8) | (i < nKeyLength ? pKey[i] : 0u);
    }
    return n;
}

} // namespace

EntrySorter::EntrySorter(const Context& context, std::string strBeside, std::uint32_t nKeyLength,
                         std::size_t nMemory, std::uint32_t nExpected)
    : m_context(context), m_strBeside(std::move(strBeside)), m_nKeyLength(nKeyLength) {
    // Counts key, row number and sort item. With a 10-byte key and a 16-byte Item that is 30
    // bytes, so 8 MiB hold 279620 entries.
    const std::size_t nPerEntry = nKeyLength + sizeof(std::uint32_t) + sizeof(Item);
    m_nChunkEntries = std::max<std::size_t>(2, nMemory / nPerEntry);
    const std::size_t nReserve = std::min<std::size_t>(m_nChunkEntries, nExpected);
    m_keys.reserve(nReserve * nKeyLength);
    m_records.reserve(nReserve);
    m_items.reserve(nReserve);
}

EntrySorter::~EntrySorter() = default;

// The caller must fill the key before the next Add, which may move the memory or sort and spill
// the chunk. Spilling comes before the new entry is appended, so no unfilled key gets into a run.
std::uint8_t* EntrySorter::Add(std::uint32_t nRecord) {
    if (m_records.size() == m_nChunkEntries) {
        SpillChunk();
    }
    const std::size_t nAt = m_keys.size();
    m_keys.resize(nAt + m_nKeyLength);
    m_records.push_back(nRecord);
    return m_keys.data() + nAt;
}

void EntrySorter::SortChunk() {
    m_items.clear();
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        m_items.push_back({Prefix(m_keys.data() + i * m_nKeyLength, m_nKeyLength),
                           static_cast<std::uint32_t>(i)});
    }
    const std::uint8_t* pKeys = m_keys.data();
    const std::uint32_t nKeyLength = m_nKeyLength;
    std::sort(m_items.begin(), m_items.end(), [&](const Item& a, const Item& b) {
        if (a.nPrefix != b.nPrefix) {
            return a.nPrefix < b.nPrefix;
        }
        // Equal prefixes settle the first eight bytes; shorter keys are then wholly equal and go
        // straight to the tie-break.
        if (nKeyLength > 8) {
            const int n = std::memcmp(pKeys + static_cast<std::size_t>(a.nIndex) * nKeyLength + 8,
                                      pKeys + static_cast<std::size_t>(b.nIndex) * nKeyLength + 8,
                                      nKeyLength - 8);
            if (n != 0) {
                return n < 0;
            }
        }
        return a.nIndex < b.nIndex; // rows came in row-number order
    });
}

// Writes the chunk as one sorted run at the end of the scratch file and empties it for the next
// entries. An empty chunk leaves no run.
void EntrySorter::SpillChunk() {
    if (m_records.empty()) {
        return;
    }
    SortChunk();
    if (!m_pScratch) {
        m_pScratch = std::make_unique<ScratchFile>(m_context, m_strBeside);
    }
    const std::size_t nEntrySize = m_nKeyLength + 4u;
    // Whole entries per block: with a 10-byte key an entry takes 14 bytes, so a block has 18724 of
    // them, 262136 bytes.
    const std::size_t nPerBlock = std::max<std::size_t>(1, kRunBlock / nEntrySize);
    std::vector<std::uint8_t> block;
    block.reserve(nPerBlock * nEntrySize);
    // Taken before the loop moves m_nScratchEnd, so the offset is where the run starts.
    const Run run{m_nScratchEnd, m_items.size()};
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const std::uint32_t nIndex = m_items[i].nIndex;
        const std::uint8_t* pKey = m_keys.data() + static_cast<std::size_t>(nIndex) * m_nKeyLength;
        block.insert(block.end(), pKey, pKey + m_nKeyLength);
        std::uint8_t record[4];
        Put32(record, m_records[nIndex]);
        block.insert(block.end(), record, record + 4);
        if (block.size() == nPerBlock * nEntrySize || i + 1 == m_items.size()) {
            m_pScratch->Write(m_nScratchEnd, block.data(),
                              static_cast<std::uint32_t>(block.size()));
            m_nScratchEnd += block.size();
            block.clear();
        }
    }
    m_runs.push_back(run);
    m_keys.clear();
    m_records.clear();
    m_items.clear();
}

// The key passed to put lies in a buffer that is reused or freed, so put must copy what it wants
// to keep.
void EntrySorter::Drain(
    const std::function<void(const std::uint8_t* pKey, std::uint32_t nRecord)>& put) {
    if (m_runs.empty()) {
        SortChunk();
        for (const Item& item : m_items) {
            put(m_keys.data() + static_cast<std::size_t>(item.nIndex) * m_nKeyLength,
                m_records[item.nIndex]);
        }
    } else {
        // The last, partly filled chunk becomes a run too, so the merge has just one kind of
        // source.
        SpillChunk();
        MergeRuns(put);
    }
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<std::uint8_t>().swap(m_keys);
    std::vector<std::uint32_t>().swap(m_records);
    std::vector<Item>().swap(m_items);
    m_runs.clear();
    m_pScratch.reset();
}

void EntrySorter::MergeRuns(const std::function<void(const std::uint8_t*, std::uint32_t)>& put) {
    // The chunk's memory, given back, is shared out among the runs' read buffers.
    const std::size_t nPerEntry = m_nKeyLength + sizeof(std::uint32_t) + sizeof(Item);
    const std::size_t nEntrySize = m_nKeyLength + 4u;
    std::vector<std::uint8_t>().swap(m_keys);
    std::vector<std::uint32_t>().swap(m_records);
    std::vector<Item>().swap(m_items);
    // Example: a chunk of 279620 entries at 30 bytes, shared by 4 runs, gives 2097150 bytes a run,
    // or 149796 entries of 14 bytes. At least one entry is held however many runs there are.
    const std::size_t nPerBuffer =
        std::max<std::size_t>(1, m_nChunkEntries * nPerEntry / m_runs.size() / nEntrySize);
    struct Reader {
        std::vector<std::uint8_t> buffer;
        std::uint64_t nNext = 0; // entries of the run read into the buffer so far
        std::size_t nAt = 0;     // the current entry in the buffer
        std::size_t nHeld = 0;   // entries in the buffer
    };
    std::vector<Reader> readers(m_runs.size());
    // Loads the next stretch of run r over the one before; false when the run is used up.
    auto fill = [&](std::size_t r) {
        Reader& reader = readers[r];
        const std::uint64_t nLeft = m_runs[r].nCount - reader.nNext;
        reader.nHeld = static_cast<std::size_t>(std::min<std::uint64_t>(nLeft, nPerBuffer));
        reader.nAt = 0;
        if (reader.nHeld == 0) {
            return false;
        }
        reader.buffer.resize(reader.nHeld * nEntrySize);
        m_pScratch->Read(m_runs[r].nOffset + reader.nNext * nEntrySize, reader.buffer.data(),
                         static_cast<std::uint32_t>(reader.buffer.size()));
        reader.nNext += reader.nHeld;
        return true;
    };
    auto current = [&](std::size_t r) {
        return readers[r].buffer.data() + readers[r].nAt * nEntrySize;
    };
    const std::uint32_t nKeyLength = m_nKeyLength;
    // A run's entry above another's comes out later; runs hold rows in increasing blocks, so
    // equal keys compare by row number.
    auto later = [&](std::size_t a, std::size_t b) {
        const std::uint8_t* pA = current(a);
        const std::uint8_t* pB = current(b);
        const int n = std::memcmp(pA, pB, nKeyLength);
        if (n != 0) {
            return n > 0;
        }
        return Get32(pA + nKeyLength) > Get32(pB + nKeyLength);
    };
    // The queue keeps its greatest element on top; since later() ranks the bigger entry lower, the
    // smallest entry is there.
    std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
    for (std::size_t r = 0; r < readers.size(); ++r) {
        if (fill(r)) {
            heap.push(r);
        }
    }
    while (!heap.empty()) {
        const std::size_t r = heap.top();
        // The run leaves the heap before its position moves: the heap compares runs by their
        // current entries, and changing one inside it would upset the order.
        heap.pop();
        const std::uint8_t* pEntry = current(r);
        put(pEntry, Get32(pEntry + nKeyLength));
        if (++readers[r].nAt < readers[r].nHeld || fill(r)) {
            heap.push(r);
        }
    }
}

} // namespace zq::xbase
