// Format and the float-to-text conversions it shares with FloatToStr.
#include <charconv>
#include <cstring>

#include "system.sysutils.float.internal.hpp"
#include "system.sysutils.hpp"
#include "system.variants.hpp"

namespace sys::sysutils {

namespace detail {

namespace {
// Turns numbers and format strings into text. A floating-point or currency value is first reduced
// to a TDecimal, its decimal digits with a power of ten, and rounding and layout work on those
// digits and not on the binary value. TFormatter walks the format from left to right, takes
// arguments from the array, builds a field in FText and pads it to its width before appending it.
// FloatToStr and CurrToStr use the same digits without a format string. A broken format or an
// argument of the wrong type raises EConvertError.
template <class F>
TDecimal DigitsOf(F AValue) noexcept {
  TDecimal dec;
  if (AValue == 0) return dec;
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same value.
  // -12.5 becomes -1.25e+01, stored as digits 125, Exponent 2 and Negative.
  auto res = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') dec.Negative = true, ++p;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') dec.Digits[dec.Count++] = *p;
  int exp = 0;
  // from_chars does not accept a plus sign, so it is stepped over; a minus is left for it to read.
  // Infinity and NaN have no 'e' and skip this.
  if (p < end) std::from_chars(p[1] == '+' ? p + 2 : p + 1, end, exp);
  dec.Exponent = exp + 1;
  while (dec.Count > 0 && dec.Digits[dec.Count - 1] == '0') --dec.Count;
  return dec;
}

void AppendSigned(std::string& AOut, const TDecimal& ADec) {
  if (ADec.Negative && ADec.Count > 0) AOut += '-';
}

// Digits as d[.ddd]E[-]x, the exponent without padding.
void AppendScientificShort(std::string& AOut, const TDecimal& ADec) {
  AppendSigned(AOut, ADec);
  AOut += ADec.Digits[0];
  if (ADec.Count > 1) {
    AOut += '.';
    AOut.append(ADec.Digits + 1, ADec.Count - 1);
  }
  AOut += 'E';
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, ADec.Exponent - 1);
  AOut.append(buf, res.ptr);
}

// ADec must have no trailing zeros, as they would be printed after the point. APrecision only
// decides when to go scientific: at 15, 1E15 has Exponent 16 and is written so, while 0.0001 has
// Exponent -3 and is still written out. No digit is rounded away here.
void AppendLayout(std::string& AOut, const TDecimal& ADec, int APrecision) {
  if (ADec.Count == 0) {
    AOut += '0';
    return;
  }
  if (ADec.Exponent > APrecision || ADec.Exponent < -3) {
    AppendScientificShort(AOut, ADec);
    return;
  }
  AppendSigned(AOut, ADec);
  if (ADec.Exponent <= 0) {
    AOut += "0.";
    AOut.append(-ADec.Exponent, '0');
    AOut.append(ADec.Digits, ADec.Count);
    return;
  }
  // Zeros stripped from the digits are put back up to the point: 12 with Exponent 4 gives 1200.
  for (int i = 0; i < ADec.Exponent; ++i) AOut += i < ADec.Count ? ADec.Digits[i] : '0';
  if (ADec.Count > ADec.Exponent) {
    AOut += '.';
    AOut.append(ADec.Digits + ADec.Exponent, ADec.Count - ADec.Exponent);
  }
}
}  // namespace

TDecimal ShortestDigits(double AValue) noexcept {
  return DigitsOf(AValue);
}
// Kept apart from the double overload because the shortest digits depend on the type: 0.1f gives 1
// here, but widened to double first it would give a long tail of digits.
TDecimal ShortestDigits(float AValue) noexcept {
  return DigitsOf(AValue);
}

// Works on decimal digits, so 1.005 kept to 3 digits becomes 1.01, although the binary value lies
// slightly below the half. When the result is zero, Count is 0 and Exponent keeps its old value,
// so callers must test Count first.
void RoundDigits(TDecimal& ADec, int AKeep) noexcept {
  if (ADec.Count == 0 || AKeep >= ADec.Count) return;
  if (AKeep < 0) {
    ADec.Count = 0;
    return;
  }
  // AKeep 0 is valid and looks at the first digit: 0.006 at two decimals has Exponent -2, keeps 0
  // digits and rounds up to a single 1 with Exponent -1, which is 0.01.
  bool up = ADec.Digits[AKeep] >= '5';
  ADec.Count = AKeep;
  if (up) {
    int i = AKeep - 1;
    while (i >= 0 && ADec.Digits[i] == '9') ADec.Digits[i--] = '0';
    if (i >= 0) {
      ++ADec.Digits[i];
    } else {
      // The carry ran through all the kept digits: 9.996 kept to 3 digits becomes 1 with Exponent
      // 2, which is 10.
      ADec.Digits[0] = '1';
      ADec.Count = 1;
      ++ADec.Exponent;
    }
  }
  while (ADec.Count > 0 && ADec.Digits[ADec.Count - 1] == '0') --ADec.Count;
}

void AppendGeneral(std::string& AOut, TDecimal ADec, int APrecision) {
  RoundDigits(ADec, APrecision);
  AppendLayout(AOut, ADec, APrecision);
}

// 15 is the limit for the layout and not a rounding, so a value that needs 17 digits keeps them:
// 0.1 + 0.2 gives 0.30000000000000004.
void AppendShortest(std::string& AOut, const TDecimal& ADec) {
  AppendLayout(AOut, ADec, 15);
}

bool AppendNonFinite(std::string& AOut, double AValue) {
  if (AValue != AValue) {
    AOut += "NAN";
  } else if (AValue == __builtin_inf()) {
    AOut += "INF";
  } else if (AValue == -__builtin_inf()) {
    AOut += "-INF";
  } else {
    return false;
  }
  return true;
}

}  // namespace detail

using detail::TDecimal;

namespace {

TDecimal CurrencyDigits(Currency AValue) noexcept {
  TDecimal dec;
  std::int64_t raw = AValue.Raw();
  if (raw == 0) return dec;
  dec.Negative = raw < 0;
  // Negated as unsigned, because the lowest 64-bit value has no positive counterpart in the signed
  // type.
  std::uint64_t mag = dec.Negative ? 0 - static_cast<std::uint64_t>(raw) : static_cast<std::uint64_t>(raw);
  auto res = std::to_chars(dec.Digits, dec.Digits + sizeof dec.Digits, mag);
  dec.Count = static_cast<int>(res.ptr - dec.Digits);
  // The raw value counts ten-thousandths, and Exponent must be set before the zeros are stripped:
  // raw 12500 has 5 digits, so Exponent is 1 and the digits shrink to 125, which is 1.25.
  dec.Exponent = dec.Count - 4;
  while (dec.Count > 0 && dec.Digits[dec.Count - 1] == '0') --dec.Count;
  return dec;
}

// [-]ddd,ddd.dd with ADecimals decimals, grouped when AGroup; no sign when the result is zero.
void AppendFixed(std::string& AOut, TDecimal ADec, int ADecimals, bool AGroup, bool ASign = true) {
  // The digits to keep are those before the point plus the decimals. A value far below the last
  // decimal gives a negative count, which RoundDigits turns into zero.
  detail::RoundDigits(ADec, ADec.Exponent + ADecimals);
  if (ASign && ADec.Negative && ADec.Count > 0) AOut += '-';
  if (ADec.Exponent <= 0 || ADec.Count == 0) {
    AOut += '0';
  } else {
    for (int i = 0; i < ADec.Exponent; ++i) {
      // Counts from the point, not from the left: 1234567 has Exponent 7, so commas come before
      // positions 1 and 4.
      if (AGroup && i > 0 && (ADec.Exponent - i) % 3 == 0) AOut += ',';
      AOut += i < ADec.Count ? ADec.Digits[i] : '0';
    }
  }
  if (ADecimals <= 0) return;
  AOut += '.';
  int exp = ADec.Count == 0 ? 0 : ADec.Exponent;
  for (int k = 0; k < ADecimals; ++k) {
    // A negative index stands for a zero between the point and the first digit: 0.05 has Exponent
    // -1, so its decimals use indexes -1 and 0 and give 05.
    int idx = exp + k;
    AOut += idx >= 0 && idx < ADec.Count ? ADec.Digits[idx] : '0';
  }
}

// d.ddddE+ddd with APrecision significant digits, as %e writes it.
void AppendExponent(std::string& AOut, TDecimal ADec, int APrecision) {
  detail::RoundDigits(ADec, APrecision);
  if (ADec.Negative && ADec.Count > 0) AOut += '-';
  int exp = ADec.Count == 0 ? 0 : ADec.Exponent - 1;
  AOut += ADec.Count > 0 ? ADec.Digits[0] : '0';
  if (APrecision > 1) {
    AOut += '.';
    for (int i = 1; i < APrecision; ++i) AOut += i < ADec.Count ? ADec.Digits[i] : '0';
  }
  AOut += 'E';
  AOut += exp < 0 ? '-' : '+';
  unsigned mag = exp < 0 ? -exp : exp;
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, mag);
  int len = static_cast<int>(res.ptr - buf);
  // The exponent has at least three digits: 12.5 with precision 3 is 1.25E+001.
  if (len < 3) AOut.append(3 - len, '0');
  AOut.append(buf, res.ptr);
}

// Counts the bytes that do not continue a UTF-8 sequence, so that widths are measured in code
// points and not in bytes.
std::size_t CodePoints(std::string_view S) noexcept {
  std::size_t n = 0;
  for (unsigned char c : S) n += (c & 0xC0) != 0x80;
  return n;
}

// The byte length of the first ACount code points of S.
std::size_t PrefixBytes(std::string_view S, std::size_t ACount) noexcept {
  std::size_t i = 0;
  while (i < S.size() && ACount > 0) {
    ++i;
    while (i < S.size() && (static_cast<unsigned char>(S[i]) & 0xC0) == 0x80) ++i;
    --ACount;
  }
  return i;
}

constexpr int kMaxWidth = 1 << 20;  // a larger width or precision is taken as a broken format

class TFormatter {
 public:
  TFormatter(std::string_view AFormat, const TVarRec* AArgs, std::size_t ACount)
      : FFormat(AFormat), FArgs(AArgs), FCount(ACount) {}

  String Run() {
    String out;
    out.reserve(FFormat.size() + 16 * FCount);
    std::size_t i = 0;
    const std::size_t n = FFormat.size();
    while (i < n) {
      std::size_t pct = FFormat.find('%', i);
      if (pct == std::string_view::npos) {
        out.append(FFormat.substr(i));
        break;
      }
      out.append(FFormat.substr(i, pct - i));
      i = pct + 1;
      if (i >= n) Fail();
      if (FFormat[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      FPos = i;
      Specifier(out);
      i = FPos;
    }
    return out;
  }

 private:
  [[noreturn]] void Fail() const {
    throw EConvertError("Format '" + String(FFormat) + "' invalid or incompatible with argument");
  }

  // Returns NUL at the end of the format, so the parsing steps need no bounds check of their own.
  char Peek() const { return FPos < FFormat.size() ? FFormat[FPos] : '\0'; }

  const TVarRec& NextArg() {
    if (FArg >= FCount) Fail();
    return FArgs[FArg++];
  }

  // Reads digits or a *, which takes the next argument and must be a vtInteger. Returns false and
  // leaves AValue alone when neither is there. A * can deliver a negative number, which the caller
  // has to handle.
  bool Number(int& AValue) {
    if (Peek() == '*') {
      ++FPos;
      const TVarRec& arg = NextArg();
      if (arg.VType != vtInteger) Fail();
      AValue = arg.VInteger;
      return true;
    }
    if (Peek() < '0' || Peek() > '9') return false;
    long long v = 0;
    while (Peek() >= '0' && Peek() <= '9') {
      v = v * 10 + (FFormat[FPos++] - '0');
      // Checked after each digit, so v cannot overflow however many digits follow.
      if (v > kMaxWidth) Fail();
    }
    AValue = static_cast<int>(v);
    return true;
  }

  void Specifier(String& AOut) {
    int first = 0;
    // The first number may be an argument index or the width, and only a following colon tells
    // which. An index also moves the position for later fields: "%1:s %s" takes argument 1 and
    // then argument 2.
    bool hasFirst = Number(first);
    if (hasFirst && Peek() == ':') {
      ++FPos;
      if (first < 0) Fail();
      FArg = static_cast<std::size_t>(first);
      hasFirst = false;
    }
    bool left = false;
    if (!hasFirst && Peek() == '-') {
      left = true;
      ++FPos;
    }
    int width = 0;
    if (hasFirst)
      width = first;
    else
      Number(width);
    int prec = -1;
    if (Peek() == '.') {
      ++FPos;
      prec = 0;
      Number(prec);
      // A negative precision from * counts as not given, while a negative width fails below.
      if (prec < 0) prec = -1;
    }
    if (width < 0 || width > kMaxWidth || prec > kMaxWidth) Fail();
    char type = Peek();
    if (type == '\0') Fail();
    ++FPos;
    const TVarRec& arg = NextArg();
    FText.clear();
    switch (type | 0x20) {
      case 'd':
        Decimal(arg, prec);
        break;
      case 'u':
        Unsigned(arg, prec);
        break;
      case 'x':
        Hex(arg, prec);
        break;
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm':
        Float(arg, type | 0x20, prec);
        break;
      case 'p':
        Pointer(arg);
        break;
      case 's':
        Str(arg, prec);
        break;
      default:
        Fail();
    }
    // Measured on the finished text, and a field longer than its width is not cut.
    std::size_t len = CodePoints(FText);
    std::size_t pad = static_cast<std::size_t>(width) > len ? width - len : 0;
    if (!left) AOut.append(pad, ' ');
    AOut += FText;
    if (left) AOut.append(pad, ' ');
  }

  void Digits(std::uint64_t AMag, bool ANegative, int APrec, int ABase) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, AMag, ABase);
    if (ABase == 16)
      for (char* p = buf; p < res.ptr; ++p)
        if (*p >= 'a') *p = static_cast<char>(*p - 32);
    int len = static_cast<int>(res.ptr - buf);
    // The sign does not count toward the precision: -5 with %.3d gives -005.
    if (ANegative) FText += '-';
    if (APrec > len) FText.append(APrec - len, '0');
    FText.append(buf, res.ptr);
  }

  // The integer of an argument as (value, is-unsigned-64).
  std::int64_t Integer(const TVarRec& AArg, bool& AUnsigned64, bool& AIs32) {
    AUnsigned64 = false;
    AIs32 = false;
    switch (AArg.VType) {
      case vtInteger:
        AIs32 = true;
        return AArg.VInteger;
      case vtInt64:
        return AArg.VInt64;
      case vtUInt64:
        AUnsigned64 = true;
        return static_cast<std::int64_t>(AArg.VUInt64);
      case vtVariant: {
        const variants::Variant& v = *AArg.VVariant;
        if (!variants::VarIsOrdinal(v)) Fail();
        if (v.VarType() == variants::varUInt64) {
          AUnsigned64 = true;
          return static_cast<std::int64_t>(v.AsUInt64());
        }
        std::int64_t value = v.AsInt64();
        // A variant value that fits 32 bits is treated like a plain integer, so -1 prints as
        // FFFFFFFF with %x and not as 16 digits.
        AIs32 = value >= INT32_MIN && value <= INT32_MAX;
        return value;
      }
      default:
        Fail();
    }
  }

  void Decimal(const TVarRec& AArg, int APrec) {
    bool u64, is32;
    std::int64_t v = Integer(AArg, u64, is32);
    if (u64) return Digits(static_cast<std::uint64_t>(v), false, APrec, 10);
    std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    Digits(mag, v < 0, APrec, 10);
  }

  void Unsigned(const TVarRec& AArg, int APrec) {
    bool u64, is32;
    std::int64_t v = Integer(AArg, u64, is32);
    // Narrowing to 32 bits first keeps the sign bits out: -1 from a vtInteger gives 4294967295,
    // from a vtInt64 18446744073709551615.
    std::uint64_t mag = is32 ? static_cast<std::uint32_t>(v) : static_cast<std::uint64_t>(v);
    Digits(mag, false, APrec, 10);
  }

  void Hex(const TVarRec& AArg, int APrec) {
    bool u64, is32;
    std::int64_t v = Integer(AArg, u64, is32);
    std::uint64_t mag = is32 ? static_cast<std::uint32_t>(v) : static_cast<std::uint64_t>(v);
    Digits(mag, false, APrec, 16);
  }

  void Float(const TVarRec& AArg, char AType, int APrec) {
    TDecimal dec;
    double value = 0;
    switch (AArg.VType) {
      case vtExtended:
        value = AArg.VExtended;
        dec = detail::ShortestDigits(value);
        break;
      case vtCurrency:
        dec = CurrencyDigits(Currency::FromRaw(AArg.VCurrency));
        break;
      case vtVariant: {
        const variants::Variant& v = *AArg.VVariant;
        if (!variants::VarIsNumeric(v) && v.VarType() != variants::varDate) Fail();
        if (v.VarType() == variants::varCurrency) {
          dec = CurrencyDigits(v.AsCurrency());
        } else {
          value = v.AsDouble();
          dec = detail::ShortestDigits(value);
        }
        break;
      }
      // A plain integer argument ends here too: %f does not convert a vtInteger, though a numeric
      // variant is accepted.
      default:
        Fail();
    }
    // For currency, value is still 0 and this does nothing. For NaN and infinities the digits in
    // dec are meaningless and must not reach the layouts below.
    if (detail::AppendNonFinite(FText, value)) return;
    switch (AType) {
      case 'e':
        AppendExponent(FText, dec, APrec < 0 ? 15 : APrec < 1 ? 1 : APrec > 18 ? 18 : APrec);
        break;
      case 'f':
        AppendFixed(FText, dec, APrec < 0 ? 2 : APrec > 18 ? 18 : APrec, false);
        break;
      case 'g':
        detail::AppendGeneral(FText, dec, APrec < 0 ? 15 : APrec < 1 ? 1 : APrec > 18 ? 18 : APrec);
        break;
      case 'n':
        AppendFixed(FText, dec, APrec < 0 ? 2 : APrec > 18 ? 18 : APrec, true);
        break;
      case 'm': {
        // The invariant currency format: symbol before the amount, negative in parentheses.
        std::string amount;
        AppendFixed(amount, dec, APrec < 0 ? 2 : APrec > 18 ? 18 : APrec, true, false);
        // Looks at the rounded text because AppendFixed rounds its own copy of dec: -0.001 gives
        // 0.00 without parentheses, -1234.5 gives 1,234.50 inside them.
        bool negative = dec.Negative && amount.find_first_not_of("0.,") != std::string::npos;
        if (negative) FText += '(';
        FText += "\xC2\xA4";
        FText += amount;
        if (negative) FText += ')';
        break;
      }
    }
  }

  void Pointer(const TVarRec& AArg) {
    const void* p;
    switch (AArg.VType) {
      case vtPointer:
        p = AArg.VPointer;
        break;
      case vtPChar:
        p = AArg.VPChar;
        break;
      case vtObject:
        p = AArg.VObject;
        break;
      default:
        Fail();
    }
    // Padded with zeros to the full size of a pointer, which is 16 digits where pointers have 8
    // bytes.
    Digits(reinterpret_cast<std::uintptr_t>(p), false, static_cast<int>(2 * sizeof(void*)), 16);
  }

  void Str(const TVarRec& AArg, int APrec) {
    std::string_view s;
    // Declared outside the switch because s may view its contents until the append at the end.
    String tmp;
    switch (AArg.VType) {
      case vtUnicodeString:
        s = std::string_view(AArg.VString.Data, AArg.VString.Size);
        break;
      case vtPChar:
        if (AArg.VPChar) s = AArg.VPChar;
        break;
      case vtChar:
        s = std::string_view(&AArg.VChar, 1);
        break;
      case vtVariant:
        if (AArg.VVariant->VarType() == variants::varBytes) Fail();
        tmp = variants::VarToStr(*AArg.VVariant);
        s = tmp;
        break;
      default:
        Fail();
    }
    // The precision is a maximum in code points, so a multibyte character is kept whole or
    // dropped.
    if (APrec >= 0) s = s.substr(0, PrefixBytes(s, static_cast<std::size_t>(APrec)));
    FText.append(s);
  }

  std::string_view FFormat;
  const TVarRec* FArgs;
  std::size_t FCount;
  std::size_t FArg = 0;
  std::size_t FPos = 0;
  String FText;
};

}  // namespace

String Format(std::string_view AFormat, const TVarRec* AArgs, std::size_t ACount) {
  return TFormatter(AFormat, AArgs, ACount).Run();
}

String Format(std::string_view AFormat, TVarRecs AArgs) {
  return Format(AFormat, AArgs.begin(), AArgs.size());
}

String FloatToStr(double AValue) {
  String out;
  if (!detail::AppendNonFinite(out, AValue)) detail::AppendShortest(out, detail::ShortestDigits(AValue));
  return out;
}

String CurrToStr(Currency AValue) {
  String out;
  TDecimal dec = CurrencyDigits(AValue);
  if (dec.Count == 0) return "0";
  if (dec.Negative) out += '-';
  if (dec.Exponent <= 0) {
    out += "0.";
    out.append(-dec.Exponent, '0');
    out.append(dec.Digits, dec.Count);
    return out;
  }
  // Layout without a scientific form: the raw value has at most 19 digits, so Exponent stays
  // between -3 and 15.
  for (int i = 0; i < dec.Exponent; ++i) out += i < dec.Count ? dec.Digits[i] : '0';
  if (dec.Count > dec.Exponent) {
    out += '.';
    out.append(dec.Digits + dec.Exponent, dec.Count - dec.Exponent);
  }
  return out;
}

}  // namespace sys::sysutils
