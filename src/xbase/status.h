// Results of the table engine: 0 is success, small positive values say where a move ended,
// negative values are failures.
#pragma once

// The interface version a caller names when it initialises a context.

namespace zq::xbase {

constexpr int kXbVersion = 6300;

enum : int {
    kXbSuccess = 0,
    kXbAfter = 2, // seek: no row with this key; the next greater key is current
    kXbEof = 3,   // past the last row
    kXbBof = 4,   // before the first row

    kXbErrClose = -10,
    kXbErrCreate = -20,
    kXbErrOpen = -60,
    kXbErrPermission = -61, // refused: read-only table or file, write-protected file
    kXbErrAccess = -62,     // the file is locked by another opener
    kXbErrFileFind = -64,
    kXbErrRead = -70,
    kXbErrSeek = -100,
    kXbErrWrite = -120,
    kXbErrData = -200,      // the table file is not a dBASE III table or is damaged
    kXbErrFieldName = -210, // no such field, or a field name that cannot be stored
    kXbErrFieldInfo = -220, // a field descriptor the engine does not support
    kXbErrRecordLen = -230,
    kXbErrAppend = -240, // append without begin append
    kXbErrRecord = -250, // no current row, or a row number out of range
    kXbErrIndex = -310,  // an index file that cannot be read nor rebuilt
    kXbErrTagName = -330,
    kXbErrUnique = -340, // a unique tag already holds this key
    kXbErrTagInfo = -350,
    kXbErrExpression = -400,
    kXbErrMemory = -920,
    kXbErrParam = -930,  // a call out of order or with a missing handle
    kXbErrVersion = -940 // a context initialised for another interface version
};

// The engine status for a framework file-error cause met while opening, reading or writing.
int XbStatusFromFileCause(int nCause, int nDefault);

} // namespace zq::xbase
