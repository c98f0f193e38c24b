// Marks a symbol as one of the shared library's exports; the Windows DLL exports through its .def
// file, so there the mark is empty.
#pragma once

#if defined(ZQINSTAL_BUILDING) && !defined(_WIN32)
#define ZQ_EXPORTED __attribute__((visibility("default")))
#else
#define ZQ_EXPORTED
#endif
