// data.db.errors.cpp: the database error, the resource strings, and the small type helpers of the
// unit (supported field types, native date and time values, SQL time stamps).
#include <cmath>

#include "data.db.hpp"

namespace data::db {

// Supplies the error texts and throwing helpers, maps field types to field classes, and converts
// dates and times between TDateTime, native numbers and SQL time stamps. Formatted errors pass
// through DatabaseErrorFmt into DatabaseError, which throws EDatabaseError. Type support is
// decided by DefaultFieldClass alone, so the check and the mapping cannot disagree. Conversions
// from TDateTime to native values share SplitDateTime, which settles rounding and the handling of
// dates before 1899-12-30 in one place.
const char* const SFieldNotFound = "Field '%s' not found";
const char* const SFieldRequired = "Field '%s' must have a value";
const char* const SNotEditing = "Dataset not in edit or insert mode";
const char* const SDataSetClosed = "Cannot perform this operation on a closed dataset";
const char* const SDataSetOpen = "Cannot perform this operation on an open dataset";
const char* const SDataSetEmpty = "Cannot perform this operation on an empty dataset";
const char* const SDataSetReadOnly = "Cannot modify a read-only dataset";
const char* const SFieldReadOnly = "Field '%s' cannot be modified";
const char* const SDuplicateFieldName = "Duplicate field name '%s'";
const char* const SFieldAccessError = "Cannot access field '%s' as type %s";
const char* const SFieldValueError = "Invalid value for field '%s'";
// Arguments must follow the placeholders in order and kind: field name, expected type, actual
// type.
const char* const SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
const char* const SFieldSizeMismatch = "Size mismatch for field '%s', expecting: %d actual: %d";
const char* const SIndexNotFound = "Index '%s' not found";
const char* const SParameterNotFound = "Parameter '%s' not found";
const char* const SDataSetUnidirectional = "Operation not allowed on a unidirectional dataset";
const char* const SRecordNotFound = "Record not found";
const char* const SRecordChanged = "Record not found or changed by another user";
const char* const SExprIncorrect = "Incorrectly formed filter expression";
const char* const SExprBadField = "Field '%s' cannot be used in a filter expression";
const char* const SNoDataProvider = "Missing data provider or data packet";
const char* const SProviderNotExported = "Provider not exported: %s";
const char* const SNoCircularReference = "Circular provider references not allowed";
const char* const SMissingDataSet = "Missing DataSet property";
// The rejected text comes first and the field name second, as in the similar messages that follow.
const char* const SInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
const char* const SInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
const char* const SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
const char* const SInvalidDateValue = "'%s' is not a valid date value for field '%s'";
const char* const SInvalidTimeValue = "'%s' is not a valid time value for field '%s'";
const char* const SInvalidDateTimeValue = "'%s' is not a valid date and time value for field '%s'";
const char* const SInvalidGuidValue = "'%s' is not a valid GUID value for field '%s'";
// Takes four strings: value, field name, lower bound and upper bound. Numeric bounds have to be
// turned into text by the caller.
const char* const SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
const char* const SFieldValueTooLong = "Value of %d characters is too long for field '%s' of size %d";
const char* const SFieldBytesTooLong = "Value of %d bytes is too long for field '%s' of size %d";
const char* const SFieldValueOutOfRange = "Value %s of field '%s' is out of the range of type %s";
const char* const SUnsupportedFieldType = "Unsupported field type %s for field '%s'";
const char* const SDataSetMissing = "Field '%s' has no dataset";
const char* const SLookupInfoError = "Lookup information for field '%s' is incomplete";
const char* const SCircularDataLink = "Circular datalinks are not allowed";
const char* const SFieldIndexError = "Field index out of range";

// Never returns normally. The component's name is put in front only when there is a component and
// it has a name; otherwise the message stands alone.
void DatabaseError(const String& AMessage, TComponent* AComponent) {
  if (AComponent && !AComponent->Name().empty()) throw EDatabaseError(AComponent->Name() + ": " + AMessage);
  throw EDatabaseError(AMessage);
}

// The text is formatted before DatabaseError adds the component name, so a percent sign in that
// name is never read as a placeholder.
void DatabaseErrorFmt(const String& AMessage, TVarRecs AArgs, TComponent* AComponent) {
  DatabaseError(sys::sysutils::Format(AMessage, AArgs), AComponent);
}

void DatabaseErrorFmt(const String& AMessage, const TVarRec* AArgs, std::size_t ACount,
                      TComponent* AComponent) {
  DatabaseError(sys::sysutils::Format(AMessage, AArgs, ACount), AComponent);
}

bool IsSupportedFieldType(TFieldType AType) noexcept {
  return DefaultFieldClass(AType) != nullptr;
}

// A type added here becomes supported everywhere IsSupportedFieldType is asked. Types without a
// case give nullptr, which callers must handle before creating a field.
sys::TClass DefaultFieldClass(TFieldType AType) noexcept {
  switch (AType) {
    case ftString:
    case ftFixedChar:
      return TStringField::StaticClass();
    case ftWideString:
    case ftFixedWideChar:
      return TWideStringField::StaticClass();
    case ftSmallint:
      return TSmallintField::StaticClass();
    case ftInteger:
      return TIntegerField::StaticClass();
    case ftWord:
      return TWordField::StaticClass();
    case ftLargeint:
      return TLargeintField::StaticClass();
    case ftAutoInc:
      return TAutoIncField::StaticClass();
    case ftBoolean:
      return TBooleanField::StaticClass();
    case ftFloat:
      return TFloatField::StaticClass();
    case ftCurrency:
      return TCurrencyField::StaticClass();
    case ftDate:
      return TDateField::StaticClass();
    case ftTime:
      return TTimeField::StaticClass();
    case ftDateTime:
      return TDateTimeField::StaticClass();
    case ftTimeStamp:
      return TSQLTimeStampField::StaticClass();
    case ftMemo:
      return TMemoField::StaticClass();
    case ftWideMemo:
      return TWideMemoField::StaticClass();
    case ftBlob:
      return TBlobField::StaticClass();
    case ftBytes:
      return TBytesField::StaticClass();
    case ftVarBytes:
      return TVarBytesField::StaticClass();
    case ftGuid:
      return TGuidField::StaticClass();
    default:
      return nullptr;
  }
}

// Returns quietly for a supported type and throws otherwise. The type name precedes the field name
// to match the order in SUnsupportedFieldType.
void CheckSupportedFieldType(TFieldType AType, const String& AFieldName, TComponent* ADataSet) {
  if (!IsSupportedFieldType(AType))
    DatabaseErrorFmt(SUnsupportedFieldType, {FieldTypeName(AType), AFieldName}, ADataSet);
}

// A value without a registered name is shown as its decimal number, so an error message still
// identifies it.
String FieldTypeName(TFieldType AType) {
  const String& name = sys::EnumTypeInfo<TFieldType>().NameOf(AType);
  return name.empty() ? std::to_string(static_cast<int>(AType)) : name;
}

namespace {
constexpr std::int64_t kMSecsPerDay = 86400000;
// Native day 1 is 0001-01-01, and native day 693594 is day 0 of TDateTime.
constexpr std::int32_t kDateDelta = 693594;  // days from 0001-01-01 to 1899-12-30, plus one

// Milliseconds since 1899-12-30 00:00 as the framework counts them: the fraction always counts
// forward into the day, also before 1899-12-30.
void SplitDateTime(TDateTime AValue, std::int64_t& ADays, std::int64_t& AMSecs) noexcept {
  double v = AValue.Value;
  double day = std::trunc(v);
  // The absolute value makes the time count forward on either side of zero: -1.25 gives day -1 and
  // 21600000 ms, which is 06:00 on 1899-12-29.
  std::int64_t ms = std::llround(std::fabs(v - day) * kMSecsPerDay);
  ADays = static_cast<std::int64_t>(day);
  // Rounding can reach a full day. For 2.9999999999 the fraction rounds to 86400000 ms, which
  // becomes day 3 with 0 ms, so the time part stays below one day.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ADays += v < 0 ? -1 : 1;
  }
  AMSecs = ms;
}
}  // namespace

// The time of day is dropped, but only after rounding, so a value within half a millisecond of
// midnight can move to the next day. 1.5 gives 693595.
std::int32_t DateTimeToNativeDate(TDateTime AValue) noexcept {
  std::int64_t days, ms;
  SplitDateTime(AValue, days, ms);
  return static_cast<std::int32_t>(days + kDateDelta);
}

// Gives milliseconds since midnight, from 0 to 86399999; both 0.25 and -1.25 yield 21600000.
std::int32_t DateTimeToNativeTime(TDateTime AValue) noexcept {
  std::int64_t days, ms;
  SplitDateTime(AValue, days, ms);
  return static_cast<std::int32_t>(ms);
}

double DateTimeToNativeDateTime(TDateTime AValue) noexcept {
  std::int64_t days, ms;
  SplitDateTime(AValue, days, ms);
  // The sum is formed in 64-bit integers, as it far exceeds 32 bits, and converts to double
  // exactly for ordinary dates. 1.25 becomes 693595 * 86400000 + 21600000 = 59926629600000.
  return static_cast<double>((days + kDateDelta) * kMSecsPerDay + ms);
}

TDateTime NativeDateToDateTime(std::int32_t AValue) noexcept {
  return TDateTime(static_cast<double>(AValue - kDateDelta));
}

// Yields a pure fraction of a day: 43200000 becomes 0.5, on day 0.
TDateTime NativeTimeToDateTime(std::int32_t AValue) noexcept {
  return TDateTime(static_cast<double>(AValue) / kMSecsPerDay);
}

TDateTime NativeDateTimeToDateTime(double AValue) noexcept {
  std::int64_t total = std::llround(AValue);
  std::int64_t days = total / kMSecsPerDay - kDateDelta;
  double frac = static_cast<double>(total % kMSecsPerDay) / kMSecsPerDay;
  // Before day 0 the fraction has to be subtracted, because the sign belongs to the day while the
  // time counts forward: day -1 at 06:00 is -1.25, not -0.75.
  return TDateTime(days < 0 ? static_cast<double>(days) - frac : static_cast<double>(days) + frac);
}

// Throws EConvertError, not EDatabaseError, when any part is out of range; a stamp left at all
// zeros is rejected by its year.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& AValue) {
  TDateTime date, time;
  // Year and Fractions are checked before their casts to 16 bits, so a negative year or an
  // oversized fraction cannot wrap into a valid value. Fractions are taken as milliseconds.
  if (AValue.Year <= 0 ||
      !sys::sysutils::TryEncodeDate(static_cast<std::uint16_t>(AValue.Year), AValue.Month, AValue.Day,
                                    date) ||
      AValue.Fractions > 999 ||
      !sys::sysutils::TryEncodeTime(AValue.Hour, AValue.Minute, AValue.Second,
                                    static_cast<std::uint16_t>(AValue.Fractions), time))
    throw sys::EConvertError("Invalid SQL date/time values");
  // Same rule as in NativeDateTimeToDateTime: the time moves away from zero, so date -1 with time
  // 0.25 gives -1.25.
  return TDateTime(date.Value < 0 ? date.Value - time.Value : date.Value + time.Value);
}

// Fractions receives whole milliseconds, the unit SQLTimeStampToDateTime expects; anything finer
// is not kept.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime AValue) noexcept {
  std::uint16_t y, mo, d, h, mi, s, ms;
  sys::sysutils::DecodeDateTime(AValue, y, mo, d, h, mi, s, ms);
  TSQLTimeStamp ts;
  ts.Year = static_cast<std::int16_t>(y);
  ts.Month = mo;
  ts.Day = d;
  ts.Hour = h;
  ts.Minute = mi;
  ts.Second = s;
  ts.Fractions = ms;
  return ts;
}

}  // namespace data::db
