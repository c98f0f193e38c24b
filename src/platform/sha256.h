// SHA-256 of a byte stream, from the system's maintained implementation: libcrypto (OpenSSL) on
// POSIX, CNG (bcrypt) on Windows. Nothing of our own computes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zq::platform {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // Opens the system's implementation; IsReady tells whether that worked.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool IsReady() const { return m_bReady; }
    // False when the implementation failed; the object is then of no further use.
    bool Update(const void* pData, std::size_t nCount);
    // The digest of everything given so far; the object takes no more data after it.
    bool Finish(Digest& digest);

    // 64 lower-case hexadecimal digits, as sha256sum writes them.
    static std::string Hex(const Digest& digest);

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
    bool m_bReady = false;
};

} // namespace zq::platform
