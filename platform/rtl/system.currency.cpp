// Currency arithmetic: exact fixed-point with overflow checks.
#include <cmath>

#include "system.hpp"

namespace sys {

namespace {
[[noreturn]] void RaiseOverflow() {
  throw EOverflow("Floating point overflow");
}

// Rounds a quotient to the nearest integer, ties to even, as the FPU would.
std::int64_t DivRound(__int128 ANum, __int128 ADen) {
  if (ADen < 0) ANum = -ANum, ADen = -ADen;
  __int128 q = ANum / ADen, r = ANum % ADen;
  if (r < 0) r = -r;
  if (2 * r > ADen || (2 * r == ADen && (q & 1))) q += ANum < 0 ? -1 : 1;
  if (q > INT64_MAX || q < INT64_MIN) RaiseOverflow();
  return static_cast<std::int64_t>(q);
}
}  // namespace

Currency::Currency(double AValue) {
  double scaled = std::nearbyint(AValue * Scale);
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) RaiseOverflow();
  FRaw = static_cast<std::int64_t>(scaled);
  // The product rounded to a double can cross a half (...90.258 becomes ...90.5): a value that is
  // a Currency's ToDouble must still give that Currency back.
  if (FromRaw(FRaw).ToDouble() != AValue) {
    if (FRaw > INT64_MIN && FromRaw(FRaw - 1).ToDouble() == AValue)
      --FRaw;
    else if (FRaw < INT64_MAX && FromRaw(FRaw + 1).ToDouble() == AValue)
      ++FRaw;
  }
}

Currency Currency::FromInt(std::int64_t AValue) {
  std::int64_t raw;
  if (__builtin_mul_overflow(AValue, Scale, &raw)) RaiseOverflow();
  return FromRaw(raw);
}

Currency Currency::operator+(Currency AOther) const {
  std::int64_t raw;
  if (__builtin_add_overflow(FRaw, AOther.FRaw, &raw)) RaiseOverflow();
  return FromRaw(raw);
}

Currency Currency::operator-(Currency AOther) const {
  std::int64_t raw;
  if (__builtin_sub_overflow(FRaw, AOther.FRaw, &raw)) RaiseOverflow();
  return FromRaw(raw);
}

Currency Currency::operator*(Currency AOther) const {
  return FromRaw(DivRound(static_cast<__int128>(FRaw) * AOther.FRaw, Scale));
}

Currency Currency::operator/(Currency AOther) const {
  if (AOther.FRaw == 0) throw EZeroDivide("Division by zero");
  return FromRaw(DivRound(static_cast<__int128>(FRaw) * Scale, AOther.FRaw));
}

Currency Currency::operator-() const {
  if (FRaw == INT64_MIN) RaiseOverflow();
  return FromRaw(-FRaw);
}

}  // namespace sys
