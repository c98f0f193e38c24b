/*
 * Replaces control bytes with visible escapes, so that a name cannot break a line of output.
 */
#include "printable_text.h"

#include <cstdio>

std::string PrintableText(const std::string& strText) {
    std::string strOut;
    strOut.reserve(strText.size());
    for (char c : strText) {
        const unsigned char by = static_cast<unsigned char>(c);
        // A newline becomes \x0A, while bytes from 0xA0 up pass unchanged.
        if (by < 0x20 || (by >= 0x7F && by <= 0x9F)) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\x%02X", static_cast<unsigned>(by));
            strOut += sz;
        } else {
            strOut += c;
        }
    }
    return strOut;
}
