// Fuzz target: the binary form format read by ObjectBinaryToText (and IsBinaryForm). A malformed
// stream may only raise EReadError. A stream that converts gives text that converts to a binary
// holding the same values (an unsigned 64-bit integer comes back as the signed one of the same
// bits), and that binary's text is a fixed point.
#include "form.hpp"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view binary(reinterpret_cast<const char*>(AData), ASize);
  {
    TStringStream probe(binary);
    const bool isBinary = IsBinaryForm(&probe);
    fuzz::Check(probe.Position() == 0, "IsBinaryForm moved the stream");
    fuzz::Check(isBinary == (binary.substr(0, 4) == "TPF0"), "IsBinaryForm disagrees with the signature");
  }
  String text;
  if (!fuzz::Accepts<EReadError>([&] { text = ToText(binary); })) return 0;
  String binary2, text2, binary3;
  fuzz::Accepts<>([&] { binary2 = ToBinary(text); });
  String before, after;
  fuzz::Accepts<>([&] { before = Describe(String(binary)); });
  fuzz::Accepts<>([&] { after = Describe(binary2); });
  fuzz::Check(before == after, "binary -> text -> binary changed a value", text);
  fuzz::Accepts<>([&] { text2 = ToText(binary2); });
  fuzz::Accepts<>([&] { binary3 = ToBinary(text2); });
  fuzz::Check(binary3 == binary2, "the binary of canonical text is not stable", text2);
  return 0;
}
