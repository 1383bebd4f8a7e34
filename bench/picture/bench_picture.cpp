// Picture masks: validating a million values against common pictures, with and without auto-fill,
// and compiling a picture. Each value benchmark reports the time per value (per_value).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "vcl.kqpicture.hpp"

namespace {

using namespace vcl::kqpicture;

constexpr std::size_t kValues = 1000000;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string Digits(std::mt19937& AGen, int ACount) {
  std::string s;
  for (int i = 0; i < ACount; ++i) s.push_back(static_cast<char>('0' + AGen() % 10));
  return s;
}

// A million values for the picture: mostly valid ones as typed (AFilled) or as a user types them
// without the literals, and one in sixteen with a wrong character.
std::vector<std::string> MakeValues(int AKind, bool AFilled) {
  std::mt19937 gen(42 + AKind);
  std::vector<std::string> values;
  values.reserve(kValues);
  for (std::size_t i = 0; i < kValues; ++i) {
    std::string v;
    switch (AKind) {
      case 0: {  // phone
        const std::string d = Digits(gen, 10);
        v = AFilled ? "(" + d.substr(0, 3) + ")" + d.substr(3, 3) + "-" + d.substr(6) : d;
        break;
      }
      case 1: {  // zip
        const std::string d = Digits(gen, gen() % 2 ? 9 : 5);
        v = AFilled && d.size() == 9 ? d.substr(0, 5) + "-" + d.substr(5) : d;
        break;
      }
      case 2: {  // date
        const std::string d = "0" + std::to_string(1 + gen() % 9) + std::to_string(10 + gen() % 18) +
                              std::to_string(1900 + gen() % 200);
        v = AFilled ? d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4) : d;
        break;
      }
      default:  // month
        v = kMonths[gen() % 12];
        if (!AFilled) v.resize(v[0] == 'J' || v[0] == 'M' || v[0] == 'A' ? 3 : 1);
    }
    if (i % 16 == 15) v[v.size() / 2] = 'x';
    values.push_back(std::move(v));
  }
  return values;
}

const char* const kPictures[] = {"(###)###-####", "#####[-####]", "{0#,1{0,1,2}}/{0#,1#,2#,3{0,1}}/####",
                                 "{Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec}"};

void SetPerValue(benchmark::State& AState) {
  AState.SetItemsProcessed(static_cast<std::int64_t>(AState.iterations() * kValues));
  AState.counters["per_value"] =
      benchmark::Counter(static_cast<double>(kValues),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Status only: what validating a record needs when no text is written back.
void BM_Check(benchmark::State& AState) {
  const int kind = static_cast<int>(AState.range(0));
  const bool fill = AState.range(1) != 0;
  const TkqPicture picture(kPictures[kind]);
  const std::vector<std::string> values = MakeValues(kind, !fill);
  for (auto _ : AState) {
    std::size_t complete = 0;
    for (const std::string& v : values) complete += picture.Check(v, fill).Status == psComplete;
    benchmark::DoNotOptimize(complete);
  }
  SetPerValue(AState);
}

// Status and written text into one reused buffer.
void BM_Match(benchmark::State& AState) {
  const int kind = static_cast<int>(AState.range(0));
  const bool fill = AState.range(1) != 0;
  const TkqPicture picture(kPictures[kind]);
  const std::vector<std::string> values = MakeValues(kind, !fill);
  std::string text;
  for (auto _ : AState) {
    std::size_t bytes = 0;
    for (const std::string& v : values) {
      picture.Match(v, fill, text);
      bytes += text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  SetPerValue(AState);
}

void PictureArgs(benchmark::internal::Benchmark* AB) {
  AB->ArgNames({"picture", "fill"});
  for (int kind = 0; kind < 4; ++kind)
    for (int fill = 0; fill < 2; ++fill) AB->Args({kind, fill});
  AB->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Check)->Apply(PictureArgs);
BENCHMARK(BM_Match)->Apply(PictureArgs);

void BM_Compile(benchmark::State& AState) {
  const char* pic = kPictures[AState.range(0)];
  for (auto _ : AState) {
    TkqPicture picture(pic);
    benchmark::DoNotOptimize(picture.Size());
  }
}
BENCHMARK(BM_Compile)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
