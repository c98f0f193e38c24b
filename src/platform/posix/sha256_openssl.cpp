// libcrypto's EVP interface: the digest that the distribution keeps up to date.
#include "platform/sha256.h"

#include <openssl/evp.h>

namespace zq::platform {

struct Sha256::Impl {
    EVP_MD_CTX* pContext = nullptr;
};

Sha256::Sha256() : m_pImpl(std::make_unique<Impl>()) {
    m_pImpl->pContext = EVP_MD_CTX_new();
    // Ready needs both a context and a started digest; when the allocation fails, the init call is
    // skipped.
    m_bReady = m_pImpl->pContext != nullptr &&
               EVP_DigestInit_ex(m_pImpl->pContext, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_pImpl->pContext);
}

bool Sha256::Update(const void* pData, std::size_t nCount) {
    // A failure sticks: later calls no longer reach libcrypto. An empty piece succeeds without
    // pData being looked at.
    m_bReady = m_bReady && (nCount == 0 || EVP_DigestUpdate(m_pImpl->pContext, pData, nCount) == 1);
    return m_bReady;
}

bool Sha256::Finish(Digest& digest) {
    unsigned nLength = 0;
    m_bReady = m_bReady && EVP_DigestFinal_ex(m_pImpl->pContext, digest.data(), &nLength) == 1 &&
               nLength == digest.size();
    const bool bDone = m_bReady;
    // Cleared after success too, since a finalised context takes no more data; a second Finish
    // answers false.
    m_bReady = false;
    return bDone;
}

} // namespace zq::platform
