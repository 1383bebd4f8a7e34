// system.classes.parser.cpp: TParser, the tokenizer of the text form format.
#include <cstdio>
#include <cstring>

#include "system.classes.filer.internal.hpp"
#include "system.classes.hpp"

namespace sys::classes {

namespace {
// Splits the text of a form into tokens, one at a time. The constructor loads the whole text and
// scans the first token, so a current token exists from the start; NextToken then skips blanks and
// picks a scanner by the next character. After a scan FPos stands right behind the token, and
// TokenComponentIdent and HexToBinary depend on that: they go on reading raw characters from there
// before calling NextToken themselves. Malformed input ends in EParserError with the line kept in
// FTokenLine.
bool IsIdentStart(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) noexcept {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}
bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// Reads from the stream's current position, not from its start; a position at or past the end
// gives an empty text.
String ReadAll(TStream* AStream) {
  std::int64_t left = AStream->Size() - AStream->Position();
  String text(static_cast<std::size_t>(left > 0 ? left : 0), '\0');
  if (!text.empty()) AStream->ReadBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  return text;
}
}  // namespace

TParser::TParser(TStream* AStream) : TParser(ReadAll(AStream)) {}

TParser::TParser(String AText) : FText(std::move(AText)) {
  // A UTF-8 byte order mark is stepped over, since NextToken would refuse its first byte as an
  // invalid character.
  if (FText.compare(0, 3, "\xEF\xBB\xBF") == 0) FPos = 3;
  NextToken();
}

void TParser::Error(const String& AMessage) const {
  throw EParserError(AMessage + " on line " + std::to_string(FTokenLine));
}

void TParser::SkipBlanks() {
  while (FPos < FText.size()) {
    char c = FText[FPos];
    if (c == '\n') {
      ++FLine;
    } else if (c == '\r') {
      // A CR before an LF is not counted, because the LF counts that line in the next round; a
      // lone CR counts itself.
      if (FPos + 1 >= FText.size() || FText[FPos + 1] != '\n') ++FLine;
    } else if (c != ' ' && c != '\t') {
      return;
    }
    ++FPos;
  }
}

char TParser::NextToken() {
  SkipBlanks();
  // Taken after the blanks, so that an error names the line the token starts on.
  FTokenLine = FLine;
  FTokenString.clear();
  FTokenWide16.clear();
  FTokenWide = false;
  if (FPos >= FText.size()) return FToken = toEOF;
  char c = FText[FPos];
  if (IsIdentStart(c)) {
    std::size_t start = FPos;
    while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
    FTokenString.assign(FText, start, FPos - start);
    return FToken = toSymbol;
  }
  // A minus belongs to a number just when a digit follows directly: -5 is one token, while - 5
  // gives '-' and then 5.
  if (IsDigit(c) || c == '$' || (c == '-' && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) {
    ScanNumber();
    return FToken;
  }
  if (c == '\'' || c == '#') {
    ScanString();
    return FToken;
  }
  // The casts matter where char is signed, as a byte such as 0xC3 would be negative there. A
  // printable character that gets past this check becomes a token whose value is the character
  // itself, which is how CheckToken('{') can match.
  if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
    char code[8];
    std::snprintf(code, sizeof code, "%u", static_cast<unsigned char>(c));
    Error(String("Invalid character #") + code);
  }
  ++FPos;
  FTokenString.assign(1, c);
  return FToken = c;
}

void TParser::ScanNumber() {
  std::size_t start = FPos;
  if (FText[FPos] == '$') {
    ++FPos;
    std::uint64_t v = 0;
    std::size_t digits = 0;
    while (FPos < FText.size() && HexValue(FText[FPos]) >= 0) {
      v = (v << 4) | static_cast<unsigned>(HexValue(FText[FPos]));
      ++FPos;
      ++digits;
    }
    FTokenString.assign(FText, start, FPos - start);
    // Sixteen digits fill 64 bits; a further digit would have shifted the first one out of v.
    // $FFFFFFFFFFFFFFFF passes and is stored as -1.
    if (digits == 0 || digits > 16 || (FPos < FText.size() && IsIdentChar(FText[FPos])))
      Error("Invalid integer number " + FTokenString);
    FTokenInt = static_cast<std::int64_t>(v);
    FToken = toInteger;
    return;
  }
  bool negative = FText[FPos] == '-';
  if (negative) ++FPos;
  while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
  bool isFloat = false;
  if (FPos < FText.size() && FText[FPos] == '.') {
    isFloat = true;
    ++FPos;
    while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
  }
  if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
    isFloat = true;
    ++FPos;
    if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
    std::size_t expStart = FPos;
    while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    if (FPos == expStart) {
      FTokenString.assign(FText, start, FPos - start);
      Error("Invalid floating point number " + FTokenString);
    }
  }
  // A type letter (single, double, currency) may follow; the value stays the same.
  if (FPos < FText.size() && std::strchr("sdcSDC", FText[FPos]) &&
      (FPos + 1 >= FText.size() || !IsIdentChar(FText[FPos + 1]))) {
    isFloat = true;
    ++FPos;
  }
  FTokenString.assign(FText, start, FPos - start);
  if (FPos < FText.size() && (IsIdentChar(FText[FPos]) || FText[FPos] == '.'))
    Error("Invalid number " + FTokenString + FText[FPos]);
  if (isFloat) {
    // Beyond the extended range the value would be an infinity, which no form can hold.
    const TExtended80 value = TextToExtended(FTokenString);
    // Bytes 8 and 9 hold the sign bit and the 15-bit exponent. The mask drops the sign, and an
    // exponent with all bits set means an infinity or a NaN.
    if ((((value.Bytes[9] & 0x7F) << 8) | value.Bytes[8]) == 0x7FFF)
      Error("Invalid floating point number " + FTokenString);
    FToken = toFloat;
    return;
  }
  std::uint64_t v = 0;
  for (std::size_t i = start + (negative ? 1 : 0); i < FPos; ++i) {
    unsigned d = static_cast<unsigned>(FText[i] - '0');
    // Tests before multiplying, so v cannot wrap: with v = 1844674407370955161 a digit 5 still
    // fits, while a 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) Error("Invalid integer number " + FTokenString);
    v = v * 10 + d;
  }
  if (negative) {
    // The magnitude may reach 2^63, one more than the largest positive value, so
    // -9223372036854775808 is accepted. The negation is done on the unsigned value, where it
    // cannot overflow.
    if (v > (std::uint64_t{1} << 63)) Error("Invalid integer number " + FTokenString);
    v = ~v + 1;
  }
  FTokenInt = static_cast<std::int64_t>(v);
  FToken = toInteger;
}

// Joins adjacent quoted pieces and # codes into one token: 'It''s'#13 gives It's and a CR. A blank
// or a line break between pieces ends the token.
void TParser::ScanString() {
  while (FPos < FText.size()) {
    char c = FText[FPos];
    if (c == '\'') {
      ++FPos;
      String piece;
      for (;;) {
        if (FPos >= FText.size() || FText[FPos] == '\r' || FText[FPos] == '\n') Error("Unterminated string");
        char q = FText[FPos++];
        if (q == '\'') {
          if (FPos < FText.size() && FText[FPos] == '\'') {
            piece.push_back('\'');
            ++FPos;
            continue;
          }
          break;
        }
        if (q == '\0') Error("Invalid character #0 in string");
        piece.push_back(q);
      }
      if (!detail::Utf8ToUtf16(piece, FTokenWide16)) Error("Invalid UTF-8 in string");
      FTokenString += piece;
    } else if (c == '#') {
      ++FPos;
      std::size_t start = FPos;
      std::uint32_t v = 0;
      while (FPos < FText.size() && IsDigit(FText[FPos])) {
        v = v * 10 + static_cast<unsigned>(FText[FPos] - '0');
        ++FPos;
        // Leaves before v can overflow: the largest value reached is 65535 * 10 + 9.
        if (v > 0xFFFF) break;
      }
      if (FPos == start || v > 0xFFFF) Error("Invalid character code in string");
      FTokenWide16.push_back(static_cast<char16_t>(v));
      if (v > 127)
        FTokenWide = true;
      else
        FTokenString.push_back(static_cast<char>(v));
    } else {
      break;
    }
  }
  FToken = FTokenWide ? toWString : toString;
  // Codes above 127 were left out of FTokenString, so it is rebuilt from the UTF-16 text.
  // Converting the whole at once lets a surrogate pair written as two codes, #55357#56832, become
  // one character.
  if (FTokenWide) {
    FTokenString.clear();
    detail::Utf16ToUtf8(FTokenWide16, FTokenString);
  }
}

std::u16string TParser::TokenWideString() const {
  return FTokenWide16;
}

bool TParser::TokenSymbolIs(std::string_view ASymbol) const noexcept {
  return FToken == toSymbol && SameName(FTokenString, ASymbol);
}

// Extends the current symbol with dotted parts straight from the text, so no blank may stand
// around a dot: A.B gives "A.B", but A. B gives "A" and leaves '.' as the next token.
String TParser::TokenComponentIdent() {
  CheckToken(toSymbol);
  String result = FTokenString;
  while (FPos + 1 < FText.size() && FText[FPos] == '.' && IsIdentStart(FText[FPos + 1])) {
    std::size_t start = ++FPos;
    while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
    result += '.';
    result.append(FText, start, FPos - start);
  }
  NextToken();
  return result;
}

TBytes TParser::HexToBinary() {
  CheckToken('{');
  TBytes result;
  for (;;) {
    SkipBlanks();
    if (FPos >= FText.size()) Error("Unterminated binary value");
    if (FText[FPos] == '}') break;
    int hi = HexValue(FText[FPos]);
    // Both digits of a byte must be adjacent; blanks and line breaks are skipped between pairs
    // alone. An odd digit before '}' therefore fails.
    int lo = FPos + 1 < FText.size() ? HexValue(FText[FPos + 1]) : -1;
    if (hi < 0 || lo < 0) {
      // The current token is still the opening brace, perhaps many lines up; the error should name
      // the line of the bad digit.
      FTokenLine = FLine;
      Error("Invalid binary value");
    }
    result.push_back(static_cast<Byte>(hi * 16 + lo));
    FPos += 2;
  }
  ++FPos;
  NextToken();
  return result;
}

// Compares without advancing. The match is exact, so asking for toString refuses a toWString
// token. Error throws, which is why the cases need no break.
void TParser::CheckToken(char AToken) const {
  if (FToken == AToken) return;
  switch (AToken) {
    case toSymbol:
      Error("Identifier expected");
    case toString:
    case toWString:
      Error("String expected");
    case toInteger:
    case toFloat:
      Error("Number expected");
    default:
      Error(String("'") + AToken + "' expected");
  }
}

void TParser::CheckTokenSymbol(std::string_view ASymbol) const {
  if (!TokenSymbolIs(ASymbol)) Error("'" + String(ASymbol) + "' expected");
}

}  // namespace sys::classes
