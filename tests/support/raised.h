// What a call raised as the library's exception, for checks on function, type and comment.
#pragma once

#include "errors/install_exception.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace zq {

// How the error log writes a type and a function number, to find them in it.
inline std::string LoggedType(int nType) {
    return "Type = " + std::to_string(nType);
}
inline std::string LoggedFunction(int nFunction) {
    return "Function = " + std::to_string(nFunction);
}

struct Raised {
    int nFunction = 0;
    int nType = 0;
    std::string strComment;
    bool operator==(const Raised& o) const {
        return nFunction == o.nFunction && nType == o.nType && strComment == o.strComment;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Raised& r) {
    return os << "{function " << r.nFunction << ", type " << r.nType << ", comment \""
              << r.strComment << "\"}";
}

inline std::ostream& operator<<(std::ostream& os, const std::optional<Raised>& r) {
    return r ? (os << *r) : (os << "nothing raised");
}

// Runs the call; the raise it made, or nothing.
template <class Call> std::optional<Raised> RaiseOf(Call&& call) {
    try {
        call();
    } catch (const InstallException& e) {
        return Raised{e.m_nFunction, e.m_nType, e.m_strComment};
    }
    return std::nullopt;
}

// The call raises the library's error with this function and type, module 165, error 4 and no
// comment.
template <class Call> void ExpectRaise(Call&& call, int nFunction, int nType) {
    try {
        call();
    } catch (const InstallException& e) {
        EXPECT_EQ(e.m_nModule, kModuleLibrary);
        EXPECT_EQ(e.m_nError, kErrorFieldLibrary);
        EXPECT_EQ(e.m_nFunction, nFunction);
        EXPECT_EQ(e.m_nType, nType);
        EXPECT_EQ(e.m_strComment, "");
        return;
    }
    ADD_FAILURE() << "nothing raised";
}

} // namespace zq
