// Function rows written straight through the table engine, in bulk, with the fields and values
// that the functions database gives them: the benchmarks' large tables are built this way.
#pragma once

#include "library/element_record.h"
#include "platform/types.h"
#include "xbase/field.h"
#include "xbase/status.h"
#include "xbase/table.h"

#include <string>
#include <vector>

namespace zq {

inline std::vector<xbase::FieldInfo> FunctionTableFields() {
    static const std::pair<const char*, unsigned> aLayout[] = {
        {"EltName", 16},   {"EltFamily", 5},  {"EltClass", 3},   {"EltNumber", 3},
        {"EltQlvComp", 5}, {"EltRQ4Comp", 5}, {"EltLoction", 1}, {"EltCodeAdr", 5},
        {"EltDescAdr", 5}, {"EltCharact", 3}};
    std::vector<xbase::FieldInfo> fields;
    for (const auto& field : aLayout) {
        xbase::FieldInfo info;
        info.strName = field.first;
        info.nWidth = field.second;
        fields.push_back(info);
    }
    return fields;
}

// Appends one row; the engine's status of the first step that fails, else success.
inline int AppendFunctionRow(xbase::Table& table, WORD wFamilyCode, const ElementRecord& elt) {
    const int nBegin = table.BeginAppend(0);
    if (nBegin != xbase::kXbSuccess) {
        return nBegin;
    }
    table.Blank();
    const std::string values[] = {elt.szName,
                                  std::to_string(wFamilyCode),
                                  std::to_string(elt.byClass),
                                  std::to_string(elt.byNumber),
                                  std::to_string(elt.wQlvComp),
                                  std::to_string(elt.wRQ4Comp),
                                  "1",
                                  "65535",
                                  "65535",
                                  std::to_string(elt.byCharact)};
    for (std::size_t f = 0; f < sizeof values / sizeof values[0]; ++f) {
        table.FieldAt(f)->Assign(values[f].c_str());
    }
    return table.Append();
}

} // namespace zq
