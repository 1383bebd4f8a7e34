// The provider: GetRecords of a whole source dataset, a client dataset fetching it in packets, and
// ApplyUpdates of 10,000 modifications resolved to it (ns per record). The source is a client
// dataset.
#include <benchmark/benchmark.h>

#include "datasnap.dbclient.hpp"
#include "datasnap.provider.hpp"

namespace {

using namespace data::db;
using namespace datasnap::dspacket;
using namespace datasnap::provider;

struct TSource {
  sys::TOwned<sys::classes::TComponent> Owner{new sys::classes::TComponent(nullptr)};
  datasnap::dbclient::TClientDataSet* Table = new datasnap::dbclient::TClientDataSet(Owner.get());
  TDataSetProvider* Provider = new TDataSetProvider(Owner.get());

  explicit TSource(int ARecords) {
    Table->FieldDefs()->Add("ID", ftInteger, 0, true);
    Table->FieldDefs()->Add("Name", ftString, 24);
    Table->FieldDefs()->Add("Price", ftFloat);
    Table->FieldDefs()->Add("Amount", ftCurrency);
    Table->FieldDefs()->Add("Stamp", ftDateTime);
    Table->FieldDefs()->Add("Flag", ftBoolean);
    Table->CreateDataSet();
    Table->DisableControls();
    for (int i = 0; i < ARecords; ++i) {
      Table->Append();
      Table->Fields()->Fields(0)->SetAsInteger(i);
      Table->Fields()->Fields(1)->SetAsString("Customer " + std::to_string(i));
      Table->Fields()->Fields(2)->SetAsFloat(i * 0.25);
      Table->Fields()->Fields(3)->SetAsFloat(i / 100.0);
      Table->Fields()->Fields(4)->SetAsDateTime(sys::TDateTime(45000 + i / 1440.0));
      Table->Fields()->Fields(5)->SetAsBoolean(i % 2 != 0);
      Table->Post();
    }
    Table->EnableControls();
    Table->Fields()->Fields(0)->SetProviderFlags({pfInUpdate, pfInWhere, pfInKey});
    Provider->SetDataSet(Table);
  }
};

void BM_GetRecords(benchmark::State& AState) {
  TSource s(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    int n = 0;
    TDataPacket p = s.Provider->GetRecords(-1, n, {grReset});
    benchmark::DoNotOptimize(p.RowCount());
  }
  AState.counters["ns_per_record"] =
      benchmark::Counter(static_cast<double>(AState.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetRecords)->Arg(100000)->Unit(benchmark::kMillisecond);

// A client dataset fetching 100,000 records in packets of range(0) (GetNextPacket until the
// provider has no more), unsorted or with an index the fetched records are merged into.
void BM_FetchInPackets(benchmark::State& AState) {
  constexpr int kRecords = 100000;
  TSource s(kRecords);
  s.Provider->SetName("Provider1");
  for (auto _ : AState) {
    auto* client = new datasnap::dbclient::TClientDataSet(s.Owner.get());
    client->SetProviderName("Provider1");
    client->SetPacketRecords(static_cast<int>(AState.range(0)));
    client->SetFetchOnDemand(false);
    if (AState.range(1)) client->SetIndexFieldNames("Flag;Price");
    client->Open();
    while (client->GetNextPacket() > 0) {
    }
    benchmark::DoNotOptimize(client->RecordCount());
    client->Free();
  }
  AState.counters["ns_per_record"] = benchmark::Counter(
      kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FetchInPackets)
    ->ArgsProduct({{100, 1000, -1}, {0, 1}})
    ->ArgNames({"packet", "indexed"})
    ->Unit(benchmark::kMillisecond);

// 10,000 modifications of Name, located by the key (upWhereKeyOnly) or by every column.
void BM_ApplyUpdates(benchmark::State& AState) {
  constexpr int kChanges = 10000;
  TSource s(kChanges);
  s.Provider->SetUpdateMode(static_cast<TUpdateMode>(AState.range(0)));
  int n = 0;
  TDataPacket rows = s.Provider->GetRecords(-1, n, {grReset});
  TDataPacket delta;
  for (int f = 0; f < rows.FieldCount(); ++f) delta.AddField(rows.Field(f));
  for (int r = 0; r < rows.RowCount(); ++r)
    for (TRowState st : {rsOriginal, rsModified}) {
      int d = delta.AppendRow(st);
      for (int f = 0; f < rows.FieldCount(); ++f) delta.SetValue(d, f, rows.GetValue(r, f));
    }
  // Every other run applies the change back, so that each run finds the records as it expects.
  TDataPacket back = delta;
  for (int r = 0; r < rows.RowCount(); ++r) {
    delta.SetString(2 * r + 1, 1, "Changed " + std::to_string(r));
    back.SetString(2 * r, 1, "Changed " + std::to_string(r));
  }
  bool forth = true;
  for (auto _ : AState) {
    int errors = 0;
    TDataPacket result = s.Provider->ApplyUpdates(forth ? delta : back, 0, errors);
    if (errors) AState.SkipWithError(result.GetText(1, result.IndexOfField("@ErrorMessage")).c_str());
    forth = !forth;
  }
  AState.counters["ns_per_change"] = benchmark::Counter(
      kChanges, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ApplyUpdates)->Arg(upWhereKeyOnly)->Arg(upWhereAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
