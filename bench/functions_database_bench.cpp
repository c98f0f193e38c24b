// The functions database on tables of 10,000, 100,000 and 1,000,000 rows (families of 256
// rows): the homonym test, adding a family and removing one, each a whole Open ... Close.
#include "function_rows.h"
#include "library/functions_database.h"
#include "library/library_names.h"
#include "support/temp_library.h"
#include "xbase/context.h"
#include "xbase/field.h"
#include "xbase/status.h"
#include "xbase/table.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq {
namespace {

constexpr unsigned kFamilyRows = 256;
constexpr WORD kNewFamily = 65000;

std::string ElementName(unsigned nFamily, unsigned n) {
    char sz[17];
    std::snprintf(sz, sizeof sz, "F%05uE%03u", nFamily, n);
    return sz;
}

ElementRecord Element(unsigned nFamily, unsigned n) {
    ElementRecord elt{};
    std::snprintf(elt.szName, sizeof elt.szName, "%s", ElementName(nFamily, n).c_str());
    elt.byClass = static_cast<BYTE>(n / 16);
    elt.byNumber = static_cast<BYTE>(n % 16);
    elt.wQlvComp = 1;
    elt.wRQ4Comp = 2;
    elt.byCharact = 3;
    return elt;
}

// One library at a time: the one of the size being measured.
std::unique_ptr<TempLibrary> g_pLibrary;
unsigned g_nRows = 0;

void Check(bool bOk, const char* pszWhat) {
    if (!bOk) {
        throw std::runtime_error(pszWhat);
    }
}

// The rows go straight through the engine, in bulk; the functions database builds its four
// index files at its first opening.
void UseLibraryOf(unsigned nRows) {
    if (g_nRows == nRows) {
        return;
    }
    g_pLibrary.reset();
    g_pLibrary = std::make_unique<TempLibrary>();
    g_nRows = nRows;
    std::string strBase = GetFunctionsBasePath();
    const std::vector<xbase::FieldInfo> fields = FunctionTableFields();
    xbase::Context context;
    Check(context.Init(xbase::kXbVersion) == xbase::kXbSuccess, "engine context");
    xbase::Table* pTable = context.CreateTable(strBase, fields);
    Check(pTable != nullptr, "table creation");
    for (unsigned i = 0; i < nRows; ++i) {
        const unsigned nFamily = 1 + i / kFamilyRows;
        const ElementRecord elt = Element(nFamily, i % kFamilyRows);
        Check(AppendFunctionRow(*pTable, static_cast<WORD>(nFamily), elt) == xbase::kXbSuccess,
              "append");
    }
    Check(pTable->EndAppend() == xbase::kXbSuccess, "end append");
    Check(pTable->Close() == xbase::kXbSuccess, "close");
    FunctionsDatabase db;
    db.Open(FALSE);
    db.Close(FALSE);
}

unsigned FamilyCount() {
    return (g_nRows + kFamilyRows - 1) / kFamilyRows;
}

void HomonymTest(benchmark::State& state, unsigned nRows) {
    UseLibraryOf(nRows);
    unsigned nStep = 0;
    for (auto _ : state) {
        // Present names spread over the table, and an absent one every other time.
        ++nStep;
        const unsigned nFamily = 1 + (nStep * 7919u) % (g_nRows / kFamilyRows);
        const std::string strName =
            (nStep & 1) != 0 ? ElementName(nFamily, nStep % 200) : ElementName(nFamily, 300);
        FunctionsDatabase db;
        db.Open(FALSE);
        const BOOL bFound = db.ExistHomonym(strName.c_str());
        db.Close(FALSE);
        Check(bFound == ((nStep & 1) != 0 ? TRUE : FALSE), "homonym answer");
        benchmark::DoNotOptimize(bFound);
    }
}

void AddFamily(benchmark::State& state, unsigned nRows) {
    UseLibraryOf(nRows);
    for (auto _ : state) {
        FunctionsDatabase db;
        db.Open(TRUE);
        for (unsigned n = 0; n < kFamilyRows; ++n) {
            db.AddFunction(kNewFamily, Element(kNewFamily, n));
        }
        db.Close(TRUE);
        state.PauseTiming();
        db.Open(TRUE);
        db.RemoveFamilyFunctions(kNewFamily);
        db.Close(TRUE);
        state.ResumeTiming();
    }
}

void RemoveFamily(benchmark::State& state, unsigned nRows) {
    UseLibraryOf(nRows);
    // A different family of the middle of the table each time: the pack moves half of it.
    unsigned nFamily = FamilyCount() / 2;
    for (auto _ : state) {
        FunctionsDatabase db;
        db.Open(TRUE);
        db.RemoveFamilyFunctions(static_cast<WORD>(nFamily));
        db.Close(TRUE);
        ++nFamily;
    }
}

} // namespace
// The benchmarks reach the library's inner classes, in its namespace.
int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Grouped by size, so that each table is built once; removals last, since they shrink it.
    for (unsigned nRows : {10000u, 100000u, 1000000u}) {
        const std::string strSize = std::to_string(nRows);
        benchmark::RegisterBenchmark(
            ("HomonymTest/" + strSize).c_str(),
            [nRows](benchmark::State& state) { HomonymTest(state, nRows); })
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("AddFamily/" + strSize).c_str(),
                                     [nRows](benchmark::State& state) { AddFamily(state, nRows); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(nRows >= 1000000u ? 5 : 20);
        benchmark::RegisterBenchmark(
            ("RemoveFamily/" + strSize).c_str(),
            [nRows](benchmark::State& state) { RemoveFamily(state, nRows); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(nRows >= 1000000u ? 5 : 20);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pLibrary.reset();
    return 0;
}

} // namespace zq

int main(int argc, char** argv) {
    return zq::RunBenchmarks(argc, argv);
}
