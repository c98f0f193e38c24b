/*
 * Finds the return code by testing the exception's dynamic type. An install exception brings its
 * own code, while among file causes only a full directory and a full disk are told apart.
 */
#include "zqinstal/exception_to_return_code.h"

#include "errors/install_exception.h"
#include "platform/file_exception.h"
#include "platform/memory_exception.h"
#include "zqinstal.h"

namespace zq {

int ExceptionToReturnCode(const platform::Exception* pException) {
    if (const auto* pInstall = dynamic_cast<const InstallException*>(pException)) {
        return pInstall->GetReturnCode();
    }
    if (const auto* pFile = dynamic_cast<const platform::FileException*>(pException)) {
        if (pFile->m_cause == platform::FileException::directoryFull) {
            return LZQ_ERR_DIRECTORY_FULL;
        }
        return pFile->m_cause == platform::FileException::diskFull ? LZQ_ERR_DISK_FULL
                                                                   : LZQ_ERR_FAILURE;
    }
    if (dynamic_cast<const platform::MemoryException*>(pException) != nullptr) {
        return LZQ_ERR_NO_MEMORY;
    }
    // A null pointer ends here too, since dynamic_cast of null gives null.
    return LZQ_ERR_FAILURE;
}

} // namespace zq
