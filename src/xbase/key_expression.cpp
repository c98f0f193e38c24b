/*
 * Turns an expression such as "A + B" into a list of offset and width pairs, then builds keys by
 * copying those byte ranges out of a row one after another. Compile has to succeed before Evaluate
 * is of use; after a failure no parts remain, so KeyLength() is 0 and Evaluate writes nothing.
 */
#include "xbase/key_expression.h"

#include "xbase/field.h"
#include "xbase/status.h"

#include <cstring>

namespace zq::xbase {

namespace {

// Keys longer than this would not leave room for several entries on an index page.
constexpr unsigned kMaxKeyLength = 240;

std::string Trimmed(const std::string& str) {
    const std::size_t nFirst = str.find_first_not_of(" \t");
    if (nFirst == std::string::npos) {
        return std::string();
    }
    const std::size_t nLast = str.find_last_not_of(" \t");
    return str.substr(nFirst, nLast - nFirst + 1);
}

} // namespace

int KeyExpression::Compile(const FieldLookup& fieldByName, const std::string& strExpression) {
    m_parts.clear();
    m_nKeyLength = 0;
    std::size_t nStart = 0;
    for (;;) {
        const std::size_t nPlus = strExpression.find('+', nStart);
        const std::string strName = Trimmed(strExpression.substr(
            nStart, nPlus == std::string::npos ? std::string::npos : nPlus - nStart));
        // An empty name is refused without asking the lookup, so "A+", "+A" and an empty
        // expression all fail.
        const Field* pField = strName.empty() ? nullptr : fieldByName(strName);
        if (pField == nullptr) {
            m_parts.clear();
            m_nKeyLength = 0;
            return kXbErrExpression;
        }
        m_parts.push_back({pField->Offset(), pField->Width()});
        // Widths of 10 and 5 give a 15-byte key, the second part starting at byte 10.
        m_nKeyLength += pField->Width();
        if (nPlus == std::string::npos) {
            break;
        }
        nStart = nPlus + 1;
    }
    if (m_nKeyLength > kMaxKeyLength) {
        m_parts.clear();
        m_nKeyLength = 0;
        return kXbErrExpression;
    }
    return kXbSuccess;
}

void KeyExpression::Evaluate(const char* pRow, char* pKey) const {
    for (const KeyPart& part : m_parts) {
        std::memcpy(pKey, pRow + part.nOffset, part.nWidth);
        pKey += part.nWidth;
    }
}

} // namespace zq::xbase
