// Decimal digits of binary floating-point values, shared by Format, FloatToStr and Variant.
#pragma once

#include <string>

#include "system.hpp"

namespace sys::sysutils::detail {

// A finite value as 0.D1D2...Dn * 10^Exponent with no trailing zeros (Count 0 for zero).
struct TDecimal {
  char Digits[40];
  int Count = 0;
  int Exponent = 0;
  bool Negative = false;
};

// The shortest digits that read back as the same value.
TDecimal ShortestDigits(double AValue) noexcept;
TDecimal ShortestDigits(float AValue) noexcept;
// Rounds to AKeep significant digits, half away from zero (AKeep <= 0 may round to zero or to 1 digit).
void RoundDigits(TDecimal& ADec, int AKeep) noexcept;

// General format rounded to APrecision significant digits (the framework's ffGeneral).
void AppendGeneral(std::string& AOut, TDecimal ADec, int APrecision);
// General format of all the digits, laid out as ffGeneral with precision 15 (FloatToStr).
void AppendShortest(std::string& AOut, const TDecimal& ADec);
// Infinities and NaN as the framework writes them; false for finite values.
bool AppendNonFinite(std::string& AOut, double AValue);

}  // namespace sys::sysutils::detail
