// system.classes.filer.cpp: TFiler, the extended-float conversions of the binary form format and
// the UTF-8/UTF-16 helpers of the form streaming.
#include <utf8proc.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "system.classes.filer.internal.hpp"
#include "system.classes.hpp"

namespace sys::classes {

static_assert(LDBL_MANT_DIG == 64, "the form format's floats need the x87 80-bit long double");

KQ_CLASS_IMPL(TFiler) {}

namespace {
long double ToLongDouble(const TExtended80& AValue) noexcept {
  long double v = 0;
  std::memcpy(&v, AValue.Bytes, sizeof AValue.Bytes);
  return v;
}
TExtended80 FromLongDouble(long double AValue) noexcept {
  TExtended80 e;
  std::memcpy(e.Bytes, &AValue, sizeof e.Bytes);
  return e;
}
}  // namespace

TExtended80 DoubleToExtended(double AValue) noexcept {
  return FromLongDouble(static_cast<long double>(AValue));
}

double ExtendedToDouble(const TExtended80& AValue) {
  long double v = ToLongDouble(AValue);
  if (std::isfinite(v) && std::fabs(v) > static_cast<long double>(DBL_MAX))
    throw EOverflow("Floating point overflow");
  return static_cast<double>(v);
}

TExtended80 TextToExtended(std::string_view AText) {
  String text(AText);
  // The text format may end a number with a type letter (s, d, c); the value is the same.
  if (!text.empty() && std::strchr("sdcSDC", text.back())) text.pop_back();
  char* end = nullptr;
  long double v = std::strtold(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size())
    throw EConvertError("'" + String(AText) + "' is not a valid floating point value");
  return FromLongDouble(v);
}

String ExtendedToText(const TExtended80& AValue) {
  // The encodings the x87 does not produce, read as it (and Free Pascal's converter) reads them:
  // a pseudo-denormal (exponent 0, integer bit set) is the number its mantissa says at the
  // exponent of the smallest normal, which printf would misread; an unnormal (integer bit clear
  // under a non-zero exponent), pseudo-infinity and pseudo-NaN are NaN.
  std::uint64_t significand = 0;
  std::uint16_t signExp = 0;
  std::memcpy(&significand, AValue.Bytes, 8);
  std::memcpy(&signExp, AValue.Bytes + 8, 2);
  const unsigned exponent = signExp & 0x7FFFu;
  const bool integerBit = (significand >> 63) != 0;
  if (exponent == 0x7FFF || (exponent != 0 && !integerBit))
    throw EConvertError("Invalid floating point value: infinity and NaN have no text form");
  TExtended80 canonical = AValue;
  if (exponent == 0 && integerBit) {
    signExp |= 1;
    std::memcpy(canonical.Bytes + 8, &signExp, 2);
  }
  long double v = ToLongDouble(canonical);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.20Le", v);
  String s(buf);
  std::size_t e = s.find('e');
  String mantissa = s.substr(0, e);
  char sign = s[e + 1];
  String digits = s.substr(e + 2);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  String result = std::signbit(v) ? String() : String(" ");
  return result + mantissa + "E" + sign + digits;
}

namespace detail {

bool IsAscii(std::string_view AText) noexcept {
  for (char c : AText)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool Utf8ToUtf16(std::string_view AText, std::u16string& AResult) {
  AResult.reserve(AResult.size() + AText.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(AText.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(AText.size());
  while (left > 0) {
    if (*p < 0x80) {
      AResult.push_back(static_cast<char16_t>(*p));
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      AResult.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      AResult.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      AResult.push_back(static_cast<char16_t>(cp));
    }
    p += n;
    left -= n;
  }
  return true;
}

bool Utf16ToUtf8(std::u16string_view AText, String& AResult) {
  AResult.reserve(AResult.size() + AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    utf8proc_int32_t cp = AText[i];
    if (cp < 0x80) {
      AResult.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= AText.size() || AText[i + 1] < 0xDC00 || AText[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
    AResult.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace detail

// --- TStrings: the lines as the fake property Strings --------------------------------------------

void TStrings::DefineProperties(TFiler* AFiler) {
  TPersistent::DefineProperties(AFiler);
  bool hasData = Count() > 0;
  if (auto* ancestor = dynamic_cast<const TStrings*>(AFiler->Ancestor())) hasData = !Equals(ancestor);
  AFiler->DefineProperty(
      "Strings",
      [this](TReader& AReader) {
        AReader.ReadListBegin();
        BeginUpdate();
        try {
          Clear();
          while (!AReader.EndOfList()) Add(AReader.ReadString());
        } catch (...) {
          EndUpdate();
          throw;
        }
        EndUpdate();
        AReader.ReadListEnd();
      },
      [this](TWriter& AWriter) {
        AWriter.WriteListBegin();
        for (int i = 0; i < Count(); ++i) AWriter.WriteString(Get(i));
        AWriter.WriteListEnd();
      },
      hasData);
}

}  // namespace sys::classes
