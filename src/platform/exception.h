// Base of every exception the library raises or lets through.
#pragma once

#include "platform/object.h"

class CException : public CObject {
public:
    ZQ_DECLARE_RUNTIME_CLASS(CException)
};
