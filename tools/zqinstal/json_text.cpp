/*
 * Builds a quoted JSON string in one pass, escaping byte by byte, so the result is plain ASCII.
 */
#include "json_text.h"

#include <cstdio>

std::string JsonString(const std::string& strText) {
    std::string strOut = "\"";
    for (char c : strText) {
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
