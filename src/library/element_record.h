// One element (function block) of a family, as its description line gives it.
#pragma once

#include "platform/types.h"

#include <list>
#include <memory>

namespace zq {

struct ElementRecord {
    char szName[17];    // upper case, at most 16 characters
    BYTE byClass;       // element class
    BYTE byNumber;      // number within the class
    WORD wQlvComp;      // Qlv compatibility word
    WORD wRQ4Comp;      // RQ4 compatibility word
    BYTE byCharact;     // characteristics
    char szComment[81]; // at most 80 characters
};

// A list owns its records; emptying it frees them.
using ElementRecordList = std::list<std::unique_ptr<ElementRecord>>;

} // namespace zq
