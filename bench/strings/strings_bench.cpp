// String list throughput: adding (unsorted and sorted), lookup, and the text forms, per line.
#include <benchmark/benchmark.h>

#include <random>

#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

// Measures string list operations over a word set built before timing starts. The fixed seed gives
// the same words for the same count, so the add, lookup and text figures rest on equal input. The
// adding benchmarks make a new list in each iteration, while the others reuse one filled
// beforehand. Item counts are iterations times words, which makes the rates per line.
std::vector<String> Words(int ACount) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> len(4, 16), ch('a', 'z');
  std::vector<String> out;
  for (int i = 0; i < ACount; ++i) {
    String s(static_cast<std::size_t>(len(rng)), ' ');
    for (char& c : s) c = static_cast<char>(ch(rng));
    out.push_back(std::move(s));
  }
  return out;
}

void BM_AddUnsorted(benchmark::State& AState) {
  auto words = Words(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    // The list lives inside the loop, so creating and releasing it is part of the figure.
    TOwned<TStringList> list(new TStringList);
    for (const auto& w : words) list->Add(w);
    benchmark::DoNotOptimize(list->Count());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void BM_AddSorted(benchmark::State& AState) {
  auto words = Words(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    TOwned<TStringList> list(new TStringList);
    // Sorting is switched on while the list is empty, so each Add pays for finding its place.
    list->SetSorted(true);
    for (const auto& w : words) list->Add(w);
    benchmark::DoNotOptimize(list->Count());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void BM_IndexOfSorted(benchmark::State& AState) {
  auto words = Words(static_cast<int>(AState.range(0)));
  TOwned<TStringList> list(new TStringList);
  list->SetSorted(true);
  for (const auto& w : words) list->Add(w);
  for (auto _ : AState)
    for (const auto& w : words) benchmark::DoNotOptimize(list->IndexOf(w));
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void BM_SetTextAndText(benchmark::State& AState) {
  auto words = Words(static_cast<int>(AState.range(0)));
  TOwned<TStringList> list(new TStringList);
  for (const auto& w : words) list->Add(w);
  String text = list->Text();
  for (auto _ : AState) {
    // One pass parses the text and builds it again, yet counts each line once.
    list->SetText(text);
    benchmark::DoNotOptimize(list->Text());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void BM_CommaTextRoundTrip(benchmark::State& AState) {
  auto words = Words(static_cast<int>(AState.range(0)));
  TOwned<TStringList> list(new TStringList);
  // Indexes 0, 3, 6 and so on gain a space, 3334 of 10000 lines, so the comma text must quote
  // those.
  for (std::size_t i = 0; i < words.size(); ++i) list->Add(i % 3 ? words[i] : words[i] + " x");
  String comma = list->CommaText();
  for (auto _ : AState) {
    list->SetCommaText(comma);
    benchmark::DoNotOptimize(list->CommaText());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

BENCHMARK(BM_AddUnsorted)->Arg(10000);
BENCHMARK(BM_AddSorted)->Arg(10000);
BENCHMARK(BM_IndexOfSorted)->Arg(10000);
BENCHMARK(BM_SetTextAndText)->Arg(10000);
BENCHMARK(BM_CommaTextRoundTrip)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
