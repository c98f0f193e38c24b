// Carries a failure status from deep inside the engine up to the operation that reports it.
// Never leaves the engine.
#pragma once

namespace zq::xbase {

class Index;

class Failure {
public:
    explicit Failure(int nStatus, Index* pDamagedIndex = nullptr)
        : m_nStatus(nStatus), m_pDamagedIndex(pDamagedIndex) {}

    int m_nStatus;
    // Set when an index file was found damaged while in use: it can be rebuilt and the
    // operation run again.
    Index* m_pDamagedIndex;
};

} // namespace zq::xbase
