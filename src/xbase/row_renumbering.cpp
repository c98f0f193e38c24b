#include "xbase/row_renumbering.h"

namespace zq::xbase {

namespace {

unsigned Ones(std::uint64_t n) {
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_popcountll(n));
#else
    unsigned nCount = 0;
    for (; n != 0; n &= n - 1) {
        ++nCount;
    }
    return nCount;
#endif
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
        m_bCounted = false;
    }
}

std::uint32_t RowRenumbering::NewNumber(std::uint32_t nOld) const {
    if (nOld == 0 || nOld > m_nRows) {
        return 0;
    }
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
    return nOld - m_before[nOld / 64] - Ones(nWord & (nBit - 1));
}

} // namespace zq::xbase
