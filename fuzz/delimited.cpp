// Fuzz target: TStrings text forms: DelimitedText (with a chosen delimiter, quote and strictness),
// CommaText, Text and Name=Value lines. Input: a settings byte, then the text. Parsing raises
// nothing; writing the parsed lines and parsing them again gives the same lines.
#include "fuzz.hpp"
#include "system.classes.hpp"

using namespace sys;
using namespace sys::classes;

namespace {

bool SameLines(const TStringList& A, const TStringList& B) {
  if (A.Count() != B.Count()) return false;
  for (int i = 0; i < A.Count(); ++i)
    if (A.Strings(i) != B.Strings(i)) return false;
  return true;
}

void Configure(TStringList& AList, std::uint8_t ASettings) {
  static const char delimiters[] = {',', ';', '|', '\t', ' ', ':', '=', 'a'};
  static const char quotes[] = {'"', '\'', '`', '|'};
  AList.SetDelimiter(delimiters[ASettings & 7]);
  AList.SetQuoteChar(quotes[(ASettings >> 3) & 3]);
  AList.SetStrictDelimiter(ASettings & 0x20);
  if (ASettings & 0x40) AList.SetLineBreak("\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  fuzz::TInput in(AData, ASize);
  const std::uint8_t settings = in.Byte();
  const String text(in.Rest());
  fuzz::Accepts<>([&] {
    TStringList a, b;
    Configure(a, settings);
    Configure(b, settings);
    if (a.Delimiter() != a.QuoteChar()) {
      a.SetDelimitedText(text);
      b.SetDelimitedText(a.DelimitedText());
      fuzz::Check(SameLines(a, b), "DelimitedText does not read back", a.DelimitedText());
    }
    a.SetCommaText(text);
    b.SetCommaText(a.CommaText());
    fuzz::Check(SameLines(a, b), "CommaText does not read back", a.CommaText());
    a.SetText(text);
    b.SetText(a.Text());
    fuzz::Check(SameLines(a, b), "Text does not read back", a.Text());
    for (int i = 0; i < a.Count(); ++i) {
      const String name = a.Names(i);
      if (!name.empty() && a.IndexOfName(name) == i)
        fuzz::Check(a.Values(name) == a.ValueFromIndex(i), "Values and ValueFromIndex disagree", name);
    }
  });
  return 0;
}
