#include "library/families_table.h"

#include "library/family_catalog.h"

#include "library/family_list.h"
#include "library/file_services.h"
#include "library/library_names.h"
#include "platform/file.h"
#include "platform/platform.h"
#include <set>

#include <algorithm>
#include <cstring>

namespace zq {

// Raises nothing: a catalog that cannot be looked at now gives an unknown fingerprint, and the
// load that follows reports what is wrong with it.
FamiliesTable::Fingerprint FamiliesTable::TakeFingerprint() {
    Fingerprint print;
    std::string strCatalog = GetCatalogPath();
    std::vector<platform::FindEntry> entries;
    if (platform::ActivePlatform().FindFiles(strCatalog, entries).Failed() || entries.empty()) {
        print.bKnown = !platform::ActivePlatform().PathExists(strCatalog);
        return print;
    }
    if (entries.front().dwAttributes == platform::kAttrDirectory) {
        return print;
    }
    print.bExists = true;
    print.qwSize = entries.front().qwSize;
    print.nLastWriteTime = entries.front().nLastWriteTime;
    // A file last written well before now cannot change again without a later last-write
    // time, so its size and time are enough. A recent one may change twice within one tick of
    // the clock (two seconds on FAT) and keep both: its content tells. The margin also covers
    // a file server whose clock is a little behind.
    constexpr std::int64_t kSettledSeconds = 10;
    if (print.nLastWriteTime < platform::ActivePlatform().Now() - kSettledSeconds) {
        print.bSettled = true;
        print.bKnown = true;
        return print;
    }
    platform::File file;
    if (!file.Open(strCatalog, platform::kModeRead | platform::kShareDenyNone)) {
        return print;
    }
    try {
        WORD wCrc = 0xFFFF;
        std::vector<BYTE> buffer(64 * 1024);
        for (;;) {
            const std::uint32_t nRead =
                file.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
            if (nRead == 0) {
                break;
            }
            wCrc = UpdateCrc16Fast(wCrc, buffer.data(), nRead);
        }
        file.Close();
        print.wCrc = wCrc;
        print.bKnown = true;
    } catch (const platform::FileException&) {
        file.Abort();
    }
    return print;
}

bool FamiliesTable::ReloadIfChanged() {
    const Fingerprint now = TakeFingerprint();
    if (now == m_loaded) {
        return false;
    }
    FamiliesTable fresh;
    fresh.Load();
    // Only a whole new load replaces the table: a failing one leaves it as it was.
    m_arrElements.swap(fresh.m_arrElements);
    m_codeCounts.swap(fresh.m_codeCounts);
    m_nCount = static_cast<int>(m_arrElements.size());
    m_loaded = fresh.m_loaded;
    return true;
}

void FamiliesTable::Load() {
    // Taken on either side of the read: a catalog that changed meanwhile is read again later.
    const Fingerprint before = TakeFingerprint();
    FamilyCatalog catalog(FALSE);
    FamilyRecord rec;
    while (catalog.ReadNext(rec) == 0) {
        AppendElement(rec);
        m_nCount = static_cast<int>(m_arrElements.size());
    }
    catalog.Close();
    const Fingerprint after = TakeFingerprint();
    m_loaded = before == after ? after : Fingerprint();
}

void FamiliesTable::Clear() {
    m_arrElements.clear();
    m_codeCounts.clear();
    m_nCount = 0;
}

int FamiliesTable::FindIndex(WORD wFamilyCode) {
    for (std::size_t i = 0; i < m_arrElements.size(); ++i) {
        if (m_arrElements[i]->m_wFamilyCode == wFamilyCode) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

BOOL FamiliesTable::Exists(WORD wFamilyCode) {
    return m_codeCounts.count(wFamilyCode) != 0 ? TRUE : FALSE;
}

void FamiliesTable::AppendElement(const FamilyRecord& rec) {
    auto pElt = std::make_unique<FamiliesTableElement>(
        rec.m_wFamilyCode, rec.m_wVersion, rec.m_wParam, rec.m_bySecondCount, rec.m_strName.c_str(),
        rec.m_byKind, rec.m_byFirstCount, rec.m_dwNumber, rec.m_bySubNumber);
    m_arrElements.push_back(std::move(pElt));
    try {
        ++m_codeCounts[rec.m_wFamilyCode];
    } catch (...) {
        m_arrElements.pop_back();
        throw;
    }
}

void FamiliesTable::EraseAt(int nIndex) {
    const WORD wFamilyCode = m_arrElements[nIndex]->m_wFamilyCode;
    m_arrElements.erase(m_arrElements.begin() + nIndex);
    const auto it = m_codeCounts.find(wFamilyCode);
    if (it != m_codeCounts.end() && --it->second == 0) {
        m_codeCounts.erase(it);
    }
}

template <class Write> void FamiliesTable::WriteCatalog(Write&& write) {
    // Until the write is known whole, the next look at the file loads it again.
    m_loaded = Fingerprint();
    FamilyCatalog catalog(TRUE);
    catalog.SetFlushDeferred(m_bFlushDeferred);
    write(catalog);
    catalog.Close();
    // The file is now what the table holds: the next call under the lock need not read it
    // again unless someone else changes it.
    m_loaded = TakeFingerprint();
}

void FamiliesTable::AddFamily(const FamilyRecord& rec) {
    WriteCatalog([&](FamilyCatalog& catalog) {
        AppendElement(rec);
        try {
            catalog.Append(rec);
        } catch (...) {
            // The family is not in the file: it must not be in the table either.
            EraseAt(static_cast<int>(m_arrElements.size()) - 1);
            throw;
        }
        m_nCount = static_cast<int>(m_arrElements.size());
    });
}

void FamiliesTable::InsertFamily(const FamilyRecord& rec, int nIndex) {
    if (nIndex < 0 || nIndex >= static_cast<int>(m_arrElements.size())) {
        AddFamily(rec);
        return;
    }
    WriteCatalog([&](FamilyCatalog& catalog) {
        catalog.Insert(rec, static_cast<DWORD>(nIndex));
        // In the file: the table follows it. The element is made at the end and moved into
        // place.
        AppendElement(rec);
        std::rotate(m_arrElements.begin() + nIndex, m_arrElements.end() - 1, m_arrElements.end());
        m_nCount = static_cast<int>(m_arrElements.size());
    });
}

void FamiliesTable::RemoveFamily(WORD wFamilyCode, DWORD* pdwNumber, BYTE* pbySubNumber) {
    WriteCatalog([&](FamilyCatalog& catalog) {
        const int nIndex = FindIndex(wFamilyCode);
        if (nIndex < 0) {
            return;
        }
        const FamiliesTableElement& elt = *m_arrElements[nIndex];
        if (pdwNumber != nullptr) {
            *pdwNumber = elt.m_dwNumber;
        }
        if (pbySubNumber != nullptr) {
            *pbySubNumber = elt.m_bySubNumber;
        }
        catalog.Remove(wFamilyCode);
        EraseAt(nIndex);
        m_nCount = static_cast<int>(m_arrElements.size());
    });
}

void FamiliesTable::ForgetFamily(WORD wFamilyCode) {
    WriteCatalog([&](FamilyCatalog& catalog) {
        catalog.Remove(wFamilyCode);
        const int nIndex = FindIndex(wFamilyCode);
        if (nIndex >= 0) {
            EraseAt(nIndex);
            m_nCount = static_cast<int>(m_arrElements.size());
        }
    });
}

void FamiliesTable::RemoveFamilies(const std::vector<WORD>& familyCodes) {
    WriteCatalog([&](FamilyCatalog& catalog) { RemoveFamiliesFrom(catalog, familyCodes); });
}

void FamiliesTable::RemoveFamiliesFrom(FamilyCatalog& catalog,
                                       const std::vector<WORD>& familyCodes) {
    std::set<WORD> pending;
    for (const WORD wFamilyCode : familyCodes) {
        if (m_codeCounts.count(wFamilyCode) != 0) {
            pending.insert(wFamilyCode);
        }
    }
    catalog.Remove(pending);
    // The first element of each code goes, the others keep their order.
    std::size_t nKept = 0;
    for (std::size_t i = 0; i < m_arrElements.size(); ++i) {
        const WORD wFamilyCode = m_arrElements[i]->m_wFamilyCode;
        if (pending.erase(wFamilyCode) != 0) {
            const auto it = m_codeCounts.find(wFamilyCode);
            if (it != m_codeCounts.end() && --it->second == 0) {
                m_codeCounts.erase(it);
            }
            continue;
        }
        m_arrElements[nKept++] = std::move(m_arrElements[i]);
    }
    m_arrElements.resize(nKept);
    m_nCount = static_cast<int>(m_arrElements.size());
}

void FamiliesTable::ListFamiliesOfKind(BYTE byKind, FamilyItemList& list) {
    std::vector<std::unique_ptr<FamilyItem>> items;
    for (const auto& pElt : m_arrElements) {
        if (pElt->m_byKind != byKind) {
            continue;
        }
        auto pItem = std::make_unique<FamilyItem>();
        const std::size_t nName =
            std::min(std::strlen(pElt->m_strName.c_str()), sizeof pItem->szName - 1);
        std::memcpy(pItem->szName, pElt->m_strName.data(), nName);
        pItem->szName[nName] = '\0';
        pItem->wFamilyCode = pElt->m_wFamilyCode;
        pItem->wVersion = pElt->m_wVersion;
        items.push_back(std::move(pItem));
    }
    if (!list.empty()) {
        // Items already there: only insertion one by one places the new ones among them alike.
        for (auto& pItem : items) {
            InsertSortedByName(std::move(pItem), list);
        }
        return;
    }
    // Insertion one by one in table order puts an item before the equal ones inserted earlier:
    // that is a stable sort of the reversed order, without the quadratic walk.
    std::reverse(items.begin(), items.end());
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return CompareFamilyNames(a->szName, b->szName) < 0;
    });
    for (auto& pItem : items) {
        list.push_back(std::move(pItem));
    }
}

void FamiliesTable::ListFamilyCodes(std::list<WORD>& list) {
    for (const auto& pElt : m_arrElements) {
        list.push_back(pElt->m_wFamilyCode);
    }
}

} // namespace zq
