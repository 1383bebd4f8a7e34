// data.db.dataset.cpp: TDataSet, the state machine over a descendant's record store: opening and
// closing, navigation, the editing sequences with their events, field data routing (descendant
// record or calc area), temporary states, Locate/Lookup, lookup and calculated fields, and the
// notification of data sources.
#include <cstring>

#include "data.db.hpp"

namespace data::db {

using sys::sysutils::UpperCase;

// One value of a calculated or lookup field. Fixed-width values sit in Data (16 bytes hold the
// largest native value, TSQLTimeStamp); variable-length ones in Text.
struct TCalcValue {
  // Readers test this flag first; Data and Text may hold leftovers while it is set.
  bool Null = true;
  alignas(8) Byte Data[16] = {};
  String Text;
};

// One calc area. Values is indexed by a field's FCalcSlot and sized to FCalcFields by
// ClearCalcArea. FCalcBuffer is the dataset's own area; AcquireTempCalc hands out further ones.
struct TDataSet::TCalcBuffer {
  std::vector<TCalcValue> Values;
};

namespace {
// dsSetKey counts here because fields then write to a key buffer. Code that posts a record or sets
// FModified has to test dsEdit and dsInsert itself.
bool IsEditMode(TDataSetState AState) noexcept {
  return AState == dsEdit || AState == dsInsert || AState == dsSetKey;
}

// Restores the state on scope exit (the dsCalcFields pass).
struct TStateRestore {
  // A reference to the live state: the destructor writes it back directly, without SetState, so
  // nothing is broadcast and FModified keeps its value.
  TDataSetState& State;
  TDataSetState Saved;
  ~TStateRestore() { State = Saved; }
};

// Strips spaces only, not tabs. A name made of spaces becomes empty, which GetFieldList skips.
String TrimName(std::string_view AName) {
  while (!AName.empty() && AName.front() == ' ') AName.remove_prefix(1);
  while (!AName.empty() && AName.back() == ' ') AName.remove_suffix(1);
  return String(AName);
}
}  // namespace

KQ_CLASS_IMPL(TDataSet) {}

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      FCalcBuffer(std::make_unique<TCalcBuffer>()),
      FFields(std::make_unique<TFields>(this)),
      FFieldDefs(new TFieldDefs(this)) {}

TDataSet::~TDataSet() {
  // Normally BeforeDestruction did all of this; it runs again only when that was cut short.
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  FFields->Clear();
}

// Closing calls the descendant's own methods, such as InternalClose, which can no longer be
// reached once ~TDataSet runs, so the teardown happens here. Each SetDataSet(nullptr) must take
// its source out of FDataSources, or the loop below would not end.
void TDataSet::BeforeDestruction() {
  // Sets csDestroying first, so that SetActive skips the BeforeClose and AfterClose events.
  Destroying();
  SetActive(false);
  while (!FDataSources.empty()) FDataSources.back()->SetDataSet(nullptr);
  FFields->Clear();
  inherited::BeforeDestruction();
}

// ---- opening and closing ----------------------------------------------------------------------

void TDataSet::Open() {
  SetActive(true);
}
void TDataSet::Close() {
  SetActive(false);
}

void TDataSet::SetActive(bool AValue) {
  sys::classes::TComponentState cs = ComponentState();
  if (cs.Contains(sys::classes::csReading) || cs.Contains(sys::classes::csLoading)) {
    // While the form is being read, the request is only remembered, since fields and linked
    // components may not be there yet; Loaded carries it out.
    FStreamedActive = AValue;
    return;
  }
  if (AValue == GetActive()) return;
  bool destroying = cs.Contains(sys::classes::csDestroying);
  if (AValue) {
    DoBeforeOpen();
    OpenCursor();
    SetState(dsBrowse);
    FBof = true;
    // A freshly opened dataset stands at its start; it is also at its end only when it has no
    // records.
    FEof = GetRecordCount() == 0;
    UpdateActiveBuffer();
    CalculateFields();
    DataEvent(deDataSetChange, 0);
    DoAfterOpen();
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!destroying) DoBeforeClose();
    // Closing drops an unfinished edit or insert; it does not post it.
    if (FState == dsEdit || FState == dsInsert) InternalCancel();
    // Data sources hear of the closing while the fields and the store still exist; CloseCursor
    // takes them away next.
    SetState(dsInactive);
    CloseCursor();
    if (!destroying) DoAfterClose();
  }
}

void TDataSet::Loaded() {
  inherited::Loaded();
  if (FStreamedActive) {
    // Cleared before opening, so an open that raises is not tried again by a later Loaded.
    FStreamedActive = false;
    SetActive(true);
  }
}

// Readies the fields, then opens the store. With no fields present they are created from the
// definitions; otherwise every data field is matched to a definition by name and must agree in
// type, and string and binary fields in size too. A failure on the way leaves the dataset inactive
// and without default fields.
void TDataSet::OpenCursor() {
  FState = dsOpening;  // not broadcast: the dataset is not active until it is open
  try {
    InternalInitFieldDefs();
    if (FFields->Count() == 0) {
      CreateFields();
    } else {
      for (TField* f : *FFields) {
        if (f->FFieldKind != fkData && f->FFieldKind != fkInternalCalc) continue;
        int i = FFieldDefs->IndexOf(f->FFieldName);
        if (i < 0 && f->FFieldKind == fkInternalCalc) {
          f->FFieldNo = 0;  // the descendant keeps it its own way, if at all
          continue;
        }
        if (i < 0) DatabaseErrorFmt(SFieldNotFound, {f->DisplayName()}, this);
        TFieldDef* def = FFieldDefs->Items(i);
        if (!f->IsCompatibleType(def->GetDataType()))
          DatabaseErrorFmt(SFieldTypeMismatch,
                           {f->DisplayName(), FieldTypeName(f->FDataType).substr(2),
                            FieldTypeName(def->GetDataType()).substr(2)},
                           this);
        bool sized = f->Is<TStringField>() || f->Is<TBinaryField>();
        if (sized && f->FSize != def->GetSize())
          DatabaseErrorFmt(SFieldSizeMismatch, {f->DisplayName(), f->FSize, def->GetSize()}, this);
        // Field numbers start at 1: the definition at index 0 gives 1. Zero marks a field that has
        // no definition.
        f->FFieldNo = i + 1;
      }
    }
    // Binding resets every FCellSize, so SetFieldCell has to be called after this point to have an
    // effect.
    BindFields(true);
    InternalOpen();
  } catch (...) {
    // The state goes back first, so the cleanup runs on an inactive dataset. InternalClose is
    // called even when InternalOpen failed halfway or was never reached, and the descendant's
    // version must cope with that.
    FState = dsInactive;
    InternalClose();
    BindFields(false);
    if (FDefaultFields) DestroyFields();
    throw;
  }
}

// The store closes while the fields are still bound; only then are bindings, default fields and
// the borrowed buffer pointers dropped.
void TDataSet::CloseCursor() {
  InternalClose();
  BindFields(false);
  if (FDefaultFields) DestroyFields();
  FActiveBuffer = nullptr;
  FActiveCalc = nullptr;
  FBof = FEof = true;
}

void TDataSet::CreateFields() {
  // Every type is checked first, so that an unsupported one leaves no field behind.
  for (int i = 0; i < FFieldDefs->Count(); ++i) {
    TFieldDef* def = FFieldDefs->Items(i);
    CheckSupportedFieldType(def->GetDataType(), def->GetName(), this);
  }
  // Set before the first field is made, so that if CreateField raises, the cleanup in OpenCursor
  // also removes the fields already created.
  FDefaultFields = true;
  for (int i = 0; i < FFieldDefs->Count(); ++i) FFieldDefs->Items(i)->CreateField(this, this);
}

void TDataSet::DestroyFields() {
  FFields->Clear();
  FDefaultFields = false;
}

// Rebuilds the link between fields and calc slots; with ABinding false it only undoes it. Slots
// follow field order: for ID, a calculated Total, Name and a lookup City, Total gets slot 0 and
// City slot 1.
void TDataSet::BindFields(bool ABinding) {
  FCalcFields.clear();
  for (TField* f : *FFields) {
    // -1 means no slot; ReadCalcData and ReadCalcBytes then report no value.
    f->FCalcSlot = -1;
    f->FCellSize = 0;
  }
  if (!ABinding) return;
  for (TField* f : *FFields) {
    if (f->FFieldKind != fkData && f->FFieldKind != fkInternalCalc) f->FFieldNo = 0;
    if (f->FFieldKind == fkLookup) {
      // An incomplete lookup definition stops the open instead of leaving a field that is silently
      // null.
      if (!f->FLookupDataSet || f->FKeyFields.empty() || f->FLookupKeyFields.empty() ||
          f->FLookupResultField.empty())
        DatabaseErrorFmt(SLookupInfoError, {f->DisplayName()}, this);
      if (f->FLookupDataSet == this) DatabaseError(SCircularDataLink, this);
      std::vector<TField*> keys;
      // The list itself is thrown away. The call is made for its check: an unknown key field name
      // raises now rather than during the first calculation.
      GetFieldList(keys, f->FKeyFields);
    }
    if (f->IsCalcField()) {
      f->FCalcSlot = static_cast<int>(FCalcFields.size());
      FCalcFields.push_back(f);
    }
  }
  ClearCalcArea(*FCalcBuffer);
}

// Records where a field's 4 or 8 byte value and its null bit lie in the record buffer. Other
// sizes, other field kinds, another dataset's field or an empty null mask are ignored without an
// error, and FCellSize keeps the 0 that BindFields gave it.
void TDataSet::SetFieldCell(TField* AField, std::uint32_t AOffset, std::uint32_t ANullByte,
                            std::uint8_t ANullMask) {
  const int size = AField->GetDataSize();
  if (AField->FDataSet != this || AField->FFieldKind != fkData || (size != 4 && size != 8) || !ANullMask)
    return;
  AField->FCellOffset = AOffset;
  AField->FCellNullByte = ANullByte;
  AField->FCellNullMask = ANullMask;
  AField->FCellSize = static_cast<std::uint8_t>(size);
}

void TDataSet::InitFieldDefsFromFields() {
  // Both the normal path and the handler call EndUpdate, so the update count stays balanced when
  // Add raises.
  FFieldDefs->BeginUpdate();
  try {
    FFieldDefs->Clear();
    for (TField* f : *FFields)
      if (f->FFieldKind == fkData || f->FFieldKind == fkInternalCalc)
        FFieldDefs->Add(f->FFieldName, f->FDataType, f->FSize, f->FRequired)
            ->SetInternalCalcField(f->FFieldKind == fkInternalCalc);
  } catch (...) {
    FFieldDefs->EndUpdate();
    throw;
  }
  FFieldDefs->EndUpdate();
}

void TDataSet::SetFieldDefs(TFieldDefs* AValue) {
  FFieldDefs->Assign(AValue);
}

void TDataSet::RaiseClosed() const {
  DatabaseError(SDataSetClosed, const_cast<TDataSet*>(this));
}

void TDataSet::CheckInactive() const {
  if (GetActive()) DatabaseError(SDataSetOpen, const_cast<TDataSet*>(this));
}

void TDataSet::CheckCanModify() const {
  if (!GetCanModify()) DatabaseError(SDataSetReadOnly, const_cast<TDataSet*>(this));
}

// Every real state change clears FModified, so an edit starts unmodified and a post ends that way.
// Code that must not notify data sources, such as OpenCursor and CalculateFields, assigns FState
// directly.
void TDataSet::SetState(TDataSetState AValue) {
  if (FState == AValue) return;
  FState = AValue;
  FModified = false;
  UpdateActiveBuffer();  // the buffer of the new state: the edit buffer, a key buffer, the record
  DataEvent(deUpdateState, 0);
}

void TDataSet::SetModified(bool AValue) {
  FModified = AValue;
}

// ---- the active buffer and the calc area ------------------------------------------------------

void TDataSet::UpdateActiveBuffer() {
  // FActiveBuffer is only borrowed from the descendant, so it has to be fetched again after
  // anything that moves the cursor or changes the records.
  FActiveBuffer = GetActive() ? GetRecordBuffer() : nullptr;
  FActiveCalc = FCalcBuffer.get();
}

void TDataSet::UpdateBofEof() {
  // A record being inserted may not be counted yet, so dsInsert is never treated as empty. With
  // records present both flags go false, even on the first or last one.
  bool empty = GetRecordCount() == 0 && FState != dsInsert;
  FBof = FEof = empty;
}

// Marks the values null without wiping Data, and sizes the area to the current calc fields. Slots
// index Values unchecked, so this must run after FCalcFields changes and before any access.
void TDataSet::ClearCalcArea(TCalcBuffer& ACalc) const {
  ACalc.Values.resize(FCalcFields.size());
  for (TCalcValue& v : ACalc.Values) {
    v.Null = true;
    v.Text.clear();
  }
}

// Areas are handed out by nesting depth: the outer call gets FTempCalcs[0], a call nested in it
// FTempCalcs[1]. The vector holds pointers, so an outer area stays where it is when the vector
// grows. Pair each call with ReleaseTempCalc, last acquired first; that lowers the depth and keeps
// the area for reuse.
TDataSet::TCalcBuffer* TDataSet::AcquireTempCalc() {
  if (FTempCalcs.size() <= static_cast<std::size_t>(FTempDepth))
    FTempCalcs.push_back(std::make_unique<TCalcBuffer>());
  TCalcBuffer* calc = FTempCalcs[static_cast<std::size_t>(FTempDepth)].get();
  if (!FCalcFields.empty()) ClearCalcArea(*calc);
  ++FTempDepth;
  return calc;
}

void TDataSet::ReleaseTempCalc() {
  --FTempDepth;
}

void TDataSet::CalculateFields() {
  // FInCalcFields stops a nested call, for instance from an OnCalcFields handler, from clearing
  // the area that is being filled.
  if (FCalcFields.empty() || !FActiveBuffer || !FActiveCalc || FInCalcFields) return;
  // Both guards work through destructors, so the state and the flag are also restored when a
  // lookup or the handler raises.
  TStateRestore restore{FState, FState};
  struct TFlag {
    bool& Flag;
    ~TFlag() { Flag = false; }
  } flag{FInCalcFields};
  FInCalcFields = true;
  FState = dsCalcFields;
  ClearCalcArea(*FActiveCalc);
  // Lookups come first, so the OnCalcFields handler can already use the looked-up values.
  ResolveLookupFields();
  DoOnCalcFields();
}

// Fills lookup fields in field order. Since the area was just cleared, a lookup whose key is
// itself a lookup field finds that key only if the other field comes earlier.
void TDataSet::ResolveLookupFields() {
  std::vector<TField*> keys;
  std::vector<Variant> values;
  for (TField* f : FCalcFields) {
    // With its lookup dataset closed, the field simply stays null.
    if (f->FFieldKind != fkLookup || !f->FLookupDataSet || !f->FLookupDataSet->GetActive()) continue;
    keys.clear();
    values.clear();
    GetFieldList(keys, f->FKeyFields);
    bool anyNull = false;
    for (TField* k : keys) {
      values.push_back(k->GetAsVariant());
      anyNull = anyNull || values.back().IsNull();
    }
    if (anyNull) continue;
    // Lookup calls CheckBrowseMode on the other dataset, so an edit pending there is posted or
    // cancelled. When no record is found the result is null, and the field stays as cleared.
    Variant result = f->FLookupDataSet->Lookup(f->FLookupKeyFields, values, f->FLookupResultField);
    if (!result.IsNullOrEmpty()) f->SetAsVariant(result);
  }
}

void TDataSet::UpdateCalcFields() {
  if (FAutoCalcFields && (FState == dsEdit || FState == dsInsert)) CalculateFields();
}

// The order matters: calculation reads through the active buffer, and data sources must be told
// only when the calculated values are up to date.
void TDataSet::Resync() {
  UpdateActiveBuffer();
  UpdateBofEof();
  CalculateFields();
  DataEvent(deDataSetChange, 0);
}

// ---- field data routing -----------------------------------------------------------------------

bool TDataSet::ReadCalcData(const TField* AField, void* ADest) const {
  if (!FActiveCalc || AField->FCalcSlot < 0) return false;
  const TCalcValue& v = FActiveCalc->Values[static_cast<std::size_t>(AField->FCalcSlot)];
  if (v.Null) return false;
  // A null ADest only asks whether the field has a value.
  if (ADest) std::memcpy(ADest, v.Data, static_cast<std::size_t>(AField->GetDataSize()));
  return true;
}

bool TDataSet::ReadCalcBytes(const TField* AField, std::string_view& AValue) const {
  if (!FActiveCalc || AField->FCalcSlot < 0) return false;
  const TCalcValue& v = FActiveCalc->Values[static_cast<std::size_t>(AField->FCalcSlot)];
  if (v.Null) return false;
  // The view points into the calc area and goes stale at the next write to this field or the next
  // ClearCalcArea.
  AValue = v.Text;
  return true;
}

// Decides by field kind and state whether a write may go ahead. Calculated and lookup fields
// cannot be written in dsSetKey, although data fields can.
void TDataSet::CheckFieldWritable(const TField* AField) const {
  TDataSet* self = const_cast<TDataSet*>(this);
  bool ok;
  if (AField->IsCalcField())
    ok = FState == dsCalcFields || FState == dsInternalCalc || FState == dsEdit || FState == dsInsert;
  else if (AField->FFieldKind == fkInternalCalc)
    ok = FState == dsInternalCalc || FState == dsCalcFields || IsEditMode(FState) || FState == dsNewValue;
  else
    ok = IsEditMode(FState) || FState == dsNewValue;
  if (!ok || !FActiveBuffer) DatabaseError(SNotEditing, self);
  // Key buffers and the calculation passes may fill read-only fields. A write under dsNewValue has
  // no such exemption.
  if (AField->FReadOnly && FState != dsSetKey && FState != dsCalcFields && FState != dsInternalCalc)
    DatabaseErrorFmt(SFieldReadOnly, {AField->DisplayName()});
  if (AField->IsCalcField() && AField->FCalcSlot < 0) DatabaseError(SNotEditing, self);
}

// Relies on CheckFieldWritable having passed: neither FActiveCalc nor the slot is tested here, and
// a slot of -1 would index far outside Values. A null ASource stores null.
void TDataSet::WriteFieldData(TField* AField, const void* ASource) {
  if (AField->IsCalcField()) {
    TCalcValue& v = FActiveCalc->Values[static_cast<std::size_t>(AField->FCalcSlot)];
    v.Null = ASource == nullptr;
    v.Text.clear();
    if (ASource) std::memcpy(v.Data, ASource, static_cast<std::size_t>(AField->GetDataSize()));
  } else {
    SetFieldData(AField, FActiveBuffer, ASource);
  }
}

void TDataSet::WriteFieldBytes(TField* AField, std::string_view AValue) {
  if (AField->IsCalcField()) {
    TCalcValue& v = FActiveCalc->Values[static_cast<std::size_t>(AField->FCalcSlot)];
    v.Text.assign(AValue.data(), AValue.size());
    // Empty text is a value, not null.
    v.Null = false;
  } else {
    SetFieldBytes(AField, FActiveBuffer, AValue);
  }
}

// For the lifetime of scope the field reads from the old record's buffer, so the usual
// GetAsVariant does the conversion. Calculated fields have no old value and give Null with a false
// result.
bool TDataSet::ReadOldFieldData(const TField* AField, Variant& AValue) {
  TRecordBuffer old = GetActive() ? GetOldRecordBuffer() : nullptr;
  if (!old || AField->IsCalcField()) {
    AValue = sys::variants::Null();
    return false;
  }
  TTempState scope(*this, dsOldValue, old);
  AValue = AField->GetAsVariant();
  return true;
}

TRecordBuffer TDataSet::GetNewRecordBuffer(bool AWrite) {
  // Only an edit or insert offers a buffer to write to; WriteNewValue turns the null into
  // SNotEditing.
  if (AWrite) return FState == dsEdit || FState == dsInsert ? FActiveBuffer : nullptr;
  return FActiveBuffer;
}

Variant TDataSet::ReadNewValue(const TField* AField) {
  TRecordBuffer buffer = GetActive() && !AField->IsCalcField() ? GetNewRecordBuffer(false) : nullptr;
  // Unassigned says that no new value was given, which a caller can tell apart from a new value
  // that is null.
  if (!buffer || !IsNewValueAssigned(AField)) return sys::variants::Unassigned();
  TTempState scope(*this, dsNewValue, buffer);
  return AField->GetAsVariant();
}

void TDataSet::WriteNewValue(TField* AField, const Variant& AValue) {
  TRecordBuffer buffer = GetActive() && !AField->IsCalcField() ? GetNewRecordBuffer(true) : nullptr;
  if (!buffer) DatabaseError(SNotEditing, this);
  if (buffer == FActiveBuffer && (FState == dsEdit || FState == dsInsert)) {
    AField->SetAsVariant(AValue);  // an ordinary edit, with its notifications
    return;
  }
  TTempState scope(*this, dsNewValue, buffer);
  AField->SetAsVariant(AValue);
}

Variant TDataSet::ReadCurValue(const TField* AField) {
  TRecordBuffer buffer = GetActive() && !AField->IsCalcField() ? GetCurRecordBuffer() : nullptr;
  if (!buffer) return sys::variants::Unassigned();
  TTempState scope(*this, dsCurValue, buffer);
  return AField->GetAsVariant();
}

// ---- notifications ---------------------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent AEvent, std::intptr_t AInfo) {
  // A data change first marks the record modified, then recalculates, and only then runs the
  // field's Change, which therefore sees fresh calculated values. Data sources follow last. Writes
  // to calculated fields do not mark the record modified.
  if (AEvent == deFieldChange) {
    TField* field = reinterpret_cast<TField*>(AInfo);
    if ((field->FFieldKind == fkData || field->FFieldKind == fkInternalCalc) &&
        (FState == dsEdit || FState == dsInsert))
      SetModified(true);
    UpdateCalcFields();
    field->Change();
  }
  if (!ControlsDisabled() && FState != dsBlockRead) {
    // Walks by index and reads the size again each time, because a handler that attaches a source
    // may make the vector reallocate.
    for (std::size_t i = 0; i < FDataSources.size(); ++i) FDataSources[i]->DataEvent(AEvent, AInfo);
  } else if ((AEvent == deUpdateState && FState == dsInactive) || AEvent == deLayoutChange) {
    // With notifications held back, a close or layout change is remembered here, so EnableControls
    // sends deLayoutChange in place of the plain deDataSetChange.
    FEnableEvent = deLayoutChange;
  }
}

void TDataSet::DisableControls() {
  // Calls nest; only the outermost one notes the state that EnableControls later compares with.
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // A surplus call is ignored, so the count never goes negative.
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) {
    if (FDisableState != FState) DataEvent(deUpdateState, 0);
    // Say a browsing dataset is closed and reopened while disabled: the state is dsBrowse both
    // times, so no deUpdateState goes out, but FEnableEvent has become deLayoutChange and the
    // sources still learn of the change.
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
  }
}

void TDataSet::AddDataSource(TDataSource* ASource) {
  FDataSources.push_back(ASource);
  ASource->FDataSet = this;
  ASource->UpdateState();
}

// The source is unlinked and taken off the list before UpdateState, so it works out its new state
// without this dataset.
void TDataSet::RemoveDataSource(TDataSource* ASource) {
  ASource->FDataSet = nullptr;
  for (std::size_t i = 0; i < FDataSources.size(); ++i)
    if (FDataSources[i] == ASource) {
      FDataSources.erase(FDataSources.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  ASource->UpdateState();
}

void TDataSet::GetChildren(const TGetChildProc& AProc, TComponent* ARoot) {
  for (TField* f : *FFields)
    if (f->Owner() == ARoot) AProc(f);
}

void TDataSet::SetChildOrder(TComponent* AChild, int AOrder) {
  // Children that are not fields of this dataset are ignored.
  auto* field = dynamic_cast<TField*>(AChild);
  if (field && FFields->IndexOf(field) >= 0) field->SetIndex(AOrder);
}

// ---- navigation -------------------------------------------------------------------------------

bool TDataSet::IsEmpty() const {
  if (!GetActive()) return true;
  // A new record counts even if the store holds no other.
  if (FState == dsInsert) return false;
  return GetRecordCount() == 0;
}

// Shared last step of SetRecNo and Locate. The caller has already left edit mode and fired
// BeforeScroll, and passes a record number from 1 to the record count.
void TDataSet::MoveToRecNo(int ARecNo, bool ABof, bool AEof) {
  InternalGotoRecNo(ARecNo);
  FBof = ABof;
  FEof = AEof;
  UpdateActiveBuffer();
  CalculateFields();
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  int n = GetRecordCount();
  if (n == 0 && InternalFetchMore(false)) n = GetRecordCount();
  if (n > 0) InternalGotoRecNo(1);
  FBof = true;
  FEof = n == 0;
  UpdateActiveBuffer();
  CalculateFields();
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Asks for all remaining records, so that the count taken next gives the real last record; First
  // fetches only when nothing is there yet.
  InternalFetchMore(true);
  int n = GetRecordCount();
  if (n > 0) InternalGotoRecNo(n);
  FEof = true;
  FBof = n == 0;
  UpdateActiveBuffer();
  CalculateFields();
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int ADistance) {
  // CheckBrowseMode, inline: a walk comes here once per record.
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  if (FState != dsBrowse) [[unlikely]]
    EndEditMode();
  int moved = 0;
  DoBeforeScroll();
  // At the end of the data a forward step does nothing and returns 0; BeforeScroll has fired by
  // then, AfterScroll does not.
  if ((ADistance > 0 && !FEof) || (ADistance < 0 && !FBof)) {
    FBof = false;
    FEof = false;
    moved = InternalMoveBy(ADistance, FBof, FEof);
    FActiveBuffer = GetRecordBuffer();
    FActiveCalc = FCalcBuffer.get();
    if (!FCalcFields.empty()) CalculateFields();
    // Data sources receive the distance really moved, which can be shorter than the one asked for.
    DataEvent(deDataSetScroll, moved);
    DoAfterScroll();
  }
  return moved;
}

int TDataSet::InternalMoveBy(int ADistance, bool& ABof, bool& AEof) {
  int n = GetRecordCount();
  if (n == 0 && ADistance > 0 && InternalFetchMore(false)) n = GetRecordCount();
  if (n == 0) {
    ABof = AEof = true;
    return 0;
  }
  int pos = GetRecNo();
  int cur = pos;
  // Without a current record, a forward move counts from just before the first and a backward move
  // from just after the last: with 10 records, MoveBy(1) lands on 1 and MoveBy(-1) on 10.
  if (cur < 1 || cur > n) cur = ADistance > 0 ? 0 : n + 1;
  // Computed in 64 bits, because a distance near the integer limit would overflow.
  std::int64_t target = static_cast<std::int64_t>(cur) + ADistance;
  while (target > n && InternalFetchMore(false)) {
    n = GetRecordCount();
    // Fetched records may come before the current one: the distance counts from it.
    if (pos >= 1) {
      const int now = GetRecNo();
      // Example: from record 3 with distance 4 the target is 7. If two fetched records sort ahead,
      // the current one becomes 5 and the target 9.
      target += now - pos;
      cur += now - pos;
      pos = now;
    }
  }
  target = ClampRecNo(target, n, ABof, AEof);
  if (static_cast<int>(target) != pos) InternalGotoRecNo(static_cast<int>(target));
  // The result is the distance covered after clamping: from record 8 of 10, MoveBy(5) ends on 10
  // and returns 2.
  return static_cast<int>(target) - cur;
}

// Numbers outside the range are clamped: with 10 records, 0 goes to 1 and 50 to 10. Asking for the
// current record fires no events.
void TDataSet::SetRecNo(int AValue) {
  CheckBrowseMode();
  int n = GetRecordCount();
  if (n == 0) return;
  if (AValue < 1) AValue = 1;
  if (AValue > n) AValue = n;
  if (AValue == GetRecNo()) return;
  DoBeforeScroll();
  MoveToRecNo(AValue, false, false);
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  InternalRefresh();
  Resync();
  DoAfterRefresh();
}

void TDataSet::GotoBookmark(const TBookmark& ABookmark) {
  if (ABookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  // Raised after BeforeScroll but before the flags, the active buffer or the data sources are
  // touched.
  if (!InternalGotoBookmark(ABookmark)) DatabaseError(SRecordNotFound, this);
  FBof = FEof = false;
  UpdateActiveBuffer();
  CalculateFields();
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) {
  // Empty bookmarks sort first: an empty one against a filled one gives 0 - 1 = -1, and two empty
  // ones give 0.
  if (ABookmark1.empty() || ABookmark2.empty())
    return static_cast<int>(!ABookmark1.empty()) - static_cast<int>(!ABookmark2.empty());
  return ABookmark1 < ABookmark2 ? -1 : (ABookmark2 < ABookmark1 ? 1 : 0);
}

// ---- editing ---------------------------------------------------------------------------------

template <class F>
void TDataSet::CheckOperation(F&& AOperation, const TDataSetErrorEvent& AErrorEvent) {
  // Runs the operation until it succeeds or the handler gives up. Any action other than daFail and
  // daAbort goes round again, so the operation must be repeatable after a failure. With no handler
  // the action stays daFail and the error is raised again.
  for (;;) {
    try {
      AOperation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (AErrorEvent.Assigned()) AErrorEvent(this, &e, action);
      if (action == daFail) throw;
      if (action == daAbort) sys::Abort();
    }
  }
}

// Every cursor move starts here. Pending changes are posted, and if that post raises, the
// exception leaves before the caller has moved anything.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  if (FState != dsBrowse) EndEditMode();
}

void TDataSet::EndEditMode() {
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Data sources hand over their pending input first, which may set FModified; testing the
      // flag before this would cancel such an edit.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::UpdateRecord() {
  if (!IsEditMode(FState)) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  CheckActive();
  // With no record to edit, Edit becomes an insert.
  if (IsEmpty()) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  // The state changes only after InternalEdit succeeds, so a failure leaves the dataset browsing.
  CheckOperation([this] { InternalEdit(); }, FOnEditError);
  SetState(dsEdit);
  UpdateActiveBuffer();
  CalculateFields();
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

// Leaves any current edit and checks for write access before the first event, so a read-only
// dataset raises without firing BeforeInsert.
void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  FBof = FEof = false;
  UpdateActiveBuffer();
  ClearCalcArea(*FCalcBuffer);
  try {
    DoOnNewRecord();
  } catch (...) {
    // An exception from the OnNewRecord handler takes the half-made record back and returns to
    // browsing before it goes on to the caller.
    InternalCancel();
    SetState(dsBrowse);
    Resync();
    throw;
  }
  // Defaults set in OnNewRecord do not count as changes. Moving off an otherwise untouched new
  // record therefore cancels it, through EndEditMode, instead of posting it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::DoInsertAppend(bool AAppend) {
  BeginInsertAppend();
  InternalInsert(AAppend);
  EndInsertAppend();
}

void TDataSet::Insert() {
  DoInsertAppend(false);
}
void TDataSet::Append() {
  DoInsertAppend(true);
}

// The shared step checks required fields only; a descendant that replaces it has to call it to
// keep that check.
void TDataSet::InternalPost() {
  CheckRequiredFields();
}

void TDataSet::CheckRequiredFields() {
  for (TField* f : *FFields)
    if (f->FRequired && !f->FReadOnly && f->FFieldKind == fkData && f->IsNull()) {
      // Sent before the error, with the field as its argument, so that a control showing the field
      // can take the focus.
      DataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(f));
      DatabaseErrorFmt(SFieldRequired, {f->DisplayName()});
    }
}

void TDataSet::Post() {
  UpdateRecord();
  // dsSetKey passes the check in UpdateRecord but has no record to post, so it ends here. While
  // browsing, UpdateRecord has already raised SNotEditing.
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  // If posting fails, the state is still dsEdit or dsInsert and the entered values remain for
  // correction.
  CheckOperation([this] { InternalPost(); }, FOnPostError);
  SetState(dsBrowse);
  Resync();
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  // Noted now because SetState changes FState. Cancelling an insert puts another record in view,
  // hence the scroll events; cancelling an edit stays on the same one.
  bool scroll = FState == dsInsert;
  DoBeforeCancel();
  if (scroll) DoBeforeScroll();
  InternalCancel();
  SetState(dsBrowse);
  Resync();
  DoAfterCancel();
  if (scroll) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (IsEmpty()) DatabaseError(SDataSetEmpty, this);
  CheckCanModify();
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  // An edit under way is not posted first; the record goes as it is, and SetState then returns to
  // browsing.
  CheckOperation([this] { InternalDelete(); }, FOnDeleteError);
  SetState(dsBrowse);
  Resync();
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::ClearFields() {
  if (!IsEditMode(FState)) DatabaseError(SNotEditing, this);
  DataEvent(deCheckBrowseMode, 0);
  // Writes straight to the buffer, with no change event per field; the single deRecordChange at
  // the end covers them all.
  for (TField* f : *FFields)
    if (f->FFieldKind == fkData && !f->IsCalcField()) SetFieldData(f, FActiveBuffer, nullptr);
  if (FState != dsSetKey) {
    SetModified(true);
    CalculateFields();
  }
  DataEvent(deRecordChange, 0);
}

// ---- fields and search -----------------------------------------------------------------------

void TDataSet::GetFieldList(std::vector<TField*>& AList, std::string_view AFieldNames) const {
  // Appends to AList without clearing it. Empty names are skipped, so "ID; Name;" gives the fields
  // ID and Name.
  std::string_view rest = AFieldNames;
  while (true) {
    std::size_t semi = rest.find(';');
    String name = TrimName(rest.substr(0, semi));
    if (!name.empty()) AList.push_back(FieldByName(name));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
}

namespace {
bool IsTextField(const TField* AField) noexcept {
  switch (AField->DataType()) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftGuid:
    case ftMemo:
    case ftWideMemo:
      return true;
    default:
      return false;
  }
}

// Value points into the caller's key values, which must outlive the search. Folded is prepared
// once per search rather than once per record.
struct TKey {
  TField* Field;
  const Variant* Value;
  bool Text = false;
  String Folded;  // the key as text (upper-cased when the search ignores case)
};

// A null key matches only a null field. Text fields are compared as text, others as variants. With
// loPartialKey, "Sm" matches "Smith", because only the first two bytes of the field are compared.
bool MatchKey(const TKey& AKey, TLocateOptions AOptions) {
  if (AKey.Value->IsNullOrEmpty()) return AKey.Field->IsNull();
  if (AKey.Field->IsNull()) return false;
  if (AKey.Text) {
    std::string_view v;
    AKey.Field->GetBytesView(v);
    String folded;
    if (AOptions.Contains(loCaseInsensitive)) {
      folded = UpperCase(v);
      v = folded;
    }
    if (AOptions.Contains(loPartialKey)) return v.substr(0, AKey.Folded.size()) == AKey.Folded;
    return v == AKey.Folded;
  }
  return sys::variants::VarSameValue(AKey.Field->GetAsVariant(), *AKey.Value);
}
}  // namespace

// Returns the number of the first matching record, counted from 1, or 0 when none matches. It
// tries the records in order and never moves the cursor.
int TDataSet::FindRecord(const std::vector<TField*>& AKeys, const std::vector<Variant>& AValues,
                         TLocateOptions AOptions) {
  if (AKeys.size() != AValues.size() || AKeys.empty())
    DatabaseError("Locate needs one key value for each key field (" + std::to_string(AKeys.size()) +
                      " fields, " + std::to_string(AValues.size()) + " values)",
                  this);
  std::vector<TKey> keys;
  bool calc = false;
  for (std::size_t i = 0; i < AKeys.size(); ++i) {
    TKey k{AKeys[i], &AValues[i], false, String()};
    k.Text = IsTextField(AKeys[i]) && !AValues[i].IsNullOrEmpty();
    if (k.Text)
      k.Folded =
          AOptions.Contains(loCaseInsensitive) ? UpperCase(AValues[i].AsString()) : AValues[i].AsString();
    calc = calc || AKeys[i]->IsCalcField();
    keys.push_back(std::move(k));
  }
  int n = GetRecordCount();
  for (int r = 1; r <= n; ++r) {
    // Points field reads at record r while keeping the current state; the scope ends with each
    // pass, so the next record starts from the normal buffers.
    TTempState scope(*this, FState, GetRecordBufferAt(r));
    // Calculation runs for each record tried, so it is done only when a key needs it.
    if (calc) CalculateFields();
    bool match = true;
    for (const TKey& k : keys)
      if (!MatchKey(k, AOptions)) {
        match = false;
        break;
      }
    if (match) return r;
  }
  return 0;
}

bool TDataSet::Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                      TLocateOptions AOptions) {
  CheckBrowseMode();
  std::vector<TField*> keys;
  GetFieldList(keys, AKeyFields);
  DoBeforeScroll();
  int r = FindRecord(keys, AKeyValues, AOptions);
  // The second search starts over from record 1, because fetched records may have been placed
  // ahead of those already searched.
  if (r == 0 && InternalFetchMore(true)) r = FindRecord(keys, AKeyValues, AOptions);
  // The cursor stays where it was, although BeforeScroll has already fired.
  if (r == 0) return false;
  MoveToRecNo(r, false, false);
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
  return true;
}

bool TDataSet::Locate(const String& AKeyFields, const Variant& AKeyValue, TLocateOptions AOptions) {
  return Locate(AKeyFields, std::vector<Variant>{AKeyValue}, AOptions);
}

std::vector<Variant> TDataSet::LookupValues(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                                            const String& AResultFields) {
  CheckBrowseMode();
  std::vector<TField*> keys, results;
  GetFieldList(keys, AKeyFields);
  GetFieldList(results, AResultFields);
  // Sized in advance, so a failed search still returns one Null per result field.
  std::vector<Variant> values(results.size(), sys::variants::Null());
  int r = FindRecord(keys, AKeyValues, {});
  if (r == 0 && InternalFetchMore(true)) r = FindRecord(keys, AKeyValues, {});
  if (r == 0) return values;
  bool calc = false;
  for (TField* f : results) calc = calc || f->IsCalcField();
  // Reads the found record in place: no move, no scroll events.
  TTempState scope(*this, FState, GetRecordBufferAt(r));
  if (calc) CalculateFields();
  for (std::size_t i = 0; i < results.size(); ++i) values[i] = results[i]->GetAsVariant();
  return values;
}

Variant TDataSet::Lookup(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                         const String& AResultFields) {
  // Also guards the front() below: a list such as "A;B" or an empty name is no field and raises
  // here, so the result has exactly one value.
  FieldByName(AResultFields);  // one result field; several go through LookupValues
  return LookupValues(AKeyFields, AKeyValues, AResultFields).front();
}

Variant TDataSet::Lookup(const String& AKeyFields, const Variant& AKeyValue, const String& AResultFields) {
  return Lookup(AKeyFields, std::vector<Variant>{AKeyValue}, AResultFields);
}

// ---- filters ---------------------------------------------------------------------------------

void TDataSet::SetFiltered(bool AValue) {
  // Here the filter settings are only stored; applying them to the records is up to the
  // descendant.
  FFiltered = AValue;
}
void TDataSet::SetFilterText(const String& AValue) {
  FFilterText = AValue;
}
void TDataSet::SetFilterOptions(TFilterOptions AValue) {
  FFilterOptions = AValue;
}

void TDataSet::SetOnFilterRecord(const TFilterRecordEvent& AValue) {
  if (IsUniDirectional()) DatabaseError(SDataSetUnidirectional, this);
  FOnFilterRecord = AValue;
}

// ---- event dispatchers -----------------------------------------------------------------------

#define KQ_DISPATCH(Name, Event)       \
  void TDataSet::Name() {              \
    if (Event.Assigned()) Event(this); \
  }
// Each handler runs directly within the operation, so an exception from BeforePost or BeforeDelete
// stops it before the store is touched.
KQ_DISPATCH(DoBeforeOpen, FBeforeOpen)
KQ_DISPATCH(DoAfterOpen, FAfterOpen)
KQ_DISPATCH(DoBeforeClose, FBeforeClose)
KQ_DISPATCH(DoAfterClose, FAfterClose)
KQ_DISPATCH(DoBeforeInsert, FBeforeInsert)
KQ_DISPATCH(DoAfterInsert, FAfterInsert)
KQ_DISPATCH(DoBeforeEdit, FBeforeEdit)
KQ_DISPATCH(DoAfterEdit, FAfterEdit)
KQ_DISPATCH(DoBeforePost, FBeforePost)
KQ_DISPATCH(DoAfterPost, FAfterPost)
KQ_DISPATCH(DoBeforeCancel, FBeforeCancel)
KQ_DISPATCH(DoAfterCancel, FAfterCancel)
KQ_DISPATCH(DoBeforeDelete, FBeforeDelete)
KQ_DISPATCH(DoAfterDelete, FAfterDelete)
KQ_DISPATCH(DoBeforeScroll, FBeforeScroll)
KQ_DISPATCH(DoAfterScroll, FAfterScroll)
KQ_DISPATCH(DoBeforeRefresh, FBeforeRefresh)
KQ_DISPATCH(DoAfterRefresh, FAfterRefresh)
KQ_DISPATCH(DoOnNewRecord, FOnNewRecord)
KQ_DISPATCH(DoOnCalcFields, FOnCalcFields)
#undef KQ_DISPATCH

}  // namespace data::db
