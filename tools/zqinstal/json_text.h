// Strings in JSON output.
#pragma once

#include <string>

// The text as a JSON string, quotes included. Bytes above 0x7F are taken as Latin-1, the
// code page the library's names are written in, so the output is always valid UTF-8.
std::string JsonString(const std::string& strText);
