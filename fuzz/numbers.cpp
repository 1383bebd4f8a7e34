// Fuzz target: the text-to-value conversions of sysutils (integers, floats, currency, booleans,
// dates and times). Each must raise only EConvertError, agree with its Try and Def forms, and read
// back exactly what its ...ToStr counterpart writes for the value it produced.
#include <cmath>
#include <cstring>

#include "fuzz.hpp"
#include "system.sysutils.hpp"

using namespace sys;
using namespace sys::sysutils;

namespace {

// Reads the whole input as text through each conversion in turn and cross-checks the answers.
// Convert runs the Try form and the raising form on the same text and demands the same verdict and
// the same value. When both accept, the entry point writes the value out, reads that text again
// and compares. The conversions do not depend on each other; the three date and time ones share t,
// which each sets anew before its own check.
template <class T, class FStr, class FTry>
bool Convert(std::string_view S, T& AValue, FStr AStrTo, FTry ATryStrTo, const char* AName) {
  T viaTry{};
  // Called outside Accepts, so an exception from the Try form is not absorbed, not even
  // EConvertError.
  const bool tried = ATryStrTo(S, viaTry);
  const bool ok = fuzz::Accepts<EConvertError>([&] { AValue = AStrTo(S); });
  fuzz::Check(ok == tried, AName, "StrTo and TryStrTo disagree");
  if (ok) {
    // Doubles are compared by their bits, which tells -0.0 from 0.0; two NaNs count as equal
    // whatever their bits.
    if constexpr (std::is_same_v<T, double>)
      fuzz::Check(
          std::memcmp(&viaTry, &AValue, sizeof(double)) == 0 || (std::isnan(viaTry) && std::isnan(AValue)),
          AName, "StrTo and TryStrTo read different values");
    else if constexpr (std::is_same_v<T, TDateTime>)
      fuzz::Check(viaTry.Value == AValue.Value, AName, "StrTo and TryStrTo read different values");
    else
      fuzz::Check(viaTry == AValue, AName, "StrTo and TryStrTo read different values");
  }
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view s(reinterpret_cast<const char*>(AData), ASize);

  int i = 0;
  if (Convert(s, i, StrToInt, TryStrToInt, "StrToInt")) {
    // i ^ 1 always differs from i (7 gives 6), so a wrongly returned default shows up.
    fuzz::Check(StrToIntDef(s, i ^ 1) == i, "StrToIntDef");
    fuzz::Check(StrToInt(IntToStr(i)) == i, "IntToStr does not read back");
  } else {
    fuzz::Check(StrToIntDef(s, 42) == 42, "StrToIntDef without its default");
  }
  std::int64_t i64 = 0;
  if (Convert(s, i64, StrToInt64, TryStrToInt64, "StrToInt64")) {
    fuzz::Check(StrToInt64Def(s, i64 ^ 1) == i64, "StrToInt64Def");
    fuzz::Check(StrToInt64(IntToStr(i64)) == i64, "IntToStr(Int64) does not read back");
    // Sixteen digits hold the full two's complement pattern: -1 is written as FFFFFFFFFFFFFFFF and
    // must read back as -1.
    fuzz::Check(StrToInt64(IntToHex(i64, 16).insert(0, "$")) == i64, "IntToHex does not read back");
  }
  double d = 0;
  if (Convert(s, d, StrToFloat, TryStrToFloat, "StrToFloat")) {
    // Zero is written "0" whatever its sign, as the framework writes it.
    const double back = StrToFloat(FloatToStr(d));
    fuzz::Check(
        std::memcmp(&back, &d, sizeof d) == 0 || (std::isnan(back) && std::isnan(d)) || (d == 0 && back == 0),
        "FloatToStr does not read back", FloatToStr(d));
  }
  Currency c;
  if (Convert(s, c, StrToCurr, TryStrToCurr, "StrToCurr"))
    fuzz::Check(StrToCurr(CurrToStr(c)) == c, "CurrToStr does not read back", CurrToStr(c));
  bool b = false;
  if (Convert(s, b, StrToBool, TryStrToBool, "StrToBool")) {
    // Both spellings of BoolToStr, with and without its second argument, must read back.
    fuzz::Check(StrToBool(BoolToStr(b)) == b && StrToBool(BoolToStr(b, true)) == b,
                "BoolToStr does not read back");
    fuzz::Check(StrToBoolDef(s, !b) == b, "StrToBoolDef");
  }
  TDateTime t;
  if (Convert(s, t, StrToDate, TryStrToDate, "StrToDate"))
    fuzz::Check(StrToDate(DateToStr(t)).Value == t.Value, "DateToStr does not read back", DateToStr(t));
  // Times are compared as text, not by value, so a fraction finer than the text can carry does not
  // fail the check.
  if (Convert(s, t, StrToTime, TryStrToTime, "StrToTime"))
    fuzz::Check(TimeToStr(StrToTime(TimeToStr(t))) == TimeToStr(t), "TimeToStr does not read back",
                TimeToStr(t));
  if (Convert(s, t, StrToDateTime, TryStrToDateTime, "StrToDateTime"))
    fuzz::Check(DateTimeToStr(StrToDateTime(DateTimeToStr(t))) == DateTimeToStr(t),
                "DateTimeToStr does not read back", DateTimeToStr(t));
  return 0;
}
