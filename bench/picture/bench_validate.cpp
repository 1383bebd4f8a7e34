// Validating records: kqValidatePictureFields on a record with three masked fields, as every post
// runs it. The pictures are compiled once; the figure is the cost per record (per_record).
#include <benchmark/benchmark.h>

#include "datasnap.dbclient.hpp"
#include "system.classes.hpp"
#include "vcl.kqdbutils.hpp"

namespace {

using namespace data::db;
using namespace vcl::kqdbutils;
using datasnap::dbclient::TClientDataSet;

// Times mask validation on one open record that is filled once and then checked over and over. The
// dataset class owns a string list of masks and registers it as the property PictureMasks. The
// benchmark declares the fields and masks before it creates and appends, and no Post falls inside
// the timing.
class TBenchDataSet : public TClientDataSet {
  KQ_CLASS(TBenchDataSet, TClientDataSet)
 public:
  explicit TBenchDataSet(TComponent* AOwner)
      : TClientDataSet(AOwner), FMasks(new sys::classes::TStringList) {}
  sys::classes::TStrings* GetPictureMasks() const { return FMasks.get(); }

 private:
  sys::TOwned<sys::classes::TStringList> FMasks;
};

}  // namespace

KQ_CLASS_IMPL(TBenchDataSet) {
  AClass.Prop<&TBenchDataSet::GetPictureMasks>("PictureMasks");
}

namespace {

void BM_ValidateRecord(benchmark::State& AState) {
  const bool fill = AState.range(0) != 0;
  sys::TOwned<TBenchDataSet> ds(new TBenchDataSet(nullptr));
  ds->FieldDefs()->Add("PHONE", ftString, 20);
  ds->FieldDefs()->Add("ZIP", ftString, 10);
  ds->FieldDefs()->Add("MONTH", ftString, 10);
  const char* flag = fill ? "\tT" : "";
  // Each line is field name, tab, picture and, with fill on, a tab and T, as in
  // "ZIP\t#####[-####]\tT".
  ds->GetPictureMasks()->SetText(String("PHONE\t(###)###-####") + flag + "\nZIP\t#####[-####]" + flag +
                                 "\nMONTH\t{Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec}" + flag + "\n");
  ds->CreateDataSet();
  ds->Append();
  // All three values already satisfy their pictures, so the accepting path is timed; the zip uses
  // the optional part.
  ds->FieldByName("PHONE")->SetAsString("(555)123-4567");
  ds->FieldByName("ZIP")->SetAsString("12345-6789");
  ds->FieldByName("MONTH")->SetAsString("Sep");
  constexpr int kRecords = 100000;
  for (auto _ : AState)
    for (int i = 0; i < kRecords; ++i) kqValidatePictureFields(ds.get(), TkqInvalidValueEvent());
  // Inverting the rate gives time per record: a 50 ms iteration over 100000 records reads as 500
  // ns.
  AState.counters["per_record"] = benchmark::Counter(
      kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  ds->Cancel();
}
BENCHMARK(BM_ValidateRecord)->ArgName("fill")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
