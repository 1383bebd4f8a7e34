// Component model throughput: creating, naming and freeing owned components, name lookup in an
// owner, and class lookup by name, per component or lookup.
#include <benchmark/benchmark.h>

#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

std::vector<String> Names(int ACount) {
  std::vector<String> names;
  for (int i = 0; i < ACount; ++i) names.push_back("Field" + std::to_string(i));
  return names;
}

// A form with its fields: every component validated for a unique name, then freed by the owner.
void BM_CreateNamedAndFreeWithOwner(benchmark::State& AState) {
  auto names = Names(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    TOwned<TComponent> owner(new TComponent(nullptr));
    for (const auto& n : names) (new TComponent(owner.get()))->SetName(n);
    benchmark::DoNotOptimize(owner->ComponentCount());
  }
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

// Fixups resolve references by name; a lookup ignores case.
void BM_FindComponent(benchmark::State& AState) {
  auto names = Names(static_cast<int>(AState.range(0)));
  TOwned<TComponent> owner(new TComponent(nullptr));
  for (const auto& n : names) (new TComponent(owner.get()))->SetName(n);
  std::vector<String> upper = names;
  for (auto& n : upper)
    for (char& c : n) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (auto _ : AState)
    for (const auto& n : upper) benchmark::DoNotOptimize(owner->FindComponent(n));
  AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

// Freeing one component among many: it leaves its owner and the owner tells the others.
void BM_FreeOneAmongMany(benchmark::State& AState) {
  TOwned<TComponent> owner(new TComponent(nullptr));
  for (int i = 0; i < AState.range(0); ++i) new TComponent(owner.get());
  for (auto _ : AState) (new TComponent(owner.get()))->Free();
  AState.SetItemsProcessed(AState.iterations());
}

void BM_FindClass(benchmark::State& AState) {
  RegisterClasses({TPersistent::StaticClass(), TComponent::StaticClass()});
  for (auto _ : AState) benchmark::DoNotOptimize(FindClass("tcomponent"));
  UnRegisterClasses({TPersistent::StaticClass(), TComponent::StaticClass()});
  AState.SetItemsProcessed(AState.iterations());
}

BENCHMARK(BM_CreateNamedAndFreeWithOwner)->Arg(100)->Arg(10000);
BENCHMARK(BM_FindComponent)->Arg(100)->Arg(10000);
BENCHMARK(BM_FreeOneAmongMany)->Arg(100)->Arg(10000);
BENCHMARK(BM_FindClass);

}  // namespace
