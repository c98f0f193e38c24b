// Root of the library's classes: run-time class name and a serialisation that does nothing.
#pragma once

class CObject {
public:
    virtual ~CObject() = default;
    virtual const char* GetRuntimeClassName() const { return "CObject"; }
    virtual void Serialize() {}
};

// Declares the run-time class name of a class derived from CObject.
#define ZQ_DECLARE_RUNTIME_CLASS(name)                                                             \
    const char* GetRuntimeClassName() const override {                                             \
        return #name;                                                                              \
    }
