#include "zqinstal/exception_to_return_code.h"

#include "errors/install_exception.h"
#include "platform/file_exception.h"
#include "platform/memory_exception.h"

int ExceptionToReturnCode(const CException* pException) {
    if (const auto* pInstall = dynamic_cast<const CInstallZQException*>(pException)) {
        return pInstall->GetReturnCode();
    }
    if (const auto* pFile = dynamic_cast<const CFileException*>(pException)) {
        if (pFile->m_cause == CFileException::directoryFull) {
            return 10;
        }
        return pFile->m_cause == CFileException::diskFull ? 9 : 0x8000;
    }
    if (dynamic_cast<const CMemoryException*>(pException) != nullptr) {
        return 11;
    }
    return 0x8000;
}
