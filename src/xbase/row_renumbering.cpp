/*
 * Keeps one bit for each row number and answers a kept row's new number as the old one less the
 * marked rows before it. The counts for each word are built at the first question that needs them,
 * and again after a new mark. That const call fills a cache, so threads sharing an object need a
 * lock.
 */
#include "xbase/row_renumbering.h"

#include <algorithm>

namespace zq::xbase {

namespace {

// Without a processor instruction assumed: the builtin would call a library routine.
unsigned Ones(std::uint64_t n) {
    n = n - ((n >> 1) & 0x5555555555555555u);
    n = (n & 0x3333333333333333u) + ((n >> 2) & 0x3333333333333333u);
    n = (n + (n >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((n * 0x0101010101010101u) >> 56);
}

} // namespace

RowRenumbering::RowRenumbering(std::uint32_t nRows)
    : m_nRows(nRows), m_words(static_cast<std::size_t>(nRows) / 64 + 1, 0) {}

void RowRenumbering::MarkDeleted(std::uint32_t nRecord) {
    if (nRecord == 0 || nRecord > m_nRows) {
        return;
    }
    std::uint64_t& nWord = m_words[nRecord / 64];
    const std::uint64_t nBit = std::uint64_t{1} << (nRecord % 64);
    if ((nWord & nBit) == 0) {
        nWord |= nBit;
        ++m_nDeleted;
        m_nFirstDeleted = std::min(m_nFirstDeleted, nRecord);
        m_nLastDeleted = std::max(m_nLastDeleted, nRecord);
        m_bCounted = false;
    }
}

std::uint32_t RowRenumbering::NewNumberAmongDeleted(std::uint32_t nOld) const {
    if (!m_bCounted) {
        m_before.resize(m_words.size());
        std::uint32_t nGone = 0;
        for (std::size_t i = 0; i < m_words.size(); ++i) {
            m_before[i] = nGone;
            nGone += Ones(m_words[i]);
        }
        m_bCounted = true;
    }
    const std::uint64_t nWord = m_words[nOld / 64];
    const std::uint64_t nBit = std::uint64_t{1} << (nOld % 64);
    if ((nWord & nBit) != 0) {
        return 0;
    }
    // With rows 3 and 5 marked, row 4 becomes 4 - 0 - 1 = 3: nBit - 1 keeps just the bits below
    // the row's own.
    return nOld - m_before[nOld / 64] - Ones(nWord & (nBit - 1));
}

} // namespace zq::xbase
