// CNG, the hashing of the operating system itself: the SHA-256 provider, a hash object fed in
// pieces (a file is never held whole in memory) and finished once.
#include "platform/sha256.h"

#include <windows.h>

#include <bcrypt.h>

#include <limits>

namespace zq::platform {

namespace {
// Success and informational codes are zero or above; warnings and errors are negative.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}
} // namespace

// Both handles start as null, which is how the destructor knows what was really opened.
struct Sha256::Impl {
    BCRYPT_ALG_HANDLE hAlgorithm = nullptr;
    BCRYPT_HASH_HANDLE hHash = nullptr;
};

Sha256::Sha256() : m_pImpl(std::make_unique<Impl>()) {
    // The hash needs the provider's handle, so a failed open skips the second call and leaves
    // hHash null.
    m_bReady = Succeeded(BCryptOpenAlgorithmProvider(&m_pImpl->hAlgorithm, BCRYPT_SHA256_ALGORITHM,
                                                     nullptr, 0)) &&
               Succeeded(BCryptCreateHash(m_pImpl->hAlgorithm, &m_pImpl->hHash, nullptr, 0, nullptr,
                                          0, 0));
}

Sha256::~Sha256() {
    // The hash object goes before the provider it was created from.
    if (m_pImpl->hHash != nullptr) {
        BCryptDestroyHash(m_pImpl->hHash);
    }
    if (m_pImpl->hAlgorithm != nullptr) {
        BCryptCloseAlgorithmProvider(m_pImpl->hAlgorithm, 0);
    }
}

bool Sha256::Update(const void* pData, std::size_t nCount) {
    // BCryptHashData takes a non-const pointer but only reads the data.
    auto* p = static_cast<PUCHAR>(const_cast<void*>(pData));
    while (m_bReady && nCount > 0) {
        // A count can exceed what ULONG holds: 5 GiB goes in as 4294967295 bytes and then
        // 1073741825.
        const ULONG nPiece = nCount > std::numeric_limits<ULONG>::max()
                                 ? std::numeric_limits<ULONG>::max()
                                 : static_cast<ULONG>(nCount);
        m_bReady = Succeeded(BCryptHashData(m_pImpl->hHash, p, nPiece, 0));
        p += nPiece;
        nCount -= nPiece;
    }
    return m_bReady;
}

bool Sha256::Finish(Digest& digest) {
    const bool bDone =
        m_bReady && Succeeded(BCryptFinishHash(m_pImpl->hHash, digest.data(),
                                               static_cast<ULONG>(digest.size()), 0));
    // The hash was not created as reusable, so after finishing it takes no more data, and Update
    // and Finish answer false.
    m_bReady = false;
    return bDone;
}

} // namespace zq::platform
