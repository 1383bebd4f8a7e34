// dataset_bench.cpp: the client dataset's costs per record at 100,000 and 1,000,000 records of
// (ID Integer, NAME String(20), AMOUNT Float, BORN Date, ACTIVE Boolean). bench/run sets them
// beside the same work done by TBufDataset and SQLite (bench/peers).
//
// Figures: items_per_second counts records (keys for Locate); "dataset_bench memory N" prints the
// peak resident bytes per record of filling a dataset with N records ("memory_nolog N": with the
// change log off).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "datasnap.dbclient.hpp"

namespace {

using namespace data::db;
using datasnap::dbclient::TClientDataSet;
using sys::variants::Variant;

struct THandlers {
  TField* Amount = nullptr;
  void ByField(TDataSet*, bool& AAccept) { AAccept = Amount->AsFloat() > 500; }
  void ByName(TDataSet* ADataSet, bool& AAccept) {
    AAccept = ADataSet->FieldByName("AMOUNT")->AsFloat() > 500;
  }
};

using TDataSetPtr = std::unique_ptr<TClientDataSet, sys::TFreeDeleter>;

TDataSetPtr MakeEmpty(bool ALogChanges = true) {
  TDataSetPtr ds(new TClientDataSet(nullptr));
  ds->FieldDefs()->Add("ID", ftInteger);
  ds->FieldDefs()->Add("NAME", ftString, 20);
  ds->FieldDefs()->Add("AMOUNT", ftFloat);
  ds->FieldDefs()->Add("BORN", ftDate);
  ds->FieldDefs()->Add("ACTIVE", ftBoolean);
  ds->CreateDataSet();
  ds->SetLogChanges(ALogChanges);
  return ds;
}

void Fill(TClientDataSet& ADataSet, int AN) {
  TField* id = ADataSet.FieldByName("ID");
  TField* name = ADataSet.FieldByName("NAME");
  TField* amount = ADataSet.FieldByName("AMOUNT");
  TField* born = ADataSet.FieldByName("BORN");
  TField* active = ADataSet.FieldByName("ACTIVE");
  char text[32];
  for (int i = 1; i <= AN; ++i) {
    ADataSet.Append();
    id->SetAsInteger(i);
    std::snprintf(text, sizeof text, "Name%d", i);
    name->SetAsString(text);
    amount->SetAsFloat(static_cast<double>((static_cast<long long>(i) * 7919) % 100000) / 100.0);
    born->SetAsDateTime(sys::TDateTime(18264 + i % 20000));
    active->SetAsBoolean(i & 1);
    ADataSet.Post();
  }
}

// One filled dataset per size, shared by the read-only benchmarks.
TClientDataSet& Filled(int AN) {
  static std::map<int, TDataSetPtr> cache;
  auto& slot = cache[AN];
  if (!slot) {
    slot = MakeEmpty();
    Fill(*slot, AN);
  }
  return *slot;
}

int Walk(TClientDataSet& ADataSet) {
  int n = 0;
  for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next()) ++n;
  return n;
}

// Append, set the five fields, post: with the change log on (the default) and off.
void Append(benchmark::State& state, bool ALogChanges) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    TDataSetPtr ds = MakeEmpty(ALogChanges);
    state.ResumeTiming();
    Fill(*ds, n);
    state.PauseTiming();
    ds.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Append(benchmark::State& state) {
  Append(state, true);
}
void BM_AppendNoLog(benchmark::State& state) {
  Append(state, false);
}

template <void (THandlers::*M)(TDataSet*, bool&)>
void FilterPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TClientDataSet& ds = Filled(n);
  THandlers h{ds.FieldByName("AMOUNT")};
  ds.SetOnFilterRecord(TFilterRecordEvent::Bind<M>(&h));
  for (auto _ : state) {
    ds.SetFiltered(true);
    benchmark::DoNotOptimize(Walk(ds));
    state.PauseTiming();
    ds.SetFiltered(false);
    state.ResumeTiming();
  }
  ds.SetOnFilterRecord(nullptr);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_FilterHandlerField(benchmark::State& state) {
  FilterPass<&THandlers::ByField>(state);
}
void BM_FilterHandlerFieldByName(benchmark::State& state) {
  FilterPass<&THandlers::ByName>(state);
}

// The two halves of BM_FilterHandlerField on their own: building the view, and walking it.
void BM_FilterHandlerFieldPass(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TClientDataSet& ds = Filled(n);
  THandlers h{ds.FieldByName("AMOUNT")};
  ds.SetOnFilterRecord(TFilterRecordEvent::Bind<&THandlers::ByField>(&h));
  for (auto _ : state) {
    ds.SetFiltered(true);
    state.PauseTiming();
    ds.SetFiltered(false);
    state.ResumeTiming();
  }
  ds.SetOnFilterRecord(nullptr);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_FilterHandlerFieldWalk(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TClientDataSet& ds = Filled(n);
  THandlers h{ds.FieldByName("AMOUNT")};
  ds.SetOnFilterRecord(TFilterRecordEvent::Bind<&THandlers::ByField>(&h));
  ds.SetFiltered(true);
  for (auto _ : state) benchmark::DoNotOptimize(Walk(ds));
  ds.SetFiltered(false);
  ds.SetOnFilterRecord(nullptr);
  state.SetItemsProcessed(state.iterations() * n);  // per record of the dataset, as the whole filter op
}

void BM_FilterExpr(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TClientDataSet& ds = Filled(n);
  ds.SetFilter("AMOUNT > 500");
  for (auto _ : state) {
    ds.SetFiltered(true);
    benchmark::DoNotOptimize(Walk(ds));
    state.PauseTiming();
    ds.SetFiltered(false);
    state.ResumeTiming();
  }
  ds.SetFilter("");
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RecordCountFiltered(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TClientDataSet& ds = Filled(n);
  ds.SetFilter("AMOUNT > 500");
  ds.SetFiltered(true);
  for (auto _ : state) benchmark::DoNotOptimize(ds.RecordCount());
  ds.SetFiltered(false);
  ds.SetFilter("");
  state.SetItemsProcessed(state.iterations() * n);  // per record of the dataset, as the peers count
}

void Locate(benchmark::State& state, const char* AIndex) {
  const int n = static_cast<int>(state.range(0));
  TClientDataSet& ds = Filled(n);
  ds.SetIndexFieldNames(AIndex);
  for (auto _ : state)
    for (int k = 0; k < 1000; ++k)
      if (!ds.Locate("ID", Variant(static_cast<int>((static_cast<long long>(k) * 7919) % n + 1)), {}))
        state.SkipWithError("locate failed");
  ds.SetIndexFieldNames("");
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_LocateIndexed(benchmark::State& state) {
  Locate(state, "ID");
}
void BM_LocateUnindexed(benchmark::State& state) {
  Locate(state, "");
}

void BM_Navigate(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  TClientDataSet& ds = Filled(n);
  for (auto _ : state) benchmark::DoNotOptimize(Walk(ds));
  state.SetItemsProcessed(state.iterations() * n);
}

// Editing records one at a time and asking for the record's update status and the change count
// after each post, as a form showing the row's status and enabling its Save button would; the
// change log holds every earlier change.
void BM_EditStatus(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  static std::map<int, TDataSetPtr> cache;
  TDataSetPtr& slot = cache[n];
  if (!slot) {
    slot = MakeEmpty();
    Fill(*slot, n);
  }
  TClientDataSet& ds = *slot;
  TField* amount = ds.FieldByName("AMOUNT");
  constexpr int kEdits = 1000;
  int k = 0;
  for (auto _ : state)
    for (int e = 0; e < kEdits; ++e, ++k) {
      ds.SetRecNo(1 + static_cast<int>((static_cast<long long>(k) * 7919) % n));
      ds.Edit();
      amount->SetAsFloat(k);
      ds.Post();
      benchmark::DoNotOptimize(ds.UpdateStatus());
      benchmark::DoNotOptimize(ds.ChangeCount());
    }
  state.SetItemsProcessed(state.iterations() * kEdits);
}

#define KQ_SIZES ->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Append) KQ_SIZES->Iterations(2);
BENCHMARK(BM_AppendNoLog) KQ_SIZES->Iterations(2);
BENCHMARK(BM_FilterHandlerField) KQ_SIZES;
BENCHMARK(BM_FilterHandlerFieldPass) KQ_SIZES;
BENCHMARK(BM_FilterHandlerFieldWalk) KQ_SIZES;
BENCHMARK(BM_FilterHandlerFieldByName) KQ_SIZES;
BENCHMARK(BM_FilterExpr) KQ_SIZES;
BENCHMARK(BM_RecordCountFiltered) KQ_SIZES;
BENCHMARK(BM_LocateIndexed) KQ_SIZES;
BENCHMARK(BM_LocateUnindexed) KQ_SIZES->Iterations(1);
BENCHMARK(BM_Navigate) KQ_SIZES;
BENCHMARK(BM_EditStatus) KQ_SIZES;

long long PeakRss() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "memory N" with the change log on (the default), "memory_nolog N" with it off.
  const bool memory = argc == 3 && std::strcmp(argv[1], "memory") == 0;
  if (memory || (argc == 3 && std::strcmp(argv[1], "memory_nolog") == 0)) {
    const int n = std::atoi(argv[2]);
    const long long base = PeakRss();
    TDataSetPtr ds = MakeEmpty(memory);
    Fill(*ds, n);
    std::printf("%s %d %.2f\n", argv[1], n, static_cast<double>(PeakRss() - base) / n);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
