// Names and comments from the library's files, made safe for a terminal.
#pragma once

#include <string>

// Control bytes (0x00 to 0x1F, 0x7F to 0x9F) written as \xNN, so that a name cannot drive the
// terminal; every other byte as it is.
std::string PrintableText(const std::string& strText);
