// What an index file's one tag is made of.
#pragma once

#include <string>

namespace zq::xbase {

struct TagInfo {
    std::string strName;       // at most 10 characters
    std::string strExpression; // a field name, or field names joined by "+"
    std::string strFilter;     // empty, or ".NOT. DELETED()"
    bool bUnique = false;      // a second row with the same key is refused (kXbErrUnique)
    bool bDescending = false;  // only ascending order is supported
};

} // namespace zq::xbase
