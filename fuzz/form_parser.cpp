// Fuzz target: TParser, the tokeniser of the text form format, driven over the whole input the
// way the converter drives it. Only EParserError may escape; tokens must carry consistent values
// (lines never go back, a symbol's text is the symbol, numbers convert).
#include "fuzz.hpp"
#include "system.classes.hpp"

using namespace sys;
using namespace sys::classes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  fuzz::TInput in(AData, ASize);
  const std::uint8_t mode = in.Byte();
  const std::string_view text = in.Rest();
  fuzz::Accepts<EParserError>([&] {
    TParser p{String(text)};
    int line = p.SourceLine();
    for (int n = 0; p.Token() != TParser::toEOF; ++n) {
      fuzz::Check(n <= static_cast<int>(text.size()) + 1, "more tokens than bytes");
      fuzz::Check(p.SourceLine() >= line, "source line went back");
      line = p.SourceLine();
      switch (p.Token()) {
        case TParser::toSymbol:
          fuzz::Check(p.TokenSymbolIs(p.TokenString()), "a symbol is not its own text", p.TokenString());
          if (mode & 1) {
            const String ident = p.TokenComponentIdent();
            fuzz::Check(!ident.empty(), "empty component identifier");
            continue;  // TokenComponentIdent moved on already
          }
          break;
        case TParser::toString:
        case TParser::toWString:
          p.TokenWideString();
          break;
        case TParser::toFloat:
          p.TokenFloat();
          break;
        case '{':
          if (mode & 2) {
            p.HexToBinary();
            continue;
          }
          break;
        default:
          break;
      }
      p.NextToken();
    }
  });
  return 0;
}
