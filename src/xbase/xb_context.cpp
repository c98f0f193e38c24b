/*
 * Owns the open tables and keeps the status of the last failure. Init has to succeed before
 * CreateTable or OpenTable will do anything, and Release, which the destructor and Init also call,
 * closes the tables and leaves the context uninitialised. Callers get plain pointers into
 * m_tables, valid until Release or ForgetTable destroys the table.
 */
#include "xbase/xb_context.h"

#include "xbase/xb_status.h"
#include "xbase/xb_table.h"

CXbContext::~CXbContext() {
    Release();
}

int CXbContext::Init(int nVersion) {
    Release();
    m_nErrorCode = nVersion == kXbVersion ? kXbSuccess : kXbErrVersion;
    m_bInitialised = m_nErrorCode == kXbSuccess;
    m_bReadOnly = false;
    return m_nErrorCode;
}

// Closes every table, the newest first, even after one fails. The first negative status is the one
// answered: -3 followed by -5 gives -3.
int CXbContext::Release() {
    int nFirst = kXbSuccess;
    while (!m_tables.empty()) {
        CXbTable* pTable = m_tables.back().get();
        int nStatus = kXbSuccess;
        pTable->CloseFiles(nStatus);
        if (nStatus < 0 && nFirst == kXbSuccess) {
            nFirst = nStatus;
        }
        m_tables.pop_back();
    }
    m_bInitialised = false;
    m_nErrorCode = nFirst;
    return m_nErrorCode;
}

CXbTable* CXbContext::CreateTable(const std::string& strBasePath,
                                  const std::vector<SXbFieldInfo>& fields) {
    if (!m_bInitialised) {
        m_nErrorCode = kXbErrParam;
        return nullptr;
    }
    int nStatus = kXbSuccess;
    std::unique_ptr<CXbTable> pTable = CXbTable::Create(*this, strBasePath, fields, nStatus);
    if (pTable == nullptr) {
        m_nErrorCode = nStatus;
        return nullptr;
    }
    m_tables.push_back(std::move(pTable));
    return m_tables.back().get();
}

CXbTable* CXbContext::OpenTable(const std::string& strBasePath) {
    if (!m_bInitialised) {
        m_nErrorCode = kXbErrParam;
        return nullptr;
    }
    int nStatus = kXbSuccess;
    std::unique_ptr<CXbTable> pTable = CXbTable::Open(*this, strBasePath, nStatus);
    if (pTable == nullptr) {
        m_nErrorCode = nStatus;
        return nullptr;
    }
    m_tables.push_back(std::move(pTable));
    return m_tables.back().get();
}

// Destroys the table, so pTable must not be used afterwards. An unknown pointer changes nothing.
void CXbContext::ForgetTable(CXbTable* pTable) {
    for (auto it = m_tables.begin(); it != m_tables.end(); ++it) {
        if (it->get() == pTable) {
            m_tables.erase(it);
            return;
        }
    }
}
