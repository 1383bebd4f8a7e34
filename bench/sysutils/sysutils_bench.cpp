// Costs of the conversions every field access and message goes through: Format, number text in
// both directions, case-insensitive comparison and Variant conversion.
#include <benchmark/benchmark.h>

#include "system.sysutils.hpp"
#include "system.variants.hpp"

namespace {

using namespace sys;
using namespace sys::sysutils;
using namespace sys::variants;

// Times single conversions and comparisons on small fixed inputs, one call per iteration. Inputs
// are prepared outside the loops where they need building, and each result goes to DoNotOptimize
// so that the call is not dropped as unused.
void BM_FormatMessage(benchmark::State& AState) {
  const String field = "CustomerName";
  for (auto _ : AState)
    benchmark::DoNotOptimize(Format("Field '%s' must have a value (%d, %.2f)", {field, 42, 3.14159}));
}
BENCHMARK(BM_FormatMessage);

void BM_FloatToStr(benchmark::State& AState) {
  double v = 1234.5678;
  for (auto _ : AState) {
    benchmark::DoNotOptimize(FloatToStr(v));
    // The step gives each pass a different number to format: 1234.5678, then 1234.5688.
    v += 0.001;
  }
}
BENCHMARK(BM_FloatToStr);

void BM_StrToFloat(benchmark::State& AState) {
  // The text exercises leading blanks, sign, fraction and exponent, and reads as -12.345678901.
  for (auto _ : AState) benchmark::DoNotOptimize(StrToFloat("  -12345.678901e-3"));
}
BENCHMARK(BM_StrToFloat);

void BM_StrToInt(benchmark::State& AState) {
  for (auto _ : AState) benchmark::DoNotOptimize(StrToInt("  123456789"));
}
BENCHMARK(BM_StrToInt);

void BM_SameTextAscii(benchmark::State& AState) {
  // The names differ only in case, so equality is known only after all 12 characters.
  for (auto _ : AState) benchmark::DoNotOptimize(SameText("CustomerName", "customername"));
}
BENCHMARK(BM_SameTextAscii);

void BM_SameTextUnicode(benchmark::State& AState) {
  for (auto _ : AState)
    benchmark::DoNotOptimize(SameText("\xC3\xA9t\xC3\xA9 caf\xC3\xA9", "\xC3\x89T\xC3\x89 CAF\xC3\x89"));
}
BENCHMARK(BM_SameTextUnicode);

void BM_VariantCopyString(benchmark::State& AState) {
  Variant v(String(64, 'x'));
  for (auto _ : AState) {
    // The copy ends with each pass, so its destruction is timed too.
    Variant copy = v;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_VariantCopyString);

void BM_VariantStringToInteger(benchmark::State& AState) {
  Variant v("12345");
  for (auto _ : AState) benchmark::DoNotOptimize(v.AsInteger());
}
BENCHMARK(BM_VariantStringToInteger);

void BM_VariantCompareMixed(benchmark::State& AState) {
  // Equal values of different types make the comparison reconcile integer and floating point.
  Variant a(42), b(42.0);
  for (auto _ : AState) benchmark::DoNotOptimize(VarCompareValue(a, b));
}
BENCHMARK(BM_VariantCompareMixed);

}  // namespace
