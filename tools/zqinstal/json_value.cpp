/*
 * Holds a JSON value as a tree and writes it as indented text. Set and Push take their value by
 * value and answer a reference to the stored one, so that nested content can be filled in place;
 * Dump walks the tree through the recursive DumpTo.
 */
#include "json_value.h"

#include <cstdio>

// A key set twice keeps its first position and takes the new value: setting a, b and a again
// writes a before b. Keys thus stay unique and in the order of insertion.
JsonValue& JsonValue::Set(const std::string& strKey, JsonValue value) {
    for (auto& member : m_members) {
        if (member.first == strKey) {
            member.second = std::move(value);
            return member.second;
        }
    }
    m_members.emplace_back(strKey, std::move(value));
    return m_members.back().second;
}

const JsonValue* JsonValue::Find(const std::string& strKey) const {
    for (const auto& member : m_members) {
        if (member.first == strKey) {
            return &member.second;
        }
    }
    return nullptr;
}

JsonValue& JsonValue::Push(JsonValue value) {
    m_elements.push_back(std::move(value));
    return m_elements.back();
}

std::string JsonValue::Dump() const {
    std::string strOut;
    DumpTo(strOut, 0);
    return strOut + "\n";
}

// The opening bracket goes where the text stands; only the lines after it are indented. At indent
// 0 the elements get 2 spaces and the closing bracket none; an array inside gets 4 and 2.
void JsonValue::DumpTo(std::string& strOut, int nIndent) const {
    const std::string strInner(static_cast<std::size_t>(nIndent + 2), ' ');
    const std::string strOuter(static_cast<std::size_t>(nIndent), ' ');
    switch (m_type) {
    case Type::kNull:
        strOut += "null";
        return;
    case Type::kBool:
        strOut += m_bValue ? "true" : "false";
        return;
    case Type::kNumber:
        // Written without quotes or escaping, so the stored text must already be a valid JSON
        // number.
        strOut += m_strValue;
        return;
    case Type::kString:
        strOut += JsonString(m_strValue);
        return;
    case Type::kArray:
        if (m_elements.empty()) {
            strOut += "[]";
            return;
        }
        strOut += "[";
        for (std::size_t i = 0; i < m_elements.size(); ++i) {
            strOut += (i == 0 ? "\n" : ",\n") + strInner;
            m_elements[i].DumpTo(strOut, nIndent + 2);
        }
        strOut += "\n" + strOuter + "]";
        return;
    case Type::kObject:
        if (m_members.empty()) {
            strOut += "{}";
            return;
        }
        strOut += "{";
        for (std::size_t i = 0; i < m_members.size(); ++i) {
            strOut += (i == 0 ? "\n" : ",\n") + strInner + JsonString(m_members[i].first) + ": ";
            m_members[i].second.DumpTo(strOut, nIndent + 2);
        }
        strOut += "\n" + strOuter + "}";
        return;
    }
}

std::string JsonString(const std::string& strText) {
    std::string strOut = "\"";
    for (char c : strText) {
        // Where char is signed, 0xE9 would be negative and be formatted as ffffffe9 instead of
        // 00e9.
        const unsigned char by = static_cast<unsigned char>(c);
        if (by == '"' || by == '\\') {
            strOut += '\\';
            strOut += c;
        } else if (by < 0x20 || by >= 0x7F) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\u%04x", static_cast<unsigned>(by));
            strOut += sz;
        } else {
            strOut += c;
        }
    }
    return strOut + "\"";
}
