// An open file that passes every call on to another; a wrapping platform's files derive from it
// and override only what they change.
#pragma once

#include "platform/platform.h"

#include <memory>
#include <utility>

namespace zq::platform {

#define ZQ_PLATFORM_FILE_FORWARD(Answer, Name, Parameters, Arguments)                              \
    Answer Name Parameters override {                                                              \
        return m_pInner->Name Arguments;                                                           \
    }

class ForwardingFile : public PlatformFile {
public:
    explicit ForwardingFile(std::unique_ptr<PlatformFile> pInner) : m_pInner(std::move(pInner)) {}

    ZQ_PLATFORM_FILE_CALLS(ZQ_PLATFORM_FILE_FORWARD)

protected:
    std::unique_ptr<PlatformFile> m_pInner;
};

#undef ZQ_PLATFORM_FILE_FORWARD

} // namespace zq::platform
