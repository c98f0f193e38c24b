// A tag's key expression, compiled against its table: a field, or fields joined by "+".
// The key is the fields' text side by side, as the row holds it.
#pragma once

#include <string>
#include <vector>

class CXbTable;

class CXbKeyExpression {
public:
    // Answers 0, or kXbErrExpression for an expression the engine cannot evaluate.
    int Compile(const CXbTable& table, const std::string& strExpression);
    unsigned KeyLength() const { return m_nKeyLength; }
    // Writes the key of a row (deletion byte first) to pKey, KeyLength() bytes.
    void Evaluate(const char* pRow, char* pKey) const;

private:
    struct SPart {
        unsigned nOffset;
        unsigned nWidth;
    };
    std::vector<SPart> m_parts;
    unsigned m_nKeyLength = 0;
};
