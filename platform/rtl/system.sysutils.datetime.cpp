// TDateTime: encoding and decoding, the clock, invariant text forms and FormatDateTime.
#include <charconv>
#include <cmath>
#include <ctime>

#include "system.sysutils.hpp"

namespace sys::sysutils {

namespace {

// Converts between TDateTime, a double counting days from 1899-12-30 with the time of day as its
// fraction, and calendar fields or text. Encoding computes a day number and a fraction and joins
// them in Combine; decoding rounds to the millisecond in Split and then works the calendar
// backwards in CivilFromDays. The text parsers end in the same TryEncode functions, so text and
// numbers obey the same range checks. Failure is false from the Try functions and EConvertError
// from their plain counterparts, while a value outside years 1 to 9999 decodes to zero fields.
constexpr std::int64_t kMSecsPerDay = 86400000;
constexpr std::int64_t kDateDelta = 693593;  // days from 0001-01-01 to 1899-12-30

// Days since 0001-01-01 (day 0) of a proleptic Gregorian date.
std::int64_t DaysFromCivil(int AYear, int AMonth, int ADay) noexcept {
  // The year is taken to start in March, so January and February belong to the year before and the
  // leap day comes last, where it shifts no other month. 2000-03-01 has era 5, yoe 0 and doy 0,
  // which gives 5 * 146097 - 306 = 730179.
  int y = AYear - (AMonth <= 2);
  int era = y / 400;
  int yoe = y - era * 400;
  int doy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 306;
}

// Inverse of DaysFromCivil, on the same March-based year. ADays must not be below -306, because
// the divisions truncate toward zero; Split lets nothing below 0 through. Day 0 gives z 306, mp 10
// and so 1 January of year 1.
void CivilFromDays(std::int64_t ADays, int& AYear, int& AMonth, int& ADay) noexcept {
  std::int64_t z = ADays + 306;
  std::int64_t era = z / 146097;
  int doe = static_cast<int>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last day of a 400-year cycle, doe 146096,
  // gives (146096 - 100 + 4 - 1) / 365 = 399 and stays in the cycle; a plain division would give
  // 400.
  int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int mp = (5 * doy + 2) / 153;
  ADay = doy - (153 * mp + 2) / 5 + 1;
  AMonth = mp < 10 ? mp + 3 : mp - 9;
  AYear = static_cast<int>(era * 400 + yoe + (AMonth <= 2));
}

// The value as (day number since 0001-01-01, milliseconds of the day) after rounding to the
// millisecond; the time counts forward into the day also for negative values.
bool Split(double AValue, std::int64_t& ADay, std::int64_t& AMSec) noexcept {
  // Written as a negated comparison so that NaN fails too. The bound also keeps the product below
  // well inside the range of llround.
  if (!(std::fabs(AValue) < 3.0e6)) return false;
  std::int64_t total = std::llround(AValue * kMSecsPerDay);
  // Truncation toward zero and the remainder of the magnitude go together: -1.25 gives day -1,
  // which is 1899-12-29, and 21600000 ms, which is 06:00. Taking a floor here would move negative
  // values to the wrong day.
  ADay = total / kMSecsPerDay + kDateDelta;
  AMSec = (total < 0 ? -total : total) % kMSecsPerDay;
  return ADay >= 0 && ADay < DaysFromCivil(10000, 1, 1);
}

void Put2(String& AOut, int AValue) {
  AOut += static_cast<char>('0' + AValue / 10 % 10);
  AOut += static_cast<char>('0' + AValue % 10);
}

void PutN(String& AOut, int AValue, int AWidth) {
  char buf[12];
  auto res = std::to_chars(buf, buf + sizeof buf, AValue);
  int len = static_cast<int>(res.ptr - buf);
  if (AWidth > len) AOut.append(static_cast<std::size_t>(AWidth - len), '0');
  AOut.append(buf, res.ptr);
}

void PutDate(String& AOut, Word AYear, Word AMonth, Word ADay) {
  PutN(AOut, AYear, 4);
  AOut += '-';
  Put2(AOut, AMonth);
  AOut += '-';
  Put2(AOut, ADay);
}

void PutTime(String& AOut, Word AHour, Word AMin, Word ASec, Word AMSec) {
  Put2(AOut, AHour);
  AOut += ':';
  Put2(AOut, AMin);
  AOut += ':';
  Put2(AOut, ASec);
  // Padded to three digits so that it reads as a fraction: 7 ms gives .007, which ParseTime turns
  // back into 7.
  if (AMSec != 0) {
    AOut += '.';
    PutN(AOut, AMSec, 3);
  }
}

// Reads 1 to AMax digits at S[I].
bool Digits(std::string_view S, std::size_t& I, int AMax, int& AValue) noexcept {
  std::size_t start = I;
  AValue = 0;
  while (I < S.size() && I - start < static_cast<std::size_t>(AMax) && S[I] >= '0' && S[I] <= '9')
    AValue = AValue * 10 + (S[I++] - '0');
  // Another digit after the limit is a failure, so an overlong number is refused and not split:
  // 123 with AMax 2 returns false.
  return I > start && (I >= S.size() || S[I] < '0' || S[I] > '9');
}

bool ParseDate(std::string_view S, std::size_t& I, TDateTime& AValue) noexcept {
  int y, m, d;
  if (!Digits(S, I, 4, y) || I >= S.size() || S[I++] != '-') return false;
  if (!Digits(S, I, 2, m) || I >= S.size() || S[I++] != '-') return false;
  if (!Digits(S, I, 2, d)) return false;
  return TryEncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d), AValue);
}

bool ParseTime(std::string_view S, std::size_t& I, TDateTime& AValue) noexcept {
  int h, n, s = 0, z = 0;
  if (!Digits(S, I, 2, h) || I >= S.size() || S[I++] != ':') return false;
  if (!Digits(S, I, 2, n)) return false;
  if (I < S.size() && S[I] == ':') {
    ++I;
    if (!Digits(S, I, 2, s)) return false;
    if (I < S.size() && S[I] == '.') {
      ++I;
      // The number of digits read sets the scale: .05 reads as 5 from two digits and becomes 50
      // ms.
      std::size_t start = I;
      if (!Digits(S, I, 3, z)) return false;
      for (std::size_t k = I - start; k < 3; ++k) z *= 10;  // .5 is 500 ms
    }
  }
  return TryEncodeTime(static_cast<Word>(h), static_cast<Word>(n), static_cast<Word>(s), static_cast<Word>(z),
                       AValue);
}

std::string_view Stripped(std::string_view S) noexcept {
  while (!S.empty() && S.front() == ' ') S.remove_prefix(1);
  while (!S.empty() && S.back() == ' ') S.remove_suffix(1);
  return S;
}

// Before day 0 the time is subtracted, the form Split expects: 1899-12-29 06:00 is -1 and 0.25,
// joined as -1.25. Adding would give -0.75, which decodes as 18:00 on 1899-12-30.
TDateTime Combine(TDateTime ADate, TDateTime ATime) noexcept {
  return TDateTime(ADate.Value < 0 ? ADate.Value - ATime.Value : ADate.Value + ATime.Value);
}

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

bool IsLeapYear(Word AYear) noexcept {
  return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0);
}

Word DaysInMonth(Word AYear, Word AMonth) noexcept {
  static const Word days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month out of range has 0 days, so the day check in TryEncodeDate refuses it without a month
  // check of its own.
  if (AMonth < 1 || AMonth > 12) return 0;
  return static_cast<Word>(days[AMonth - 1] + (AMonth == 2 && IsLeapYear(AYear)));
}

bool TryEncodeDate(Word AYear, Word AMonth, Word ADay, TDateTime& ADate) noexcept {
  if (AYear < 1 || AYear > 9999 || ADay < 1 || ADay > DaysInMonth(AYear, AMonth)) return false;
  ADate = TDateTime(static_cast<double>(DaysFromCivil(AYear, AMonth, ADay) - kDateDelta));
  return true;
}

TDateTime EncodeDate(Word AYear, Word AMonth, Word ADay) {
  TDateTime d;
  if (!TryEncodeDate(AYear, AMonth, ADay, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

bool TryEncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec, TDateTime& ATime) noexcept {
  // 24:00 and second 60 are refused. The largest time is 86399999 ms, so the sum fits an int and
  // the fraction stays below 1.
  if (AHour >= 24 || AMin >= 60 || ASec >= 60 || AMSec >= 1000) return false;
  ATime = TDateTime(static_cast<double>(((AHour * 60 + AMin) * 60 + ASec) * 1000 + AMSec) / kMSecsPerDay);
  return true;
}

TDateTime EncodeTime(Word AHour, Word AMin, Word ASec, Word AMSec) {
  TDateTime t;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

bool TryEncodeDateTime(Word AYear, Word AMonth, Word ADay, Word AHour, Word AMin, Word ASec, Word AMSec,
                       TDateTime& AValue) noexcept {
  TDateTime d, t;
  if (!TryEncodeDate(AYear, AMonth, ADay, d) || !TryEncodeTime(AHour, AMin, ASec, AMSec, t)) return false;
  // Written after both halves have passed, so a failure leaves AValue as it was.
  AValue = Combine(d, t);
  return true;
}

TDateTime EncodeDateTime(Word AYear, Word AMonth, Word ADay, Word AHour, Word AMin, Word ASec, Word AMSec) {
  TDateTime d = EncodeDate(AYear, AMonth, ADay);
  return Combine(d, EncodeTime(AHour, AMin, ASec, AMSec));
}

void DecodeDateTime(TDateTime AValue, Word& AYear, Word& AMonth, Word& ADay, Word& AHour, Word& AMin,
                    Word& ASec, Word& AMSec) noexcept {
  std::int64_t day, ms;
  // Cleared first so that a value Split rejects comes out as zeros. No valid date has month 0, and
  // FormatDateTime relies on that before it indexes the month names.
  AYear = AMonth = ADay = AHour = AMin = ASec = AMSec = 0;
  if (!Split(AValue.Value, day, ms)) return;
  int y, m, d;
  CivilFromDays(day, y, m, d);
  AYear = static_cast<Word>(y);
  AMonth = static_cast<Word>(m);
  ADay = static_cast<Word>(d);
  AMSec = static_cast<Word>(ms % 1000);
  ms /= 1000;
  ASec = static_cast<Word>(ms % 60);
  ms /= 60;
  AMin = static_cast<Word>(ms % 60);
  AHour = static_cast<Word>(ms / 60);
}

void DecodeDate(TDateTime ADate, Word& AYear, Word& AMonth, Word& ADay) noexcept {
  Word h, n, s, z;
  DecodeDateTime(ADate, AYear, AMonth, ADay, h, n, s, z);
}

void DecodeTime(TDateTime ATime, Word& AHour, Word& AMin, Word& ASec, Word& AMSec) noexcept {
  Word y, m, d;
  DecodeDateTime(ATime, y, m, d, AHour, AMin, ASec, AMSec);
}

// Returns 1 for Sunday to 7 for Saturday, the order of the day name tables, or 0 for a value out
// of range.
int DayOfWeek(TDateTime ADate) noexcept {
  std::int64_t day, ms;
  if (!Split(ADate.Value, day, ms)) return 0;
  // 0001-01-01 was a Monday.
  return static_cast<int>((day + 1) % 7) + 1;
}

TDateTime Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0. A leap second can appear as tm_sec 60, which
  // EncodeTime would answer with an exception, so it is held at 59.
  return EncodeDateTime(
      static_cast<Word>(local.tm_year + 1900), static_cast<Word>(local.tm_mon + 1),
      static_cast<Word>(local.tm_mday), static_cast<Word>(local.tm_hour), static_cast<Word>(local.tm_min),
      static_cast<Word>(local.tm_sec > 59 ? 59 : local.tm_sec), static_cast<Word>(ts.tv_nsec / 1000000));
}

TDateTime Date() {
  return TDateTime(std::trunc(Now().Value));
}

TDateTime Time() {
  double v = Now().Value;
  return TDateTime(v - std::trunc(v));
}

String DateToStr(TDateTime ADate) {
  Word y, m, d;
  DecodeDate(ADate, y, m, d);
  String out;
  PutDate(out, y, m, d);
  return out;
}

String TimeToStr(TDateTime ATime) {
  Word h, n, s, z;
  DecodeTime(ATime, h, n, s, z);
  String out;
  PutTime(out, h, n, s, z);
  return out;
}

String DateTimeToStr(TDateTime AValue) {
  Word y, m, d, h, n, s, z;
  DecodeDateTime(AValue, y, m, d, h, n, s, z);
  String out;
  PutDate(out, y, m, d);
  // Midnight is written as a bare date, and TryStrToDateTime reads that back as the same value.
  if (h || n || s || z) {
    out += ' ';
    PutTime(out, h, n, s, z);
  }
  return out;
}

// Spaces at the ends are ignored, but the rest must be used up completely. AValue has a meaning
// only when the result is true.
bool TryStrToDate(std::string_view S, TDateTime& AValue) noexcept {
  S = Stripped(S);
  std::size_t i = 0;
  return ParseDate(S, i, AValue) && i == S.size();
}

bool TryStrToTime(std::string_view S, TDateTime& AValue) noexcept {
  S = Stripped(S);
  std::size_t i = 0;
  return ParseTime(S, i, AValue) && i == S.size();
}

bool TryStrToDateTime(std::string_view S, TDateTime& AValue) noexcept {
  S = Stripped(S);
  std::size_t i = 0;
  TDateTime d, t;
  if (!ParseDate(S, i, d)) {
    // A time alone is a time on day 0, as the framework reads it.
    i = 0;
    if (!ParseTime(S, i, t) || i != S.size()) return false;
    AValue = t;
    return true;
  }
  if (i == S.size()) {
    AValue = d;
    return true;
  }
  if (S[i] != ' ' && S[i] != 'T') return false;
  ++i;
  while (i < S.size() && S[i] == ' ') ++i;
  if (!ParseTime(S, i, t) || i != S.size()) return false;
  AValue = Combine(d, t);
  return true;
}

TDateTime StrToDate(std::string_view S) {
  TDateTime v;
  if (!TryStrToDate(S, v)) throw EConvertError("'" + String(S) + "' is not a valid date");
  return v;
}

TDateTime StrToTime(std::string_view S) {
  TDateTime v;
  if (!TryStrToTime(S, v)) throw EConvertError("'" + String(S) + "' is not a valid time");
  return v;
}

TDateTime StrToDateTime(std::string_view S) {
  TDateTime v;
  if (!TryStrToDateTime(S, v)) throw EConvertError("'" + String(S) + "' is not a valid date and time");
  return v;
}

String FormatDateTime(std::string_view AFormat, TDateTime AValue) {
  Word y, m, d, h, n, s, z;
  DecodeDateTime(AValue, y, m, d, h, n, s, z);
  int dow = DayOfWeek(AValue);
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  auto startsWith = [&](std::size_t i, std::string_view w) {
    if (i + w.size() > AFormat.size()) return false;
    for (std::size_t k = 0; k < w.size(); ++k)
      if (lower(AFormat[i + k]) != w[k]) return false;
    return true;
  };
  // Any am/pm marker switches the hours to the 12-hour clock.
  bool twelve = false;
  // This needs a pass of its own because the marker usually stands after the hour it affects, as
  // in h:nn am/pm.
  for (std::size_t i = 0; i < AFormat.size(); ++i)
    if (startsWith(i, "am/pm") || startsWith(i, "a/p") || startsWith(i, "ampm")) twelve = true;
  // Hours 0 and 12 both show as 12, and 13 as 1. h keeps the 24-hour value, which the marker needs
  // to choose between am and pm.
  int hour = twelve ? (h % 12 == 0 ? 12 : h % 12) : h;

  String out;
  bool afterHour = false;
  std::size_t i = 0;
  while (i < AFormat.size()) {
    char c = AFormat[i];
    char lc = lower(c);
    std::size_t run = 1;
    while (i + run < AFormat.size() && lower(AFormat[i + run]) == lc) ++run;
    bool isHour = false;
    switch (lc) {
      case '"':
      case '\'': {
        // An unclosed quote runs to the end of the format. The continue below skips the afterHour
        // update, so quoted text between an hour and mm does not turn the minutes into a month.
        std::size_t end = AFormat.find(c, i + 1);
        if (end == std::string_view::npos) end = AFormat.size();
        out.append(AFormat.substr(i + 1, end - i - 1));
        i = end < AFormat.size() ? end + 1 : end;
        continue;
      }
      case 'y':
        if (run <= 2)
          Put2(out, y % 100);
        else
          PutN(out, y, 4);
        break;
      case 'm':
        // In hh:mm the m writes minutes, in yyyy-mm the month. Three or more letters give a month
        // name even after an hour.
        if (afterHour && run <= 2) {
          run == 1 ? PutN(out, n, 1) : Put2(out, n);
        } else if (run == 1) {
          PutN(out, m, 1);
        } else if (run == 2) {
          Put2(out, m);
        } else {
          if (m >= 1) out += run == 3 ? kShortMonths[m - 1] : kLongMonths[m - 1];
        }
        break;
      case 'd':
        if (run == 1) {
          PutN(out, d, 1);
        } else if (run == 2) {
          Put2(out, d);
        } else if (run == 3 || run == 4) {
          if (dow >= 1) out += run == 3 ? kShortDays[dow - 1] : kLongDays[dow - 1];
        } else {
          PutDate(out, y, m, d);
        }
        break;
      case 'h':
        run == 1 ? PutN(out, hour, 1) : Put2(out, hour);
        isHour = true;
        break;
      case 'n':
        run == 1 ? PutN(out, n, 1) : Put2(out, n);
        break;
      case 's':
        run == 1 ? PutN(out, s, 1) : Put2(out, s);
        break;
      case 'z':
        PutN(out, z, run >= 3 ? 3 : 1);
        break;
      case 't':
        // Uses the same hour as h, so a marker elsewhere in the format puts t on the 12-hour clock
        // too.
        Put2(out, hour);
        out += ':';
        Put2(out, n);
        if (run >= 2) {
          out += ':';
          Put2(out, s);
        }
        break;
      case 'c':
        // With run at 1 a repeated letter is handled one at a time: cc writes the value twice.
        run = 1;
        out += DateTimeToStr(AValue);
        break;
      case 'a':
        if (startsWith(i, "am/pm")) {
          // The first letter sets the case of the output. run then covers the whole marker, since
          // its m letters would otherwise be read as months or minutes.
          bool upper = AFormat[i] == 'A';
          out += h < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
          run = 5;
        } else if (startsWith(i, "a/p")) {
          bool upper = AFormat[i] == 'A';
          out += h < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
          run = 3;
        } else if (startsWith(i, "ampm")) {
          out += h < 12 ? "AM" : "PM";
          run = 4;
        } else {
          out += c;
          run = 1;
        }
        break;
      case '/':
        run = 1;
        out += '-';
        break;
      default:
        run = 1;
        out += c;
        break;
    }
    // A run of one specifier letter is one field, however long (hhh is hh).
    // Minutes follow an hour even across separators and spaces, until another field comes.
    if (isHour)
      afterHour = true;
    else if (lc == 'y' || lc == 'd' || lc == 'm' || lc == 'n' || lc == 's' || lc == 'z' || lc == 't' ||
             lc == 'c')
      afterHour = false;
    i += run;
  }
  return out;
}

}  // namespace sys::sysutils
