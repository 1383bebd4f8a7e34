// datasnap.dspacket.text.cpp: value texts of the XML data packet (numbers, currency, decimals,
// dates and times, base64) and UTF-8 checks.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "datasnap.dspacket.text.internal.hpp"

namespace datasnap::dspacket {

void PacketError(std::string_view AWhat) {
  // TXmlReader looks for this exact prefix to tell an error that already carries its position from
  // one raised by a packet setter, so the text has to change in both places or in neither.
  throw EDataPacketError("Invalid data packet: " + String(AWhat));
}

namespace text {
namespace {

constexpr double kMsPerDay = 86400000.0;
// TDateTime day numbers of 0001-01-01 and 9999-12-31.
constexpr std::int64_t kMinDay = -693593;
constexpr std::int64_t kMaxDay = 2958465;

// DaysFromCivil counts from this date and TDateTime from an earlier one, so parsing adds the
// offset and writing subtracts it: for 1970-01-01 DaysFromCivil gives 0 and ParseDatePart answers
// 25569.
constexpr std::int64_t kUnixToDelphi = 25569;  // TDateTime of 1970-01-01

// Splits a TDateTime into its day number and milliseconds of the day, as the framework does:
// the time is the absolute fraction, whatever the sign of the day.
void Split(double AValue, std::int64_t& ADay, std::int64_t& AMs) noexcept {
  double day = std::trunc(AValue);
  AMs = std::llround(std::fabs(AValue - day) * kMsPerDay);
  ADay = static_cast<std::int64_t>(day);
  // Rounding can reach a whole day: 1.9999999999 has a fraction of 86399999.99 ms, which becomes
  // 86400000, and without the carry AppendTime would write 24:00:00.000. Adding one holds below
  // zero too, where a full day -2 runs into day -1.
  if (AMs >= 86400000) {
    AMs -= 86400000;
    ++ADay;
  }
}

double Compose(std::int64_t ADay, std::int64_t AMs) noexcept {
  const double t = static_cast<double>(AMs) / kMsPerDay;
  // Below zero the time is subtracted, the inverse of Split: day -1 at 06:00 is -1.25. Adding it
  // would give -0.75, which Split reads as day 0 at 18:00.
  return ADay < 0 ? static_cast<double>(ADay) - t : static_cast<double>(ADay) + t;
}

void AppendDigits(std::string& AOut, unsigned AValue, int AWidth) {
  // AWidth may be eight at most. Digits are filled from the right, with zeros in front, and a
  // value too large for the width loses its high digits, so callers must pass values in range.
  char buf[8];
  for (int i = AWidth - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + AValue % 10);
    AValue /= 10;
  }
  AOut.append(buf, static_cast<std::size_t>(AWidth));
}

bool Digits(std::string_view& AText, int ACount, unsigned& AValue) noexcept {
  // A failure leaves AText as it was. Success cuts the digits off its front, which lets the date
  // and time parsers walk a text by calling Digits and Expect in turn.
  if (AText.size() < static_cast<std::size_t>(ACount)) return false;
  AValue = 0;
  for (int i = 0; i < ACount; ++i) {
    char c = AText[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return false;
    AValue = AValue * 10 + static_cast<unsigned>(c - '0');
  }
  AText.remove_prefix(static_cast<std::size_t>(ACount));
  return true;
}

bool Expect(std::string_view& AText, char AChar) noexcept {
  if (AText.empty() || AText.front() != AChar) return false;
  AText.remove_prefix(1);
  return true;
}

unsigned DaysInMonth(int y, unsigned m) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

bool ParseDatePart(std::string_view& AText, std::int64_t& ADay) noexcept {
  unsigned y, m, d;
  if (!Digits(AText, 4, y)) return false;
  // The first separator decides the form: 20240229 and 2024-02-29 pass, while 2024-0229 and
  // 202402-29 fail.
  bool dashed = Expect(AText, '-');
  if (!Digits(AText, 2, m)) return false;
  if (dashed && !Expect(AText, '-')) return false;
  if (!Digits(AText, 2, d)) return false;
  // The month has to be tested before DaysInMonth is called, which indexes its table with m - 1.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(static_cast<int>(y), m)) return false;
  ADay = DaysFromCivil(y, m, d) + kUnixToDelphi;
  return true;
}

bool ParseTimePart(std::string_view& AText, std::int64_t& AMs) noexcept {
  unsigned h, n, s, z = 0;
  if (!Digits(AText, 2, h) || !Expect(AText, ':') || !Digits(AText, 2, n) || !Expect(AText, ':') ||
      !Digits(AText, 2, s))
    return false;
  if (Expect(AText, '.')) {
    // One to three digits of fraction: ".5" is 500 ms.
    std::size_t count = 0;
    while (count < AText.size() && count < 3 && AText[count] >= '0' && AText[count] <= '9') ++count;
    // A fourth digit stays in AText, and the callers refuse a text with anything left over, so a
    // fraction finer than a millisecond fails instead of being cut.
    if (count == 0 || !Digits(AText, static_cast<int>(count), z)) return false;
    for (std::size_t i = count; i < 3; ++i) z *= 10;
  }
  // Hour 24 and second 60 are refused, which keeps AMs below 86400000.
  if (h > 23 || n > 59 || s > 59) return false;
  AMs = ((static_cast<std::int64_t>(h) * 60 + n) * 60 + s) * 1000 + z;
  return true;
}

}  // namespace

void AppendFloat(std::string& AOut, double AValue, bool ASingle) {
  char buf[64];
  // The cast picks the shortest text for a single: 0.1f held in a double gives 0.1, where the
  // double overload would write 0.10000000149011612.
  std::to_chars_result r = ASingle ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(AValue))
                                   : std::to_chars(buf, buf + sizeof buf, AValue);
  AOut.append(buf, r.ptr);
}

bool ParseFloat(std::string_view AText, double& AValue) {
  if (AText.empty()) return false;
  const char* first = AText.data();
  // from_chars takes a minus sign but no plus, so the plus is skipped here. It also takes the
  // spellings of infinity and NaN, so a caller that needs a finite value must test for it, as
  // ParseCurrency does.
  if (*first == '+') ++first;
  auto r = std::from_chars(first, AText.data() + AText.size(), AValue);
  return r.ec == std::errc() && r.ptr == AText.data() + AText.size();
}

bool ParseSingle(std::string_view AText, float& AValue) {
  if (AText.empty()) return false;
  const char* first = AText.data();
  if (*first == '+') ++first;
  auto r = std::from_chars(first, AText.data() + AText.size(), AValue);
  return r.ec == std::errc() && r.ptr == AText.data() + AText.size();
}

bool ParseInteger(std::string_view AText, std::int64_t& AValue) {
  if (AText.empty()) return false;
  const char* first = AText.data();
  if (*first == '+') ++first;
  auto r = std::from_chars(first, AText.data() + AText.size(), AValue);
  return r.ec == std::errc() && r.ptr == AText.data() + AText.size();
}

void AppendCurrency(std::string& AOut, std::int64_t AScaled) {
  // Work on the magnitude as unsigned so that the most negative value has one too.
  bool negative = AScaled < 0;
  std::uint64_t mag =
      negative ? ~static_cast<std::uint64_t>(AScaled) + 1 : static_cast<std::uint64_t>(AScaled);
  if (negative) AOut.push_back('-');
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, mag / 10000);
  AOut.append(buf, r.ptr);
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac != 0) {
    AOut.push_back('.');
    int width = 4;
    // Trailing zeros go while width keeps the leading ones: 120500 has the whole part 12 and the
    // fraction 500, which becomes 5 with width 2, giving 12.05.
    while (frac % 10 == 0) {
      frac /= 10;
      --width;
    }
    AppendDigits(AOut, frac, width);
  }
}

namespace {
// Splits a decimal's text at its sign and point; answers whether it is negative.
bool SplitDecimal(std::string_view AText, std::string_view& AWhole, std::string_view& AFrac) {
  bool negative = false;
  if (!AText.empty() && (AText.front() == '-' || AText.front() == '+')) {
    negative = AText.front() == '-';
    AText.remove_prefix(1);
  }
  const std::size_t point = AText.find('.');
  AWhole = AText.substr(0, point);
  AFrac = point == std::string_view::npos ? std::string_view() : AText.substr(point + 1);
  return negative;
}
}  // namespace

bool ParseCurrency(std::string_view AText, std::int64_t& AScaled) {
  std::string_view whole, frac;
  const bool negative = SplitDecimal(AText, whole, frac);
  auto allDigits = [](std::string_view d) {
    for (char c : d)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // One side may be empty, so ".5" and "5." pass; a lone sign or point does not.
  if (whole.empty() && frac.empty()) return false;
  if (!allDigits(whole) || !allDigits(frac)) {
    // Exponent forms: through a double, rounded to four decimals.
    double d;
    if (!ParseFloat(AText, d) || !std::isfinite(d)) return false;
    const double scaled = d * 10000.0;
    if (!(scaled > -9223372036854775807.0 && scaled < 9223372036854775807.0)) return false;
    AScaled = sys::Currency(d).Raw();
    return true;
  }
  constexpr std::uint64_t kLimit = 9223372036854775808ull;  // magnitude of the most negative value
  std::uint64_t mag = 0;
  for (char c : whole) {
    // The room is tested before the multiplication, so mag cannot pass kLimit or wrap around.
    if (mag > (kLimit - static_cast<unsigned>(c - '0')) / 10) return false;
    mag = mag * 10 + static_cast<unsigned>(c - '0');
  }
  std::uint64_t f = 0;
  for (std::size_t i = 0; i < 4; ++i)
    f = f * 10 + (i < frac.size() ? static_cast<unsigned>(frac[i] - '0') : 0);
  // Round half to even on the fifth decimal and beyond.
  if (frac.size() > 4) {
    char first = frac[4];
    bool beyond = frac.find_first_not_of('0', 5) != std::string_view::npos;
    // A tie goes to the even digit: 0.00005 gives 0 and 0.00015 gives 2. The step can make f
    // 10000, as for 0.99995, and the sum below then carries it into the whole part.
    if (first > '5' || (first == '5' && (beyond || (f & 1)))) ++f;
  }
  if (mag > (kLimit - f) / 10000) return false;
  mag = mag * 10000 + f;
  if (!negative && mag == kLimit) return false;
  // The negation is done on the unsigned value, so kLimit itself turns into the most negative
  // number, which has no positive counterpart; the line above refuses it without a minus sign.
  AScaled = negative ? static_cast<std::int64_t>(~mag + 1) : static_cast<std::int64_t>(mag);
  return true;
}

bool NormalizeDecimal(std::string_view AText, std::string& AOut) {
  std::string_view whole, frac;
  const bool negative = SplitDecimal(AText, whole, frac);
  if (whole.empty() && frac.empty()) return false;
  for (char c : whole)
    if (c < '0' || c > '9') return false;
  for (char c : frac)
    if (c < '0' || c > '9') return false;
  std::size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string_view::npos ? std::string_view() : whole.substr(lead);
  std::size_t trail = frac.find_last_not_of('0');
  frac = trail == std::string_view::npos ? std::string_view() : frac.substr(0, trail + 1);
  // The output is touched only after every digit has passed, so a refused text leaves AOut
  // unchanged. "-007.50" becomes "-7.5" and "-0.00" becomes "0".
  AOut.clear();
  if (negative && !(whole.empty() && frac.empty())) AOut.push_back('-');
  if (whole.empty())
    AOut.push_back('0');
  else
    AOut.append(whole);
  if (!frac.empty()) {
    AOut.push_back('.');
    AOut.append(frac);
  }
  return true;
}

bool DateTimeInRange(double AValue) noexcept {
  // The bounds are a day wider than the range because the time moves a negative value away from
  // zero: -693593.75 is still 0001-01-01, at 18:00. NaN fails here, before Split would convert it
  // to an integer.
  if (!(std::isfinite(AValue) && AValue > static_cast<double>(kMinDay - 1) &&
        AValue < static_cast<double>(kMaxDay + 1)))
    return false;
  std::int64_t day, ms;
  Split(AValue, day, ms);  // rounding to milliseconds may carry into the next day
  return day >= kMinDay && day <= kMaxDay;
}

void AppendDate(std::string& AOut, double ADateTime) {
  std::int64_t day, ms;
  Split(ADateTime, day, ms);
  std::int64_t y;
  unsigned m, d;
  // The value must have passed DateTimeInRange: the year is cast to unsigned and written with
  // exactly four digits.
  CivilFromDays(day - kUnixToDelphi, y, m, d);
  AppendDigits(AOut, static_cast<unsigned>(y), 4);
  AppendDigits(AOut, m, 2);
  AppendDigits(AOut, d, 2);
}

void AppendTime(std::string& AOut, double ADateTime) {
  std::int64_t day, ms;
  Split(ADateTime, day, ms);
  auto v = static_cast<unsigned>(ms);
  AppendDigits(AOut, v / 3600000, 2);
  AOut.push_back(':');
  AppendDigits(AOut, v / 60000 % 60, 2);
  AOut.push_back(':');
  AppendDigits(AOut, v / 1000 % 60, 2);
  AOut.push_back('.');
  AppendDigits(AOut, v % 1000, 3);
}

void AppendDateTime(std::string& AOut, double ADateTime) {
  // Both halves split the same value, so when rounding carries past midnight the date shows the
  // next day and the time 00:00:00.000 together.
  AppendDate(AOut, ADateTime);
  AOut.push_back('T');
  AppendTime(AOut, ADateTime);
}

bool ParseDate(std::string_view AText, double& AValue) {
  std::int64_t day;
  if (!ParseDatePart(AText, day) || !AText.empty()) return false;
  AValue = static_cast<double>(day);
  return true;
}

bool ParseTime(std::string_view AText, double& AValue) {
  std::int64_t ms;
  if (!ParseTimePart(AText, ms) || !AText.empty()) return false;
  AValue = Compose(0, ms);
  return true;
}

bool ParseDateTime(std::string_view AText, double& AValue) {
  std::int64_t day, ms = 0;
  if (!ParseDatePart(AText, day)) return false;
  if (!AText.empty()) {
    if (AText.front() != 'T' && AText.front() != ' ') return false;
    AText.remove_prefix(1);
    if (!ParseTimePart(AText, ms) || !AText.empty()) return false;
  }
  AValue = Compose(day, ms);
  return true;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void AppendBase64(std::string& AOut, std::string_view AData) {
  const auto* p = reinterpret_cast<const unsigned char*>(AData.data());
  std::size_t n = AData.size(), i = 0;
  std::size_t at = AOut.size();
  AOut.resize(at + (n + 2) / 3 * 4);
  char* o = AOut.data() + at;
  for (; i + 3 <= n; i += 3) {
    unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    *o++ = kB64[v >> 18];
    *o++ = kB64[(v >> 12) & 63];
    *o++ = kB64[(v >> 6) & 63];
    *o++ = kB64[v & 63];
  }
  if (i < n) {
    // The missing bytes count as zero: the single byte 0x4D gives v = 0x4D0000, sextets 19 and 16,
    // and so "TQ==".
    unsigned v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    *o++ = kB64[v >> 18];
    *o++ = kB64[(v >> 12) & 63];
    *o++ = i + 1 < n ? kB64[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

bool DecodeBase64(std::string_view AText, std::string& AOut) {
  static const auto kRev = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = static_cast<signed char>(i);
    return t;
  }();
  AOut.clear();
  AOut.reserve(AText.size() / 4 * 3);
  unsigned acc = 0;
  int bits = 0, pad = 0;
  for (char ch : AText) {
    auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad || kRev[c] < 0) return false;  // data after padding, or not base64
    acc = (acc << 6) | static_cast<unsigned>(kRev[c]);
    bits += 6;
    // Six bits come in per character and eight go out. acc is never cleared; its old high bits are
    // shifted out or masked off, and only the lowest "bits" bits are still pending.
    if (bits >= 8) {
      bits -= 8;
      AOut.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero padding of a complete group.
  if (bits >= 6 || (acc & ((1u << bits) - 1)) != 0 || pad > 2) return false;
  return true;
}

bool ParseBoolean(std::string_view AText, bool& AValue) {
  auto same = [&](std::string_view w) { return sys::SameName(AText, w); };
  if (same("TRUE") || AText == "1") {
    AValue = true;
    return true;
  }
  if (same("FALSE") || AText == "0") {
    AValue = false;
    return true;
  }
  return false;
}

std::int64_t Utf8Length(std::string_view AText, bool AUtf16) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
  const auto* end = p + AText.size();
  std::int64_t count = 0;
  while (p < end) {
    // ASCII runs, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // Stop at a non-ASCII or a zero byte.
      if ((w | ((w - 0x0101010101010101ull) & ~w)) & 0x8080808080808080ull) break;
      p += 8;
      count += 8;
    }
    if (p >= end) break;
    unsigned c = *p;
    if (c == 0) return -2;
    if (c < 0x80) {
      ++p;
      ++count;
      continue;
    }
    int len;
    unsigned cp;
    // 0xC0 and 0xC1 could only start overlong forms, so two-byte sequences begin at 0xC2 and need
    // no check of their own further down.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return -1;
    }
    if (end - p < len) return -1;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return -1;
    p += len;
    count += AUtf16 && cp >= 0x10000 ? 2 : 1;
  }
  return count;
}

}  // namespace text
}  // namespace datasnap::dspacket
