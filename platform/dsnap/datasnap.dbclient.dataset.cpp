// datasnap.dbclient.dataset.cpp: TCustomClientDataSet on the record store, its maintained view,
// indexes and filters; TClientDataSet's published properties.
#include <algorithm>

#include "datasnap.dbclient.changelog.internal.hpp"
#include "datasnap.dbclient.cursor.internal.hpp"
#include "datasnap.dbclient.expr.internal.hpp"
#include "datasnap.dbclient.hpp"
#include "datasnap.dbclient.text.internal.hpp"

namespace datasnap::dbclient {

using namespace data::db;
using engine::TColumnKind;
using engine::TCursorView;
using engine::TRecordLayout;
using engine::TRowRef;

namespace {

constexpr std::size_t npos = TCursorView::npos;
// Truncated to 32 bits, npos becomes 0xFFFFFFFF, the id value that TCursorView::Insert takes as
// "at the end" and Remove returns for "none". ApplyIndex and KeepCurrent use the same value to
// mean that there is no current record.
constexpr auto kAppend = static_cast<std::uint32_t>(npos);

// Word and Smallint share the 32-bit cell of Integer, and ConvOf records the narrowing needed on
// the way out. A type not listed becomes a Blob, so InternalOpen has to run
// CheckSupportedFieldType on a definition before it asks for its kind.
TColumnKind KindOf(TFieldType AType) {
  switch (AType) {
    case ftString:
    case ftWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftGuid:
      return TColumnKind::String;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
      return TColumnKind::Int32;
    case ftLargeint:
      return TColumnKind::Int64;
    case ftBoolean:
      return TColumnKind::Boolean;
    case ftFloat:
    case ftCurrency:
      return TColumnKind::Float;
    case ftDate:
      return TColumnKind::Date;
    case ftTime:
      return TColumnKind::Time;
    case ftDateTime:
    case ftTimeStamp:
      return TColumnKind::DateTime;
    default:
      return TColumnKind::Blob;
  }
}

// How a column's cell becomes the native value TDataSet expects, decided once per column.
enum TConv : std::uint8_t { cvCopy4, cvCopy8, cvInt16, cvUInt16, cvBool16, cvStamp, cvBytes };

// The first switch takes the types whose native form differs from the cell; the second decides by
// cell width for the rest. Integer, for example, passes the first switch and becomes cvCopy4,
// while Smallint has the same cell kind but must come out as 16 bits.
TConv ConvOf(TFieldType AType, TColumnKind AKind) {
  switch (AType) {
    case ftSmallint:
      return cvInt16;
    case ftWord:
      return cvUInt16;
    case ftBoolean:
      return cvBool16;
    case ftTimeStamp:
      return cvStamp;
    default:
      break;
  }
  switch (AKind) {
    case TColumnKind::Int32:
    case TColumnKind::Date:
    case TColumnKind::Time:
      return cvCopy4;
    case TColumnKind::Int64:
    case TColumnKind::Float:
    case TColumnKind::DateTime:
      return cvCopy8;
    default:
      return cvBytes;
  }
}

// A field with a column of the store: filters and indexes can use it.
bool HasColumn(const TField* AField) noexcept {
  // FieldNo counts from 1 and store columns from 0, so the callers use FieldNo - 1 as the column
  // once this has returned true.
  return (AField->FieldKind() == fkData || AField->FieldKind() == fkInternalCalc) && AField->FieldNo() >= 1;
}

// The ';'-separated names of AList, for matching DescFields and CaseInsFields.
bool ListHas(const String& AList, std::string_view AName) {
  // The loop runs while start <= size, so an empty list is looked at once, as one empty name. For
  // "A; B" the items are "A" and, with its blank trimmed, "B"; start is then 5, past the size of
  // 4, and the loop ends.
  std::size_t start = 0;
  while (start <= AList.size()) {
    std::size_t end = AList.find(';', start);
    if (end == String::npos) end = AList.size();
    std::string_view item(AList.data() + start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (sys::SameName(item, AName)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TIndexDef, TIndexDefs

TIndexDef::TIndexDef(sys::classes::TCollection* ACollection) : TCollectionItem(ACollection) {}

// The setters call this after storing, without comparing the old and new values, so setting an
// equal value reports a change too.
void TIndexDef::Changed() {
  TCollectionItem::Changed(false);
}
void TIndexDef::SetName(const String& AValue) {
  FName = AValue;
  Changed();
}
void TIndexDef::SetFields(const String& AValue) {
  FFields = AValue;
  Changed();
}
void TIndexDef::SetDescFields(const String& AValue) {
  FDescFields = AValue;
  Changed();
}
void TIndexDef::SetCaseInsFields(const String& AValue) {
  FCaseInsFields = AValue;
  Changed();
}
void TIndexDef::SetOptions(TIndexOptions AValue) {
  FOptions = AValue;
  Changed();
}

// Copies the members directly rather than through the setters, so that one assignment reports one
// change instead of five. A source that is not a TIndexDef goes to the base class.
void TIndexDef::Assign(const sys::classes::TPersistent* ASource) {
  if (const auto* src = dynamic_cast<const TIndexDef*>(ASource)) {
    FName = src->FName;
    FFields = src->FFields;
    FDescFields = src->FDescFields;
    FCaseInsFields = src->FCaseInsFields;
    FOptions = src->FOptions;
    Changed();
    return;
  }
  TCollectionItem::Assign(ASource);
}

String TIndexDef::GetDisplayName() const {
  return FName.empty() ? TCollectionItem::GetDisplayName() : FName;
}

KQ_CLASS_IMPL(TIndexDef) {
  AClass.Prop<&TIndexDef::GetName, &TIndexDef::SetName>("Name")
      .Prop<&TIndexDef::GetDescFields, &TIndexDef::SetDescFields>("DescFields")
      .Prop<&TIndexDef::GetCaseInsFields, &TIndexDef::SetCaseInsFields>("CaseInsFields")
      .Prop<&TIndexDef::GetFields, &TIndexDef::SetFields>("Fields")
      .Prop<&TIndexDef::GetOptions, &TIndexDef::SetOptions>("Options")
      .Default(0);
}

TIndexDefs::TIndexDefs(sys::classes::TPersistent* AOwner)
    : TOwnedCollection(AOwner, sys::classes::CollectionItemClass<TIndexDef>()) {}

void TIndexDefs::Add(const String& AName, const String& AFields, TIndexOptions AOptions) {
  TIndexDef* def = AddIndexDef();
  def->SetName(AName);
  def->SetFields(AFields);
  def->SetOptions(AOptions);
}

// Scans in collection order, so with duplicate names the first one wins. A missing name gives
// nullptr, which lets ApplyIndex raise the error in the dataset's own name; Find is the variant
// that raises by itself.
TIndexDef* TIndexDefs::FindIndex(std::string_view AName) const noexcept {
  for (int i = 0; i < Count(); ++i)
    if (sys::SameName(Items(i)->GetName(), AName)) return Items(i);
  return nullptr;
}

TIndexDef* TIndexDefs::Find(std::string_view AName) const {
  TIndexDef* def = FindIndex(AName);
  if (!def) DatabaseErrorFmt(SIndexNotFound, {String(AName)}, dynamic_cast<TComponent*>(Owner()));
  return def;
}

KQ_CLASS_IMPL(TIndexDefs) {}

// ---------------------------------------------------------------------------------------------
// TCustomClientDataSet: life and structure

const char* const SRefreshError = "Must apply updates before refreshing data";

TCustomClientDataSet::TCustomClientDataSet(TComponent* AOwner)
    : TDataSet(AOwner), FParams(new TParams(this)), FIndexDefs(new TIndexDefs(this)) {}

// Defined here, after the internal engine headers, because a unique_ptr member such as FFilterExpr
// needs its complete type where it is destroyed.
TCustomClientDataSet::~TCustomClientDataSet() = default;

void TCustomClientDataSet::SetIndexDefs(TIndexDefs* AValue) {
  // Copies the definitions into the existing collection; the FIndexDefs object itself is not
  // replaced by AValue.
  FIndexDefs->Assign(AValue);
}

void TCustomClientDataSet::SetReadOnly(bool AValue) {
  // CheckBrowseMode runs before the flag changes, so an edit in progress is dealt with while the
  // dataset is still writable. If it raises, FReadOnly keeps its old value.
  if (AValue && Active()) CheckBrowseMode();
  FReadOnly = AValue;
}

// The columns come from the field definitions, or from the fields when there are no definitions;
// with neither there is nothing to build a store from. Both paths end in Open, and InternalOpen
// then creates the store.
void TCustomClientDataSet::CreateDataSet() {
  CheckInactive();
  if (FieldDefs()->Count() == 0) {
    if (FieldCount() == 0) DatabaseError(SNoDataProvider, this);
    InitFieldDefsFromFields();
  } else {
    AddInternalCalcDefs();
  }
  // Tells InternalOpen that opening without a pending packet is intended. It has to be cleared on
  // the failure path as well, or a later plain Open would succeed with an empty store instead of
  // reporting the missing provider.
  FCreating = true;
  try {
    Open();
  } catch (...) {
    FCreating = false;
    throw;
  }
  FCreating = false;
}

// InternalOpen makes columns from definitions alone. An internal-calc field added to the dataset
// but absent from an existing definition list would have nowhere to keep its value, so a
// definition is appended for it; names already present are left alone.
void TCustomClientDataSet::AddInternalCalcDefs() {
  for (TField* f : *Fields())
    if (f->FieldKind() == fkInternalCalc && FieldDefs()->IndexOf(f->FieldName()) < 0)
      FieldDefs()->Add(f->FieldName(), f->DataType(), f->Size())->SetInternalCalcField(true);
}

void TCustomClientDataSet::CalculateInternalFields() {
  // While temp lives, the fields work on the edit buffer in state dsInternalCalc, so what the
  // OnCalcFields handler assigns lands in the record about to be posted. SetFieldData accepts this
  // because the buffer is not a stored record.
  TTempState temp(*this, dsInternalCalc, FEdit->Data());
  DoOnCalcFields();
}

// FIds and FCount are a raw copy of the view's vector pointer and length, which spares the cursor
// methods a trip through FView. A change to the view can reallocate that vector or switch to
// another one, so the copy must be refreshed afterwards and before FIds is read again.
void TCustomClientDataSet::SyncView() noexcept {
  if (FView) {
    const auto& ids = FView->Visible();
    FIds = ids.data();
    FCount = ids.size();
  } else {
    FIds = nullptr;
    FCount = 0;
  }
}

void TCustomClientDataSet::EmptyDataSet() {
  CheckActive();
  Cancel();
  {
    // The inner block ends the sync before Resync runs, which reads the cursor state. The view is
    // emptied ahead of the log and the store, so it holds no ids of records that are already gone.
    TViewSync sync{*this};
    FView->Clear();
    FShownDeleted.clear();
    FLog->Clear();  // its records are gone
    FDataChanged = true;
    FStore->Clear();
    FPos = npos;
  }
  Resync();
}

// Builds the whole engine for one open period: the column tables, then the store, the view and the
// buffers, then the pending packet's rows, and last the index and the filter. The order matters
// because each stage reads what the earlier ones made.
void TCustomClientDataSet::InternalOpen() {
  if (!FCreating && !FPending) DatabaseError(SNoDataProvider, this);
  TViewSync sync{*this};
  std::vector<engine::TColumnDesc> columns;
  // FColumnTypes and FConv are parallel to the store's columns and are indexed by column number,
  // so they are emptied and refilled together with the column list. ColumnOf uses the size of
  // FColumnTypes as its range check.
  FColumnTypes.clear();
  FConv.clear();
  FAutoIncColumns.clear();
  FAutoIncHigh = 0;
  FInternalCalc = false;
  // Worked out once here so that InternalPost can skip the calculation step when no internal-calc
  // field has a column.
  for (const TField* f : *Fields())
    FInternalCalc = FInternalCalc || (f->FieldKind() == fkInternalCalc && HasColumn(f));
  for (int i = 0; i < FieldDefs()->Count(); ++i) {
    const TFieldDef* def = FieldDefs()->Items(i);
    CheckSupportedFieldType(def->GetDataType(), def->GetName(), this);
    columns.push_back(
        {def->GetName(), KindOf(def->GetDataType()), static_cast<std::uint32_t>(def->GetSize())});
    FColumnTypes.push_back(def->GetDataType());
    FConv.push_back(ConvOf(def->GetDataType(), KindOf(def->GetDataType())));
    if (def->GetDataType() == ftAutoInc) {
      FAutoIncColumns.push_back(static_cast<std::uint32_t>(i));
      // The store numbers it: a field made from the definition is read-only, as the engine's
      // metadata marks it; a persistent field keeps what its form says.
      if (DefaultFields())
        if (TField* f = FindField(def->GetName())) f->SetReadOnly(true);
    }
  }
  FStore = std::make_unique<engine::TRecordStore>(TRecordLayout(std::move(columns)));
  // The view keeps a reference to this store and, a few lines down, a pointer to the log's store
  // of deleted records. Replacing either one therefore means making a new view as well.
  FView = std::make_unique<TCursorView>(*FStore);
  FEdit = std::make_unique<engine::TRecordBuffer>();
  FKeyBuffer = std::make_unique<engine::TRecordBuffer>();
  FLogBuffer = std::make_unique<engine::TRecordBuffer>();
  FLog = std::make_unique<engine::TChangeLog>(FStore->Layout());
  FView->SetDeletedStore(&FLog->Before());
  FShownDeleted.clear();
  FPos = npos;
  // A compiled expression was built against a particular record layout, so one left from before
  // cannot serve the new store. It is compiled again from the filter text further down.
  FFilterExpr.reset();
  FDataChanged = false;
  if (!FCreating && FPending) {
    LoadPacketRows(*FPending);
    FPending.reset();
  }
  // The rows loaded so far are live ones. When the status filter asks for deletions, the view's
  // base list is rebuilt from NaturalOrder so that they are part of it before sorting and
  // filtering.
  if (FStatusFilter.Contains(usDeleted)) FView->Reset(NaturalOrder());
  // Every buffer the fields read (store slots, edit, key and log buffers) has the store's
  // layout, so values kept in their native bytes can be read straight from it.
  const TRecordLayout& L = FStore->Layout();
  for (TField* f : *Fields()) {
    const int col = f->FieldNo() - 1;
    // Fields that are not plain data fields, or have no column, get no direct cell and are left as
    // they are.
    if (f->FieldKind() != fkData || col < 0 || static_cast<std::size_t>(col) >= FConv.size()) continue;
    const auto conv = static_cast<TConv>(FConv[static_cast<std::size_t>(col)]);
    // A direct read does no conversion, so it is set up only when the cell and the field's native
    // value have the same width. The flag byte and mask follow from the column number: column 10
    // gives byte 1 + (10 >> 3) = 2 and mask 1 << (10 & 7) = 4.
    if ((conv == cvCopy4 && f->GetDataSize() == 4) || (conv == cvCopy8 && f->GetDataSize() == 8))
      SetFieldCell(f, L.Offset(static_cast<std::size_t>(col)), 1 + (static_cast<std::uint32_t>(col) >> 3),
                   static_cast<std::uint8_t>(1u << (col & 7)));
  }
  // The expression must exist before ApplyFilter, because FilterActive looks at it. ApplyIndex
  // comes in between, while the new view still has no filter, so the records are sorted first and
  // filtered once.
  if (!GetFilter().empty()) CompileFilter(GetFilter(), GetFilterOptions());
  ApplyIndex();
  ApplyFilter();
  if (FCount == 0 && InternalFetchMore(false)) FPos = 0;  // the filter hid the first packet
}

// Drops everything InternalOpen built. The view goes before the log and the store because it
// refers to both, and SyncView is called after that so FIds does not point into a destroyed
// vector.
void TCustomClientDataSet::InternalClose() {
  FMoreToFetch = false;
  FHeld.reset();
  FPending.reset();
  FFilterExpr.reset();
  FStatusRows.clear();
  FShownDeleted.clear();
  FView.reset();
  FLog.reset();
  FStore.reset();
  FEdit.reset();
  FKeyBuffer.reset();
  FLogBuffer.reset();
  FPos = npos;
  SyncView();
  SetProvider(nullptr);  // a provider of another owner is set again for the next Open
}

// ---------------------------------------------------------------------------------------------
// Cursor and buffers

int TCustomClientDataSet::GetRecNo() const {
  if (State() == dsInternalCalc) return -1;  // the record being calculated has no place yet
  // Having no position is stored as npos, which fails the FPos < FCount test, so one comparison
  // covers both an empty view and a cursor that is on no record.
  return FPos < FCount ? static_cast<int>(FPos) + 1 : -1;
}

int TCustomClientDataSet::GetRecordCount() const {
  return static_cast<int>(FCount);
}

void TCustomClientDataSet::InternalGotoRecNo(int ARecNo) {
  FPos = (ARecNo >= 1 && static_cast<std::size_t>(ARecNo) <= FCount) ? std::size_t(ARecNo - 1) : npos;
}

// Works in 1-based record numbers and 64-bit arithmetic, so a distance near the int limits cannot
// overflow when added to the position. An empty view is given one chance to fetch, and only for a
// forward move.
int TCustomClientDataSet::InternalMoveBy(int ADistance, bool& ABof, bool& AEof) {
  if (FCount == 0 && !(ADistance > 0 && InternalFetchMore(false))) {
    ABof = AEof = true;
    return 0;
  }
  // Without a current record a forward move starts before the first record and a backward one
  // after the last. With 10 records, +1 aims at record 1 and -1 aims at 11 - 1 = 10.
  std::int64_t cur = FPos < FCount ? static_cast<std::int64_t>(FPos) + 1
                                   : (ADistance > 0 ? 0 : static_cast<std::int64_t>(FCount) + 1);
  std::int64_t target = cur + ADistance;
  // Past the fetched records: more of them, counted from the current record wherever they put it.
  while (target > static_cast<std::int64_t>(FCount) && InternalFetchMore(false))
    if (FPos < FCount) {
      // A fetched record can sort in front of the current one and push it down. With the cursor at
      // 5 and a distance of 20 the target is 25; if a fetch moves the current record to 8, the
      // target becomes 28 and the distance from it is still 20.
      const auto now = static_cast<std::int64_t>(FPos) + 1;
      target += now - cur;
      cur = now;
    }
  target = ClampRecNo(target, static_cast<std::int64_t>(FCount), ABof, AEof);
  FPos = static_cast<std::size_t>(target - 1);
  // The distance is taken after clamping and from the updated cur, so it is the number of records
  // really moved, which can be smaller than ADistance.
  return static_cast<int>(target - cur);
}

// During an edit or insert the fields see the edit buffer; otherwise they see the stored record in
// place, without a copy. The const_cast is there for the buffer type: SetFieldData and
// SetFieldBytes refuse writes to stored records.
TRecordBuffer TCustomClientDataSet::GetRecordBuffer() {
  if ((State() == dsEdit || State() == dsInsert) && FEdit) return FEdit->Data();
  if (FPos >= FCount) return nullptr;
  const std::uint32_t id = FIds[FPos];
  if (id & TCursorView::DeletedTag) [[unlikely]]
    return const_cast<TRecordBuffer>(FView->Row(id).Data);
  return const_cast<TRecordBuffer>(FStore->Slot(id));
}

// ARecNo is 1-based and a number out of range gives nullptr. Unlike GetRecordBuffer this returns
// the stored record even during an edit; Lookup uses it to read a row without moving the cursor.
TRecordBuffer TCustomClientDataSet::GetRecordBufferAt(int ARecNo) {
  if (ARecNo < 1 || static_cast<std::size_t>(ARecNo) > FCount) return nullptr;
  return const_cast<TRecordBuffer>(FView->Row(FIds[ARecNo - 1]).Data);
}

// A buffer is a bare pointer, so the side store holding its out-of-line text and blobs is found by
// comparing addresses. A buffer that no test recognises is taken for a slot of the main store, so
// a new kind of buffer needs its own test ahead of the last line.
const void* TCustomClientDataSet::SideOf(TRecordBuffer ABuffer) const noexcept {
  if (FEdit && ABuffer == FEdit->Data()) return &FEdit->Side();
  if (FKeyBuffer && ABuffer == FKeyBuffer->Data()) return &FKeyBuffer->Side();
  if (FLogBuffer && ABuffer == FLogBuffer->Data()) return &FLogBuffer->Side();
  if (!FShownDeleted.empty() && FLog->Before().Owns(ABuffer)) return &FLog->Before().Side();
  if (FReconcile)
    if (const void* side = ReconcileSideOf(ABuffer)) return side;
  return &FStore->Side();
}

// For a field without a column FieldNo is below 1, and FieldNo - 1 wraps when made unsigned: 0
// becomes 4294967295. The one comparison therefore rejects both missing and too large numbers.
std::uint32_t TCustomClientDataSet::ColumnOf(const TField* AField) const {
  const auto col = static_cast<std::uint32_t>(AField->FieldNo() - 1);
  if (col >= FColumnTypes.size()) [[unlikely]]
    DatabaseErrorFmt(SFieldNotFound, {AField->FieldName()}, const_cast<TCustomClientDataSet*>(this));
  return col;
}

// Returns false for null and leaves ADest untouched. With a null ADest it only answers whether
// there is a value.
bool TCustomClientDataSet::GetFieldData(const TField* AField, TRecordBuffer ABuffer, void* ADest) const {
  const std::uint32_t col = ColumnOf(AField);
  if (TRecordLayout::IsNull(ABuffer, col)) return false;
  if (!ADest) return true;
  const TRecordLayout& L = FStore->Layout();
  const std::uint8_t* cell = ABuffer + L.Offset(col);
  switch (static_cast<TConv>(FConv[col])) {
    case cvCopy4:
      std::memcpy(ADest, cell, 4);
      break;
    case cvCopy8:
      std::memcpy(ADest, cell, 8);
      break;
    // The cell is 32 bits wide while the caller expects 16, so the value is narrowed before the
    // copy. Copying two bytes straight from the cell would depend on byte order.
    case cvInt16: {
      const auto v = static_cast<std::int16_t>(L.Get<std::int32_t>(ABuffer, col));
      std::memcpy(ADest, &v, sizeof v);
      break;
    }
    case cvUInt16: {
      const auto v = static_cast<std::uint16_t>(L.Get<std::int32_t>(ABuffer, col));
      std::memcpy(ADest, &v, sizeof v);
      break;
    }
    // The store keeps a Boolean in one byte but the native value is 16 bits, so it is widened to
    // fill both bytes of the destination.
    case cvBool16: {
      const std::uint16_t v = *cell;
      std::memcpy(ADest, &v, sizeof v);
      break;
    }
    case cvStamp: {
      const TSQLTimeStamp v = DateTimeToSQLTimeStamp(NativeDateTimeToDateTime(L.Get<double>(ABuffer, col)));
      std::memcpy(ADest, &v, sizeof v);
      break;
    }
    // The result is still true, which tells the caller that the value is not null although ADest
    // was not written.
    case cvBytes:
      break;  // variable-length values are read through GetFieldBytes
  }
  return true;
}

bool TCustomClientDataSet::GetFieldBytes(const TField* AField, TRecordBuffer ABuffer,
                                         std::string_view& AValue) const {
  const std::uint32_t col = ColumnOf(AField);
  if (TRecordLayout::IsNull(ABuffer, col)) {
    AValue = {};
    return false;
  }
  const TRecordLayout& L = FStore->Layout();
  const bool blob = L.Column(col).Kind == TColumnKind::Blob;
  // Text kept inside the record itself needs no side store, so this path avoids the address tests
  // of SideOf.
  if (!blob && L.GetInlineText(ABuffer, col, AValue)) return true;
  const TRowRef row{ABuffer, static_cast<const engine::TSideStore*>(SideOf(ABuffer))};
  if (blob) {
    // The null test above has already returned for a missing value, which is why the pointer is
    // used without a check. AValue then refers to the stored bytes and not to a copy, so it must
    // not outlive a change to that blob.
    const sys::TBytes* b = L.GetBlob(row, col);
    AValue = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
  } else {
    AValue = L.GetText(row, col);
  }
  return true;
}

void TCustomClientDataSet::SetFieldData(TField* AField, TRecordBuffer ABuffer, const void* ASource) {
  const std::uint32_t col = ColumnOf(AField);
  const TRecordLayout& L = FStore->Layout();
  // The side store is needed for clearing a value, and its address also shows which kind of record
  // ABuffer is: if it belongs to the main store or to the log's deleted records, the buffer is a
  // stored record and must not be written.
  auto& side = const_cast<engine::TSideStore&>(*static_cast<const engine::TSideStore*>(SideOf(ABuffer)));
  if (&side == &FStore->Side() || &side == &FLog->Before().Side()) {
    // A stored internal-calc value was calculated when its record was posted; showing the
    // record calculates the other fields only.
    if (State() == dsCalcFields && AField->FieldKind() == fkInternalCalc) return;
    DatabaseError(SNotEditing, this);  // stored records change only by posting
  }
  // A null source means setting the field to null. Clear also gets the side store, where a long
  // text or blob of this column may be held.
  if (!ASource) {
    L.Clear(ABuffer, side, col);
    return;
  }
  // As in ConvOf, the types whose native form differs from the cell come first and convert; the
  // remaining ones are written by cell kind further down.
  switch (FColumnTypes[col]) {
    case ftSmallint: {
      std::int16_t v;
      std::memcpy(&v, ASource, sizeof v);
      L.Put<std::int32_t>(ABuffer, col, v);
      return;
    }
    case ftWord: {
      std::uint16_t v;
      std::memcpy(&v, ASource, sizeof v);
      L.Put<std::int32_t>(ABuffer, col, v);
      return;
    }
    case ftBoolean: {
      std::uint16_t v;
      std::memcpy(&v, ASource, sizeof v);
      // Whatever nonzero 16-bit value stands for true is stored as 1, so equal Booleans have equal
      // cells.
      L.Put<std::uint8_t>(ABuffer, col, v != 0);
      return;
    }
    case ftTimeStamp: {
      TSQLTimeStamp v;
      std::memcpy(&v, ASource, sizeof v);
      L.Put<double>(ABuffer, col, DateTimeToNativeDateTime(SQLTimeStampToDateTime(v)));
      return;
    }
    default:
      break;
  }
  switch (L.Column(col).Kind) {
    case TColumnKind::Int32:
    case TColumnKind::Date:
    case TColumnKind::Time: {
      std::int32_t v;
      std::memcpy(&v, ASource, sizeof v);
      L.Put<std::int32_t>(ABuffer, col, v);
      return;
    }
    case TColumnKind::Int64: {
      std::int64_t v;
      std::memcpy(&v, ASource, sizeof v);
      L.Put<std::int64_t>(ABuffer, col, v);
      return;
    }
    case TColumnKind::Float:
    case TColumnKind::DateTime: {
      double v;
      std::memcpy(&v, ASource, sizeof v);
      L.Put<double>(ABuffer, col, v);
      return;
    }
    // String and Blob columns end here without a change; their values arrive through
    // SetFieldBytes.
    default:
      return;
  }
}

void TCustomClientDataSet::SetFieldBytes(TField* AField, TRecordBuffer ABuffer, std::string_view AValue) {
  const std::uint32_t col = ColumnOf(AField);
  const TRecordLayout& L = FStore->Layout();
  auto& side = const_cast<engine::TSideStore&>(*static_cast<const engine::TSideStore*>(SideOf(ABuffer)));
  // The same guard as in SetFieldData. There is no null value at this entry point: a field is set
  // to null through SetFieldData with a null source.
  if (&side == &FStore->Side() || &side == &FLog->Before().Side()) {
    if (State() == dsCalcFields && AField->FieldKind() == fkInternalCalc) return;
    DatabaseError(SNotEditing, this);
  }
  if (L.Column(col).Kind == TColumnKind::Blob)
    L.PutBlob(ABuffer, side, col, sys::TBytes(AValue.begin(), AValue.end()));
  else
    L.PutText(ABuffer, side, col, AValue);
}

// ---------------------------------------------------------------------------------------------
// Editing

void TCustomClientDataSet::InternalEdit() {
  // Edits are made on a copy, so the stored record and its place in the view stay as they are
  // until InternalPost writes the copy back.
  FStore->Read(FView->At(FPos), *FEdit);
}

void TCustomClientDataSet::InternalInsert(bool AAppend) {
  FEdit->Reset(FStore->Layout());
  // The neighbour is remembered as a record id rather than a position, and it counts in the
  // natural order. Appending, or having no current record, places the new one at the end. FPos
  // itself does not move here.
  FInsertBefore = (AAppend || FPos == npos || FPos >= FView->Count()) ? kAppend : FView->At(FPos);
}

// Gives new numbers on insert and learns from numbers already present. With FAutoIncHigh at 7, a
// null cell gets 8; a record posted with 20 raises the mark to 20, so the next one gets 21. The
// mark is shared by the AutoInc columns, so two null cells in one record get 8 and 9.
void TCustomClientDataSet::NumberAutoInc(engine::TRecordBuffer& ABuffer) {
  const TRecordLayout& L = FStore->Layout();
  for (std::uint32_t col : FAutoIncColumns) {
    if (TRecordLayout::IsNull(ABuffer.Data(), col)) {
      if (State() != dsInsert) continue;
      // The mark is wider than the column, so the test can be made before counting up. INT32_MAX
      // itself is still given out; the insert after that fails instead of wrapping to a negative
      // number.
      if (FAutoIncHigh >= INT32_MAX) DatabaseError("No more numbers for an AutoInc field", this);
      L.Put<std::int32_t>(ABuffer.Data(), col, static_cast<std::int32_t>(++FAutoIncHigh));
    } else {
      FAutoIncHigh = std::max<std::int64_t>(FAutoIncHigh, L.Get<std::int32_t>(ABuffer.Data(), col));
    }
  }
}

// Everything that works on the edit buffer alone comes first, then the store, the view and the log
// are changed together. The insert and modify branches each undo their own steps when a later one
// fails.
void TCustomClientDataSet::InternalPost() {
  TDataSet::InternalPost();
  TViewSync sync{*this};
  // The number is set before the internal-calc fields are calculated, and both before the filter
  // looks at the record, so that each step sees the final values of the one before.
  if (!FAutoIncColumns.empty()) NumberAutoInc(*FEdit);
  if (FInternalCalc) CalculateInternalFields();
  // The filter decides first: if it raises, nothing has changed yet.
  const bool visible = !FilterActive() || Accept(FEdit->Row());
  if (State() == dsInsert) {
    // Room is made before the record is added, so that Insert cannot run out of memory and leave a
    // record in the store that the view does not know. Add in turn comes before Insert, which
    // needs the stored row to find its place in the index.
    FView->Reserve();
    const std::uint32_t id = FStore->Add(*FEdit);
    const std::size_t pos = FView->Insert(id, FInsertBefore, visible);
    FDataChanged = true;
    if (FLogChanges) {
      try {
        FLog->LogInsert(*FStore, id);
      } catch (...) {
        FView->Remove(id, pos);  // an unlogged post would be lost to the delta: none at all
        FStore->Delete(id);
        throw;
      }
    }
    // A new record that the filter hides has no position, and the cursor then stays where it was.
    if (pos != npos) FPos = pos;
  } else {
    const std::uint32_t id = FView->At(FPos);
    FDataChanged = true;
    // The log has to see the record before Write replaces it, since the old values are gone
    // afterwards. BeginUpdate must also precede Write, because it finds the record in the sorted
    // list by its old key.
    if (FLogChanges) FLog->LogModify(*FStore, id);
    FView->BeginUpdate(id, FPos);
    try {
      FStore->Write(id, *FEdit);
    } catch (...) {
      FView->EndUpdate(id, FPos, true);  // the stored record is unchanged
      if (FLogChanges) FLog->UndoLast(*FStore);
      throw;
    }
    // When a record in the middle drops out of the view, FPos stays and now names the record that
    // followed it. When the last of 5 drops out, FPos 4 is no longer below the count of 4 and
    // becomes 3.
    const std::size_t pos = FView->EndUpdate(id, FPos, visible);
    if (pos != npos) {
      FPos = pos;
    } else if (FView->Count() == 0) {
      FPos = npos;
    } else if (FPos >= FView->Count()) {
      FPos = FView->Count() - 1;  // the record left the view: the cursor goes to its neighbour
    }
  }
}

// Nothing to undo: changes were made in the edit buffer, which GetRecordBuffer no longer returns
// once the state leaves edit or insert, and neither InternalEdit nor InternalInsert moves the
// cursor.
void TCustomClientDataSet::InternalCancel() {}

void TCustomClientDataSet::InternalDelete() {
  TViewSync sync{*this};
  const std::uint32_t id = FView->At(FPos);
  FDataChanged = true;
  // The log and the view both need the record while it is still in the store, the log for its
  // values and the view for its key. Remove then returns the natural-order successor, which is
  // handed to the log as the deleted record's place, and the store slot is released last.
  if (FLogChanges) FLog->LogDelete(*FStore, id);
  const std::uint32_t next = FView->Remove(id, FPos);
  if (FLogChanges) FLog->SetDeletedBefore(*FStore, next);
  FStore->Delete(id);
  if (FView->Count() == 0)
    FPos = npos;
  else if (FPos >= FView->Count())
    FPos = FView->Count() - 1;
}

// ---------------------------------------------------------------------------------------------
// Filters

bool TCustomClientDataSet::FilterActive() const noexcept {
  // Filtered alone is not enough: with neither an expression nor a handler no pass is needed, and
  // the view can show its records without a separate filtered list.
  return GetFiltered() && (FFilterExpr || GetOnFilterRecord().Assigned());
}

// The check for a single record, used when posting. The expression and the handler must both
// agree, and the handler is not called for a record the expression has already turned down.
bool TCustomClientDataSet::Accept(TRowRef ARow) {
  if (FFilterExpr && !FFilterExpr->Matches(ARow)) return false;
  if (GetOnFilterRecord().Assigned()) return FilterRecord(const_cast<TRecordBuffer>(ARow.Data));
  return true;
}

// Appends to AVisible the ids of AOrder that pass, keeping their order, so a sorted input gives a
// sorted view. The status check, the expression and the handler are combined, cheapest decision
// first, and whatever they have in common for all records is prepared before the loops.
void TCustomClientDataSet::FilterPass(bool AByStatus, const std::vector<std::uint32_t>& AOrder,
                                      std::vector<std::uint32_t>& AVisible) {
  const bool active = FilterActive();
  const engine::TFilterExpression* expr = active ? FFilterExpr.get() : nullptr;
  const engine::TSideStore* side = &FStore->Side();
  std::optional<TFilterPass> handler;
  if (active && GetOnFilterRecord().Assigned()) handler.emplace(*this);
  // AInLog: a deleted record the status filter shows, which no status check holds back.
  auto accepts = [&](TRowRef ARow, bool AInLog) {
    // Status rows are looked up by slot address because a row reference carries no id. The set is
    // the one CollectStatusRows filled just before the pass was installed.
    bool pass = !AByStatus || AInLog || FStatusRows.contains(ARow.Data);
    if (pass && expr) pass = expr->Matches(ARow);
    if (pass && handler) pass = handler->Accept(const_cast<TRecordBuffer>(ARow.Data));
    return pass;
  };
  // Which records pass is data, and a branch on it would be mispredicted half the time: every
  // id of a block is written to a small buffer and the count advances by the answer.
  constexpr std::size_t kBlock = 256;
  // The handler's work per record is too short for the hardware to see the next records coming
  // in time; they are asked for some records ahead (both ends of the slot).
  constexpr std::size_t kAhead = 32;
  const std::size_t last = FStore->Layout().RecordSize() - 1;
  std::uint32_t block[kBlock];
  // Reserves for the case that every record passes, so the appends below do not reallocate.
  AVisible.reserve(AVisible.size() + AOrder.size());
  // Ids with the deleted tag cannot be looked up with FStore->Slot, so a mixed list goes through
  // FView->Row one by one. The faster loop below relies on there being none.
  if (FView->HasDeleted()) {
    // Deleted records the status filter shows live in the log, and they are shown as they are.
    const engine::TSideStore* deleted = &FLog->Before().Side();
    for (std::uint32_t id : AOrder) {
      const TRowRef row = FView->Row(id);
      if (accepts(row, row.Side == deleted)) AVisible.push_back(id);
    }
    return;
  }
  for (std::size_t at = 0; at < AOrder.size(); at += kBlock) {
    const std::size_t end = std::min(AOrder.size(), at + kBlock);
    std::size_t n = 0;
    for (std::size_t i = at; i < end; ++i) {
      // The bound is the whole list and not the current block, so the last records of a block
      // already ask for the first ones of the next.
      if (i + kAhead < AOrder.size()) {
        const std::uint8_t* next = FStore->Slot(AOrder[i + kAhead]);
        __builtin_prefetch(next);
        __builtin_prefetch(next + last);
      }
      const std::uint32_t id = AOrder[i];
      // The id is written whether it passes or not, and the next one overwrites it if it did not.
      // For ids 10, 11, 12 where 11 fails, n goes 1, 1, 2 and the block ends up as 10, 12. Since n
      // grows by at most one per record, the write stays within the block.
      block[n] = id;
      n += accepts(TRowRef{FStore->Slot(id), side}, false);
    }
    AVisible.insert(AVisible.end(), block, block + n);
  }
}

void TCustomClientDataSet::ApplyFilter() {
  if (!FView) return;
  TViewSync sync{*this};
  const bool byStatus = !FStatusFilter.Empty();
  // SetFilterPass runs the filter at once, so the rows it tests against must be collected
  // beforehand.
  if (byStatus) CollectStatusRows();
  if (byStatus || FilterActive())
    FView->SetFilterPass(engine::TCursorView::TFilterPass(
        [this, byStatus](const std::vector<std::uint32_t>& AOrder, std::vector<std::uint32_t>& AVisible) {
          FilterPass(byStatus, AOrder, AVisible);
        }));
  else
    FView->SetFilterPass(engine::TCursorView::TFilterPass());
  // A new filter puts the cursor on the first visible record. If the pass raises, this line is not
  // reached and both FPos and the view are as before; the setters that call ApplyFilter build
  // their rollback on that.
  FPos = FView->Count() ? 0 : npos;
}

// Walks every slot of the store, including released ones, which IsLive skips. The result is a
// snapshot of slot addresses: a change of status after this shows up only when the rows are
// collected again.
void TCustomClientDataSet::CollectStatusRows() {
  FStatusRows.clear();
  if (FStatusFilter.Empty() || !FStore) return;
  for (std::uint32_t id = 0; id < FStore->Capacity(); ++id)
    if (FStore->IsLive(id) && FStatusFilter.Contains(FLog->Status(*FStore, id)))
      FStatusRows.insert(FStore->Slot(id));
}

// On a closed dataset the value is just kept, and InternalOpen applies it. On an open one the
// records are filtered again and the cursor goes to the first.
void TCustomClientDataSet::SetStatusFilter(TUpdateStatusSet AValue) {
  if (!Active()) {
    FStatusFilter = AValue;
    return;
  }
  if (AValue == FStatusFilter) return;
  CheckBrowseMode();
  const TUpdateStatusSet old = FStatusFilter;
  // The deleted records join or leave the view's records before it filters them.
  auto apply = [this](bool ANatural) {
    if (ANatural) {
      // The old filter is dropped first, because Reset applies the installed filter and would run
      // the outdated one over the new list of records.
      FView->SetFilter(nullptr);
      FView->Reset(NaturalOrder());
    }
    ApplyFilter();
  };
  // Only a change in whether deletions are shown alters the list the view is built from. Going
  // from usModified to usInserted just filters again; adding or removing usDeleted rebuilds the
  // list.
  const bool natural = AValue.Contains(usDeleted) != old.Contains(usDeleted);
  FStatusFilter = AValue;
  try {
    apply(natural);
  } catch (...) {
    // Some of the steps may already have taken effect, so the old set is put back and applied in
    // the same way before the exception goes on.
    FStatusFilter = old;
    apply(natural);
    throw;
  }
  First();
}

void TCustomClientDataSet::CompileFilter(const String& AText, TFilterOptions AOptions) {
  if (AText.empty() || !FStore) {
    FFilterExpr.reset();
    return;
  }
  // Maps a field name in the filter text to its 0-based column. An unknown name and a field
  // without a column give different codes, so the expression compiler can tell the two apart.
  const engine::TExprResolver resolve = [this](std::string_view AName) {
    const TField* field = FindField(AName);
    if (!field) return engine::kFieldNotFound;
    if (!HasColumn(field)) return engine::kFieldNotUsable;
    return field->FieldNo() - 1;
  };
  try {
    // The new expression is assigned only after it has been built completely, so bad text leaves
    // FFilterExpr as it was. The parser's own exception is turned into the database error that
    // callers of a dataset expect.
    FFilterExpr = std::make_unique<engine::TFilterExpression>(
        AText, FStore->Layout(),
        engine::TFilterExprOptions{AOptions.Contains(foCaseInsensitive),
                                   AOptions.Contains(foNoPartialCompare)},
        resolve);
  } catch (const engine::EFilterExpression& e) {
    DatabaseError(e.Message());
  }
}

void TCustomClientDataSet::SetFiltered(bool AValue) {
  if (!Active()) {
    TDataSet::SetFiltered(AValue);
    return;
  }
  if (AValue == GetFiltered()) return;
  CheckBrowseMode();
  // The flag must change before ApplyFilter, because FilterActive reads it to decide whether a
  // pass is installed at all.
  TDataSet::SetFiltered(AValue);
  try {
    ApplyFilter();
  } catch (...) {
    TDataSet::SetFiltered(!AValue);  // the view did not change: the cursor is where it was
    throw;
  }
  First();
}

void TCustomClientDataSet::SetFilterText(const String& AValue) {
  if (!Active()) {
    TDataSet::SetFilterText(AValue);
    return;
  }
  CheckBrowseMode();
  // The old expression is moved aside, not destroyed, so that it can be put back without compiling
  // it again, whether the new text is bad or the pass over the records fails.
  std::unique_ptr<engine::TFilterExpression> old = std::move(FFilterExpr);
  try {
    CompileFilter(AValue, GetFilterOptions());
  } catch (...) {
    FFilterExpr = std::move(old);
    throw;
  }
  const String oldText = GetFilter();
  TDataSet::SetFilterText(AValue);
  // The text was compiled even though the filter is off, so a mistake is reported when it is set
  // and SetFiltered finds the expression ready.
  if (!GetFiltered()) return;
  try {
    ApplyFilter();
  } catch (...) {
    FFilterExpr = std::move(old);
    TDataSet::SetFilterText(oldText);
    Resync();
    throw;
  }
  First();
}

void TCustomClientDataSet::SetFilterOptions(TFilterOptions AValue) {
  if (!Active()) {
    TDataSet::SetFilterOptions(AValue);
    return;
  }
  CheckBrowseMode();
  std::unique_ptr<engine::TFilterExpression> old = std::move(FFilterExpr);
  try {
    // The options are built into the compiled expression, so changing them means compiling the
    // same text again. The rollback works as in SetFilterText.
    CompileFilter(GetFilter(), AValue);
  } catch (...) {
    FFilterExpr = std::move(old);
    throw;
  }
  const TFilterOptions oldOptions = GetFilterOptions();
  TDataSet::SetFilterOptions(AValue);
  if (!GetFiltered()) return;
  try {
    ApplyFilter();
  } catch (...) {
    FFilterExpr = std::move(old);
    TDataSet::SetFilterOptions(oldOptions);
    Resync();
    throw;
  }
  First();
}

void TCustomClientDataSet::SetOnFilterRecord(const TFilterRecordEvent& AValue) {
  // A handler that is not in use needs no new pass; it takes effect when Filtered is switched on
  // or the dataset is opened.
  if (!Active() || !GetFiltered()) {
    TDataSet::SetOnFilterRecord(AValue);
    return;
  }
  CheckBrowseMode();
  const TFilterRecordEvent old = GetOnFilterRecord();
  TDataSet::SetOnFilterRecord(AValue);
  try {
    ApplyFilter();
  } catch (...) {
    TDataSet::SetOnFilterRecord(old);
    Resync();
    throw;
  }
  First();
}

// ---------------------------------------------------------------------------------------------
// Indexes

std::unique_ptr<engine::TIndexKey> TCustomClientDataSet::BuildKey(const String& AFields,
                                                                  const String& ADescFields,
                                                                  const String& ACaseInsFields,
                                                                  TIndexOptions AOptions) const {
  std::vector<TField*> fields;
  GetFieldList(fields, AFields);
  std::vector<engine::TIndexPart> parts;
  for (TField* f : fields) {
    // Calculated and lookup values are not in the store, so the index has nothing to compare for
    // them.
    if (!HasColumn(f))
      DatabaseErrorFmt("Field '%s' cannot be used in an index", {f->FieldName()},
                       const_cast<TCustomClientDataSet*>(this));
    engine::TIndexPart part;
    part.Column = static_cast<std::uint32_t>(f->FieldNo() - 1);
    // The ixDescending option counts only when no DescFields are given. For fields "A;B" with the
    // option set, an empty DescFields makes both descending, while DescFields "B" leaves A
    // ascending. The case-insensitive option follows the same rule.
    part.Descending =
        ListHas(ADescFields, f->FieldName()) || (AOptions.Contains(ixDescending) && ADescFields.empty());
    part.CaseInsensitive = ListHas(ACaseInsFields, f->FieldName()) ||
                           (AOptions.Contains(ixCaseInsensitive) && ACaseInsFields.empty());
    parts.push_back(part);
  }
  return std::make_unique<engine::TIndexKey>(std::move(parts));
}

// IndexFieldNames takes precedence over IndexName. The key is built completely before the view is
// touched, so an unknown index or field raises while the old order is still in force.
void TCustomClientDataSet::ApplyIndex() {
  if (!FView) return;
  TViewSync sync{*this};
  std::unique_ptr<engine::TIndexKey> key;
  if (!FIndexFieldNames.empty()) {
    key = BuildKey(FIndexFieldNames, {}, {}, {});
  } else if (!FIndexName.empty()) {
    const TIndexDef* def = FIndexDefs->FindIndex(FIndexName);
    if (!def) DatabaseErrorFmt(SIndexNotFound, {FIndexName}, this);
    key = BuildKey(def->GetFields(), def->GetDescFields(), def->GetCaseInsFields(), def->GetOptions());
  }
  // Sorting changes positions but not ids, so the current record is remembered by id and
  // KeepCurrent finds it again afterwards.
  const std::uint32_t current = FPos != npos && FPos < FView->Count() ? FView->At(FPos) : kAppend;
  // An empty key is treated like none: the view goes back to the order in which the records were
  // added.
  if (key && !key->Empty())
    FView->SetKey(std::move(*key));
  else
    FView->SetKey(std::nullopt);
  KeepCurrent(current);
}

// Puts the cursor back on record AId. If it was not set or is no longer visible, the first record
// takes its place, or npos in an empty view.
void TCustomClientDataSet::KeepCurrent(std::uint32_t AId) {
  const std::size_t pos = AId == kAppend ? npos : FView->IndexOf(AId);
  FPos = pos != npos ? pos : (FView->Count() ? 0 : npos);
}

void TCustomClientDataSet::SetIndexFieldNames(const String& AValue) {
  ChangeIndex(FIndexFieldNames, FIndexName, AValue);
}

void TCustomClientDataSet::SetIndexName(const String& AValue) {
  ChangeIndex(FIndexName, FIndexFieldNames, AValue);
}

// IndexFieldNames and IndexName exclude each other: setting one (ASet) clears the other (AOther).
// On an open dataset the index is applied at once; when that fails both stay as they were.
void TCustomClientDataSet::ChangeIndex(String& ASet, String& AOther, const String& AValue) {
  if (!Active()) {
    ASet = AValue;
    if (!AValue.empty()) AOther.clear();
    return;
  }
  CheckBrowseMode();
  // ASet and AOther refer to these same two members, so both are copied before either is changed.
  // Clearing one property leaves the other alone, and an index set through that one stays in use.
  const String oldFields = FIndexFieldNames, oldName = FIndexName;
  ASet = AValue;
  if (!AValue.empty()) AOther.clear();
  try {
    ApplyIndex();
  } catch (...) {
    FIndexFieldNames = oldFields;
    FIndexName = oldName;
    throw;
  }
  Resync();
}

// ---------------------------------------------------------------------------------------------
// Search

// The visible position of the first record whose AKeys equal AValues, or -1. AHandled is false
// when the keys cannot be compared in the store's terms (the caller then uses TDataSet's search).
int TCustomClientDataSet::FindKey(const std::vector<TField*>& AKeys, const std::vector<Variant>& AValues,
                                  TLocateOptions AOptions, bool& AHandled) {
  // Set first, so that the early returns below hand the search over to TDataSet. Past the
  // conversion step it is true, and -1 then really means that no fetched record matches.
  AHandled = false;
  if (!FView || AKeys.empty() || AKeys.size() != AValues.size()) return -1;
  const TRecordLayout& L = FStore->Layout();
  engine::TRecordBuffer& key = *FKeyBuffer;
  // The key is laid out like a record, so the comparisons used for stored rows work on it
  // unchanged. Columns start empty here, which is why a null search value is simply skipped
  // further down.
  key.Reset(L);
  std::vector<std::uint32_t> cols;
  try {
    for (std::size_t i = 0; i < AKeys.size(); ++i) {
      const TField* f = AKeys[i];
      if (!HasColumn(f)) return -1;
      const auto col = static_cast<std::uint32_t>(f->FieldNo() - 1);
      cols.push_back(col);
      const Variant& v = AValues[i];
      if (v.IsNullOrEmpty()) continue;
      switch (L.Column(col).Kind) {
        case TColumnKind::Boolean:
          L.Put<std::uint8_t>(key.Data(), col, v.AsBoolean());
          break;
        case TColumnKind::Int32: {
          const std::int64_t x = v.AsInt64();
          // A number outside 32 bits cannot be put in the column without changing it, so the
          // search is left to TDataSet rather than made with a truncated value.
          if (x < INT32_MIN || x > INT32_MAX) return -1;
          L.Put<std::int32_t>(key.Data(), col, static_cast<std::int32_t>(x));
          break;
        }
        case TColumnKind::Int64:
          L.Put<std::int64_t>(key.Data(), col, v.AsInt64());
          break;
        case TColumnKind::Float:
          L.Put<double>(key.Data(), col, v.AsDouble());
          break;
        case TColumnKind::Date:
          L.Put<std::int32_t>(key.Data(), col, DateTimeToNativeDate(v.AsDateTime()));
          break;
        case TColumnKind::Time:
          L.Put<std::int32_t>(key.Data(), col, DateTimeToNativeTime(v.AsDateTime()));
          break;
        case TColumnKind::DateTime:
          L.Put<double>(key.Data(), col, DateTimeToNativeDateTime(v.AsDateTime()));
          break;
        case TColumnKind::String:
          L.PutText(key.Data(), key.Side(), col, v.AsString());
          break;
        case TColumnKind::Blob:
          return -1;
      }
    }
  } catch (const sys::Exception&) {
    return -1;  // a value that does not convert: TDataSet's search reports it its own way
  }
  AHandled = true;
  const bool ci = AOptions.Contains(loCaseInsensitive);
  const bool partial = AOptions.Contains(loPartialKey);
  const TRowRef keyRow = key.Row();
  // Text is compared here because the case and partial options apply to it; the other kinds, and
  // null text keys, go to CompareCells.
  auto matches = [&](std::uint32_t AId) {
    const TRowRef row = FView->Row(AId);
    for (std::uint32_t col : cols) {
      if (L.Column(col).Kind == TColumnKind::String && !TRecordLayout::IsNull(keyRow.Data, col)) {
        if (TRecordLayout::IsNull(row.Data, col)) return false;
        std::string_view a = L.GetText(row, col);
        const std::string_view b = L.GetText(keyRow, col);
        // Cuts the stored text to the length of the key: "Smith" becomes "Smi" for the key "Smi"
        // and matches. A stored text shorter than the key stays whole and differs.
        if (partial) a = a.substr(0, b.size());
        if ((ci ? engine::CompareTextCI(a, b) : engine::CompareText(a, b)) != 0) return false;
      } else if (engine::CompareCells(L, col, row, keyRow, false) != 0) {
        return false;
      }
    }
    return true;
  };
  // The index answers when the keys are its leading columns, compared as it compares them.
  if (const engine::TIndexKey* index = FView->Key();
      index && !partial && cols.size() <= index->Parts().size()) {
    // An index on "Country;City" can answer for "Country" or for "Country;City", but not for
    // "City" or "City;Country". Text columns must also agree with the search on case, or the
    // records wanted might not lie next to each other.
    bool usable = true;
    for (std::size_t i = 0; i < cols.size() && usable; ++i) {
      const engine::TIndexPart& p = index->Parts()[i];
      usable =
          p.Column == cols[i] && (L.Column(cols[i]).Kind != TColumnKind::String || p.CaseInsensitive == ci);
    }
    if (usable) {
      const std::size_t n = cols.size();
      std::size_t pos = FView->LowerBound(
          [&](std::uint32_t AId) { return index->ComparePrefix(L, FView->Row(AId), keyRow, n) < 0; });
      // Among equal index keys a case-insensitive index may hold other spellings first.
      for (; pos < FView->Count(); ++pos) {
        const std::uint32_t id = FView->At(pos);
        // Past the run of equal index keys no later record can match, so the search stops instead
        // of reading to the end.
        if (index->ComparePrefix(L, FView->Row(id), keyRow, n) != 0) break;
        if (matches(id)) return static_cast<int>(pos);
      }
      return -1;
    }
  }
  // Without a usable index, or for a partial key, the visible records are tested in view order,
  // and the first match is returned as it would be with an index.
  const auto& visible = FView->Visible();
  for (std::size_t i = 0; i < visible.size(); ++i)
    if (matches(visible[i])) return static_cast<int>(i);
  return -1;
}

bool TCustomClientDataSet::Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                                  TLocateOptions AOptions) {
  CheckBrowseMode();
  std::vector<TField*> keys;
  GetFieldList(keys, AKeyFields);
  bool handled = false;
  int pos = FindKey(keys, AKeyValues, AOptions, handled);
  if (!handled) return TDataSet::Locate(AKeyFields, AKeyValues, AOptions);
  // A miss among the records fetched so far is not final. If more came in, the whole search is
  // repeated, because new records may stand anywhere in a sorted view.
  if (pos < 0 && InternalFetchMore(true)) pos = FindKey(keys, AKeyValues, AOptions, handled);
  if (pos < 0) return false;
  SetRecNo(pos + 1);
  return true;
}

Variant TCustomClientDataSet::Lookup(const String& AKeyFields, const std::vector<Variant>& AKeyValues,
                                     const String& AResultFields) {
  CheckBrowseMode();
  std::vector<TField*> keys, results;
  GetFieldList(keys, AKeyFields);
  GetFieldList(results, AResultFields);
  bool handled = false;
  // The short way serves a single result field. With several, handled stays false and TDataSet
  // does the lookup and builds its own kind of result.
  int pos = results.size() == 1 ? FindKey(keys, AKeyValues, {}, handled) : -1;
  if (!handled) return TDataSet::Lookup(AKeyFields, AKeyValues, AResultFields);
  if (pos < 0 && InternalFetchMore(true)) pos = FindKey(keys, AKeyValues, {}, handled);
  if (pos < 0) return Variant::MakeNull();
  // Points the fields at the found row for the life of temp, so the value is read without moving
  // the cursor. The calculated fields are computed for that row first, as the result field may be
  // one of them.
  TTempState temp(*this, dsCalcFields, GetRecordBufferAt(pos + 1));
  if (HasCalcFields()) CalculateFields();
  return results[0]->AsVariant();
}

// ---------------------------------------------------------------------------------------------
// Bookmarks: the record id and its slot generation.

TBookmark TCustomClientDataSet::GetBookmark() {
  if (!FView || FPos == npos || FPos >= FView->Count()) return {};
  const std::uint32_t id = FView->At(FPos);
  // Four bytes hold the record id and the fifth the generation of its slot. An id can be given to
  // a new record after a delete; the generation then tells the old bookmark from the new record.
  TBookmark b(5);
  std::memcpy(b.data(), &id, 4);
  b[4] = id & TCursorView::DeletedTag ? FLog->Before().Generation(id & ~TCursorView::DeletedTag)
                                      : FStore->Generation(id);
  return b;
}

// The record must still exist, be the same one the bookmark was made for, and be visible now. A
// record hidden by the filter therefore has no valid bookmark until it is shown again.
bool TCustomClientDataSet::BookmarkValid(const TBookmark& ABookmark) {
  if (!FView || ABookmark.size() != 5) return false;
  std::uint32_t id;
  std::memcpy(&id, ABookmark.data(), 4);
  if (id & TCursorView::DeletedTag) {
    const std::uint32_t kept = id & ~TCursorView::DeletedTag;
    // The tag is taken off for the log's store, whereas the view knows the record by its tagged
    // id.
    return IsDeletedId(id) && FLog->Before().IsLive(kept) &&
           FLog->Before().Generation(kept) == ABookmark[4] && FView->IndexOf(id) != npos;
  }
  return FStore->IsLive(id) && FStore->Generation(id) == ABookmark[4] && FView->IndexOf(id) != npos;
}

bool TCustomClientDataSet::InternalGotoBookmark(const TBookmark& ABookmark) {
  // An invalid bookmark leaves the cursor where it is.
  if (!BookmarkValid(ABookmark)) return false;
  std::uint32_t id;
  std::memcpy(&id, ABookmark.data(), 4);
  FPos = FView->IndexOf(id);
  return true;
}

// An empty bookmark comes before a filled one, and two empty ones are equal. Two valid ones are
// ordered by their place in the view, so the answer can change with the index.
int TCustomClientDataSet::CompareBookmarks(const TBookmark& ABookmark1, const TBookmark& ABookmark2) {
  if (ABookmark1.empty() || ABookmark2.empty())
    return ABookmark1.empty() == ABookmark2.empty() ? 0 : (ABookmark1.empty() ? -1 : 1);
  if (ABookmark1 == ABookmark2) return 0;
  if (BookmarkValid(ABookmark1) && BookmarkValid(ABookmark2)) {
    std::uint32_t a, b;
    std::memcpy(&a, ABookmark1.data(), 4);
    std::memcpy(&b, ABookmark2.data(), 4);
    // Equal bookmarks have already returned 0, so the two positions differ here and no third case
    // is needed.
    return FView->IndexOf(a) < FView->IndexOf(b) ? -1 : 1;
  }
  // At least one of them has no position, so the bytes are compared: this says nothing about the
  // view, but swapping the arguments gives the opposite answer.
  return ABookmark1 < ABookmark2 ? -1 : 1;
}

// No properties are listed for this base class; TClientDataSet below lists them, using the
// accessors it inherits.
KQ_CLASS_IMPL(TCustomClientDataSet) {}

// ---------------------------------------------------------------------------------------------
// TClientDataSet: the published face.

KQ_CLASS_IMPL(TClientDataSet) {
  using T = TClientDataSet;
  AClass.Prop<&T::GetActive, &T::SetActive>("Active")
      .Default(0)
      .Prop<&T::GetAutoCalcFields, &T::SetAutoCalcFields>("AutoCalcFields")
      .Default(1)
      .Prop<&T::GetFetchOnDemand, &T::SetFetchOnDemand>("FetchOnDemand")
      .Default(1)
      .Prop<&T::GetFieldDefs, &T::SetFieldDefs>("FieldDefs")
      .Stored<&T::IsDefsStored>()
      .Prop<&T::GetFileName, &T::SetFileName>("FileName")
      .Prop<&T::GetFilter, &T::SetFilter>("Filter")
      .Prop<&T::GetFiltered, &T::SetFiltered>("Filtered")
      .Default(0)
      .Prop<&T::GetFilterOptions, &T::SetFilterOptions>("FilterOptions")
      .Default(0)
      .Prop<&T::GetIndexDefs, &T::SetIndexDefs>("IndexDefs")
      .Stored<&T::IsDefsStored>()
      .Prop<&T::GetIndexFieldNames, &T::SetIndexFieldNames>("IndexFieldNames")
      .Prop<&T::GetIndexName, &T::SetIndexName>("IndexName")
      .Prop<&T::GetLogChanges, &T::SetLogChanges>("LogChanges")
      .Default(1)
      .Prop<&T::GetPacketRecords, &T::SetPacketRecords>("PacketRecords")
      .Default(-1)
      .Prop<&T::GetParams, &T::SetParams>("Params")
      .Prop<&T::GetProviderName, &T::SetProviderName>("ProviderName")
      .Prop<&T::GetReadOnly, &T::SetReadOnly>("ReadOnly")
      .Default(0)
      .Prop<&T::GetStoreDefs, &T::SetStoreDefs>("StoreDefs")
      .Default(0)
      .Prop<&T::GetBeforeOpen, &T::SetBeforeOpen>("BeforeOpen")
      .Prop<&T::GetAfterOpen, &T::SetAfterOpen>("AfterOpen")
      .Prop<&T::GetBeforeClose, &T::SetBeforeClose>("BeforeClose")
      .Prop<&T::GetAfterClose, &T::SetAfterClose>("AfterClose")
      .Prop<&T::GetBeforeInsert, &T::SetBeforeInsert>("BeforeInsert")
      .Prop<&T::GetAfterInsert, &T::SetAfterInsert>("AfterInsert")
      .Prop<&T::GetBeforeEdit, &T::SetBeforeEdit>("BeforeEdit")
      .Prop<&T::GetAfterEdit, &T::SetAfterEdit>("AfterEdit")
      .Prop<&T::GetBeforePost, &T::SetBeforePost>("BeforePost")
      .Prop<&T::GetAfterPost, &T::SetAfterPost>("AfterPost")
      .Prop<&T::GetBeforeCancel, &T::SetBeforeCancel>("BeforeCancel")
      .Prop<&T::GetAfterCancel, &T::SetAfterCancel>("AfterCancel")
      .Prop<&T::GetBeforeDelete, &T::SetBeforeDelete>("BeforeDelete")
      .Prop<&T::GetAfterDelete, &T::SetAfterDelete>("AfterDelete")
      .Prop<&T::GetBeforeScroll, &T::SetBeforeScroll>("BeforeScroll")
      .Prop<&T::GetAfterScroll, &T::SetAfterScroll>("AfterScroll")
      .Prop<&T::GetBeforeRefresh, &T::SetBeforeRefresh>("BeforeRefresh")
      .Prop<&T::GetAfterRefresh, &T::SetAfterRefresh>("AfterRefresh")
      .Prop<&T::GetOnCalcFields, &T::SetOnCalcFields>("OnCalcFields")
      .Prop<&T::GetOnDeleteError, &T::SetOnDeleteError>("OnDeleteError")
      .Prop<&T::GetOnEditError, &T::SetOnEditError>("OnEditError")
      .Prop<&T::GetOnFilterRecord, &T::SetOnFilterRecord>("OnFilterRecord")
      .Prop<&T::GetOnNewRecord, &T::SetOnNewRecord>("OnNewRecord")
      .Prop<&T::GetOnPostError, &T::SetOnPostError>("OnPostError")
      .Prop<&T::GetOnReconcileError, &T::SetOnReconcileError>("OnReconcileError")
      .Prop<&T::GetBeforeApplyUpdates, &T::SetBeforeApplyUpdates>("BeforeApplyUpdates")
      .Prop<&T::GetAfterApplyUpdates, &T::SetAfterApplyUpdates>("AfterApplyUpdates")
      .Prop<&T::GetBeforeGetParams, &T::SetBeforeGetParams>("BeforeGetParams")
      .Prop<&T::GetAfterGetParams, &T::SetAfterGetParams>("AfterGetParams")
      .Prop<&T::GetBeforeGetRecords, &T::SetBeforeGetRecords>("BeforeGetRecords")
      .Prop<&T::GetAfterGetRecords, &T::SetAfterGetRecords>("AfterGetRecords");
}

}  // namespace datasnap::dbclient
