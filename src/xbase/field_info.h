// What a table's field is made of, as given to table creation.
#pragma once

#include <string>

namespace zq::xbase {

struct FieldInfo {
    std::string strName; // at most 10 characters: letters, digits, underscore
    char cType = 'C';    // C character, N numeric, D date, L logical
    unsigned nWidth = 0;
    unsigned nDecimals = 0;
    bool bNulls = false; // not supported by a dBASE III table
};

} // namespace zq::xbase
