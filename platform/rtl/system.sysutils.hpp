// system.sysutils.hpp: text formatting and conversions of the runtime: Format, case mapping and
// comparison, trimming, integer/float/currency/boolean/date-time conversions.
//
// Every conversion uses fixed invariant settings: '.' as decimal separator, ',' as thousands
// separator, dates as yyyy-mm-dd and times as hh:nn:ss[.zzz]. Text is UTF-8.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "system.hpp"

namespace sys::variants {
class Variant;
}

namespace sys::sysutils {

using sys::Currency;
using sys::TDateTime;
using Word = std::uint16_t;

// ---------------------------------------------------------------------------------------------
// Format

// The kinds of an `array of const` element, with the framework's codes (vtUInt64 is ours: an
// unsigned 64-bit value that the framework would pass as a wrapped vtInt64).
enum : std::uint8_t {
  vtInteger = 0,
  vtBoolean = 1,
  vtChar = 2,
  vtExtended = 3,
  vtPointer = 5,
  vtPChar = 6,
  vtObject = 7,
  vtCurrency = 12,
  vtVariant = 13,
  vtInt64 = 16,
  vtUnicodeString = 17,
  vtUInt64 = 18,
};

// One argument of Format. It refers to strings and variants without copying them, so it must not
// outlive the full expression it is made in (as in `Format("%s", {Name})`).
struct RTL_API TVarRec {
  std::uint8_t VType;
  union {
    int VInteger;
    bool VBoolean;
    char VChar;
    double VExtended;
    const void* VPointer;
    const char* VPChar;
    TObject* VObject;
    std::int64_t VCurrency;  // raw ten-thousandths
    const variants::Variant* VVariant;
    std::int64_t VInt64;
    std::uint64_t VUInt64;
    struct {
      const char* Data;
      std::size_t Size;
    } VString;
  };

  TVarRec(int AValue) noexcept : VType(vtInteger), VInteger(AValue) {}
  TVarRec(short AValue) noexcept : VType(vtInteger), VInteger(AValue) {}
  TVarRec(signed char AValue) noexcept : VType(vtInteger), VInteger(AValue) {}
  TVarRec(unsigned char AValue) noexcept : VType(vtInteger), VInteger(AValue) {}
  TVarRec(unsigned short AValue) noexcept : VType(vtInteger), VInteger(AValue) {}
  TVarRec(unsigned AValue) noexcept : VType(vtInt64), VInt64(AValue) {}
  TVarRec(long AValue) noexcept : VType(vtInt64), VInt64(AValue) {}
  TVarRec(long long AValue) noexcept : VType(vtInt64), VInt64(AValue) {}
  TVarRec(unsigned long AValue) noexcept : VType(vtUInt64), VUInt64(AValue) {}
  TVarRec(unsigned long long AValue) noexcept : VType(vtUInt64), VUInt64(AValue) {}
  TVarRec(bool AValue) noexcept : VType(vtBoolean), VBoolean(AValue) {}
  TVarRec(char AValue) noexcept : VType(vtChar), VChar(AValue) {}
  TVarRec(double AValue) noexcept : VType(vtExtended), VExtended(AValue) {}
  TVarRec(float AValue) noexcept : VType(vtExtended), VExtended(AValue) {}
  TVarRec(TDateTime AValue) noexcept : VType(vtExtended), VExtended(AValue.Value) {}
  TVarRec(Currency AValue) noexcept : VType(vtCurrency), VCurrency(AValue.Raw()) {}
  TVarRec(const char* AValue) noexcept : VType(vtPChar), VPChar(AValue) {}
  TVarRec(std::string_view AValue) noexcept : VType(vtUnicodeString), VString{AValue.data(), AValue.size()} {}
  TVarRec(const String& AValue) noexcept : VType(vtUnicodeString), VString{AValue.data(), AValue.size()} {}
  TVarRec(const void* AValue) noexcept : VType(vtPointer), VPointer(AValue) {}
  TVarRec(TObject* AValue) noexcept : VType(vtObject), VObject(AValue) {}
  TVarRec(const variants::Variant& AValue) noexcept : VType(vtVariant), VVariant(&AValue) {}
  TVarRec(std::nullptr_t) noexcept : VType(vtPointer), VPointer(nullptr) {}
};

using TVarRecs = std::initializer_list<TVarRec>;

// The framework's Format: `%[index:][-][width][.precision]type` with type one of d u x e f g n m p s
// (either case) and `*` for index, width or precision taken from the next integer argument; `%%`
// is a percent sign. %d/%u/%x with a precision pad with zeros; %x is upper-case; %n groups
// thousands; %m uses the invariant currency format (¤1,234.50, negative (¤1,234.50)); %s with a
// precision truncates (counted in code points, as is the width). A bad specifier, a missing argument
// or an argument of the wrong kind raises EConvertError.
RTL_API String Format(std::string_view AFormat, TVarRecs AArgs);
RTL_API String Format(std::string_view AFormat, const TVarRec* AArgs, std::size_t ACount);

// ---------------------------------------------------------------------------------------------
// Strings

// Unicode simple case mapping of UTF-8 text; bytes that are not valid UTF-8 pass through unchanged.
RTL_API String UpperCase(std::string_view S);
RTL_API String LowerCase(std::string_view S);
// Ordinal (code point) comparison: < 0, 0 or > 0.
RTL_API int CompareStr(std::string_view S1, std::string_view S2) noexcept;
// Comparison after simple upper-case mapping of each code point: < 0, 0 or > 0.
RTL_API int CompareText(std::string_view S1, std::string_view S2) noexcept;
RTL_API bool SameText(std::string_view S1, std::string_view S2) noexcept;
// Case-insensitive comparison for lists and sorting: each code point is folded, so that every case
// variant of a letter compares equal (the Kelvin sign equals K, ß equals ẞ); ASCII letters order as
// upper case. Invalid UTF-8 bytes sort after every code point. < 0, 0 or > 0.
RTL_API int AnsiCompareText(std::string_view S1, std::string_view S2) noexcept;
RTL_API bool SameStr(std::string_view S1, std::string_view S2) noexcept;

// Remove characters <= ' ' (control characters and space) at the ends.
RTL_API String Trim(std::string_view S);
RTL_API String TrimLeft(std::string_view S);
RTL_API String TrimRight(std::string_view S);

// ---------------------------------------------------------------------------------------------
// Numbers

RTL_API String IntToStr(std::int64_t AValue);
RTL_API String UIntToStr(std::uint64_t AValue);
// Upper-case hexadecimal with at least ADigits digits; a negative value shows its two's complement
// (8 digits of it for an int, 16 for an int64).
RTL_API String IntToHex(int AValue, int ADigits = 0);
RTL_API String IntToHex(std::int64_t AValue, int ADigits);
RTL_API String IntToHex(std::uint64_t AValue, int ADigits);

// Integers as the framework's Val reads them: leading spaces, an optional sign, decimal digits or
// hexadecimal after `$`, `x` or `0x` (hexadecimal takes the full unsigned range of the type and
// wraps, so $FFFFFFFF is -1). Nothing may follow the digits. Invalid text raises EConvertError
// "'S' is not a valid integer value".
RTL_API int StrToInt(std::string_view S);
RTL_API int StrToIntDef(std::string_view S, int ADefault) noexcept;
RTL_API bool TryStrToInt(std::string_view S, int& AValue) noexcept;
RTL_API std::int64_t StrToInt64(std::string_view S);
RTL_API std::int64_t StrToInt64Def(std::string_view S, std::int64_t ADefault) noexcept;
RTL_API bool TryStrToInt64(std::string_view S, std::int64_t& AValue) noexcept;

// The shortest text that reads back as the same double; general format (fixed while the integer
// part has at most 15 digits and the value is at least 0.0001, else d.dddE[-]x). INF, -INF, NAN.
RTL_API String FloatToStr(double AValue);
// [spaces][sign]digits[.digits][E[sign]digits][spaces], '.' as separator; also INF, -INF, NAN.
// Invalid text raises EConvertError "'S' is not a valid floating point value".
RTL_API double StrToFloat(std::string_view S);
RTL_API double StrToFloatDef(std::string_view S, double ADefault) noexcept;
RTL_API bool TryStrToFloat(std::string_view S, double& AValue) noexcept;

// Up to four decimals, trailing zeros dropped: 12.5, -0.0001, 3.
RTL_API String CurrToStr(Currency AValue);
// The float syntax, read exactly (no binary rounding); digits beyond the fourth decimal round half
// away from zero. Invalid or out of range raises EConvertError "'S' is not a valid floating point value".
RTL_API Currency StrToCurr(std::string_view S);
RTL_API Currency StrToCurrDef(std::string_view S, Currency ADefault) noexcept;
RTL_API bool TryStrToCurr(std::string_view S, Currency& AValue) noexcept;

// "True"/"False" when AUseBoolStrs, otherwise "-1"/"0" (the framework's default).
RTL_API String BoolToStr(bool AValue, bool AUseBoolStrs = false);
// "True"/"False" in any case, or a number (non-zero is True). Otherwise EConvertError
// "'S' is not a valid boolean value".
RTL_API bool StrToBool(std::string_view S);
RTL_API bool StrToBoolDef(std::string_view S, bool ADefault) noexcept;
RTL_API bool TryStrToBool(std::string_view S, bool& AValue) noexcept;

// ---------------------------------------------------------------------------------------------
// Dates and times

RTL_API bool IsLeapYear(Word AYear) noexcept;
RTL_API Word DaysInMonth(Word AYear, Word AMonth) noexcept;  // 0 for an invalid month

// Years 1..9999. Invalid arguments raise EConvertError "Invalid argument to date encode" / "...time
// encode"; the Try forms return false instead.
RTL_API TDateTime EncodeDate(Word AYear, Word AMonth, Word ADay);
RTL_API bool TryEncodeDate(Word AYear, Word AMonth, Word ADay, TDateTime& ADate) noexcept;
RTL_API TDateTime EncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec);
RTL_API bool TryEncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec, TDateTime& ATime) noexcept;
RTL_API TDateTime EncodeDateTime(Word AYear, Word AMonth, Word ADay, Word AHour, Word AMin, Word ASec,
                                 Word AMSec);
RTL_API bool TryEncodeDateTime(Word AYear, Word AMonth, Word ADay, Word AHour, Word AMin, Word ASec,
                               Word AMSec, TDateTime& AValue) noexcept;
// The value is first rounded to the millisecond. A value outside years 1..9999 decodes as zeros.
RTL_API void DecodeDate(TDateTime ADate, Word& AYear, Word& AMonth, Word& ADay) noexcept;
RTL_API void DecodeTime(TDateTime ATime, Word& AHour, Word& AMin, Word& ASec, Word& AMSec) noexcept;
RTL_API void DecodeDateTime(TDateTime AValue, Word& AYear, Word& AMonth, Word& ADay, Word& AHour, Word& AMin,
                            Word& ASec, Word& AMSec) noexcept;
RTL_API int DayOfWeek(TDateTime ADate) noexcept;  // 1 = Sunday .. 7 = Saturday

// Local time of the system clock.
RTL_API TDateTime Date();
RTL_API TDateTime Time();
RTL_API TDateTime Now();

// yyyy-mm-dd; hh:nn:ss with .zzz when the milliseconds are not zero; DateTimeToStr leaves the time
// out at midnight.
RTL_API String DateToStr(TDateTime ADate);
RTL_API String TimeToStr(TDateTime ATime);
RTL_API String DateTimeToStr(TDateTime AValue);
// Read what the functions above write (year of 1 to 4 digits, other parts of 1 or 2, 1 to 3 digits of
// milliseconds, seconds optional; date and time separated by a space or 'T'; surrounding spaces
// allowed). Errors: EConvertError "'S' is not a valid date" / "... time" / "... date and time".
RTL_API TDateTime StrToDate(std::string_view S);
RTL_API TDateTime StrToTime(std::string_view S);
RTL_API TDateTime StrToDateTime(std::string_view S);
RTL_API bool TryStrToDate(std::string_view S, TDateTime& AValue) noexcept;
RTL_API bool TryStrToTime(std::string_view S, TDateTime& AValue) noexcept;
RTL_API bool TryStrToDateTime(std::string_view S, TDateTime& AValue) noexcept;

// The framework's specifiers: c d dd ddd dddd ddddd dddddd m mm mmm mmmm (minutes right after an
// hour), y yy yyyy, h hh n nn s ss z zzz t tt am/pm a/p ampm, / and : (the invariant separators '-'
// and ':'), text in "..." or '...' copied as is; any other character is copied.
RTL_API String FormatDateTime(std::string_view AFormat, TDateTime AValue);

}  // namespace sys::sysutils
