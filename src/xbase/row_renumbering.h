// The new number of each row of a table once the rows marked deleted are packed out: a bit for
// each row and a count for each 64 of them, so that the renumbering of a large table takes an
// eighth of a byte a row instead of four.
#pragma once

#include <cstdint>
#include <vector>

namespace zq::xbase {

class RowRenumbering {
public:
    explicit RowRenumbering(std::uint32_t nRows);

    // Rows are marked in any order.
    void MarkDeleted(std::uint32_t nRecord);
    bool AnyDeleted() const { return m_nDeleted > 0; }
    std::uint32_t KeptCount() const { return m_nRows - m_nDeleted; }
    // 0 for a row that goes, or one that the table never had. Asked once for every index
    // entry: the rows before the first deleted one and after the last, most of them when one
    // family goes, are answered without the bits.
    std::uint32_t NewNumber(std::uint32_t nOld) const {
        if (nOld == 0 || nOld > m_nRows) {
            return 0;
        }
        if (nOld < m_nFirstDeleted) {
            return nOld;
        }
        if (nOld > m_nLastDeleted) {
            return nOld - m_nDeleted;
        }
        return NewNumberAmongDeleted(nOld);
    }

private:
    std::uint32_t NewNumberAmongDeleted(std::uint32_t nOld) const;

    std::uint32_t m_nRows;
    std::uint32_t m_nDeleted = 0;
    // The span of the rows marked.
    std::uint32_t m_nFirstDeleted = UINT32_MAX;
    std::uint32_t m_nLastDeleted = 0;
    std::vector<std::uint64_t> m_words;          // bit r % 64 of word r / 64: row r goes
    mutable std::vector<std::uint32_t> m_before; // rows gone before each word
    mutable bool m_bCounted = false;
};

} // namespace zq::xbase
