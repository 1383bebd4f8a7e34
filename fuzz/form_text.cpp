// Fuzz target: the text form format read by ObjectTextToBinary. Malformed text may only raise
// EParserError (EConvertError for an integer beyond 64 bits, EWriteError for a name longer than
// the binary format holds). Accepted text must come back from the binary as canonical text that
// converts to a binary holding the same values (a narrow string may come back wide, as in the
// framework), and the canonical text must be a fixed point.
#include "form.hpp"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view text(reinterpret_cast<const char*>(AData), ASize);
  String binary;
  if (!fuzz::Accepts<EParserError, EConvertError, EWriteError>([&] { binary = ToBinary(text); })) return 0;
  fuzz::Check(binary.compare(0, 4, "TPF0") == 0, "binary without its signature");
  String canonical, again;
  fuzz::Accepts<>([&] { canonical = ToText(binary); });
  fuzz::Accepts<>([&] { again = ToBinary(canonical); });
  if (again != binary) {
    String before, after;
    fuzz::Accepts<>([&] { before = Describe(binary); });
    fuzz::Accepts<>([&] { after = Describe(again); });
    fuzz::Check(before == after, "text -> binary -> text -> binary changed a value", canonical);
  }
  String canonical2, again2;
  fuzz::Accepts<>([&] { canonical2 = ToText(again); });
  fuzz::Check(canonical2 == canonical, "canonical text is not stable", canonical);
  fuzz::Accepts<>([&] { again2 = ToBinary(canonical2); });
  fuzz::Check(again2 == again, "the binary of canonical text is not stable", canonical);
  return 0;
}
