// A tag's key expression, compiled against the fields of a row: a field, or fields joined
// by "+". The key is the fields' text side by side, as the row holds it. It sees the fields
// through a lookup by name, not the table that holds them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zq::xbase {

class Field;

class KeyExpression {
public:
    // Answers 0, or kXbErrExpression for an expression the engine cannot evaluate.
    // The lookup answers the field of that name (letter case ignored), or null.
    using FieldLookup = std::function<const Field*(const std::string&)>;
    int Compile(const FieldLookup& fieldByName, const std::string& strExpression);
    unsigned KeyLength() const { return m_nKeyLength; }
    // Writes the key of a row (deletion byte first) to pKey, KeyLength() bytes.
    void Evaluate(const char* pRow, char* pKey) const;

private:
    struct KeyPart {
        unsigned nOffset;
        unsigned nWidth;
    };
    std::vector<KeyPart> m_parts;
    unsigned m_nKeyLength = 0;
};

} // namespace zq::xbase
