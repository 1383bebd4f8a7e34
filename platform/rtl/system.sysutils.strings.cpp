// Case mapping, comparison, trimming, and text to numbers (integers, floats, currency, booleans).
#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "system.sysutils.hpp"

namespace sys::sysutils {

namespace {

// Decodes one code point at S[I]; an invalid byte decodes as -1 - byte and advances by one.
inline std::int32_t NextCodePoint(std::string_view S, std::size_t& I) noexcept {
  unsigned char c = static_cast<unsigned char>(S[I]);
  if (c < 0x80) {
    ++I;
    return c;
  }
  utf8proc_int32_t cp;
  utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(S.data() + I),
                                        static_cast<utf8proc_ssize_t>(S.size() - I), &cp);
  if (n <= 0) {
    ++I;
    return -1 - c;
  }
  I += static_cast<std::size_t>(n);
  return cp;
}

// utf8proc maps ß to the capital ẞ; the simple mapping of Unicode's data keeps it.
inline std::int32_t ToUpper(std::int32_t ACp) noexcept {
  return ACp == 0xDF ? ACp : utf8proc_toupper(ACp);
}

// Lower then upper: maps every case variant of a letter (the Kelvin sign, ß and ẞ too) to one
// form, and ASCII letters to upper case.
inline std::int32_t Fold(std::int32_t ACp) noexcept {
  return utf8proc_toupper(utf8proc_tolower(ACp));
}

// Compares code points after AKey; ASCII letters map to upper case on a fast path (AKey must agree
// with it). Bytes that are not valid UTF-8 sort after every code point, by their value.
template <std::int32_t (*AKey)(std::int32_t) noexcept>
int CompareCaseless(std::string_view S1, std::string_view S2) noexcept {
  std::size_t i = 0, j = 0;
  while (i < S1.size() && j < S2.size()) {
    unsigned char a = static_cast<unsigned char>(S1[i]), b = static_cast<unsigned char>(S2[j]);
    // The fast path needs both characters to be ASCII. If only one is, both go through AKey, which
    // is how 'k' can meet the three-byte Kelvin sign: Fold maps both to 'K', ToUpper leaves the
    // sign alone.
    if (a < 0x80 && b < 0x80) {
      if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
      if (a != b) return a < b ? -1 : 1;
      ++i, ++j;
      continue;
    }
    // i and j advance separately, because letters that compare equal may take different numbers of
    // bytes.
    std::int32_t ca = NextCodePoint(S1, i), cb = NextCodePoint(S2, j);
    // An invalid byte b gets the key 0x110000 + 1 + b, past the last code point 0x10FFFF, so 0xFF
    // becomes 0x110100. The 64-bit type is only for the key; the sign of ca picks the case.
    std::int64_t ka = ca < 0 ? 0x110000LL - ca : AKey(ca);
    std::int64_t kb = cb < 0 ? 0x110000LL - cb : AKey(cb);
    if (ka != kb) return ka < kb ? -1 : 1;
  }
  bool endA = i >= S1.size(), endB = j >= S2.size();
  // All shared characters matched, so a text that is a prefix of the other sorts first.
  return endA && endB ? 0 : endA ? -1 : 1;
}

// One body serves both directions, with Upper fixed at compile time. The output can differ in
// length from the input, since a mapped letter may need fewer or more bytes, so the reserve is
// only a first estimate.
template <bool Upper>
String MapCase(std::string_view S) {
  String out;
  out.reserve(S.size());
  std::size_t i = 0;
  while (i < S.size()) {
    unsigned char c = static_cast<unsigned char>(S[i]);
    if (c < 0x80) {
      if (Upper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
      if (!Upper && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t start = i;
    std::int32_t cp = NextCodePoint(S, i);
    // NextCodePoint has moved one byte on, so copying that single byte keeps malformed text intact
    // and resumes decoding right after it.
    if (cp < 0) {
      out += S[start];
      continue;
    }
    std::int32_t mapped = Upper ? ToUpper(cp) : utf8proc_tolower(cp);
    if (mapped == cp) {
      out.append(S.substr(start, i - start));
    } else {
      // Four bytes is the longest UTF-8 sequence, so any mapped code point fits.
      utf8proc_uint8_t buf[4];
      utf8proc_ssize_t n = utf8proc_encode_char(mapped, buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
  }
  return out;
}

inline bool IsBlank(char c) noexcept {
  // Without the unsigned cast, a signed char would make UTF-8 bytes from 0x80 up negative, and
  // trimming would eat the ends of non-ASCII text.
  return static_cast<unsigned char>(c) <= ' ';
}

[[noreturn]] void InvalidInteger(std::string_view S) {
  throw EConvertError("'" + String(S) + "' is not a valid integer value");
}

[[noreturn]] void InvalidFloat(std::string_view S) {
  throw EConvertError("'" + String(S) + "' is not a valid floating point value");
}

// The framework's Val for integers: the magnitude, its sign and whether it was hexadecimal.
bool ParseInteger(std::string_view S, std::uint64_t& AMag, bool& ANegative, bool& AHex) noexcept {
  std::size_t i = 0, n = S.size();
  while (i < n && S[i] == ' ') ++i;
  ANegative = false;
  // The sign comes before the hexadecimal prefix, so "-$10" is read as magnitude 16 with ANegative
  // set.
  if (i < n && (S[i] == '-' || S[i] == '+')) ANegative = S[i++] == '-';
  AHex = false;
  if (i < n && (S[i] == '$' || S[i] == 'x' || S[i] == 'X')) {
    AHex = true;
    ++i;
  } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    AHex = true;
    i += 2;
  }
  // Rejects text with no digits at all: an empty string, a lone sign, or a bare "$" or "0x".
  if (i >= n) return false;
  // Digits must run to the very end, so a trailing space fails, and so does a magnitude above 64
  // bits. AMag is meaningful only when the function returns true; range checks for the target type
  // are left to the callers.
  auto res = std::from_chars(S.data() + i, S.data() + n, AMag, AHex ? 16 : 10);
  if (res.ec != std::errc() || res.ptr != S.data() + n) return false;
  // from_chars takes no sign of its own, but would read a second one as an error anyway.
  return S[i] != '-' && S[i] != '+';
}

// [spaces][sign](digits[.digits]|.digits)[E[sign]digits][spaces]: the bounds of the number part.
bool ScanFloat(std::string_view S, std::size_t& ABegin, std::size_t& AEnd) noexcept {
  std::size_t i = 0, n = S.size();
  while (i < n && S[i] == ' ') ++i;
  while (n > i && S[n - 1] == ' ') --n;
  // The bounds are stored before any validation, because TryStrToFloat uses the trimmed range even
  // after a false result, to look for INF and NAN.
  ABegin = i;
  AEnd = n;
  if (i < n && (S[i] == '+' || S[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && S[i] >= '0' && S[i] <= '9') ++i, ++digits;
  if (i < n && S[i] == '.') {
    ++i;
    while (i < n && S[i] >= '0' && S[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
  // "-" fail.
  if (digits == 0) return false;
  if (i < n && (S[i] == 'e' || S[i] == 'E')) {
    ++i;
    if (i < n && (S[i] == '+' || S[i] == '-')) ++i;
    std::size_t e = 0;
    while (i < n && S[i] >= '0' && S[i] <= '9') ++i, ++e;
    if (e == 0) return false;
  }
  return i == n;
}

}  // namespace

String UpperCase(std::string_view S) {
  return MapCase<true>(S);
}
String LowerCase(std::string_view S) {
  return MapCase<false>(S);
}

int CompareStr(std::string_view S1, std::string_view S2) noexcept {
  // string_view compares bytes as unsigned values, and UTF-8 byte order matches code point order,
  // so no decoding is needed.
  int c = S1.compare(S2);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int CompareText(std::string_view S1, std::string_view S2) noexcept {
  // With ToUpper as the key, ß and ẞ stay different here; AnsiCompareText treats them as equal.
  return CompareCaseless<ToUpper>(S1, S2);
}

int AnsiCompareText(std::string_view S1, std::string_view S2) noexcept {
  return CompareCaseless<Fold>(S1, S2);
}

bool SameText(std::string_view S1, std::string_view S2) noexcept {
  return CompareText(S1, S2) == 0;
}
bool SameStr(std::string_view S1, std::string_view S2) noexcept {
  return S1 == S2;
}

String Trim(std::string_view S) {
  std::size_t b = 0, e = S.size();
  while (b < e && IsBlank(S[b])) ++b;
  while (e > b && IsBlank(S[e - 1])) --e;
  // For text made only of blanks the first loop stops at b == e, which yields an empty string.
  return String(S.substr(b, e - b));
}

String TrimLeft(std::string_view S) {
  std::size_t b = 0;
  while (b < S.size() && IsBlank(S[b])) ++b;
  return String(S.substr(b));
}

String TrimRight(std::string_view S) {
  std::size_t e = S.size();
  while (e > 0 && IsBlank(S[e - 1])) --e;
  return String(S.substr(0, e));
}

String IntToStr(std::int64_t AValue) {
  // The longest result is 20 characters, for the lowest int64 with its sign. to_chars writes no
  // terminator, so the string is built from the returned end pointer.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, AValue);
  return String(buf, res.ptr);
}

String UIntToStr(std::uint64_t AValue) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, AValue);
  return String(buf, res.ptr);
}

String IntToHex(std::uint64_t AValue, int ADigits) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, AValue, 16);
  for (char* p = buf; p < res.ptr; ++p)
    if (*p >= 'a') *p = static_cast<char>(*p - 32);
  String out;
  int len = static_cast<int>(res.ptr - buf);
  // ADigits is a minimum: 255 with 4 gives "00FF", and a smaller, zero or negative ADigits never
  // cuts digits off.
  if (ADigits > len) out.append(static_cast<std::size_t>(ADigits - len), '0');
  out.append(buf, res.ptr);
  return out;
}

String IntToHex(std::int64_t AValue, int ADigits) {
  return IntToHex(static_cast<std::uint64_t>(AValue), ADigits);
}
String IntToHex(int AValue, int ADigits) {
  // Going through uint32 first stops sign extension: -1 gives FFFFFFFF, not sixteen F digits.
  return IntToHex(static_cast<std::uint64_t>(static_cast<std::uint32_t>(AValue)), ADigits);
}

bool TryStrToInt64(std::string_view S, std::int64_t& AValue) noexcept {
  std::uint64_t mag;
  bool neg, hex;
  if (!ParseInteger(S, mag, neg, hex)) return false;
  // The negative side reaches one further than the positive, to 2^63. Hexadecimal skips the check
  // because any 64-bit pattern is accepted.
  if (!hex && mag > (neg ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX))) return false;
  // Negating in unsigned arithmetic is well defined even for 2^63, whose signed counterpart does
  // not exist. AValue is written only on success.
  AValue = static_cast<std::int64_t>(neg ? 0 - mag : mag);
  return true;
}

bool TryStrToInt(std::string_view S, int& AValue) noexcept {
  std::uint64_t mag;
  bool neg, hex;
  if (!ParseInteger(S, mag, neg, hex)) return false;
  if (hex) {
    // Hexadecimal may fill all 32 bits but no more: $FFFFFFFF becomes -1, $100000000 fails.
    if (mag > UINT32_MAX) return false;
    std::uint32_t bits = static_cast<std::uint32_t>(mag);
    AValue = static_cast<int>(neg ? 0 - bits : bits);
    return true;
  }
  if (mag > (neg ? std::uint64_t{1} << 31 : static_cast<std::uint64_t>(INT32_MAX))) return false;
  // The negation is done in 64 bits because the magnitude 2^31 does not fit an int, although -2^31
  // does.
  AValue = static_cast<int>(neg ? -static_cast<std::int64_t>(mag) : static_cast<std::int64_t>(mag));
  return true;
}

int StrToInt(std::string_view S) {
  int v;
  // InvalidInteger does not return, so v is set whenever the return below is reached.
  if (!TryStrToInt(S, v)) InvalidInteger(S);
  return v;
}

int StrToIntDef(std::string_view S, int ADefault) noexcept {
  int v;
  return TryStrToInt(S, v) ? v : ADefault;
}

std::int64_t StrToInt64(std::string_view S) {
  std::int64_t v;
  if (!TryStrToInt64(S, v)) InvalidInteger(S);
  return v;
}

std::int64_t StrToInt64Def(std::string_view S, std::int64_t ADefault) noexcept {
  std::int64_t v;
  return TryStrToInt64(S, v) ? v : ADefault;
}

bool TryStrToFloat(std::string_view S, double& AValue) noexcept {
  std::size_t b, e;
  if (!ScanFloat(S, b, e)) {
    std::string_view t = S.substr(b, e - b);
    // The length check admits a three-letter word with an optional sign and also guarantees that
    // t[0] exists.
    if (t.size() < 3 || t.size() > 4) return false;
    bool neg = t[0] == '-';
    std::string_view w = t.substr(t[0] == '-' || t[0] == '+' ? 1 : 0);
    if (w.size() != 3) return false;
    // Clearing bit 0x20 turns lower-case ASCII letters into upper case, so "inf" matches too.
    char up[3] = {static_cast<char>(w[0] & ~0x20), static_cast<char>(w[1] & ~0x20),
                  static_cast<char>(w[2] & ~0x20)};
    if (std::memcmp(up, "INF", 3) == 0) {
      AValue = neg ? -__builtin_inf() : __builtin_inf();
      return true;
    }
    if (std::memcmp(up, "NAN", 3) == 0 && !neg) {
      AValue = __builtin_nan("");
      return true;
    }
    return false;
  }
  const char* p = S.data() + b;
  const char* end = S.data() + e;
  // from_chars accepts a leading '-' but not '+'. ScanFloat has ensured that digits follow.
  if (*p == '+') ++p;
  double v;
  auto res = std::from_chars(p, end, v, std::chars_format::general);
  if (res.ptr != end) return false;
  // The same error code covers both too large and too small, and v is not set, so the text itself
  // has to tell which it was.
  if (res.ec == std::errc::result_out_of_range) {
    // Too small underflows to zero; too large is not a valid value.
    std::string_view t(p, static_cast<std::size_t>(end - p));
    bool neg = t[0] == '-';
    std::size_t epos = t.find_first_of("eE");
    long long exp = 0;
    if (epos != std::string_view::npos) {
      std::string_view es = t.substr(epos + 1);
      if (!es.empty() && es[0] == '+') es.remove_prefix(1);
      if (std::from_chars(es.data(), es.data() + es.size(), exp).ec != std::errc())
        exp = es[0] == '-' ? -100000 : 100000;
    }
    std::string_view mant = t.substr(0, epos);
    std::size_t firstNonZero = mant.find_first_of("123456789");
    std::size_t dot = mant.find('.');
    if (dot == std::string_view::npos) dot = mant.size();
    // Estimates the decimal position of the first non-zero digit; only its sign matters. "1E400"
    // gives 1 - 0 + 400 = 401 and fails, "1E-400" gives -399 and becomes zero. A leading '-'
    // shifts both offsets equally and cancels out.
    long long magnitude = static_cast<long long>(dot) - static_cast<long long>(firstNonZero) + exp;
    if (magnitude > 0) return false;
    AValue = neg ? -0.0 : 0.0;
    return true;
  }
  if (res.ec != std::errc()) return false;
  AValue = v;
  return true;
}

double StrToFloat(std::string_view S) {
  double v;
  if (!TryStrToFloat(S, v)) InvalidFloat(S);
  return v;
}

double StrToFloatDef(std::string_view S, double ADefault) noexcept {
  double v;
  return TryStrToFloat(S, v) ? v : ADefault;
}

bool TryStrToCurr(std::string_view S, Currency& AValue) noexcept {
  std::size_t b, e;
  if (!ScanFloat(S, b, e)) return false;
  std::string_view t = S.substr(b, e - b);
  bool neg = false;
  if (t[0] == '+' || t[0] == '-') neg = t[0] == '-', t.remove_prefix(1);
  long long exp = 0;
  std::size_t epos = t.find_first_of("eE");
  if (epos != std::string_view::npos) {
    std::string_view es = t.substr(epos + 1);
    if (es[0] == '+') es.remove_prefix(1);
    // ScanFloat has guaranteed exponent digits, so failure here means the exponent overflows a
    // long long: a positive one is rejected, a negative one is replaced by a value small enough to
    // round to zero.
    if (std::from_chars(es.data(), es.data() + es.size(), exp).ec != std::errc()) {
      if (es[0] != '-') return false;
      exp = -100000;
    }
    t = t.substr(0, epos);
  }
  // Beyond this any non-zero digit overflows or rounds away; clamping keeps the arithmetic below
  // in range and the scaling loop short.
  exp = std::clamp(exp, -100000LL, 100000LL);
  // Collect the digits with the point position, then scale by 10^4 exactly.
  __int128 raw = 0;
  // Without a point, find returns npos, which turns into -1 here, and the point is then taken to
  // follow the last digit.
  long long point = static_cast<long long>(t.find('.'));
  if (point < 0) point = static_cast<long long>(t.size());
  // For "12.5" the point is 2 and shift is 6: three digits give 125, and three more zeros give
  // 125000, the raw form of 12.5000.
  long long shift = point + exp + 4;  // digits (from the left) that land before the scaled point
  long long pos = 0;
  int roundDigit = 0;
  for (char c : t) {
    if (c == '.') continue;
    if (pos < shift) {
      raw = raw * 10 + (c - '0');
      // This loose limit only keeps the 128-bit value from overflowing on long input; the exact
      // range is checked after rounding and sign.
      if (raw > (static_cast<__int128>(1) << 64)) return false;
    } else if (pos == shift) {
      // Only the first dropped digit decides the rounding: "0.00005" has shift 5, collects 0 and
      // finds 5 here, giving raw 1, or 0.0001. With a negative shift no digit matches and the
      // result is zero.
      roundDigit = c - '0';
    }
    ++pos;
  }
  // Supplies the zeros the text left out. A zero raw stops at once, since scaling cannot change
  // it.
  for (; pos < shift && raw != 0; ++pos) {
    raw *= 10;
    if (raw > (static_cast<__int128>(1) << 64)) return false;
  }
  // Rounding the magnitude before applying the sign is what makes halves go away from zero on both
  // sides: "-0.00005" gives -0.0001.
  if (roundDigit >= 5) ++raw;
  if (neg) raw = -raw;
  if (raw > INT64_MAX || raw < INT64_MIN) return false;
  AValue = Currency::FromRaw(static_cast<std::int64_t>(raw));
  return true;
}

Currency StrToCurr(std::string_view S) {
  Currency c;
  if (!TryStrToCurr(S, c)) InvalidFloat(S);
  return c;
}

Currency StrToCurrDef(std::string_view S, Currency ADefault) noexcept {
  Currency c;
  return TryStrToCurr(S, c) ? c : ADefault;
}

String BoolToStr(bool AValue, bool AUseBoolStrs) {
  if (AUseBoolStrs) return AValue ? "True" : "False";
  return AValue ? "-1" : "0";
}

bool TryStrToBool(std::string_view S, bool& AValue) noexcept {
  if (SameText(S, "True")) {
    AValue = true;
    return true;
  }
  if (SameText(S, "False")) {
    AValue = false;
    return true;
  }
  double d;
  // d == d is false only for NaN, which is therefore not a boolean, while INF counts as True.
  // Numbers may have spaces around them, but the words above must match exactly apart from case.
  if (TryStrToFloat(S, d) && d == d) {
    AValue = d != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view S) {
  bool b;
  if (!TryStrToBool(S, b)) throw EConvertError("'" + String(S) + "' is not a valid boolean value");
  return b;
}

bool StrToBoolDef(std::string_view S, bool ADefault) noexcept {
  bool b;
  return TryStrToBool(S, b) ? b : ADefault;
}

}  // namespace sys::sysutils
