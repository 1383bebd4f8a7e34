// data.db.fielddefs.cpp: TFieldDef and TFieldDefs, the column descriptions a dataset creates its
// default fields from and checks its persistent fields against.
#include "data.db.hpp"

namespace data::db {

KQ_CLASS_IMPL(TFieldDef) {
  AClass.Prop<&TFieldDef::GetName, &TFieldDef::SetName>("Name")
      .Prop<&TFieldDef::GetAttributes, &TFieldDef::SetAttributes>("Attributes")
      .Default(0)
      .Prop<&TFieldDef::GetDataType, &TFieldDef::SetDataType>("DataType")
      .Default(ftUnknown)
      .Prop<&TFieldDef::GetPrecision, &TFieldDef::SetPrecision>("Precision")
      .Default(0)
      .Prop<&TFieldDef::GetSize, &TFieldDef::SetSize>("Size")
      .Default(0);
}

TFieldDef::TFieldDef(TCollection* ACollection) : TCollectionItem(ACollection) {}

// Names are unique within the collection, compared with SameName, so a duplicate raises before
// FName changes. A definition outside a collection takes any name.
void TFieldDef::SetName(const String& AValue) {
  if (AValue == FName) return;
  if (TCollection* c = Collection()) {
    for (int i = 0; i < c->Count(); ++i) {
      auto* other = static_cast<TFieldDef*>(c->Items(i));
      if (other != this && sys::SameName(other->FName, AValue)) {
        TFieldDefs* defs = static_cast<TFieldDefs*>(c);
        DatabaseErrorFmt(SDuplicateFieldName, {AValue}, defs->DataSet());
      }
    }
  }
  FName = AValue;
  Changed(false);
}

void TFieldDef::SetDataType(TFieldType AValue) {
  FDataType = AValue;
  // 38 is the length of a GUID in text form with its braces; a size given earlier is kept.
  if (AValue == ftGuid && FSize == 0) FSize = 38;
  Changed(false);
}

void TFieldDef::SetSize(int AValue) {
  FSize = AValue;
  Changed(false);
}

void TFieldDef::SetInternalCalcField(bool AValue) {
  FInternalCalcField = AValue;
  Changed(false);
}

void TFieldDef::SetPrecision(int AValue) {
  FPrecision = AValue;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes AValue) {
  FAttributes = AValue;
  Changed(false);
}

void TFieldDef::SetRequired(bool AValue) {
  if (AValue)
    FAttributes.Include(faRequired);
  else
    FAttributes.Exclude(faRequired);
  Changed(false);
}

String TFieldDef::GetDisplayName() const {
  return FName.empty() ? TCollectionItem::GetDisplayName() : FName;
}

// Builds the field from this definition and binds it last: SetDataSet checks the name for
// duplicates and the other setters run while no dataset is attached.
TField* TFieldDef::CreateField(TComponent* AOwner, TDataSet* ADataSet) const {
  sys::TClass cls = FieldClass();
  if (!cls) CheckSupportedFieldType(FDataType, FName, ADataSet);
  // The owner object holds the new field until release(), so a setter that raises does not leave a
  // half-made field behind.
  sys::TOwned<TField> field(static_cast<TField*>(sys::classes::CreateComponent(cls, AOwner)));
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftWideMemo:
      field->SetSize(FSize);
      break;
    default:
      break;
  }
  // The cast needs FieldClass() to give a TStringField descendant for both fixed types.
  if (FDataType == ftFixedChar || FDataType == ftFixedWideChar)
    static_cast<TStringField*>(field.get())->SetFixedChar(true);
  field->SetFieldName(FName);
  field->SetRequired(GetRequired());
  if (FAttributes.Contains(faReadonly)) field->SetReadOnly(true);
  if (FAttributes.Contains(faHiddenCol)) field->SetVisible(false);
  if (FInternalCalcField) field->SetFieldKind(fkInternalCalc);
  field->SetDataSet(ADataSet);
  field->FFieldNo = FieldNo();
  return field.release();
}

void TFieldDef::Assign(const TPersistent* ASource) {
  if (ASource && ASource->Is<TFieldDef>()) {
    auto* src = static_cast<const TFieldDef*>(ASource);
    // SetName comes first because it can raise on a duplicate, and then nothing else has been
    // copied.
    SetName(src->FName);
    FDataType = src->FDataType;
    FSize = src->FSize;
    FPrecision = src->FPrecision;
    FAttributes = src->FAttributes;
    FInternalCalcField = src->FInternalCalcField;
    Changed(false);
    return;
  }
  TCollectionItem::Assign(ASource);
}

KQ_CLASS_IMPL(TFieldDefs) {}

// An owner that is not a dataset leaves FDataSet null: Update then does nothing and errors carry
// no dataset.
TFieldDefs::TFieldDefs(TPersistent* AOwner)
    : TOwnedCollection(AOwner, sys::classes::CollectionItemClass<TFieldDef>()),
      FDataSet(AOwner && AOwner->Is<TDataSet>() ? static_cast<TDataSet*>(AOwner) : nullptr) {}

TFieldDef* TFieldDefs::Add(const String& AName, TFieldType ADataType, int ASize, bool ARequired) {
  if (AName.empty()) DatabaseError("Field name missing", FDataSet);
  // Checked before AddFieldDef, so a duplicate name raises without touching the collection.
  if (IndexOf(AName) >= 0) DatabaseErrorFmt(SDuplicateFieldName, {AName}, FDataSet);
  BeginUpdate();
  TFieldDef* def = nullptr;
  try {
    def = AddFieldDef();
    def->SetName(AName);
    def->SetDataType(ADataType);
    // A ftGuid column added with size 0 keeps the 38 that SetDataType has just put in; other types
    // take ASize even when it is 0.
    if (ASize != 0 || ADataType != ftGuid) def->SetSize(ASize);
    def->SetRequired(ARequired);
  } catch (...) {
    // The incomplete definition is removed before EndUpdate, which must balance BeginUpdate on
    // this path too.
    if (def) def->Free();
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

TFieldDef* TFieldDefs::Find(std::string_view AName) const {
  int i = IndexOf(AName);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, {AName}, FDataSet);
  return Items(i);
}

// Linear search that ignores case; returns -1 when the name is absent, where Find raises.
int TFieldDefs::IndexOf(std::string_view AName) const noexcept {
  for (int i = 0; i < Count(); ++i)
    if (sys::SameName(static_cast<TFieldDef*>(TCollection::Items(i))->GetName(), AName)) return i;
  return -1;
}

void TFieldDefs::Update() {
  if (FDataSet && !FUpdated) {
    FDataSet->InternalInitFieldDefs();
    // Set after the call, since items added during it reach Notify, which clears the flag. If the
    // call raises, the flag stays false and the next Update tries again.
    FUpdated = true;
  }
}

void TFieldDefs::Notify(TCollectionItem* AItem, sys::classes::TCollectionNotification AAction) {
  TOwnedCollection::Notify(AItem, AAction);
  // An item change makes the list stale, so the next Update asks the dataset again.
  FUpdated = false;
}

}  // namespace data::db
