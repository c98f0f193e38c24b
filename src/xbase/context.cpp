/*
 * Owns the tables a caller has open and turns a failed create or open into a null pointer with the
 * status kept in m_nErrorCode. Init has to succeed before a table can be made or opened, and it
 * first releases what an earlier use left open.
 */
#include "xbase/context.h"

#include "xbase/status.h"
#include "xbase/table.h"

namespace zq::xbase {

Context::~Context() {
    Release();
}

int Context::Init(int nVersion) {
    Release();
    m_nErrorCode = nVersion == kXbVersion ? kXbSuccess : kXbErrVersion;
    m_bInitialised = m_nErrorCode == kXbSuccess;
    m_bReadOnly = false;
    m_bFlushDeferred = false;
    return m_nErrorCode;
}

// Goes on past a table that fails to close, so that one bad file does not keep the others open.
int Context::Release() {
    int nFirst = kXbSuccess;
    while (!m_tables.empty()) {
        Table* pTable = m_tables.back().get();
        int nStatus = kXbSuccess;
        pTable->CloseFiles(nStatus);
        if (nStatus < 0 && nFirst == kXbSuccess) {
            nFirst = nStatus;
        }
        // Destroys the table: a pointer handed out for it by CreateTable or OpenTable dangles from
        // here on.
        m_tables.pop_back();
    }
    m_bInitialised = false;
    m_nErrorCode = nFirst;
    return m_nErrorCode;
}

Table* Context::CreateTable(const std::string& strBasePath, const std::vector<FieldInfo>& fields) {
    if (!m_bInitialised) {
        m_nErrorCode = kXbErrParam;
        return nullptr;
    }
    int nStatus = kXbSuccess;
    std::unique_ptr<Table> pTable = Table::Create(*this, strBasePath, fields, nStatus);
    if (pTable == nullptr) {
        m_nErrorCode = nStatus;
        return nullptr;
    }
    m_tables.push_back(std::move(pTable));
    return m_tables.back().get();
}

Table* Context::OpenTable(const std::string& strBasePath) {
    if (!m_bInitialised) {
        m_nErrorCode = kXbErrParam;
        return nullptr;
    }
    int nStatus = kXbSuccess;
    std::unique_ptr<Table> pTable = Table::Open(*this, strBasePath, nStatus);
    if (pTable == nullptr) {
        m_nErrorCode = nStatus;
        return nullptr;
    }
    m_tables.push_back(std::move(pTable));
    return m_tables.back().get();
}

// Erasing destroys the table, so pTable must not be used afterwards. An unknown pointer changes
// nothing.
void Context::ForgetTable(Table* pTable) {
    for (auto it = m_tables.begin(); it != m_tables.end(); ++it) {
        if (it->get() == pTable) {
            m_tables.erase(it);
            return;
        }
    }
}

} // namespace zq::xbase
