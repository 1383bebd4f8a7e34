// What TDataSet adds to every field access and move: reading fixed-width and text fields of the
// current record, FieldByName, a scan with Next, and assigning a value in edit state. The store is
// the tests' small descendant, so the figures are TDataSet's own cost plus a vector lookup. The
// peer, Free Pascal's TBufDataset (fieldbench.pas), does the same operations in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "test_dataset.hpp"

namespace {

using namespace dbtest;

constexpr int kRecords = 10000;

sys::TOwned<TTestDataSet> MakeDataSet() {
  sys::TOwned<TTestDataSet> ds(new TTestDataSet(nullptr));
  ds->FieldDefs()->Add("ID", ftInteger);
  ds->FieldDefs()->Add("NAME", ftString, 20);
  ds->FieldDefs()->Add("AMOUNT", ftFloat);
  for (int i = 0; i < 17; ++i) ds->FieldDefs()->Add("EXTRA" + std::to_string(i), ftInteger);
  ds->Open();
  TField* id = ds->FieldByName("ID");
  TField* name = ds->FieldByName("NAME");
  TField* amount = ds->FieldByName("AMOUNT");
  for (int i = 0; i < kRecords; ++i) {
    ds->Append();
    id->SetAsInteger(i);
    name->SetAsString("name " + std::to_string(i));
    amount->SetAsFloat(i * 0.5);
    ds->Post();
  }
  ds->First();
  return ds;
}

void BM_AsInteger(benchmark::State& state) {
  auto ds = MakeDataSet();
  TField* id = ds->FieldByName("ID");
  for (auto _ : state) benchmark::DoNotOptimize(id->AsInteger());
}
BENCHMARK(BM_AsInteger);

void BM_AsFloat(benchmark::State& state) {
  auto ds = MakeDataSet();
  TField* amount = ds->FieldByName("AMOUNT");
  for (auto _ : state) benchmark::DoNotOptimize(amount->AsFloat());
}
BENCHMARK(BM_AsFloat);

void BM_AsString(benchmark::State& state) {
  auto ds = MakeDataSet();
  TField* name = ds->FieldByName("NAME");
  for (auto _ : state) benchmark::DoNotOptimize(name->AsString());
}
BENCHMARK(BM_AsString);

// The text without a copy.
void BM_TextView(benchmark::State& state) {
  auto ds = MakeDataSet();
  TField* name = ds->FieldByName("NAME");
  std::string_view v;
  for (auto _ : state) {
    name->GetBytesView(v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_TextView);

void BM_FieldByName(benchmark::State& state) {
  auto ds = MakeDataSet();
  for (auto _ : state) benchmark::DoNotOptimize(ds->FieldByName("extra11"));
}
BENCHMARK(BM_FieldByName);

// A scan of every record with Next, reading one integer per record; figures per record.
void BM_ScanNext(benchmark::State& state) {
  auto ds = MakeDataSet();
  TField* id = ds->FieldByName("ID");
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (ds->First(); !ds->Eof(); ds->Next()) sum += id->AsInteger();
    benchmark::DoNotOptimize(sum);
  }
  state.counters["records"] = kRecords;
}
BENCHMARK(BM_ScanNext);

void BM_EditAssignCancel(benchmark::State& state) {
  auto ds = MakeDataSet();
  TField* id = ds->FieldByName("ID");
  for (auto _ : state) {
    ds->Edit();
    id->SetAsInteger(7);
    ds->Cancel();
  }
}
BENCHMARK(BM_EditAssignCancel);

// Keeps ns per operation (per record for the scan) for the comparison with the peer.
class TCapture : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Ns;
  void ReportRuns(const std::vector<Run>& ARuns) override {
    for (const Run& r : ARuns) {
      if (r.iterations == 0) continue;
      double ns = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
      auto it = r.counters.find("records");
      if (it != r.counters.end()) ns /= it->second.value;
      Ns[r.benchmark_name().substr(3)] = ns;
    }
    ConsoleReporter::ReportRuns(ARuns);
  }
};

void ComparePeer(const TCapture& AOurs) {
#ifdef VELQ_FIELDBENCH
  std::printf("\nFree Pascal TBufDataset, %d records (ns per operation; the scan per record):\n", kRecords);
  std::FILE* pipe = ::popen(VELQ_FIELDBENCH, "r");
  if (!pipe) return;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    std::string op;
    double ns = 0;
    if (!(in >> op >> ns)) continue;
    auto it = AOurs.Ns.find(op);
    if (it == AOurs.Ns.end()) continue;
    std::printf("  %-18s peer %8.2f ns, ours %8.2f ns: ours faster %.1fx\n", op.c_str(), ns, it->second,
                ns / it->second);
  }
  ::pclose(pipe);
#else
  (void)AOurs;
  std::printf("\nfpc is not installed: no peer figures\n");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TCapture reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  ComparePeer(reporter);
  benchmark::Shutdown();
  return 0;
}
