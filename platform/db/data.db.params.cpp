// data.db.params.cpp: TParam, a typed value with a name and a direction (free-standing or in a
// TParams collection), and TParams.
#include "data.db.hpp"

namespace data::db {

using namespace sys::variants;

// Keeps a parameter's value in a Variant beside its type, direction and bound flag, and groups
// such parameters in a collection searched by name. Typed setters fix the type in SetTyped and
// then pass through SetValue to StoreValue, which infers a type if none is set and updates the
// bound flag. Copying from a field sets the type first and then shares StoreValue. Streaming
// writes the value with a tag for its kind, and reading uses the parameter's type to restore
// currency and dates, so the type has to be set before the value is read.
KQ_CLASS_IMPL(TParam) {
  AClass.Prop<&TParam::GetDataType, &TParam::SetDataType>("DataType")
      .Default(ftUnknown)
      .Prop<&TParam::GetName, &TParam::SetName>("Name")
      .Prop<&TParam::GetNumericScale, &TParam::SetNumericScale>("NumericScale")
      .Default(0)
      .Prop<&TParam::GetParamType, &TParam::SetParamType>("ParamType")
      .Default(ptUnknown)
      .Prop<&TParam::GetPrecision, &TParam::SetPrecision>("Precision")
      .Default(0)
      .Prop<&TParam::GetSize, &TParam::SetSize>("Size")
      .Default(0);
}

TParam::TParam(TCollection* ACollection) : TCollectionItem(ACollection) {}

TParam::TParam(TParams* AParams, TParamType AParamType) : TCollectionItem(AParams), FParamType(AParamType) {}

// Gives null for a free-standing parameter and for one held by some other kind of collection.
TParams* TParam::Params() const noexcept {
  TCollection* c = Collection();
  return c && c->Is<TParams>() ? static_cast<TParams*>(c) : nullptr;
}

// Duplicate names are not checked here. FindParam then returns the first match.
void TParam::SetName(const String& AValue) {
  FName = AValue;
  Changed(false);
}

String TParam::GetDisplayName() const {
  return FName.empty() ? TCollectionItem::GetDisplayName() : FName;
}

// Consumes AValue by moving from it. The type is inferred while it is still ftUnknown: storing the
// integer 5 sets ftInteger, and a string stored afterwards leaves it at ftInteger.
inline void TParam::StoreValue(Variant& AValue) noexcept {
  if (FDataType == ftUnknown) {
    switch (AValue.VarType()) {
      case varSmallint:
      case varShortInt:
      case varByte:
        FDataType = ftSmallint;
        break;
      // An unsigned 16-bit value can reach 65535, past the 32767 limit of a smallint, so it is
      // typed as an integer.
      case varWord:
      case varInteger:
        FDataType = ftInteger;
        break;
      case varLongWord:
        FDataType = ftLongWord;
        break;
      case varInt64:
      case varUInt64:
        FDataType = ftLargeint;
        break;
      // Inference gives ftBCD, while SetAsCurrency records ftCurrency. ReadValueData turns numbers
      // into Currency for both.
      case varCurrency:
        FDataType = ftBCD;
        break;
      case varSingle:
      case varDouble:
        FDataType = ftFloat;
        break;
      case varDate:
        FDataType = ftDateTime;
        break;
      case varBoolean:
        FDataType = ftBoolean;
        break;
      case varUString:
        FDataType = ftString;
        break;
      case varBytes:
        FDataType = ftBlob;
        break;
      // Empty, Null and other kinds leave the type unknown, so a later value can still decide it.
      default:
        break;
    }
  }
  // Has to be read before the move on the next line, which may change AValue. An Empty value
  // leaves the parameter unbound.
  FBound = !AValue.IsEmpty();
  FValue = std::move(AValue);
}

void TParam::SetValue(Variant AValue) {
  StoreValue(AValue);
}

// Setting the type first makes StoreValue skip its inference, unless AType is itself ftUnknown.
void TParam::SetTyped(TFieldType AType, Variant AValue) {
  FDataType = AType;
  SetValue(std::move(AValue));
}

// Takes type, value and size from the field but leaves the name alone. The type is refined on the
// way: fixed-length strings get the fixed types, and a ftMemo field of size 300 becomes ftString
// because 300 is over 255.
void TParam::AssignFieldValue(const TField* AField, Variant AValue) {
  if (!AField) return;
  TFieldType type = AField->DataType();
  if (type == ftString && static_cast<const TStringField*>(AField)->GetFixedChar())
    type = ftFixedChar;
  else if (type == ftWideString && static_cast<const TStringField*>(AField)->GetFixedChar())
    type = ftFixedWideChar;
  else if (type == ftMemo && AField->Size() > 255)
    type = ftString;
  else if (type == ftWideMemo && AField->Size() > 255)
    type = ftWideString;
  // Has to come before the value is stored, or StoreValue could infer a type from the variant
  // instead of keeping the field's.
  SetDataType(type);
  if (AValue.IsNull())
    Clear();
  else
    StoreValue(AValue);
  FSize = AField->DataSize();
  // Set last because StoreValue clears the flag for an Empty value, while a value taken from a
  // field counts as bound.
  FBound = true;
}

void TParam::AssignField(const TField* AField) {
  if (!AField) return;
  AssignFieldValue(AField, AField->GetAsVariant());
  SetName(AField->FieldName());
}

void TParam::AssignToField(TField* AField) const {
  if (!AField) return;
  if (IsNull())
    AField->Clear();
  else
    AField->SetAsVariant(FValue);
}

// Copies the members directly instead of using the setters, so the source's type and bound flag
// arrive unchanged, even for an untyped or unbound parameter.
void TParam::Assign(const TPersistent* ASource) {
  if (ASource && ASource->Is<TParam>()) {
    auto* src = static_cast<const TParam*>(ASource);
    FName = src->FName;
    FDataType = src->FDataType;
    FParamType = src->FParamType;
    FValue = src->FValue;
    FBound = src->FBound;
    FSize = src->FSize;
    FPrecision = src->FPrecision;
    FNumericScale = src->FNumericScale;
    Changed(false);
    return;
  }
  // A field supplies name, type, value and size; the direction stays as it was.
  if (ASource && ASource->Is<TField>()) {
    AssignField(static_cast<const TField*>(ASource));
    return;
  }
  TCollectionItem::Assign(ASource);
}

// The value is written if it is bound and the direction is input, input/output or unknown. The
// reader is registered in all cases, so a stream that does hold a value can still be loaded.
void TParam::DefineProperties(sys::classes::TFiler* AFiler) {
  TCollectionItem::DefineProperties(AFiler);
  bool stored = FBound && (FParamType == ptUnknown || FParamType == ptInput || FParamType == ptInputOutput);
  AFiler->DefineProperty(
      "Value", [this](sys::classes::TReader& R) { ReadValueData(R); },
      [this](sys::classes::TWriter& W) { WriteValueData(W); }, stored);
}

void TParam::WriteValueData(sys::classes::TWriter& AWriter) const {
  using namespace sys::classes;
  switch (FValue.VarType()) {
    case varEmpty:
      AWriter.WriteValue(vaNil);
      break;
    case varNull:
      // The framework writes vaNull; the text converter here takes vaNull only as the end of a
      // list, so Null goes as the name, which reads back the same and shows as `Null` in text.
      AWriter.WriteIdent("Null");
      break;
    case varBoolean:
      AWriter.WriteBoolean(FValue.AsBoolean());
      break;
    case varSingle:
    case varDouble:
      AWriter.WriteFloat(FValue.AsDouble());
      break;
    // The raw 64-bit integer follows the tag, so the amount does not pass through a double and
    // cannot be rounded.
    case varCurrency: {
      std::int64_t raw = FValue.AsCurrency().Raw();
      AWriter.WriteValue(vaCurrency);
      AWriter.Write(&raw, 8);
      break;
    }
    case varDate: {
      double d = FValue.AsDateTime().Value;
      AWriter.WriteValue(vaDate);
      AWriter.Write(&d, 8);
      break;
    }
    case varUString:
      AWriter.WriteString(FValue.StringView());
      break;
    case varBytes: {
      TBytes b = FValue.AsBytes();
      AWriter.WriteBinary(b.data(), static_cast<std::int64_t>(b.size()));
      break;
    }
    default:  // the integers
      AWriter.WriteInteger(FValue.AsInt64());
      break;
  }
}

void TParam::ReadValueData(sys::classes::TReader& AReader) {
  using namespace sys::classes;
  Variant v;
  switch (AReader.NextValue()) {
    // NextValue only looks at the tag, so ReadValue has to consume it. The variant stays Empty,
    // which leaves the parameter unbound.
    case vaNil:
      AReader.ReadValue();
      break;
    case vaNull:
      AReader.ReadValue();
      v = Null();
      break;
    case vaInt8:
    case vaInt16:
    case vaInt32:
    case vaInt64: {
      std::int64_t i = AReader.ReadInt64();
      // Values that fit 32 bits come back as int, larger ones as 64-bit: 3000000000 is above
      // 2147483647 and takes the second branch. For an untyped parameter this choice also decides
      // the inferred type.
      v = i >= INT32_MIN && i <= INT32_MAX ? Variant(static_cast<int>(i))
                                           : Variant(static_cast<long long>(i));
      break;
    }
    case vaExtended:
    case vaSingle:
      v = Variant(AReader.ReadFloat());
      break;
    case vaDate:
      v = Variant(TDateTime(AReader.ReadFloat()));
      break;
    case vaCurrency: {
      AReader.ReadValue();
      std::int64_t raw;
      AReader.Read(&raw, 8);
      v = Variant(Currency::FromRaw(raw));
      break;
    }
    case vaFalse:
    case vaTrue:
      v = Variant(AReader.ReadBoolean());
      break;
    case vaBinary:
      v = Variant(AReader.ReadBinary());
      break;
    case vaString:
    case vaLString:
    case vaWString:
    case vaUTF8String:
    case vaUString:
      v = Variant(AReader.ReadString());
      break;
    case vaIdent: {
      String ident = AReader.ReadIdent();
      if (!sys::SameName(ident, "Null")) AReader.PropValueError();
      v = Null();
      break;
    }
    default:
      AReader.PropValueError();
  }
  // A number read back as a plain float (text forms do not always keep the currency or date
  // tag) takes the kind of the parameter's type.
  if (sys::variants::VarIsNumeric(v)) {
    // With type ftDateTime, a plain 2.5 becomes the date value 2.5; with ftBCD it becomes the
    // currency amount 2.5. Other types keep the number as read.
    if (FDataType == ftCurrency || FDataType == ftBCD || FDataType == ftFMTBcd)
      v = Variant(Currency(v.AsDouble()));
    else if (FDataType == ftDate || FDataType == ftTime || FDataType == ftDateTime ||
             FDataType == ftTimeStamp)
      v = Variant(TDateTime(v.AsDouble()));
  }
  SetValue(v);
}

// Like the other getters below, returns a zero or empty value for Null, so a caller that must tell
// Null from zero has to ask IsNull first.
int TParam::GetAsInteger() const {
  return IsNull() ? 0 : FValue.AsInteger();
}
std::int64_t TParam::GetAsLargeInt() const {
  return IsNull() ? 0 : FValue.AsInt64();
}
Currency TParam::GetAsCurrency() const {
  return IsNull() ? Currency() : FValue.AsCurrency();
}
bool TParam::GetAsBoolean() const {
  return IsNull() ? false : FValue.AsBoolean();
}
TDateTime TParam::GetAsDateTime() const {
  return IsNull() ? TDateTime() : FValue.AsDateTime();
}
TBytes TParam::GetAsBytes() const {
  return IsNull() ? TBytes() : FValue.AsBytes();
}

// A more specific text type is kept: a ftMemo parameter stays ftMemo, while a ftInteger one
// becomes ftString.
void TParam::SetAsString(const String& AValue) {
  bool keep = FDataType == ftFixedChar || FDataType == ftWideString || FDataType == ftFixedWideChar ||
              FDataType == ftMemo || FDataType == ftWideMemo;
  SetTyped(keep ? FDataType : ftString, Variant(AValue));
}

void TParam::SetAsInteger(int AValue) {
  SetTyped(ftInteger, Variant(AValue));
}
void TParam::SetAsLargeInt(std::int64_t AValue) {
  SetTyped(ftLargeint, Variant(static_cast<long long>(AValue)));
}
void TParam::SetAsFloat(double AValue) {
  SetTyped(ftFloat, Variant(AValue));
}
void TParam::SetAsCurrency(Currency AValue) {
  SetTyped(ftCurrency, Variant(AValue));
}
void TParam::SetAsBoolean(bool AValue) {
  SetTyped(ftBoolean, Variant(AValue));
}
void TParam::SetAsDateTime(TDateTime AValue) {
  SetTyped(ftDateTime, Variant(AValue));
}
// Differs from SetAsDateTime just in the recorded type. A time part in AValue is passed on as
// given.
void TParam::SetAsDate(TDateTime AValue) {
  SetTyped(ftDate, Variant(AValue));
}
void TParam::SetAsTime(TDateTime AValue) {
  SetTyped(ftTime, Variant(AValue));
}
void TParam::SetAsBytes(const TBytes& AValue) {
  SetTyped(ftBytes, Variant(AValue));
}
void TParam::SetAsMemo(const String& AValue) {
  SetTyped(ftMemo, Variant(AValue));
}
void TParam::SetAsBlob(const TBytes& AValue) {
  SetTyped(ftBlob, Variant(AValue));
}

KQ_CLASS_IMPL(TParams) {}

// Naming TParam as the item class makes Add create TParam objects, which the cast in CreateParam
// relies on.
TParams::TParams(TPersistent* AOwner)
    : TOwnedCollection(AOwner, sys::classes::CollectionItemClass<TParam>()) {}

TParam* TParams::AddParam(TParam* AValue) {
  AValue->SetCollection(this);
  return AValue;
}

// Detaches the parameter without destroying it here, so it becomes free-standing.
void TParams::RemoveParam(TParam* AValue) {
  AValue->SetCollection(nullptr);
}

TParam* TParams::CreateParam(TFieldType AFieldType, const String& AParamName, TParamType AParamType) {
  auto* p = static_cast<TParam*>(Add());
  p->SetName(AParamName);
  p->SetDataType(AFieldType);
  p->SetParamType(AParamType);
  return p;
}

// Linear search in collection order. Returns null when no name matches; use ParamByName where a
// missing name is an error.
TParam* TParams::FindParam(std::string_view AValue) const noexcept {
  for (int i = 0; i < Count(); ++i) {
    TParam* p = Items(i);
    if (sys::SameName(p->Name(), AValue)) return p;
  }
  return nullptr;
}

// GetParamValue and SetParamValue use the result without a null check, so they depend on
// DatabaseErrorFmt raising. The owner is passed along when it is a component.
TParam* TParams::ParamByName(std::string_view AValue) const {
  TParam* p = FindParam(AValue);
  if (!p) {
    TPersistent* owner = Owner();
    TComponent* comp = owner && owner->Is<TComponent>() ? static_cast<TComponent*>(owner) : nullptr;
    DatabaseErrorFmt(SParameterNotFound, {AValue}, comp);
  }
  return p;
}

Variant TParams::GetParamValue(std::string_view AName) const {
  return ParamByName(AName)->Value();
}

// SetValue takes its argument by value, so the move in StoreValue consumes a copy and the caller's
// variant is untouched.
void TParams::SetParamValue(std::string_view AName, const Variant& AValue) {
  ParamByName(AName)->SetValue(AValue);
}

}  // namespace data::db
