// Base of every exception the library raises or lets through.
#pragma once

namespace zq::platform {

class Exception {
public:
    virtual ~Exception() = default;
};

} // namespace zq::platform
