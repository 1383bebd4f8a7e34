// Form streaming speed: writing and reading a form of 10,000 components (and of 1,000, where the
// components' own insertion cost, linear in the owner's component count, weighs less), in time per
// component, for the binary format, the text format and the conversions between them.
#include <benchmark/benchmark.h>

#include <map>

#include "system.classes.hpp"

namespace {

using namespace sys;
using namespace sys::classes;

KQ_ENUM(TBenchAlign, baLeft, baCenter, baRight)

class TBenchWidget : public TComponent {
  KQ_CLASS(TBenchWidget, TComponent)
 public:
  explicit TBenchWidget(TComponent* AOwner) : TComponent(AOwner), FLines(new TStringList) {}
  TStrings* GetLines() const { return FLines.get(); }
  // The list object is never replaced: the new value goes through Assign, so the pointer GetLines
  // returns stays valid for the life of the widget.
  void SetLines(TStrings* AValue) { FLines->Assign(AValue); }
  int FLeft = 0, FTop = 0;
  bool FVisible = true;
  TBenchAlign FAlign = baLeft;
  double FRatio = 0;
  String FCaption;
  // A plain reference to another widget of the same form. It carries no ownership, since the form
  // frees them both, and it stays null in the last widget.
  TBenchWidget* FNext = nullptr;

 private:
  TOwned<TStrings> FLines;
};

KQ_CLASS_IMPL(TBenchWidget) {
  using W = TBenchWidget;
  // Each entry pairs a getter with a setter. Most name the field itself for both, while Lines goes
  // through its two methods because the widget owns the list.
  AClass.Prop<&W::FLeft, &W::FLeft>("Left")
      .Prop<&W::FTop, &W::FTop>("Top")
      .Prop<&W::FVisible, &W::FVisible>("Visible")
      .Default(1)
      .Prop<&W::FAlign, &W::FAlign>("Align")
      .Default(baLeft)
      .Prop<&W::FRatio, &W::FRatio>("Ratio")
      .Prop<&W::FCaption, &W::FCaption>("Caption")
      .Prop<&W::GetLines, &W::SetLines>("Lines")
      .Prop<&W::FNext, &W::FNext>("Next");
}

class TBenchForm : public TComponent {
  KQ_CLASS(TBenchForm, TComponent)
 public:
  explicit TBenchForm(TComponent* AOwner) : TComponent(AOwner) {}
};

KQ_CLASS_IMPL(TBenchForm) {}

// Values depend only on the index, so each call with the same count builds an equal form. Widget
// 7, for example, gets Left 56, Top 7, Visible false, Align from 7 % 3 = 1 and Ratio 1.0. The
// names must differ within the form, because the owner validates them.
TOwned<TBenchForm> MakeForm(int ACount) {
  TOwned<TBenchForm> form(new TBenchForm(nullptr));
  form->SetName("BenchForm");
  TBenchWidget* previous = nullptr;
  for (int i = 0; i < ACount; ++i) {
    // The form owns the widget from here on, which is why the raw pointer is never deleted.
    auto* w = new TBenchWidget(form.get());
    w->SetName("Widget" + std::to_string(i));
    w->FLeft = i * 8;
    w->FTop = i % 300;
    w->FVisible = i % 2 == 0;
    w->FAlign = static_cast<TBenchAlign>(i % 3);
    w->FRatio = i / 7.0;
    w->FCaption = "Caption of widget " + std::to_string(i);
    w->GetLines()->Add("first line");
    w->GetLines()->Add("second line");
    if (previous) previous->FNext = w;  // forward references
    previous = w;
  }
  return form;
}

// Reading starts from class names in the data, so both classes have to be registered first. The
// reading benchmarks hold this as a function-local static, which registers once per function
// before its loop, however often the library calls that function.
struct Registered {
  Registered() { RegisterClasses({TBenchForm::StaticClass(), TBenchWidget::StaticClass()}); }
};

int Count(const benchmark::State& AState) {
  return static_cast<int>(AState.range(0));
}

// The benchmark library may call a function several times while it settles the iteration count, so
// the data is built once per size and kept. An empty string marks a size not built yet.
String Binary(int ACount) {
  static std::map<int, String> cache;
  String& binary = cache[ACount];
  if (binary.empty()) {
    TOwned<TBenchForm> form = MakeForm(ACount);
    TStringStream out;
    WriteComponentToStream(&out, form.get());
    binary = out.DataString();
  }
  return binary;
}

String Text(int ACount) {
  static std::map<int, String> cache;
  String& text = cache[ACount];
  if (text.empty()) {
    TOwned<TBenchForm> form = MakeForm(ACount);
    text = WriteComponentToText(form.get());
  }
  return text;
}

// The rate flag multiplies the count by the iterations and divides by the time; the invert flag
// turns that into seconds per component. At 20 ms per iteration, 10,000 components give 2
// microseconds.
void PerComponent(benchmark::State& AState) {
  AState.counters["per_component"] = benchmark::Counter(
      Count(AState), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_WriteBinary(benchmark::State& AState) {
  TOwned<TBenchForm> form = MakeForm(Count(AState));
  for (auto _ : AState) {
    // A new stream each time keeps the output from piling up, so growing and freeing its buffer
    // are part of the figure.
    TMemoryStream out;
    WriteComponentToStream(&out, form.get());
    benchmark::DoNotOptimize(out.Memory());
  }
  PerComponent(AState);
}

void BM_ReadBinary(benchmark::State& AState) {
  static Registered registered;
  String binary = Binary(Count(AState));
  for (auto _ : AState) {
    TStringStream in(binary);
    // The form read is freed at the end of each iteration, inside the timing. BM_CreateAndFreeOnly
    // shows how much of the result that and the creation account for.
    TOwned<TComponent> form(ReadComponentFromStream(&in));
    benchmark::DoNotOptimize(form.get());
  }
  PerComponent(AState);
}

void BM_WriteText(benchmark::State& AState) {
  TOwned<TBenchForm> form = MakeForm(Count(AState));
  for (auto _ : AState) benchmark::DoNotOptimize(WriteComponentToText(form.get()));
  PerComponent(AState);
}

void BM_ReadText(benchmark::State& AState) {
  static Registered registered;
  String text = Text(Count(AState));
  for (auto _ : AState) {
    TOwned<TComponent> form(ReadComponentFromText(text));
    benchmark::DoNotOptimize(form.get());
  }
  PerComponent(AState);
}

// The input text is made before the loop, so only the conversion and its two streams are timed. No
// component is created in the loop.
void BM_TextToBinary(benchmark::State& AState) {
  String text = Text(Count(AState));
  for (auto _ : AState) {
    TStringStream in(text), out;
    ObjectTextToBinary(&in, &out);
    benchmark::DoNotOptimize(out.Memory());
  }
  PerComponent(AState);
}

void BM_BinaryToText(benchmark::State& AState) {
  String binary = Binary(Count(AState));
  for (auto _ : AState) {
    TStringStream in(binary), out;
    ObjectBinaryToText(&in, &out);
    benchmark::DoNotOptimize(out.Memory());
  }
  PerComponent(AState);
}

// The part of reading that is not streaming: creating, naming and freeing the components.
void BM_CreateAndFreeOnly(benchmark::State& AState) {
  for (auto _ : AState) {
    TOwned<TBenchForm> form(new TBenchForm(nullptr));
    // Apart from the name, the widgets keep their initial field values, so setting properties is
    // not part of this figure.
    for (int i = 0; i < Count(AState); ++i)
      (new TBenchWidget(form.get()))->SetName("Widget" + std::to_string(i));
    benchmark::DoNotOptimize(form.get());
  }
  PerComponent(AState);
}

BENCHMARK(BM_CreateAndFreeOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBinary)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBinary)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextToBinary)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryToText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
