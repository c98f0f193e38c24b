// A JSON value that the host builds its answer in and writes once: objects keep their keys in
// the order they were set, so that the output reads as the schema in docs/ lists it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class JsonValue {
public:
    enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool b) : m_type(Type::kBool), m_bValue(b) {}
    // Any integer, written in decimal.
    template <typename T, typename = std::enable_if_t<std::is_integral<T>::value &&
                                                      !std::is_same<T, bool>::value>>
    JsonValue(T n) : m_type(Type::kNumber), m_strValue(std::to_string(n)) {}
    JsonValue(const char* psz) : m_type(Type::kString), m_strValue(psz) {}
    JsonValue(std::string str) : m_type(Type::kString), m_strValue(std::move(str)) {}

    static JsonValue Array() { return JsonValue(Type::kArray); }
    static JsonValue Object() { return JsonValue(Type::kObject); }

    Type GetType() const { return m_type; }
    // Sets a key of an object, replacing its value when it is there.
    JsonValue& Set(const std::string& strKey, JsonValue value);
    // The value of a key of an object, null when it is not there.
    const JsonValue* Find(const std::string& strKey) const;
    // Appends to an array; returns the element.
    JsonValue& Push(JsonValue value);

    // Two-space indented; strings escaped as JSON asks, bytes above 0x7E written as \u00XX so
    // that the output is ASCII whatever a name holds.
    std::string Dump() const;

private:
    explicit JsonValue(Type type) : m_type(type) {}
    void DumpTo(std::string& strOut, int nIndent) const;

    Type m_type = Type::kNull;
    bool m_bValue = false;
    std::string m_strValue; // the digits of a number, the text of a string
    std::vector<std::pair<std::string, JsonValue>> m_members;
    std::vector<JsonValue> m_elements;
};

// A JSON string literal of the text.
std::string JsonString(const std::string& strText);
