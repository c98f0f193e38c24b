// The table engine's two-pointer link; its assignment is part of the library's exports, whose
// mangled name fixes it in the global namespace.
#pragma once

#include "platform/export.h"

struct ZQ_EXPORTED l4linkSt {
    l4linkSt* n = nullptr;
    l4linkSt* p = nullptr;

    l4linkSt& operator=(const l4linkSt& other);
};
