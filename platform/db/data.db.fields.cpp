// data.db.fields.cpp: TField and its descendants (value conversions with the framework's rules and
// errors), and TFields, the dataset's field list with its name index.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "data.db.format.internal.hpp"
#include "data.db.hpp"

namespace data::db {

using sys::sysutils::CurrToStr;
using sys::sysutils::FloatToStr;
using sys::sysutils::IntToStr;
using sys::variants::Null;

namespace {
// Characters (code points) of UTF-8 text: the bytes that do not continue a sequence.
int Utf8Length(std::string_view AText) noexcept {
  int n = 0;
  // A two-byte letter such as C3 A9 counts once: C3 & C0 is C0, while A9 & C0 is 80 and is
  // skipped. Malformed text is counted by the same rule, not refused.
  for (char c : AText)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool IsHex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts only the braced form: 38 characters with dashes at 9, 14, 19 and 24, which leaves hex
// groups of 8, 4, 4, 4 and 12. Both letter cases pass.
bool IsGuidText(std::string_view S) noexcept {
  if (S.size() != 38 || S.front() != '{' || S.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? S[i] != '-' : !IsHex(S[i])) return false;
  }
  return true;
}

// Rounds half to even, as the framework's Round; false when the result leaves [AMin, AMax].
bool RoundToRange(double AValue, std::int64_t AMin, std::int64_t AMax, std::int64_t& AResult) noexcept {
  // NaN would slip through the comparisons below, as each of them is false for it. AResult is left
  // unset whenever the function returns false.
  if (!std::isfinite(AValue)) return false;
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(AValue);
  if (r < static_cast<double>(AMin) || r > static_cast<double>(AMax)) return false;
  if (r >= 9223372036854775807.0) return false;  // 2^63 does not fit, though it compares equal to AMax
  AResult = static_cast<std::int64_t>(r);
  return true;
}
}  // namespace

// ==== TField ==================================================================================

KQ_CLASS_IMPL(TField) {
  AClass.Prop<&TField::GetDisplayLabel, &TField::SetDisplayLabel>("DisplayLabel")
      .Stored<&TField::IsDisplayLabelStored>()
      .Prop<&TField::GetDisplayWidth, &TField::SetDisplayWidth>("DisplayWidth")
      .Stored<&TField::IsDisplayWidthStored>()
      .Prop<&TField::GetFieldKind, &TField::SetFieldKind>("FieldKind")
      .Default(fkData)
      .Prop<&TField::GetDataSet, &TField::SetDataSet>("DataSet")
      .Stored(false)  // a form file keeps the field inside its dataset's block instead
      .Prop<&TField::GetFieldName, &TField::SetFieldName>("FieldName")
      .Prop<&TField::GetIndex, &TField::SetIndex>("Index")
      .Stored(false)
      .Prop<&TField::GetKeyFields, &TField::SetKeyFields>("KeyFields")
      .Prop<&TField::GetLookupDataSet, &TField::SetLookupDataSet>("LookupDataSet")
      .Prop<&TField::GetLookupKeyFields, &TField::SetLookupKeyFields>("LookupKeyFields")
      .Prop<&TField::GetLookupResultField, &TField::SetLookupResultField>("LookupResultField")
      .Prop<&TField::GetOrigin, &TField::SetOrigin>("Origin")
      .Prop<&TField::GetProviderFlags, &TField::SetProviderFlags>("ProviderFlags")
      .Default(static_cast<std::int64_t>(TProviderFlags{pfInUpdate, pfInWhere}.Bits()))
      .Prop<&TField::GetReadOnly, &TField::SetReadOnly>("ReadOnly")
      .Default(0)
      .Prop<&TField::GetRequired, &TField::SetRequired>("Required")
      .Default(0)
      .Prop<&TField::GetVisible, &TField::SetVisible>("Visible")
      .Default(1)
      .Prop<&TField::GetOnChange, &TField::SetOnChange>("OnChange")
      .Prop<&TField::GetOnGetText, &TField::SetOnGetText>("OnGetText")
      .Prop<&TField::GetOnSetText, &TField::SetOnSetText>("OnSetText")
      .Prop<&TField::GetOnValidate, &TField::SetOnValidate>("OnValidate");
}

TField::TField(TComponent* AOwner) : TComponent(AOwner) {}

// BeforeDestruction has normally cleared FDataSet through Remove already, so this acts only on a
// field that is destroyed while still bound.
TField::~TField() {
  if (FDataSet) FDataSet->FFields->Remove(this);
}

void TField::BeforeDestruction() {
  if (FDataSet) {
    // The dataset's layout changes: an open dataset is closed first, as in the framework (also
    // while the dataset is being destroyed, so that its store never outlives a bound field).
    if (FDataSet->GetActive()) FDataSet->Close();
    FDataSet->FFields->Remove(this);
  }
  if (FLookupDataSet) {
    // The request made in SetLookupDataSet is withdrawn, so that the lookup dataset keeps no
    // pointer to a destroyed field.
    FLookupDataSet->RemoveFreeNotification(this);
    FLookupDataSet = nullptr;
  }
  inherited::BeforeDestruction();
}

// Moves the field between datasets; null only detaches it. Both datasets must be closed, and all
// checks come before the first change, so an error leaves the field where it was. Remove and Add
// maintain FDataSet, which is why it is not assigned here.
void TField::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  if (FDataSet) FDataSet->CheckInactive();
  if (ADataSet) {
    ADataSet->CheckInactive();
    if (!FFieldName.empty() && ADataSet->FindField(FFieldName))
      DatabaseErrorFmt(SDuplicateFieldName, {FFieldName}, ADataSet);
  }
  if (FDataSet) FDataSet->FFields->Remove(this);
  if (ADataSet) ADataSet->FFields->Add(this);
}

TComponent* TField::GetParentComponent() const {
  return FDataSet;
}

// A parent that is null or not a dataset is ignored, so this cannot detach a field;
// SetDataSet(nullptr) does that.
void TField::SetParentComponent(TComponent* AParent) {
  if (AParent && AParent->Is<TDataSet>()) SetDataSet(static_cast<TDataSet*>(AParent));
}

void TField::SetFieldName(const String& AValue) {
  if (AValue == FFieldName) return;
  if (FDataSet) {
    FDataSet->CheckInactive();
    TField* other = FDataSet->FindField(AValue);
    // The search ignores case, so changing "city" to "City" finds this same field, which must not
    // count as a duplicate.
    if (other && other != this) DatabaseErrorFmt(SDuplicateFieldName, {AValue}, FDataSet);
  }
  FFieldName = AValue;
  // The index slots hold the hash of the old name; without a rebuild the field could not be found
  // under its new one.
  if (FDataSet) FDataSet->FFields->Reindex();
}

void TField::SetFieldKind(TFieldKind AValue) {
  if (AValue == FFieldKind) return;
  if (FDataSet) FDataSet->CheckInactive();
  FFieldKind = AValue;
}

// Setting the current size again is allowed even while the dataset is open; a real change needs it
// closed. Negative sizes raise, so code that casts the size to unsigned can rely on it.
void TField::SetSize(int AValue) {
  if (AValue == FSize) return;
  if (FDataSet) FDataSet->CheckInactive();
  if (AValue < 0) DatabaseError("Invalid field size", FDataSet);
  FSize = AValue;
}

// Stands for classes that do not override it. GetAsBytes uses the result as the length of a fixed
// width value.
int TField::GetDataSize() const {
  return 0;
}

void TField::SetRequired(bool AValue) {
  FRequired = AValue;
}
void TField::SetReadOnly(bool AValue) {
  FReadOnly = AValue;
}

void TField::SetVisible(bool AValue) {
  if (AValue == FVisible) return;
  FVisible = AValue;
  PropertyChanged(true);
}

// The field name stands in for an empty label, so the label follows a rename until one is set
// explicitly.
String TField::GetDisplayLabel() const {
  return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

void TField::SetDisplayLabel(const String& AValue) {
  // A label equal to the name is kept as empty. With the name "City", setting "City" stores
  // nothing, and after a rename to "Town" the label reads "Town".
  FDisplayLabel = AValue == FFieldName ? String() : AValue;
  PropertyChanged(true);
}

// An explicit width wins; otherwise it is the larger of the size and the label's length in
// characters. Size 20 with the label "City" gives 20, size 0 with "Quantity" gives 8.
int TField::GetDisplayWidth() const {
  if (FDisplayWidth > 0) return FDisplayWidth;
  int label = Utf8Length(GetDisplayLabel());
  return FSize > label ? FSize : label;
}

void TField::SetDisplayWidth(int AValue) {
  // Zero or a negative value returns the field to the calculated width.
  FDisplayWidth = AValue > 0 ? AValue : 0;
}

int TField::GetIndex() const {
  return FDataSet ? FDataSet->FFields->IndexOf(this) : -1;
}

// Has no effect on a field without a dataset, for which GetIndex gives -1.
void TField::SetIndex(int AValue) {
  if (FDataSet) FDataSet->FFields->SetFieldIndex(this, AValue);
}

void TField::SetLookupDataSet(TDataSet* AValue) {
  if (AValue == FLookupDataSet) return;
  if (FDataSet) FDataSet->CheckInactive();
  if (FLookupDataSet) FLookupDataSet->RemoveFreeNotification(this);
  FLookupDataSet = AValue;
  // Asks to be told when the lookup dataset is destroyed; Notification then drops the pointer. The
  // two belong together, or FLookupDataSet would dangle.
  if (AValue) AValue->FreeNotification(this);
}

void TField::SetKeyFields(const String& AValue) {
  // Only a real change requires a closed dataset; assigning the same text again is accepted at any
  // time. The two lookup setters below follow the same rule.
  if (FDataSet && AValue != FKeyFields) FDataSet->CheckInactive();
  FKeyFields = AValue;
}

void TField::SetLookupKeyFields(const String& AValue) {
  if (FDataSet && AValue != FLookupKeyFields) FDataSet->CheckInactive();
  FLookupKeyFields = AValue;
}

void TField::SetLookupResultField(const String& AValue) {
  if (FDataSet && AValue != FLookupResultField) FDataSet->CheckInactive();
  FLookupResultField = AValue;
}

void TField::Notification(TComponent* AComponent, sys::classes::TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == sys::classes::opRemove && AComponent == FLookupDataSet) FLookupDataSet = nullptr;
}

// Decides how a value is reached: types listed here go through GetData as a native value, all
// others through GetBytesView as a run of bytes. IsNull, GetAsBytes and WriteValidated branch on
// it, so a new fixed width type must be added here.
bool TField::IsFixedWidth() const noexcept {
  switch (FDataType) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
      return true;
    default:
      return false;
  }
}

// ---- raw access -----------------------------------------------------------------------------

bool TField::IsNull() const {
  // A null buffer asks only whether there is a value and copies nothing.
  if (IsFixedWidth()) return !GetData(nullptr);
  std::string_view v;
  return !GetBytesView(v);
}

namespace {
// Writes a value, runs OnValidate and, when it raises, puts the previous value back.
template <class W>
void WriteValidated(TField* AField, bool AValidate, W&& AWrite, void (*ARestoreFixed)(TField*, const void*),
                    void (*ARestoreBytes)(TField*, std::string_view)) {
  if (!AValidate) {
    AWrite();
    return;
  }
  // A fixed width value must fit these 16 bytes. A wider native type would need a larger buffer
  // here and in GetAsBytes.
  alignas(8) Byte saved[16];
  String savedText;
  bool had;
  bool fixed = AField->IsFixedWidth();
  if (fixed) {
    had = AField->GetData(saved);
  } else {
    std::string_view v;
    had = AField->GetBytesView(v);
    // The bytes are copied because the view cannot be relied on once AWrite has replaced the
    // value.
    savedText.assign(v);
  }
  // The value is written before the event, so the handler reads the new value from the field
  // itself. An error raised by the write is outside the try block and restores nothing.
  AWrite();
  try {
    AField->GetOnValidate()(AField);
  } catch (...) {
    // Null can only be written through the fixed path, as a null pointer. The bytes path would
    // turn a former null into an empty value, so it is used only when there was a value.
    if (fixed || !had)
      ARestoreFixed(AField, had ? saved : nullptr);
    else
      ARestoreBytes(AField, savedText);
    // Rethrown so that the caller learns of the refusal and WriteData does not announce a change.
    throw;
  }
}
}  // namespace

void TField::SetData(const void* ABuffer) {
  WriteData(ABuffer, nullptr);
}

// An empty view is written as an empty value, not as null; setters that treat empty input as null
// call Clear instead.
void TField::SetBytesData(std::string_view AValue) {
  WriteData(nullptr, &AValue);
}

// The one path for writing a value: checks that the field may be written, stores, validates, then
// announces the change. A non-null ABytes selects the bytes form; otherwise ABuffer is the native
// value, and a null ABuffer means null.
void TField::WriteData(const void* ABuffer, const std::string_view* ABytes) {
  if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  TDataSet* ds = FDataSet;
  ds->CheckFieldWritable(this);
  // While the handler runs, a value it assigns to this same field is written without calling the
  // handler again, which would otherwise recurse.
  bool validate = FOnValidate.Assigned() && !FValidating;
  // Clears FValidating on every exit, exceptions included. A nested write has Set false and so
  // leaves the flag of the outer write alone.
  struct TFlag {
    bool& Flag;
    bool Set;
    ~TFlag() {
      if (Set) Flag = false;
    }
  } flag{FValidating, validate};
  if (validate) FValidating = true;
  // The restore functions write straight to the dataset, past the writable check and the event, so
  // putting the old value back cannot be refused by the handler that caused it.
  WriteValidated(
      this, validate,
      [&] {
        if (ABytes)
          ds->WriteFieldBytes(this, *ABytes);
        else
          ds->WriteFieldData(this, ABuffer);
      },
      [](TField* f, const void* b) { f->FDataSet->WriteFieldData(f, b); },
      [](TField* f, std::string_view v) { f->FDataSet->WriteFieldBytes(f, v); });
  // Writes made while calculating, filtering or setting a new value are not announced as field
  // changes.
  TDataSetState st = ds->FState;
  if (st != dsCalcFields && st != dsInternalCalc && st != dsFilter && st != dsNewValue)
    ds->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(this));
}

void TField::Clear() {
  // Takes the full write path, so OnValidate also sees, and can refuse, a change to null.
  SetData(nullptr);
}

// Events are sent only for an open dataset: deLayoutChange when columns are affected,
// deDataSetChange when only the shown text is.
void TField::PropertyChanged(bool ALayoutAffected) {
  if (FDataSet && FDataSet->GetActive())
    FDataSet->DataEvent(ALayoutAffected ? deLayoutChange : deDataSetChange, 0);
}

void TField::Change() {
  if (FOnChange.Assigned()) FOnChange(this);
}

void TField::Validate() {
  if (FOnValidate.Assigned()) FOnValidate(this);
}

Variant TField::OldValue() const {
  // Without a dataset the result is Null, whereas NewValue and CurValue return Unassigned.
  Variant v = Null();
  if (FDataSet) FDataSet->ReadOldFieldData(this, v);
  return v;
}

Variant TField::NewValue() const {
  return FDataSet ? FDataSet->ReadNewValue(this) : sys::variants::Unassigned();
}

void TField::SetNewValue(const Variant& AValue) {
  if (!FDataSet) DatabaseErrorFmt(SDataSetMissing, {DisplayName()});
  FDataSet->WriteNewValue(this, AValue);
}

Variant TField::CurValue() const {
  return FDataSet ? FDataSet->ReadCurValue(this) : sys::variants::Unassigned();
}

String TField::DisplayText() const {
  // A handler replaces the default text completely, for null values as well. The text starts
  // empty, so a handler that assigns nothing shows nothing. The true argument asks for display
  // text; GetText passes false for the editing form.
  if (FOnGetText.Assigned()) {
    String text;
    FOnGetText(const_cast<TField*>(this), text, true);
    return text;
  }
  return GetDisplayText();
}

String TField::GetText() const {
  if (FOnGetText.Assigned()) {
    String text;
    FOnGetText(const_cast<TField*>(this), text, false);
    return text;
  }
  return GetEditText();
}

void TField::SetText(const String& AValue) {
  // A handler takes over the whole conversion and must assign the field itself; nothing is stored
  // here in that case.
  if (FOnSetText.Assigned())
    FOnSetText(this, AValue);
  else
    SetAsStringValue(AValue);
}

// ---- errors -----------------------------------------------------------------------------------

void TField::AccessError(const char* ATypeName) const {
  DatabaseErrorFmt(SFieldAccessError, {DisplayName(), ATypeName});
}

void TField::ConvertError(const char* AFormat, const String& AText) const {
  DatabaseErrorFmt(AFormat, {AText, DisplayName()});
}

void TField::RangeError(const String& AValue, const String& AMin, const String& AMax) const {
  DatabaseErrorFmt(SFieldRangeError, {AValue, DisplayName(), AMin, AMax});
}

// ---- the base conversions: what a field class does not support ---------------------------------

String TField::GetAsString() const {
  // No return follows, so AccessError must never return; the same holds for the other conversions
  // here that consist of it alone.
  AccessError("String");
}
int TField::GetAsInteger() const {
  AccessError("Integer");
}
std::int64_t TField::GetAsLargeInt() const {
  AccessError("LargeInt");
}
double TField::GetAsFloat() const {
  AccessError("Float");
}
Currency TField::GetAsCurrency() const {
  // Goes through the virtual GetAsFloat, so a class that supports Float gets Currency as well; for
  // one that does not, the error names Float.
  return Currency(GetAsFloat());
}
bool TField::GetAsBoolean() const {
  AccessError("Boolean");
}
TDateTime TField::GetAsDateTime() const {
  AccessError("TDateTime");
}
Variant TField::GetAsVariant() const {
  AccessError("Variant");
}

// Null gives an empty array. For fixed width types the result is the native value as it lies in
// memory, cut to GetDataSize() bytes.
TBytes TField::GetAsBytes() const {
  if (IsFixedWidth()) {
    alignas(8) Byte buf[16];
    if (!GetData(buf)) return {};
    return TBytes(buf, buf + GetDataSize());
  }
  std::string_view v;
  if (!GetBytesView(v)) return {};
  return TBytes(v.begin(), v.end());
}

void TField::SetAsStringValue(const String&) {
  AccessError("String");
}
void TField::SetAsInteger(int) {
  AccessError("Integer");
}
void TField::SetAsLargeInt(std::int64_t) {
  AccessError("LargeInt");
}
void TField::SetAsFloat(double) {
  AccessError("Float");
}
void TField::SetAsCurrency(Currency AValue) {
  // As with reading, Currency is passed on as a Float unless a class overrides this.
  SetAsFloat(AValue.ToDouble());
}
void TField::SetAsBoolean(bool) {
  AccessError("Boolean");
}
void TField::SetAsDateTime(TDateTime) {
  AccessError("TDateTime");
}
void TField::SetAsBytes(const TBytes&) {
  AccessError("TBytes");
}

// Picks the typed setter by the kind of variant, so the range, length and format checks of the
// field class apply. Unassigned and Null both clear the field, and a kind not listed raises.
void TField::SetAsVariant(const Variant& AValue) {
  using namespace sys::variants;
  switch (AValue.VarType()) {
    case varEmpty:
    case varNull:
      Clear();
      return;
    case varBoolean:
      SetAsBoolean(AValue.AsBoolean());
      return;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      SetAsInteger(AValue.AsInteger());
      return;
    // Unsigned 32-bit values go the 64-bit way, since 3000000000 would not fit an Integer.
    case varLongWord:
    case varInt64:
    case varUInt64:
      SetAsLargeInt(AValue.AsInt64());
      return;
    case varSingle:
    case varDouble:
      SetAsFloat(AValue.AsDouble());
      return;
    case varCurrency:
      SetAsCurrency(AValue.AsCurrency());
      return;
    case varDate:
      SetAsDateTime(AValue.AsDateTime());
      return;
    case varUString:
      SetAsStringValue(String(AValue.StringView()));
      return;
    case varBytes:
      SetAsBytes(AValue.AsBytes());
      return;
    default:
      AccessError("Variant");
  }
}

void TField::Assign(const TPersistent* ASource) {
  if (ASource && ASource->Is<TField>()) {
    // The copy passes through a Variant, so the fields may be of different classes if the target
    // accepts the source's kind of value. A null source value clears the target.
    SetAsVariant(static_cast<const TField*>(ASource)->GetAsVariant());
    return;
  }
  // Assigning a null pointer means clearing the value.
  if (!ASource) {
    Clear();
    return;
  }
  inherited::Assign(ASource);
}

// ==== text fields ==============================================================================

KQ_CLASS_IMPL(TStringField) {
  AClass.Prop<&TStringField::GetFixedChar, &TStringField::SetFixedChar>("FixedChar")
      .Default(0)
      .Prop<&TStringField::GetSize, &TStringField::SetSize>("Size")
      .Default(20);
}

TStringField::TStringField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftString);
  // Must agree with the Default(20) registered for Size.
  SetSize(20);
}

int TStringField::GetDataSize() const {
  return GetSize() + 1;
}

// Besides the four text types, a GUID column is accepted because its value is handled as text.
bool TStringField::IsCompatibleType(TFieldType AType) const {
  return AType == ftString || AType == ftFixedChar || AType == ftWideString || AType == ftFixedWideChar ||
         AType == ftGuid;
}

String TStringField::GetAsString() const {
  std::string_view v;
  // The result is ignored on purpose: for null the view stays empty, which yields an empty string.
  GetBytesView(v);
  return String(v);
}

// Null has to be tested first, because it would read as empty text and fail to parse; it counts as
// 0 instead. Other text that is not a number raises with the text and the field's name. The other
// numeric and date getters follow the same pattern.
int TStringField::GetAsInteger() const {
  if (IsNull()) return 0;
  String s = GetAsString();
  int v;
  if (!sys::sysutils::TryStrToInt(s, v)) ConvertError(SInvalidIntegerValue, s);
  return v;
}

std::int64_t TStringField::GetAsLargeInt() const {
  if (IsNull()) return 0;
  String s = GetAsString();
  std::int64_t v;
  if (!sys::sysutils::TryStrToInt64(s, v)) ConvertError(SInvalidIntegerValue, s);
  return v;
}

double TStringField::GetAsFloat() const {
  if (IsNull()) return 0;
  String s = GetAsString();
  double v;
  if (!sys::sysutils::TryStrToFloat(s, v)) ConvertError(SInvalidFloatValue, s);
  return v;
}

Currency TStringField::GetAsCurrency() const {
  if (IsNull()) return Currency();
  String s = GetAsString();
  Currency v;
  // Parsed directly as Currency, so no digits are lost by passing through a double.
  if (!sys::sysutils::TryStrToCurr(s, v)) ConvertError(SInvalidFloatValue, s);
  return v;
}

// Only the first character counts: "yes" and "True" are true, while "1", empty text and null are
// false. It never raises a conversion error.
bool TStringField::GetAsBoolean() const {
  std::string_view v;
  if (!GetBytesView(v) || v.empty()) return false;
  char c = v.front();
  return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

TDateTime TStringField::GetAsDateTime() const {
  if (IsNull()) return TDateTime();
  String s = GetAsString();
  TDateTime v;
  if (!sys::sysutils::TryStrToDateTime(s, v)) ConvertError(SInvalidDateTimeValue, s);
  return v;
}

Variant TStringField::GetAsVariant() const {
  std::string_view v;
  // Keeps null apart from a stored empty string, which GetAsString does not.
  if (!GetBytesView(v)) return Null();
  return Variant(v);
}

// The other setters end here, so the length check covers converted numbers and dates too: 12345 in
// a field of size 4 raises and is not cut. Empty text is stored as null.
void TStringField::SetAsStringValue(const String& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  // The limit is in characters, not bytes, so a two-byte letter fits a field of size 1.
  int chars = Utf8Length(AValue);
  if (chars > GetSize()) DatabaseErrorFmt(SFieldValueTooLong, {chars, DisplayName(), GetSize()});
  SetBytesData(AValue);
}

void TStringField::SetAsInteger(int AValue) {
  SetAsStringValue(IntToStr(AValue));
}
void TStringField::SetAsLargeInt(std::int64_t AValue) {
  SetAsStringValue(IntToStr(AValue));
}
void TStringField::SetAsFloat(double AValue) {
  SetAsStringValue(FloatToStr(AValue));
}
void TStringField::SetAsCurrency(Currency AValue) {
  SetAsStringValue(CurrToStr(AValue));
}
void TStringField::SetAsBoolean(bool AValue) {
  // One letter fits the smallest useful field and is read back by GetAsBoolean.
  SetAsStringValue(AValue ? "T" : "F");
}
void TStringField::SetAsDateTime(TDateTime AValue) {
  SetAsStringValue(sys::sysutils::DateTimeToStr(AValue));
}

KQ_CLASS_IMPL(TWideStringField) {}

TWideStringField::TWideStringField(TComponent* AOwner) : TStringField(AOwner) {
  SetDataType(ftWideString);
}

int TWideStringField::GetDataSize() const {
  // Twice the figure of TStringField: size 20 gives 42 against 21.
  return (GetSize() + 1) * 2;
}

KQ_CLASS_IMPL(TGuidField) {
  AClass.Prop<&TGuidField::GetSize, &TGuidField::SetSize>("Size").Default(38);
}

TGuidField::TGuidField(TComponent* AOwner) : TStringField(AOwner) {
  SetDataType(ftGuid);
  // The base constructor has set 20, so the size is corrected here.
  TStringField::SetSize(38);
}

// The argument is ignored: whatever a column definition or a property asks for, a GUID field keeps
// 38.
void TGuidField::SetSize(int) {
  TStringField::SetSize(38);
}

// Empty text passes the check because the inherited method stores it as null. Setters inherited
// for numbers, Booleans and dates also arrive here and fail, as their text is not a GUID.
void TGuidField::SetAsStringValue(const String& AValue) {
  if (!AValue.empty() && !IsGuidText(AValue)) ConvertError(SInvalidGuidValue, AValue);
  TStringField::SetAsStringValue(AValue);
}

// ==== numbers =================================================================================

KQ_CLASS_IMPL(TNumericField) {
  AClass.Prop<&TNumericField::GetDisplayFormat, &TNumericField::SetDisplayFormat>("DisplayFormat")
      .Prop<&TNumericField::GetEditFormat, &TNumericField::SetEditFormat>("EditFormat");
}

TNumericField::TNumericField(TComponent* AOwner) : TField(AOwner) {}

void TNumericField::SetDisplayFormat(const String& AValue) {
  FDisplayFormat = AValue;
  PropertyChanged(false);
}

void TNumericField::SetEditFormat(const String& AValue) {
  FEditFormat = AValue;
  PropertyChanged(false);
}

String TNumericField::GetDisplayText() const {
  // Null is sorted out before formatting, since GetAsFloat reads it as 0 and it would be shown as
  // a number.
  if (FDisplayFormat.empty() || IsNull()) return GetAsString();
  return detail::FormatFloat(FDisplayFormat, GetAsFloat());
}

String TNumericField::GetEditText() const {
  // Without an edit format of its own the field is edited in its display format.
  const String& format = FEditFormat.empty() ? FDisplayFormat : FEditFormat;
  if (format.empty() || IsNull()) return GetAsString();
  return detail::FormatFloat(format, GetAsFloat());
}

KQ_CLASS_IMPL(TIntegerField) {
  AClass.Prop<&TIntegerField::GetMaxValue, &TIntegerField::SetMaxValue>("MaxValue")
      .Default(0)
      .Prop<&TIntegerField::GetMinValue, &TIntegerField::SetMinValue>("MinValue")
      .Default(0);
}

TIntegerField::TIntegerField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftInteger);
}

int TIntegerField::GetDataSize() const {
  return 4;
}

bool TIntegerField::IsCompatibleType(TFieldType AType) const {
  if (AType == DataType()) return true;
  // Integer and auto-increment columns are interchangeable; Smallint and Word match only their own
  // type.
  return (DataType() == ftInteger || DataType() == ftAutoInc) && (AType == ftInteger || AType == ftAutoInc);
}

// Reads the native width that belongs to the data type and widens it: a Word of 65535 stays 65535,
// a Smallint keeps its sign. Returns false for null and then leaves AValue unset. The cases must
// match those in WriteValue.
bool TIntegerField::ReadValue(std::int64_t& AValue) const {
  switch (DataType()) {
    case ftSmallint: {
      std::int16_t v;
      if (!GetNative(v)) return false;
      AValue = v;
      return true;
    }
    case ftWord: {
      std::uint16_t v;
      if (!GetNative(v)) return false;
      AValue = v;
      return true;
    }
    default: {
      std::int32_t v;
      if (!GetNative(v)) return false;
      AValue = v;
      return true;
    }
  }
}

void TIntegerField::WriteValue(std::int64_t AValue) {
  std::int64_t lo = FTypeMin, hi = FTypeMax;
  // MinValue and MaxValue both 0 means no limits of its own. Once either is set both apply: -5 and
  // 0 accept -5 to 0. They can only narrow the type's range, so 0 and 40000 on a Smallint allow 0
  // to 32767.
  if (FMinValue != 0 || FMaxValue != 0) {
    lo = std::max(lo, FMinValue);
    hi = std::min(hi, FMaxValue);
  }
  if (AValue < lo || AValue > hi) RangeError(IntToStr(AValue), IntToStr(lo), IntToStr(hi));
  // The range check above guarantees that these casts lose nothing.
  switch (DataType()) {
    case ftSmallint: {
      std::int16_t v = static_cast<std::int16_t>(AValue);
      SetData(&v);
      break;
    }
    case ftWord: {
      std::uint16_t v = static_cast<std::uint16_t>(AValue);
      SetData(&v);
      break;
    }
    default: {
      std::int32_t v = static_cast<std::int32_t>(AValue);
      SetData(&v);
      break;
    }
  }
}

String TIntegerField::GetAsString() const {
  std::int64_t v;
  return ReadValue(v) ? IntToStr(v) : String();
}

int TIntegerField::GetAsInteger() const {
  std::int64_t v;
  return ReadValue(v) ? static_cast<int>(v) : 0;
}

std::int64_t TIntegerField::GetAsLargeInt() const {
  std::int64_t v;
  return ReadValue(v) ? v : 0;
}

double TIntegerField::GetAsFloat() const {
  return static_cast<double>(GetAsLargeInt());
}
Currency TIntegerField::GetAsCurrency() const {
  return Currency::FromInt(GetAsLargeInt());
}

Variant TIntegerField::GetAsVariant() const {
  std::int64_t v;
  if (!ReadValue(v)) return Null();
  // An Integer variant for each data type this class handles, Smallint and Word included.
  return Variant(static_cast<int>(v));
}

void TIntegerField::SetAsStringValue(const String& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  std::int64_t v;
  // Parsed in 64 bits so that "3000000000" is reported as out of range, with the limits, and not
  // as an invalid number.
  if (!sys::sysutils::TryStrToInt64(AValue, v)) ConvertError(SInvalidIntegerValue, AValue);
  WriteValue(v);
}

void TIntegerField::SetAsInteger(int AValue) {
  WriteValue(AValue);
}
void TIntegerField::SetAsLargeInt(std::int64_t AValue) {
  WriteValue(AValue);
}

void TIntegerField::SetAsFloat(double AValue) {
  std::int64_t v;
  // Rounds half to even, so 2.5 is stored as 2. The value is tested against the type's range here,
  // and WriteValue then applies MinValue and MaxValue. The message shows the field's own limits
  // when it has them.
  if (!RoundToRange(AValue, INT64_MIN, INT64_MAX, v) || v < FTypeMin || v > FTypeMax)
    RangeError(FloatToStr(AValue), IntToStr(FMinValue || FMaxValue ? FMinValue : FTypeMin),
               IntToStr(FMinValue || FMaxValue ? FMaxValue : FTypeMax));
  WriteValue(v);
}

void TIntegerField::SetAsCurrency(Currency AValue) {
  SetAsFloat(AValue.ToDouble());
}

KQ_CLASS_IMPL(TSmallintField) {}

TSmallintField::TSmallintField(TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftSmallint);
  // Type limits that WriteValue and SetAsFloat check against; they must fit the 16-bit type chosen
  // there by ftSmallint.
  FTypeMin = INT16_MIN;
  FTypeMax = INT16_MAX;
}

KQ_CLASS_IMPL(TWordField) {}

TWordField::TWordField(TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftWord);
  FTypeMin = 0;
  FTypeMax = UINT16_MAX;
}

KQ_CLASS_IMPL(TAutoIncField) {}

TAutoIncField::TAutoIncField(TComponent* AOwner) : TIntegerField(AOwner) {
  SetDataType(ftAutoInc);
}

KQ_CLASS_IMPL(TLargeintField) {
  AClass.Prop<&TLargeintField::GetMaxValue, &TLargeintField::SetMaxValue>("MaxValue")
      .Default(0)
      .Prop<&TLargeintField::GetMinValue, &TLargeintField::SetMinValue>("MinValue")
      .Default(0);
}

TLargeintField::TLargeintField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftLargeint);
}

bool TLargeintField::IsCompatibleType(TFieldType AType) const {
  return AType == ftLargeint;
}

String TLargeintField::GetAsString() const {
  std::int64_t v;
  return GetNative(v) ? IntToStr(v) : String();
}

int TLargeintField::GetAsInteger() const {
  std::int64_t v;
  if (!GetNative(v)) return 0;
  // Raises for a value that does not fit and does not cut it to 32 bits.
  if (v < INT32_MIN || v > INT32_MAX)
    DatabaseErrorFmt(SFieldValueOutOfRange, {IntToStr(v), DisplayName(), "Integer"});
  return static_cast<int>(v);
}

std::int64_t TLargeintField::GetAsLargeInt() const {
  std::int64_t v;
  return GetNative(v) ? v : 0;
}

double TLargeintField::GetAsFloat() const {
  // Magnitudes above 2^53 are rounded to the nearest double.
  return static_cast<double>(GetAsLargeInt());
}

Currency TLargeintField::GetAsCurrency() const {
  std::int64_t v = GetAsLargeInt();
  // Currency holds its value multiplied by Scale in 64 bits, so larger whole numbers are refused
  // before the conversion could overflow.
  if (v < INT64_MIN / Currency::Scale || v > INT64_MAX / Currency::Scale)
    DatabaseErrorFmt(SFieldValueOutOfRange, {IntToStr(v), DisplayName(), "Currency"});
  return Currency::FromInt(v);
}

Variant TLargeintField::GetAsVariant() const {
  std::int64_t v;
  if (!GetNative(v)) return Null();
  return Variant(static_cast<long long>(v));
}

void TLargeintField::SetAsStringValue(const String& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  std::int64_t v;
  if (!sys::sysutils::TryStrToInt64(AValue, v)) ConvertError(SInvalidIntegerValue, AValue);
  SetAsLargeInt(v);
}

void TLargeintField::SetAsInteger(int AValue) {
  SetAsLargeInt(AValue);
}

// The setters of this class for numbers and text meet here, so this is the single check of
// MinValue and MaxValue. As in TIntegerField, both at 0 means no limits.
void TLargeintField::SetAsLargeInt(std::int64_t AValue) {
  if ((FMinValue != 0 || FMaxValue != 0) && (AValue < FMinValue || AValue > FMaxValue))
    RangeError(IntToStr(AValue), IntToStr(FMinValue), IntToStr(FMaxValue));
  SetData(&AValue);
}

void TLargeintField::SetAsFloat(double AValue) {
  std::int64_t v;
  // A fraction is rounded half to even; NaN, infinities and values outside 64 bits raise.
  if (!RoundToRange(AValue, INT64_MIN, INT64_MAX, v))
    RangeError(FloatToStr(AValue), IntToStr(FMinValue || FMaxValue ? FMinValue : INT64_MIN),
               IntToStr(FMinValue || FMaxValue ? FMaxValue : INT64_MAX));
  SetAsLargeInt(v);
}

void TLargeintField::SetAsCurrency(Currency AValue) {
  // Whole units, rounded half to even, without passing through a double.
  std::int64_t raw = AValue.Raw(), q = raw / Currency::Scale, r = raw % Currency::Scale;
  // Division truncates toward zero, so r has the sign of raw and at most one of these two lines
  // acts. With a Scale of 10000, 2.5 gives q 2 and r 5000, a tie on an even q, and stays 2; 3.5
  // becomes 4, and -2.7 with r -7000 becomes -3.
  if (r * 2 > Currency::Scale || (r * 2 == Currency::Scale && (q & 1))) ++q;
  if (r * 2 < -Currency::Scale || (r * 2 == -Currency::Scale && (q & 1))) --q;
  SetAsLargeInt(q);
}

KQ_CLASS_IMPL(TFloatField) {
  AClass.Prop<&TFloatField::GetMaxValue, &TFloatField::SetMaxValue>("MaxValue")
      .Prop<&TFloatField::GetMinValue, &TFloatField::SetMinValue>("MinValue")
      .Prop<&TFloatField::GetPrecision, &TFloatField::SetPrecision>("Precision")
      .Default(15);
}

TFloatField::TFloatField(TComponent* AOwner) : TNumericField(AOwner) {
  SetDataType(ftFloat);
}

void TFloatField::SetPrecision(int AValue) {
  // Values outside 2 to 15 are moved to the nearer end without an error; a double carries 15
  // decimal digits reliably.
  FPrecision = AValue < 2 ? 2 : (AValue > 15 ? 15 : AValue);
}

bool TFloatField::IsCompatibleType(TFieldType AType) const {
  // Both types are held as a double, so either column can serve either field.
  return AType == ftFloat || AType == ftCurrency;
}

String TFloatField::GetAsString() const {
  double v;
  return GetNative(v) ? FloatToStr(v) : String();
}

// Rounds half to even and raises when the result, NaN or an infinity does not fit; null reads as
// 0. GetAsLargeInt does the same for 64 bits.
int TFloatField::GetAsInteger() const {
  double v;
  if (!GetNative(v)) return 0;
  std::int64_t r;
  if (!RoundToRange(v, INT32_MIN, INT32_MAX, r))
    DatabaseErrorFmt(SFieldValueOutOfRange, {FloatToStr(v), DisplayName(), "Integer"});
  return static_cast<int>(r);
}

std::int64_t TFloatField::GetAsLargeInt() const {
  double v;
  if (!GetNative(v)) return 0;
  std::int64_t r;
  if (!RoundToRange(v, INT64_MIN, INT64_MAX, r))
    DatabaseErrorFmt(SFieldValueOutOfRange, {FloatToStr(v), DisplayName(), "LargeInt"});
  return r;
}

double TFloatField::GetAsFloat() const {
  double v;
  return GetNative(v) ? v : 0.0;
}

Currency TFloatField::GetAsCurrency() const {
  double v;
  if (!GetNative(v)) return Currency();
  // Checked first because a value beyond this bound, or NaN, has no Currency form.
  if (!std::isfinite(v) || std::fabs(v) >= 922337203685477.0)
    DatabaseErrorFmt(SFieldValueOutOfRange, {FloatToStr(v), DisplayName(), "Currency"});
  return Currency(v);
}

Variant TFloatField::GetAsVariant() const {
  double v;
  if (!GetNative(v)) return Null();
  return Variant(v);
}

void TFloatField::SetAsStringValue(const String& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  double v;
  if (!sys::sysutils::TryStrToFloat(AValue, v)) ConvertError(SInvalidFloatValue, AValue);
  SetAsFloat(v);
}

void TFloatField::SetAsInteger(int AValue) {
  SetAsFloat(AValue);
}
void TFloatField::SetAsLargeInt(std::int64_t AValue) {
  SetAsFloat(static_cast<double>(AValue));
}
void TFloatField::SetAsCurrency(Currency AValue) {
  SetAsFloat(AValue.ToDouble());
}

void TFloatField::SetAsFloat(double AValue) {
  // Written as a negated "inside the range" so that NaN, for which each comparison is false, is
  // refused whenever limits are set.
  if ((FMinValue != 0 || FMaxValue != 0) && !(AValue >= FMinValue && AValue <= FMaxValue))
    RangeError(FloatToStr(AValue), FloatToStr(FMinValue), FloatToStr(FMaxValue));
  SetData(&AValue);
}

KQ_CLASS_IMPL(TCurrencyField) {}

TCurrencyField::TCurrencyField(TComponent* AOwner) : TFloatField(AOwner) {
  SetDataType(ftCurrency);
}

// ==== Boolean ==================================================================================

KQ_CLASS_IMPL(TBooleanField) {
  AClass.Prop<&TBooleanField::GetDisplayValues, &TBooleanField::SetDisplayValues>("DisplayValues");
}

TBooleanField::TBooleanField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftBoolean);
}

// Splits at the first semicolon: "Yes;No" gives Yes for true and No for false. Without a semicolon
// the whole text is the true text and false is shown as empty. Both parts are made before any
// member changes, so the three stay consistent if an allocation fails.
void TBooleanField::SetDisplayValues(const String& AValue) {
  std::size_t semi = AValue.find(';');
  String t = AValue.substr(0, semi);
  String f = semi == String::npos ? String() : AValue.substr(semi + 1);
  FDisplayValues = AValue;
  FTrueText = std::move(t);
  FFalseText = std::move(f);
}

String TBooleanField::GetAsString() const {
  std::uint16_t v;
  // Null gives empty text, which differs from false unless the false text is empty.
  if (!GetNative(v)) return String();
  return v ? FTrueText : FFalseText;
}

bool TBooleanField::GetAsBoolean() const {
  std::uint16_t v;
  return GetNative(v) && v != 0;
}

Variant TBooleanField::GetAsVariant() const {
  std::uint16_t v;
  if (!GetNative(v)) return Null();
  return Variant(v != 0);
}

// Accepts any beginning of either display text, ignoring case: with "Yes;No", "y" is true and "NO"
// is false. Text that matches neither raises, and empty input clears the field.
void TBooleanField::SetAsStringValue(const String& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  String upper = sys::sysutils::UpperCase(AValue);
  auto starts = [&](const String& AText) {
    String t = sys::sysutils::UpperCase(AText);
    // An empty display text never matches, and input longer than the display text does not either.
    return !t.empty() && t.compare(0, upper.size(), upper) == 0 && upper.size() <= t.size();
  };
  // False is tried first, which decides shared beginnings: with "On;Off", "o" stores false.
  if (starts(FFalseText))
    SetAsBoolean(false);
  else if (starts(FTrueText))
    SetAsBoolean(true);
  else
    ConvertError(SInvalidBoolValue, AValue);
}

void TBooleanField::SetAsBoolean(bool AValue) {
  std::uint16_t v = AValue ? 1 : 0;
  SetData(&v);
}

// ==== dates and times =========================================================================

KQ_CLASS_IMPL(TDateTimeField) {
  AClass.Prop<&TDateTimeField::GetDisplayFormat, &TDateTimeField::SetDisplayFormat>("DisplayFormat");
}

TDateTimeField::TDateTimeField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftDateTime);
}

// Dates and times are stored as 32-bit integers, a combined value as a double; ReadValue and
// SetAsDateTime use the same widths.
int TDateTimeField::GetDataSize() const {
  return DataType() == ftDateTime ? 8 : 4;
}

// The data type selects both the native width and the conversion, and each case is the inverse of
// the one in SetAsDateTime. False means null and leaves AValue unassigned by this method.
bool TDateTimeField::ReadValue(TDateTime& AValue) const {
  switch (DataType()) {
    case ftDate: {
      std::int32_t v;
      if (!GetNative(v)) return false;
      AValue = NativeDateToDateTime(v);
      return true;
    }
    case ftTime: {
      std::int32_t v;
      if (!GetNative(v)) return false;
      AValue = NativeTimeToDateTime(v);
      return true;
    }
    default: {
      double v;
      if (!GetNative(v)) return false;
      AValue = NativeDateTimeToDateTime(v);
      return true;
    }
  }
}

String TDateTimeField::GetAsString() const {
  TDateTime v;
  if (!ReadValue(v)) return String();
  switch (DataType()) {
    case ftDate:
      return sys::sysutils::DateToStr(v);
    case ftTime:
      return sys::sysutils::TimeToStr(v);
    default:
      return sys::sysutils::DateTimeToStr(v);
  }
}

String TDateTimeField::GetDisplayText() const {
  TDateTime v;
  // When the value is null, GetAsString supplies the empty text.
  if (FDisplayFormat.empty() || !ReadValue(v)) return GetAsString();
  return sys::sysutils::FormatDateTime(FDisplayFormat, v);
}

double TDateTimeField::GetAsFloat() const {
  return GetAsDateTime().Value;
}

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime v;
  // Null reads as a default TDateTime; callers that must tell it apart use IsNull or GetAsVariant.
  return ReadValue(v) ? v : TDateTime();
}

Variant TDateTimeField::GetAsVariant() const {
  TDateTime v;
  if (!ReadValue(v)) return Null();
  return Variant(v);
}

void TDateTimeField::SetAsStringValue(const String& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  TDateTime v;
  // The accepted text depends on the type: a date field parses only a date, a time field only a
  // time, and each reports its own error.
  switch (DataType()) {
    case ftDate:
      if (!sys::sysutils::TryStrToDate(AValue, v)) ConvertError(SInvalidDateValue, AValue);
      break;
    case ftTime:
      if (!sys::sysutils::TryStrToTime(AValue, v)) ConvertError(SInvalidTimeValue, AValue);
      break;
    default:
      if (!sys::sysutils::TryStrToDateTime(AValue, v)) ConvertError(SInvalidDateTimeValue, AValue);
      break;
  }
  SetAsDateTime(v);
}

void TDateTimeField::SetAsFloat(double AValue) {
  SetAsDateTime(TDateTime(AValue));
}

void TDateTimeField::SetAsDateTime(TDateTime AValue) {
  // NaN and infinities are stopped before the conversions to native values. The message shows the
  // number, since such a value has no date text.
  if (!std::isfinite(AValue.Value)) ConvertError(SInvalidDateTimeValue, FloatToStr(AValue.Value));
  switch (DataType()) {
    case ftDate: {
      std::int32_t v = DateTimeToNativeDate(AValue);
      SetData(&v);
      break;
    }
    case ftTime: {
      std::int32_t v = DateTimeToNativeTime(AValue);
      SetData(&v);
      break;
    }
    default: {
      double v = DateTimeToNativeDateTime(AValue);
      SetData(&v);
      break;
    }
  }
}

KQ_CLASS_IMPL(TDateField) {}

TDateField::TDateField(TComponent* AOwner) : TDateTimeField(AOwner) {
  // The type alone makes this a date field, as the base class branches on it for size, parsing and
  // storage.
  SetDataType(ftDate);
}

KQ_CLASS_IMPL(TTimeField) {}

TTimeField::TTimeField(TComponent* AOwner) : TDateTimeField(AOwner) {
  SetDataType(ftTime);
}

KQ_CLASS_IMPL(TSQLTimeStampField) {}

TSQLTimeStampField::TSQLTimeStampField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftTimeStamp);
}

TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
  TSQLTimeStamp v;
  return GetNative(v) ? v : TSQLTimeStamp();
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& AValue) {
  try {
    // Converted only to prove that the parts form a real date and time; the result is dropped. A
    // failed conversion is reported as a database error naming the field, and nothing is written.
    SQLTimeStampToDateTime(AValue);
  } catch (const sys::EConvertError&) {
    DatabaseErrorFmt(SFieldValueError, {DisplayName()});
  }
  SetData(&AValue);
}

String TSQLTimeStampField::GetAsString() const {
  // GetAsDateTime turns null into a default date, which would otherwise be shown as text.
  if (IsNull()) return String();
  return sys::sysutils::DateTimeToStr(GetAsDateTime());
}

double TSQLTimeStampField::GetAsFloat() const {
  return GetAsDateTime().Value;
}

TDateTime TSQLTimeStampField::GetAsDateTime() const {
  TSQLTimeStamp v;
  if (!GetNative(v)) return TDateTime();
  return SQLTimeStampToDateTime(v);
}

Variant TSQLTimeStampField::GetAsVariant() const {
  if (IsNull()) return Null();
  return Variant(GetAsDateTime());
}

void TSQLTimeStampField::SetAsStringValue(const String& AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  TDateTime v;
  // Text is parsed as a TDateTime and then split into a time stamp, so it passes the checks in
  // SetAsDateTime and SetAsSQLTimeStamp.
  if (!sys::sysutils::TryStrToDateTime(AValue, v)) ConvertError(SInvalidDateTimeValue, AValue);
  SetAsDateTime(v);
}

void TSQLTimeStampField::SetAsFloat(double AValue) {
  SetAsDateTime(TDateTime(AValue));
}

void TSQLTimeStampField::SetAsDateTime(TDateTime AValue) {
  if (!std::isfinite(AValue.Value)) ConvertError(SInvalidDateTimeValue, FloatToStr(AValue.Value));
  SetAsSQLTimeStamp(DateTimeToSQLTimeStamp(AValue));
}

// ==== binary values ===========================================================================

KQ_CLASS_IMPL(TBinaryField) {}

TBinaryField::TBinaryField(TComponent* AOwner) : TField(AOwner) {}

bool TBinaryField::IsCompatibleType(TFieldType AType) const {
  return AType == ftBytes || AType == ftVarBytes;
}

String TBinaryField::GetAsString() const {
  std::string_view v;
  GetBytesView(v);
  return String(v);
}

TBytes TBinaryField::GetAsBytes() const {
  std::string_view v;
  if (!GetBytesView(v)) return {};
  return TBytes(v.begin(), v.end());
}

Variant TBinaryField::GetAsVariant() const {
  std::string_view v;
  // Null stays Null here, while GetAsBytes returns an empty array for it.
  if (!GetBytesView(v)) return Null();
  return Variant(TBytes(v.begin(), v.end()));
}

// Common end of both setters. Empty input is stored as null, and input longer than the field
// raises.
void TBinaryField::WriteBytes(std::string_view AValue) {
  if (AValue.empty()) {
    Clear();
    return;
  }
  int size = GetSize();
  if (AValue.size() > static_cast<std::size_t>(size))
    DatabaseErrorFmt(SFieldBytesTooLong, {static_cast<std::int64_t>(AValue.size()), DisplayName(), size});
  // ftBytes values have a fixed length and are filled up with zero bytes: 3 bytes in a field of
  // size 16 gain 13 zeros. ftVarBytes keeps the length given.
  if (DataType() == ftBytes && AValue.size() < static_cast<std::size_t>(size)) {
    String padded(AValue);
    padded.resize(static_cast<std::size_t>(size), '\0');
    SetBytesData(padded);
    return;
  }
  SetBytesData(AValue);
}

void TBinaryField::SetAsStringValue(const String& AValue) {
  WriteBytes(AValue);
}

void TBinaryField::SetAsBytes(const TBytes& AValue) {
  WriteBytes(std::string_view(reinterpret_cast<const char*>(AValue.data()), AValue.size()));
}

KQ_CLASS_IMPL(TBytesField) {
  AClass.Prop<&TBytesField::GetSize, &TBytesField::SetSize>("Size").Default(16);
}

TBytesField::TBytesField(TComponent* AOwner) : TBinaryField(AOwner) {
  SetDataType(ftBytes);
  SetSize(16);
}

KQ_CLASS_IMPL(TVarBytesField) {}

TVarBytesField::TVarBytesField(TComponent* AOwner) : TBytesField(AOwner) {
  // Only the type changes, which turns off the padding in WriteBytes; the size of 16 comes from
  // the base class.
  SetDataType(ftVarBytes);
}

KQ_CLASS_IMPL(TBlobField) {
  AClass.Prop<&TBlobField::GetSize, &TBlobField::SetSize>("Size").Default(0);
}

TBlobField::TBlobField(TComponent* AOwner) : TField(AOwner) {
  SetDataType(ftBlob);
}

// Length in bytes, not characters; null counts as 0.
int TBlobField::BlobSize() const {
  std::string_view v;
  GetBytesView(v);
  return static_cast<int>(v.size());
}

String TBlobField::GetAsString() const {
  std::string_view v;
  GetBytesView(v);
  return String(v);
}

TBytes TBlobField::GetAsBytes() const {
  std::string_view v;
  if (!GetBytesView(v)) return {};
  return TBytes(v.begin(), v.end());
}

Variant TBlobField::GetAsVariant() const {
  std::string_view v;
  if (!GetBytesView(v)) return Null();
  // Plain blobs travel as bytes; the memo classes override this to give text, so that assigning a
  // memo to a text field goes through its string setter.
  return Variant(TBytes(v.begin(), v.end()));
}

// Unlike the other text and binary fields, blobs are not checked against the size. Empty input is
// stored as null.
void TBlobField::SetAsStringValue(const String& AValue) {
  if (AValue.empty())
    Clear();
  else
    SetBytesData(AValue);
}

void TBlobField::SetAsBytes(const TBytes& AValue) {
  if (AValue.empty())
    Clear();
  else
    SetBytesData(std::string_view(reinterpret_cast<const char*>(AValue.data()), AValue.size()));
}

KQ_CLASS_IMPL(TMemoField) {}

TMemoField::TMemoField(TComponent* AOwner) : TBlobField(AOwner) {
  SetDataType(ftMemo);
}

Variant TMemoField::GetAsVariant() const {
  std::string_view v;
  if (!GetBytesView(v)) return Null();
  return Variant(v);
}

KQ_CLASS_IMPL(TWideMemoField) {}

TWideMemoField::TWideMemoField(TComponent* AOwner) : TBlobField(AOwner) {
  SetDataType(ftWideMemo);
}

Variant TWideMemoField::GetAsVariant() const {
  std::string_view v;
  if (!GetBytesView(v)) return Null();
  return Variant(v);
}

// ==== TFields ==================================================================================

KQ_CLASS_IMPL(TFields) {}

TFields::TFields(TDataSet* ADataSet) : FDataSet(ADataSet) {}

TFields::~TFields() {
  // The fields are not freed, only detached, so that their own destruction does not reach back
  // into this list. Clear is the method that frees them.
  for (TField* f : FList) f->FDataSet = nullptr;
}

TField* TFields::Fields(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) DatabaseError(SFieldIndexError, FDataSet);
  return FList[static_cast<std::size_t>(AIndex)];
}

namespace {
std::uint64_t Load64(const char* AFrom) noexcept {
  std::uint64_t w;
  // memcpy allows a load from any address. The word depends on the machine's byte order, so hashes
  // are fit for use in memory only.
  std::memcpy(&w, AFrom, 8);
  return w;
}
std::uint64_t Load32(const char* AFrom) noexcept {
  std::uint32_t w;
  std::memcpy(&w, AFrom, 4);
  return w;
}
// Setting bit 0x20 in each byte folds case before the multiply. It also merges a few other pairs,
// such as '[' and '{', which costs only an equal hash, as FoldedEqual decides. The high half is
// folded down because the table index uses the low bits.
std::uint64_t Mix(std::uint64_t AHash, std::uint64_t AWord) noexcept {
  AHash = (AHash ^ (AWord | 0x2020202020202020ull)) * 0xFF51AFD7ED558CCDull;
  return AHash ^ (AHash >> 32);
}

// Folds ASCII letters as SameName does (c | 0x20 maps 'A' and 'a' alike). Whole words are loaded,
// overlapping at the ends, so that a short name costs one or two multiplies.
std::size_t FoldedNameHash(std::string_view AName) noexcept {
  const char* p = AName.data();
  const std::size_t n = AName.size();
  // The length is mixed in, so that names read from the same characters, such as "A" and "AA",
  // still differ.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  if (n >= 8) {
    // Stops before the last word, which is loaded from the end: 10 characters load bytes 0 to 7
    // and then 2 to 9, and 8 characters need the final load alone.
    for (std::size_t i = 0; i + 8 < n; i += 8) h = Mix(h, Load64(p + i));
    return static_cast<std::size_t>(Mix(h, Load64(p + n - 8)));
  }
  // Two loads of 4 bytes cover 4 to 7 characters; for 5 they are bytes 0 to 3 and 1 to 4.
  if (n >= 4) return static_cast<std::size_t>(Mix(h, Load32(p) | (Load32(p + n - 4) << 32)));
  // Must come before the last line, which would read byte n - 1.
  if (n == 0) return static_cast<std::size_t>(h);
  const auto byte = [p](std::size_t i) {
    return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
  };
  // First, middle and last byte cover 1 to 3 characters; "ID" reads I, D, D.
  return static_cast<std::size_t>(Mix(h, byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16)));
}

char FoldAscii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// SameName, inline: field names are short.
bool FoldedEqual(std::string_view A, std::string_view B) noexcept {
  if (A.size() != B.size()) return false;
  // Letters outside ASCII must match byte for byte.
  for (std::size_t i = 0; i < A.size(); ++i)
    if (A[i] != B[i] && FoldAscii(A[i]) != FoldAscii(B[i])) return false;
  return true;
}
}  // namespace

// Probes forward from the hashed slot until the name or an empty slot turns up; null means not
// found. The mask needs a table size that is a power of two, and the loop ends only because
// IndexField keeps empty slots. The full hash is compared first, so names are rarely read in vain.
TField* TFields::FindField(std::string_view AFieldName) const noexcept {
  if (FIndex.empty()) return nullptr;
  const std::size_t hash = FoldedNameHash(AFieldName);
  const std::size_t mask = FIndex.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const TNameSlot& slot = FIndex[i];
    if (!slot.Field) return nullptr;
    if (slot.Hash == hash && FoldedEqual(slot.Field->FFieldName, AFieldName)) return slot.Field;
  }
}

void TFields::IndexField(TField* AField) {
  if (AField->FFieldName.empty() || FindField(AField->FFieldName)) return;  // the first of a name wins
  // The first table has 16 slots and takes 8 names; for the ninth, 9 * 2 exceeds 16 and the size
  // doubles to 32.
  if ((FIndexed + 1) * 2 > FIndex.size()) {
    // Grow to keep the table at most half full, so that every probe ends at an empty slot soon.
    std::vector<TNameSlot> old(std::max<std::size_t>(16, FIndex.size() * 2));
    old.swap(FIndex);
    const std::size_t mask = FIndex.size() - 1;
    // Slots move by their saved hash, without reading the names again. No comparison is needed
    // because a name is in the table once.
    for (const TNameSlot& s : old) {
      if (!s.Field) continue;
      std::size_t i = s.Hash & mask;
      while (FIndex[i].Field) i = (i + 1) & mask;
      FIndex[i] = s;
    }
  }
  const std::size_t hash = FoldedNameHash(AField->FFieldName);
  const std::size_t mask = FIndex.size() - 1;
  std::size_t i = hash & mask;
  while (FIndex[i].Field) i = (i + 1) & mask;
  FIndex[i] = TNameSlot{hash, AField};
  ++FIndexed;
}

TField* TFields::FieldByName(std::string_view AFieldName) const {
  TField* f = FindField(AFieldName);
  if (!f) DatabaseErrorFmt(SFieldNotFound, {AFieldName}, FDataSet);
  return f;
}

TField* TFields::FieldByNumber(int AFieldNo) const noexcept {
  for (TField* f : FList)
    if (f->FFieldNo == AFieldNo) return f;
  return nullptr;
}

int TFields::IndexOf(const TField* AField) const noexcept {
  for (std::size_t i = 0; i < FList.size(); ++i)
    if (FList[i] == AField) return static_cast<int>(i);
  return -1;
}

// Appends to ANames without clearing it, in list order and with empty names included.
void TFields::GetFieldNames(std::vector<String>& ANames) const {
  for (TField* f : FList) ANames.push_back(f->FFieldName);
}

// Makes no checks of its own; SetDataSet has tested for duplicates and open datasets. The event
// goes out last, when list, back pointer and index agree.
void TFields::Add(TField* AField) {
  FList.push_back(AField);
  AField->FDataSet = FDataSet;
  IndexField(AField);
  if (FDataSet) FDataSet->DataEvent(deFieldListChange, 0);
}

void TFields::Remove(TField* AField) {
  int i = IndexOf(AField);
  // A field that is not in the list is left alone, so a second call does nothing.
  if (i < 0) return;
  FList.erase(FList.begin() + i);
  AField->FDataSet = nullptr;
  // Rebuilt in full: emptying one slot would break the probe chains running through it, and
  // leaving it would keep a pointer to a field that may soon be freed.
  Reindex();
  if (FDataSet) FDataSet->DataEvent(deFieldListChange, 0);
}

// Frees the fields from the last to the first and sends no deFieldListChange.
void TFields::Clear() {
  while (!FList.empty()) {
    TField* f = FList.back();
    FList.pop_back();
    // Detached before Free, so that BeforeDestruction neither closes the dataset nor calls Remove
    // on the list being emptied. The index is dropped first as well, so no lookup can return a
    // field under destruction.
    f->FDataSet = nullptr;
    FIndex.clear();
    FIndexed = 0;
    f->Free();
  }
  FIndex.clear();
  FIndexed = 0;
}

// Positions outside the list move to the nearest end; an unknown field is ignored.
void TFields::SetFieldIndex(TField* AField, int AValue) {
  int cur = IndexOf(AField);
  if (cur < 0) return;
  int n = Count();
  if (AValue < 0) AValue = 0;
  if (AValue >= n) AValue = n - 1;
  if (AValue == cur) return;
  FList.erase(FList.begin() + cur);
  // The position counts in the list without the field: moving A in A, B, C, D to 2 gives B, C, A,
  // D. The name index needs no update, as it points to fields and not to positions.
  FList.insert(FList.begin() + AValue, AField);
  if (FDataSet) FDataSet->DataEvent(deFieldListChange, 0);
}

void TFields::Reindex() {
  FIndex.clear();
  FIndexed = 0;
  for (TField* f : FList) IndexField(f);
}

}  // namespace data::db
