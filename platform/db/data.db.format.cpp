// data.db.format.cpp: FormatFloat masks (see data.db.format.internal.hpp).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data.db.format.internal.hpp"
#include "system.sysutils.hpp"

namespace data::db::detail {

namespace {
// Turns a double into text under a mask. FormatFloat splits the mask at semicolons, picks one
// section by the value's sign, parses it into a TMask and renders the absolute value with it; the
// minus sign is added at the very end. Fixed notation rounds through decimal digits, while
// exponent notation leaves rounding to snprintf. The split pieces are views into the caller's
// mask, so they live only as long as it does.
std::vector<std::string_view> Sections(std::string_view AFormat) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < AFormat.size(); ++i) {
    char c = AFormat[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      out.push_back(AFormat.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(AFormat.substr(start));
  return out;
}

// One parsed section. Prefix and Suffix hold the literal text, and the counts say how far Render
// may trim or must pad.
struct TMask {
  sys::String Prefix, Suffix;
  int IntZeros = 0;     // '0's before the decimal point
  int MinDecimals = 0;  // '0's after it
  int MaxDecimals = 0;  // '0's and '#'s after it
  bool Thousands = false;
  bool Exponent = false;
  bool ExpPlus = false;  // E+: the exponent's sign is always shown
  char ExpChar = 'E';
  int ExpDigits = 0;
  bool HasDigits = false;
};

// Walks through three phases: prefix, number, suffix. The first digit placeholder or point starts
// the number, and a literal or an exponent ends it for good, so a later '0' or '#' is copied as
// text.
TMask Parse(std::string_view ASection) {
  TMask m;
  bool inNumber = false, afterNumber = false, point = false;
  for (std::size_t i = 0; i < ASection.size(); ++i) {
    char c = ASection[i];
    // Null while inside the number, where quoted text has no place of its own and must first end
    // the number.
    sys::String* literal = afterNumber ? &m.Suffix : (inNumber ? nullptr : &m.Prefix);
    if (c == '\'' || c == '"') {
      std::size_t end = ASection.find(c, i + 1);
      if (end == std::string_view::npos) end = ASection.size();
      sys::String text(ASection.substr(i + 1, end - i - 1));
      if (!literal) {
        afterNumber = true;
        literal = &m.Suffix;
      }
      *literal += text;
      i = end;
      continue;
    }
    if (!afterNumber && (c == '0' || c == '#')) {
      inNumber = m.HasDigits = true;
      if (point) {
        ++m.MaxDecimals;
        // A '0' makes every decimal before it mandatory too: "0.#0" gives MinDecimals 2.
        if (c == '0') m.MinDecimals = m.MaxDecimals;
      } else if (c == '0') {
        ++m.IntZeros;
      }
      continue;
    }
    if (!afterNumber && c == '.') {
      inNumber = true;
      point = true;
      continue;
    }
    if (!afterNumber && inNumber && c == ',') {
      m.Thousands = true;
      continue;
    }
    if (!afterNumber && inNumber && (c == 'E' || c == 'e') && i + 1 < ASection.size() &&
        (ASection[i + 1] == '+' || ASection[i + 1] == '-')) {
      m.Exponent = true;
      m.ExpChar = c;
      m.ExpPlus = ASection[i + 1] == '+';
      i += 2;
      while (i < ASection.size() && ASection[i] == '0') ++m.ExpDigits, ++i;
      // Steps back onto the last consumed character, because the loop header advances i again.
      --i;
      afterNumber = true;
      continue;
    }
    if (inNumber) afterNumber = true;
    (afterNumber ? m.Suffix : m.Prefix) += c;
  }
  return m;
}

// AAbs (>= 0) with exactly ADecimals digits after the point, rounded half away from zero on
// its 17 significant digits, as the framework rounds decimal text.
sys::String DecimalText(double AAbs, int ADecimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16e", AAbs);
  sys::String digits;
  digits += buf[0];
  digits.append(buf + 2, 16);
  int exp = std::atoi(std::strchr(buf, 'e') + 1);
  // value = 0.<digits> * 10^(exp + 1); keep the digits up to the ADecimals-th after the point.
  int keep = exp + 1 + ADecimals;
  // The value is below a tenth of the last kept place, so it can't round up: 0.0006 with 2
  // decimals gives keep -1 and "0.00".
  if (keep < 0) {
    digits.clear();
    exp = -1 - ADecimals;
  } else if (keep < static_cast<int>(digits.size())) {
    // With keep 0 the first digit alone decides: 0.006 with 2 decimals empties the digits, then
    // the carry below inserts a '1' and gives "0.01".
    bool up = digits[static_cast<std::size_t>(keep)] >= '5';
    digits.resize(static_cast<std::size_t>(keep));
    int i = keep - 1;
    for (; up && i >= 0; --i) {
      if (digits[static_cast<std::size_t>(i)] == '9') {
        digits[static_cast<std::size_t>(i)] = '0';
      } else {
        ++digits[static_cast<std::size_t>(i)];
        up = false;
      }
    }
    if (up) {  // 9.99 -> 10.0
      digits.insert(digits.begin(), '1');
      ++exp;
    }
  }
  int intDigits = exp + 1;  // digits before the point
  sys::String ip, fp;
  for (int i = 0; i < intDigits; ++i)
    ip += i < static_cast<int>(digits.size()) ? digits[static_cast<std::size_t>(i)] : '0';
  for (int i = 0; i < ADecimals; ++i) {
    int at = intDigits + i;
    // Positions before the first digit or beyond the 17 kept ones read as '0'.
    fp += at >= 0 && at < static_cast<int>(digits.size()) ? digits[static_cast<std::size_t>(at)] : '0';
  }
  if (ip.empty()) ip.push_back('0');
  if (ADecimals > 0) {
    ip.push_back('.');
    ip.append(fp);
  }
  return ip;
}

sys::String Group(const sys::String& ADigits) {
  sys::String out;
  int n = static_cast<int>(ADigits.size());
  for (int i = 0; i < n; ++i) {
    // Counts from the right, so 1234567 gets commas before i = 1 and i = 4: "1,234,567".
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += ADigits[static_cast<std::size_t>(i)];
  }
  return out;
}

sys::String Render(const TMask& AMask, double AAbs) {
  char buf[400];
  sys::String number;
  if (AMask.Exponent) {
    int digits = AMask.MaxDecimals;
    std::snprintf(buf, sizeof buf, "%.*E", digits, AAbs);
    sys::String s(buf);
    std::size_t e = s.find('E');
    sys::String mant = s.substr(0, e);
    int exp = std::atoi(s.c_str() + e + 1);
    std::size_t dot = mant.find('.');
    if (dot != sys::String::npos) {
      // Drops optional zeros only: 1200 under "0.0#E+00" goes from "1.20" to "1.2" and ends as
      // "1.2E+03".
      while (mant.size() > dot + 1 + static_cast<std::size_t>(AMask.MinDecimals) && mant.back() == '0')
        mant.pop_back();
      if (mant.back() == '.') mant.pop_back();
    }
    sys::String ed = std::to_string(exp < 0 ? -exp : exp);
    while (static_cast<int>(ed.size()) < AMask.ExpDigits) ed.insert(ed.begin(), '0');
    number = mant + AMask.ExpChar + (exp < 0 ? "-" : (AMask.ExpPlus ? "+" : "")) + ed;
  } else {
    sys::String s = DecimalText(AAbs, AMask.MaxDecimals);
    std::size_t dot = s.find('.');
    sys::String ip = dot == sys::String::npos ? s : s.substr(0, dot);
    sys::String fp = dot == sys::String::npos ? sys::String() : s.substr(dot + 1);
    while (static_cast<int>(fp.size()) > AMask.MinDecimals && fp.back() == '0') fp.pop_back();
    // Without a '0' before the point, a lone zero vanishes: 0.5 under "#.##" gives ".5".
    if (ip == "0" && AMask.IntZeros == 0) ip.clear();
    while (static_cast<int>(ip.size()) < AMask.IntZeros) ip.insert(ip.begin(), '0');
    // Grouping follows the zero padding, so 12 under "0,000" becomes "0,012".
    if (AMask.Thousands) ip = Group(ip);
    number = fp.empty() ? ip : ip + "." + fp;
  }
  return AMask.Prefix + number + AMask.Suffix;
}
}  // namespace

sys::String FormatFloat(std::string_view AFormat, double AValue) {
  // Infinities and NaN bypass the mask, since the digit code expects a finite number.
  if (AFormat.empty() || !std::isfinite(AValue)) return sys::sysutils::FloatToStr(AValue);
  std::vector<std::string_view> sections = Sections(AFormat);
  std::string_view section = sections[0];
  bool sign = AValue < 0;
  // An empty zero or negative section falls back to the first one. The choice uses the unrounded
  // value, so -0.001 under "0.00;(0.00)" gives "(0.00)".
  if (AValue == 0 && sections.size() >= 3 && !sections[2].empty()) {
    section = sections[2];
    sign = false;
  } else if (AValue < 0 && sections.size() >= 2 && !sections[1].empty()) {
    section = sections[1];
    // The negative section brings its own marking, such as parentheses, so no minus is added.
    sign = false;
  }
  TMask mask = Parse(section);
  // A section of literals alone replaces the number, and its sign as well.
  if (!mask.HasDigits) return mask.Prefix + mask.Suffix;
  sys::String text = Render(mask, std::fabs(AValue));
  // A value that rounds to zero shows no sign.
  bool zero = text.find_first_of("123456789") == sys::String::npos;
  // The minus goes ahead of the prefix: -1.5 under "$0.00" gives "-$1.50".
  return sign && !zero ? "-" + text : text;
}

}  // namespace data::db::detail
