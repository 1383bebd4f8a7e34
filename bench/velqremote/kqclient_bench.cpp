// kqclient_bench.cpp: what the pack's client dataset adds to the platform's one, at 1,000,000
// records of (ID Integer, NAME String(20), AMOUNT Float, STATE String(2), PHONE String(13),
// ZIP String(10)):
// - a filter pass (Filtered switched on, then RecordCount) whose handler reads one field through
//   kqFilterField, beside a TClientDataSet whose OnFilterRecord handler reads it through a TField;
// - posting (Append, set the fields, Post) with picture masks on PHONE (auto-filled) and ZIP,
//   beside a TClientDataSet without masks (and TkqClientDataSet without masks, which shows what
//   the class costs before any mask is checked).
// Figures: per_record is the time per record; the summary at the end prints ns per record and
// the ratios kq/plain (the medians when run with --benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datasnap.dbclient.hpp"
#include "vcl.kqclient.hpp"

namespace {

using namespace data::db;
using datasnap::dbclient::TClientDataSet;
using vcl::kqclient::TkqClientDataSet;

constexpr int kRecords = 1000000;

template <class T>
using TPtr = std::unique_ptr<T, sys::TFreeDeleter>;

template <class T>
TPtr<T> MakeEmpty(bool AMasks) {
  TPtr<T> ds(new T(nullptr));
  ds->FieldDefs()->Add("ID", ftInteger);
  ds->FieldDefs()->Add("NAME", ftString, 20);
  ds->FieldDefs()->Add("AMOUNT", ftFloat);
  ds->FieldDefs()->Add("STATE", ftString, 2);
  ds->FieldDefs()->Add("PHONE", ftString, 13);
  ds->FieldDefs()->Add("ZIP", ftString, 10);
  ds->CreateDataSet();
  if constexpr (std::is_same_v<T, TkqClientDataSet>)
    if (AMasks) ds->GetPictureMasks()->SetText("PHONE\t(###)###-####\tT\nZIP\t#####[-####]\n");
  return ds;
}

// The texts of every record, made once so that formatting them is not part of what is measured.
// Phones come as bare digits (the mask fills in the literals), zips alternate between both forms.
struct TTexts {
  char Name[16];
  char Phone[16];
  char Zip[16];
};

const std::vector<TTexts>& Texts() {
  static const std::vector<TTexts> texts = [] {
    std::vector<TTexts> t(kRecords + 1);
    for (int i = 1; i <= kRecords; ++i) {
      std::snprintf(t[i].Name, sizeof t[i].Name, "Name%d", i);
      std::snprintf(t[i].Phone, sizeof t[i].Phone, "555%07d", i % 10000000);
      if (i & 1)
        std::snprintf(t[i].Zip, sizeof t[i].Zip, "%05d", i % 100000);
      else
        std::snprintf(t[i].Zip, sizeof t[i].Zip, "%05d-%04d", i % 100000, i % 10000);
    }
    return t;
  }();
  return texts;
}

void Fill(TClientDataSet& ADataSet, int AN) {
  static const char* const kStates[] = {"NY", "CA", "TX", "WA", "FL"};
  const std::vector<TTexts>& texts = Texts();
  TField* id = ADataSet.FieldByName("ID");
  TField* name = ADataSet.FieldByName("NAME");
  TField* amount = ADataSet.FieldByName("AMOUNT");
  TField* state = ADataSet.FieldByName("STATE");
  TField* phone = ADataSet.FieldByName("PHONE");
  TField* zip = ADataSet.FieldByName("ZIP");
  for (int i = 1; i <= AN; ++i) {
    ADataSet.Append();
    id->SetAsInteger(i);
    name->SetAsString(texts[i].Name);
    amount->SetAsFloat(static_cast<double>((static_cast<long long>(i) * 7919) % 100000) / 100.0);
    state->SetAsString(kStates[i % 5]);
    phone->SetAsString(texts[i].Phone);
    zip->SetAsString(texts[i].Zip);
    ADataSet.Post();
  }
}

void PerRecord(benchmark::State& AState) {
  AState.counters["per_record"] = benchmark::Counter(
      kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One filled dataset of each class, shared by the filter passes.
template <class T>
T& Filled() {
  static TPtr<T> ds = [] {
    TPtr<T> d = MakeEmpty<T>(false);
    Fill(*d, kRecords);
    return d;
  }();
  return *ds;
}

struct TPlainHandlers {
  TField* Amount = nullptr;
  TField* Name = nullptr;
  void ByAmount(TDataSet*, bool& AAccept) { AAccept = Amount->AsFloat() > 500; }
  void ByName(TDataSet*, bool& AAccept) { AAccept = Name->AsString() < "Name5"; }
};

struct TKqHandlers {
  TkqClientDataSet* DataSet = nullptr;
  void ByAmount(TDataSet*, bool& AAccept) { AAccept = DataSet->kqFilterField("AMOUNT")->GetAsFloat() > 500; }
  void ByName(TDataSet*, bool& AAccept) { AAccept = DataSet->kqFilterField("NAME")->GetAsString() < "Name5"; }
};

// Each pass switches Filtered on (the view is built through the handler) and reads RecordCount;
// switching it off again is not timed.
void FilterPasses(benchmark::State& AState, TClientDataSet& ADataSet) {
  for (auto _ : AState) {
    ADataSet.SetFiltered(true);
    benchmark::DoNotOptimize(ADataSet.RecordCount());
    AState.PauseTiming();
    ADataSet.SetFiltered(false);
    AState.ResumeTiming();
  }
  PerRecord(AState);
}

template <void (TPlainHandlers::*M)(TDataSet*, bool&)>
void BM_FilterPlain(benchmark::State& AState) {
  TClientDataSet& ds = Filled<TClientDataSet>();
  TPlainHandlers h{ds.FieldByName("AMOUNT"), ds.FieldByName("NAME")};
  ds.SetOnFilterRecord(TFilterRecordEvent::Bind<M>(&h));
  FilterPasses(AState, ds);
  ds.SetOnFilterRecord(nullptr);
}

template <void (TKqHandlers::*M)(TDataSet*, bool&)>
void BM_FilterKq(benchmark::State& AState) {
  TkqClientDataSet& ds = Filled<TkqClientDataSet>();
  TKqHandlers h{&ds};
  ds.SetOnFilter(TFilterRecordEvent::Bind<M>(&h));
  FilterPasses(AState, ds);
  ds.SetOnFilter(nullptr);
}

void BM_FilterPlainAmount(benchmark::State& AState) {
  BM_FilterPlain<&TPlainHandlers::ByAmount>(AState);
}
void BM_FilterKqAmount(benchmark::State& AState) {
  BM_FilterKq<&TKqHandlers::ByAmount>(AState);
}
void BM_FilterPlainName(benchmark::State& AState) {
  BM_FilterPlain<&TPlainHandlers::ByName>(AState);
}
void BM_FilterKqName(benchmark::State& AState) {
  BM_FilterKq<&TKqHandlers::ByName>(AState);
}

template <class T, bool AMasks>
void Posting(benchmark::State& AState) {
  for (auto _ : AState) {
    AState.PauseTiming();
    Texts();
    TPtr<T> ds = MakeEmpty<T>(AMasks);
    AState.ResumeTiming();
    Fill(*ds, kRecords);
    AState.PauseTiming();
    ds.reset();
    AState.ResumeTiming();
  }
  PerRecord(AState);
}

void BM_PostPlain(benchmark::State& AState) {
  Posting<TClientDataSet, false>(AState);
}
void BM_PostKqNoMasks(benchmark::State& AState) {
  Posting<TkqClientDataSet, false>(AState);
}
void BM_PostKqMasks(benchmark::State& AState) {
  Posting<TkqClientDataSet, true>(AState);
}

BENCHMARK(BM_FilterPlainAmount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterKqAmount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterPlainName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterKqName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostPlain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PostKqNoMasks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PostKqMasks)->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps each benchmark's ns per record for the summary.
class TCapture : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Ns;
  void ReportRuns(const std::vector<Run>& ARuns) override {
    for (const Run& r : ARuns) {
      // With repetitions the median stands for the benchmark.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const auto it = r.counters.find("per_record");
      if (r.iterations > 0 && it != r.counters.end()) Ns[r.run_name.function_name] = it->second.value * 1e9;
    }
    ConsoleReporter::ReportRuns(ARuns);
  }
};

void Summary(const TCapture& ACapture) {
  struct TPair {
    const char* What;
    const char* Kq;
    const char* Plain;
    double Target;
  };
  static const TPair kPairs[] = {
      {"filter pass, AMOUNT", "BM_FilterKqAmount", "BM_FilterPlainAmount", 2.0},
      {"filter pass, NAME", "BM_FilterKqName", "BM_FilterPlainName", 2.0},
      {"posting, masks vs none", "BM_PostKqMasks", "BM_PostPlain", 1.5},
      {"posting, kq without masks", "BM_PostKqNoMasks", "BM_PostPlain", 1.5},
  };
  std::printf("\n%-28s%14s%14s%10s%8s\n", "ns per record", "kq", "plain", "kq/plain", "target");
  for (const TPair& p : kPairs) {
    const auto kq = ACapture.Ns.find(p.Kq);
    const auto plain = ACapture.Ns.find(p.Plain);
    if (kq == ACapture.Ns.end() || plain == ACapture.Ns.end()) continue;
    std::printf("%-28s%14.1f%14.1f%10.2f%8.1f\n", p.What, kq->second, plain->second,
                kq->second / plain->second, p.Target);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TCapture capture;
  benchmark::RunSpecifiedBenchmarks(&capture);
  Summary(capture);
  benchmark::Shutdown();
  return 0;
}
