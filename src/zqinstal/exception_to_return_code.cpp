#include "zqinstal/exception_to_return_code.h"

#include "errors/install_exception.h"
#include "platform/file_exception.h"
#include "platform/memory_exception.h"

namespace zq {

int ExceptionToReturnCode(const platform::Exception* pException) {
    if (const auto* pInstall = dynamic_cast<const InstallException*>(pException)) {
        return pInstall->GetReturnCode();
    }
    if (const auto* pFile = dynamic_cast<const platform::FileException*>(pException)) {
        if (pFile->m_cause == platform::FileException::directoryFull) {
            return 10;
        }
        return pFile->m_cause == platform::FileException::diskFull ? 9 : 0x8000;
    }
    if (dynamic_cast<const platform::MemoryException*>(pException) != nullptr) {
        return 11;
    }
    return 0x8000;
}

} // namespace zq
