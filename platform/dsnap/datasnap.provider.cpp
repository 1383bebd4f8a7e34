// datasnap.provider.cpp: the provider components, the apply loop and the dataset resolver.
#include "datasnap.provider.hpp"

#include <optional>
#include <unordered_map>

#include "system.sysutils.hpp"

namespace datasnap::provider {

using namespace data::db;
using namespace datasnap::dspacket;

// Reads rows from a dataset into data packets and writes a client's delta packet back to that
// dataset. A fetch fires the before and after events around InternalGetRecords, which keeps the
// dataset's cursor as its position between calls. An apply turns the delta into TDeltaRecord
// changes and passes them one by one to a resolver, which finds each source record, changes it and
// journals how to undo it. BeginUpdate must come before the changes and EndUpdate after them: it
// keeps the work or rolls it back, then returns the cursor for the fetch. FFetching and FResolved,
// held by the provider, tie an apply to a fetch in progress.
const char* const SNoKeySpecified = "Unable to find record. No key specified";
const char* const SNoEditsAllowed = "Modifications are not allowed";
const char* const SNoDeletesAllowed = "Deletes are not allowed";
const char* const SNoInsertsAllowed = "Inserts are not allowed";
const char* const SReadOnlyProvider = "Cannot apply updates to a read-only provider";
const char* const SInvalidDelta = "Invalid delta packet: %s";

namespace {

[[noreturn]] void DeltaError(const String& AWhat) {
  throw EDatabaseError(sys::sysutils::Format(SInvalidDelta, {AWhat}));
}

// Two nulls are the same and a null differs from a non-null value, even one whose text is empty.
// Other cells are compared as text, so two rows that both read "12" count as unchanged.
bool SameCell(const TDataPacket& P, int ARow1, int ARow2, int AField) {
  bool n1 = P.IsNull(ARow1, AField), n2 = P.IsNull(ARow2, AField);
  if (n1 || n2) return n1 == n2;
  return P.GetText(ARow1, AField) == P.GetText(ARow2, AField);
}

// Locate leaves these types out of its search, so a changed blob in the source does not by itself
// make a record count as changed by someone else.
bool IsBlobType(TFieldType AType) {
  switch (AType) {
    case ftBlob:
    case ftMemo:
    case ftWideMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftTypedBinary:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- TDeltaRecord ------------------------------------------------------------------------------

TDeltaRecord::TDeltaRecord(const TDataPacket& ADelta, TUpdateKind AKind, int AOriginalRow, int ANewRow)
    : FDelta(&ADelta), FKind(AKind), FOriginalRow(AOriginalRow), FNewRow(ANewRow) {}

// For callers that need the field to exist: an unknown name raises SFieldNotFound instead of
// returning a negative index.
int TDeltaRecord::Check(std::string_view AName) const {
  int i = IndexOf(AName);
  if (i < 0) DatabaseErrorFmt(SFieldNotFound, {String(AName)});
  return i;
}

// An insertion has no original row (FOriginalRow is -1), so its old values read as null.
Variant TDeltaRecord::OldValue(int AIndex) const {
  if (FOriginalRow < 0) return sys::variants::Null();
  return FDelta->GetValue(FOriginalRow, AIndex);
}

// A handler's correction wins over the packet. Without one, Unassigned means there is no new
// value, either because the record is deleted or because the cell equals its original. Null, in
// contrast, is a real new value, so callers must keep the two apart.
Variant TDeltaRecord::NewValue(int AIndex) const {
  for (const auto& [index, value] : FCorrected)
    if (index == AIndex) return value;
  if (FNewRow < 0) return sys::variants::Unassigned();
  if (FOriginalRow >= 0 && SameCell(*FDelta, FOriginalRow, FNewRow, AIndex))
    return sys::variants::Unassigned();
  return FDelta->GetValue(FNewRow, AIndex);
}

// A corrected field counts as changed even if the correction equals the old value. In an insertion
// the non-null cells count as changed, and a deletion has changes only where a handler set them.
bool TDeltaRecord::Changed(int AIndex) const {
  for (const auto& c : FCorrected)
    if (c.first == AIndex) return true;
  if (FNewRow < 0) return false;
  if (FOriginalRow < 0) return !FDelta->IsNull(FNewRow, AIndex);
  return !SameCell(*FDelta, FOriginalRow, FNewRow, AIndex);
}

// Corrections are kept beside the packet, not written into it, so the delta's rows stay as they
// were for the error packet. Setting the same field twice replaces the first value, which keeps at
// most one entry per index.
void TDeltaRecord::SetNewValue(int AIndex, const Variant& AValue) {
  if (AIndex < 0 || AIndex >= FieldCount()) DatabaseErrorFmt(SFieldIndexError, {AIndex});
  for (auto& c : FCorrected)
    if (c.first == AIndex) {
      c.second = AValue;
      return;
    }
  FCorrected.emplace_back(AIndex, AValue);
}

// ---- TDataSetResolver --------------------------------------------------------------------------

// What undoes one applied change: delete the record inserted, write back the old values of the
// record modified, or insert again the record deleted.
struct TDataSetResolver::TUndo {
  TUpdateKind Kind;
  // Used to return to an inserted or modified record. Undoing a deletion appends a new record and
  // does not go to this place.
  data::db::TBookmark Bookmark;
  // Empty for an insertion, the overwritten values for a modification, and the fkData fields for a
  // deletion. The field pointers belong to the dataset, so its fields must stay alive until
  // EndUpdate.
  std::vector<std::pair<TField*, Variant>> Values;
};

KQ_CLASS_IMPL(TCustomResolver) {}
KQ_CLASS_IMPL(TDataSetResolver) {}

TDataSetResolver::TDataSetResolver(TBaseProvider* AProvider, TDataSet* ADataSet)
    : TCustomResolver(AProvider), FDataSet(ADataSet) {}

TDataSetResolver::~TDataSetResolver() = default;

// Starts from a clean journal and no indexes, since bookmarks and indexed values from an earlier
// apply say nothing reliable about the dataset now. CheckBrowseMode settles a pending edit before
// the place is read.
void TDataSetResolver::BeginUpdate() {
  FJournal.clear();
  FIndexes.clear();
  FLocates = 0;
  if (!FDataSet->Active()) FDataSet->Open();
  FDataSet->CheckBrowseMode();
  // Where the provider's fetch goes on from: the resolver moves the dataset about.
  FPlace = FDataSet->GetBookmark();
  // Kept apart from the bookmark because the end of the dataset is a position after the last
  // record, which a bookmark to a record cannot express.
  FPlaceEof = FDataSet->Eof();
}

// Puts the cursor back where the fetch stood, so that the next GetRecords neither repeats nor
// skips records because of the resolver's moves.
void TDataSetResolver::RestorePlace() {
  if (!FDataSet->Active()) return;
  FDataSet->CheckBrowseMode();
  if (FPlaceEof) {
    // Last alone stops on the last record; the Next after it raises Eof again. Without it, a
    // finished fetch would hand out the last record once more.
    FDataSet->Last();
    FDataSet->Next();
  } else if (!FPlace.empty() && FDataSet->BookmarkValid(FPlace)) {
    FDataSet->GotoBookmark(FPlace);
  }
}

// On commit the journal is dropped; otherwise it is played back. Both ways end in RestorePlace,
// after the last move the resolver makes.
void TDataSetResolver::EndUpdate(bool ACommit) {
  FIndexes.clear();
  if (ACommit) {
    // While a fetch is under way, the records inserted or modified here are remembered, so that
    // InternalGetRecords passes over them if the cursor reaches them later. The client sent these
    // records and would otherwise receive them a second time.
    if (auto* provider = dynamic_cast<TDataSetProvider*>(Provider()); provider && provider->FFetching)
      for (const TUndo& u : FJournal)
        if (u.Kind != ukDelete) provider->FResolved.insert(u.Bookmark);
    FJournal.clear();
    RestorePlace();
    return;
  }
  // A change that stopped halfway may have left the dataset editing. That edit has to go before
  // the journal moves the cursor.
  if (FDataSet->State() == dsEdit || FDataSet->State() == dsInsert) FDataSet->Cancel();
  // Undone last to first, because a later change may rest on an earlier one. If a record was
  // inserted and then modified, its old values are written back first and the record is deleted
  // after that.
  for (auto it = FJournal.rbegin(); it != FJournal.rend(); ++it) {
    if (it->Kind == ukDelete) {
      // The record comes back whole, read-only and auto-increment fields included.
      FDataSet->Append();
      for (auto& [field, value] : it->Values) {
        // The read-only flag is lifted just for this one assignment and put back on both paths, so
        // a failing value does not leave the field writable.
        const bool readOnly = field->ReadOnly();
        field->SetReadOnly(false);
        try {
          if (value.IsNull())
            field->Clear();
          else
            field->SetValue(value);
        } catch (...) {
          field->SetReadOnly(readOnly);
          throw;
        }
        field->SetReadOnly(readOnly);
      }
      FDataSet->Post();
      continue;
    }
    FDataSet->GotoBookmark(it->Bookmark);
    if (it->Kind == ukInsert) {
      FDataSet->Delete();
    } else {
      FDataSet->Edit();
      for (auto& [field, value] : it->Values) field->SetValue(value);
      FDataSet->Post();
    }
  }
  FJournal.clear();
  RestorePlace();
}

// Maps a delta column to the dataset's field by name. It gives null for a column the dataset lacks
// and for kinds other than fkData and fkInternalCalc, such as lookup fields; callers skip those
// columns or report no value for them.
TField* TDataSetResolver::SourceField(TDeltaRecord& ADelta, int AIndex) const {
  TField* f = FDataSet->FindField(ADelta.FieldName(AIndex));
  return f && (f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc) ? f : nullptr;
}

// Moves the cursor to the record a change is about, searching by the old values the client read.
// If someone has since altered one of the searched fields, no record matches and SRecordChanged is
// raised. A merge searches by key alone, so that changes to other fields do not get in its way.
void TDataSetResolver::Locate(TDeltaRecord& ADelta, bool AKeyOnly) {
  const TUpdateMode mode =
      AKeyOnly ? upWhereKeyOnly : static_cast<TDataSetProvider*>(Provider())->GetUpdateMode();
  String names;
  std::vector<Variant> values;
  for (int i = 0; i < ADelta.FieldCount(); ++i) {
    TField* f = SourceField(ADelta, i);
    if (!f || IsBlobType(f->DataType())) continue;
    const auto flags = f->GetProviderFlags();
    bool use = false;
    switch (mode) {
      case upWhereAll:
        use = flags.Contains(pfInWhere);
        break;
      case upWhereKeyOnly:
        use = flags.Contains(pfInKey);
        break;
      case upWhereChanged:
        // With ID as key and only Name changed, the search is "ID;Name" with both old values.
        // City, unchanged by the client, is left out, so another user's edit of City is no
        // conflict.
        use = flags.Contains(pfInKey) || (flags.Contains(pfInWhere) && ADelta.Changed(i));
        break;
    }
    if (!use) continue;
    // The names and values must stay in step: the n-th name in the list belongs to the n-th value.
    if (!names.empty()) names += ';';
    names += f->FieldName();
    values.push_back(ADelta.OldValue(i));
  }
  // Without this stop an empty condition would reach the search, and the change could land on a
  // record nobody named.
  if (names.empty()) throw EUpdateError(SNoKeySpecified);
  // The first kScanLocates searches of an apply go straight to the dataset, since building an
  // index costs a full pass and pays off only for many changes. After that the index is tried
  // first, and a miss there still falls back to the dataset's own Locate before the record is
  // given up.
  if (++FLocates <= kScanLocates || !LocateIndexed(names, values)) {
    if (!FDataSet->Locate(names, values, {})) throw EUpdateError(SRecordChanged);
  }
}

namespace {
// The hash key of values: equal values give equal keys (candidates are compared exactly).
String KeyOf(const std::vector<Variant>& AValues) {
  // Each value is preceded by \x01 and a null is written as \x02. The values 7 and null give \x01
  // 7 \x01 \x02, so a null does not share its key with an empty string.
  String key;
  for (const Variant& v : AValues) {
    key += '\x01';
    if (v.IsNullOrEmpty())
      key += '\x02';
    else
      key += v.AsString();
  }
  return key;
}
}  // namespace

// One pass over the dataset makes an index of the located fields' values, so that resolving many
// changes is not a scan per change.
struct TDataSetResolver::TIndex {
  // In the order of the name list the index was built for; LocateIndexed pairs these fields with
  // its values by position.
  std::vector<TField*> Fields;
  // Several records can share one key, so each key holds a list of bookmarks. Entries are added
  // but not removed, which is why a hit is checked again before use.
  std::unordered_map<String, std::vector<data::db::TBookmark>> Map;
  // Reads the record the cursor is on, so the dataset must already stand on the record to be
  // added.
  void Add(TDataSet* ADataSet) {
    std::vector<Variant> values;
    for (TField* f : Fields) values.push_back(f->AsVariant());
    Map[KeyOf(values)].push_back(ADataSet->GetBookmark());
  }
};

// Finds a record through the index for this list of names, building it on first use. There is one
// index per list, because with upWhereChanged the searched fields vary from change to change. On
// success the cursor is on the record; on false it may have moved.
bool TDataSetResolver::LocateIndexed(const String& ANames, const std::vector<Variant>& AValues) {
  auto it = FIndexes.find(ANames);
  if (it == FIndexes.end()) {
    auto index = std::make_unique<TIndex>();
    FDataSet->GetFieldList(index->Fields, ANames);
    // Keeps attached controls from following the cursor through the whole pass. The enabling call
    // stands on both paths because the disabling must be matched even when a read fails.
    FDataSet->DisableControls();
    try {
      for (FDataSet->First(); !FDataSet->Eof(); FDataSet->Next()) index->Add(FDataSet);
    } catch (...) {
      FDataSet->EnableControls();
      throw;
    }
    FDataSet->EnableControls();
    // The index is stored only once the pass is complete, so a failed pass leaves no partial index
    // behind.
    it = FIndexes.emplace(ANames, std::move(index)).first;
  }
  TIndex& index = *it->second;
  auto found = index.Map.find(KeyOf(AValues));
  if (found == index.Map.end()) return false;
  for (const data::db::TBookmark& b : found->second) {
    // The record may have been deleted since it was indexed.
    if (!FDataSet->BookmarkValid(b)) continue;
    FDataSet->GotoBookmark(b);
    bool same = true;
    for (std::size_t i = 0; i < index.Fields.size() && same; ++i) {
      const Variant v = index.Fields[i]->AsVariant();
      // The record may also have been modified since, and then it still hangs under its old key,
      // so its present values decide. A null or unassigned value matches only a null field.
      same =
          AValues[i].IsNullOrEmpty() ? v.IsNull() : !v.IsNull() && sys::variants::VarSameValue(v, AValues[i]);
    }
    if (same) return true;
  }
  return false;
}

// Adds the record just posted to the indexes built so far, so that a later change in the same
// delta can find it by its new values. It must run while the cursor is still on that record.
void TDataSetResolver::Indexed() {
  for (auto& [names, index] : FIndexes) index->Add(FDataSet);
}

// A dataset may fail in Post or Delete after the record was already written or removed (say,
// while it resyncs); the journal is written so that such a change is undone as well.

void TDataSetResolver::DoInsert(TDeltaRecord& ADelta) {
  // Room in the journal is asked for before the dataset is touched, so that recording the change
  // is less likely to fail once the record is written.
  sys::ReserveMore(FJournal);
  FDataSet->Append();
  try {
    for (int i = 0; i < ADelta.FieldCount(); ++i) {
      TField* f = SourceField(ADelta, i);
      // Auto-increment fields are left for the dataset to number; the value in the delta is not
      // written.
      if (!f || !f->GetProviderFlags().Contains(pfInUpdate) || f->DataType() == ftAutoInc) continue;
      Variant v = ADelta.NewValue(i);
      // An unassigned value leaves the field as Append set it up, while a null is written as a
      // value.
      if (!v.IsEmpty()) f->SetValue(v);
    }
    FDataSet->Post();
  } catch (...) {
    // Still in dsInsert means nothing was stored, so cancelling is enough. In another state the
    // record has to go into the journal for EndUpdate to remove it.
    if (FDataSet->State() == dsInsert) {
      FDataSet->Cancel();
    } else {
      // Stored before the failure: the cursor is on it.
      try {
        FJournal.push_back({ukInsert, FDataSet->GetBookmark(), {}});
      } catch (...) {
        // Failing again while failing: the first error is the one to report.
      }
    }
    throw;
  }
  try {
    FJournal.push_back({ukInsert, FDataSet->GetBookmark(), {}});
  } catch (...) {
    FDataSet->Delete();  // the insert could not be recorded: take it back now
    throw;
  }
  Indexed();
}

// AMerge only changes how the record is found. In both cases just the changed fields are written,
// so what others wrote to the remaining fields survives.
void TDataSetResolver::DoModify(TDeltaRecord& ADelta, bool AMerge) {
  Locate(ADelta, AMerge);
  sys::ReserveMore(FJournal);
  TUndo undo{ukModify, FDataSet->GetBookmark(), {}};
  FDataSet->Edit();
  try {
    for (int i = 0; i < ADelta.FieldCount(); ++i) {
      if (!ADelta.Changed(i)) continue;
      TField* f = SourceField(ADelta, i);
      if (!f || !f->GetProviderFlags().Contains(pfInUpdate)) continue;
      // The value is taken from the source rather than from the delta. After a merge the two can
      // differ, and a rollback has to restore what was really there.
      undo.Values.emplace_back(f, f->AsVariant());
      Variant v = ADelta.NewValue(i);
      if (v.IsNullOrEmpty())
        f->Clear();
      else
        f->SetValue(v);
    }
  } catch (...) {
    // Nothing is in the journal yet, so dropping the edit is all the undoing needed.
    FDataSet->Cancel();
    throw;
  }
  // Journalled before Post, because Post may fail after it has written. If the dataset is still in
  // dsEdit afterwards, nothing was written and the entry is taken out again; otherwise it stays
  // for the rollback.
  FJournal.push_back(std::move(undo));
  try {
    FDataSet->Post();
  } catch (...) {
    if (FDataSet->State() == dsEdit) {
      FDataSet->Cancel();
      FJournal.pop_back();
    }
    throw;
  }
  Indexed();
}

void TDataSetResolver::DoDelete(TDeltaRecord& ADelta) {
  Locate(ADelta, false);
  sys::ReserveMore(FJournal);
  TUndo undo{ukDelete, FDataSet->GetBookmark(), {}};
  // The values must be read before Delete, as they are the only source for appending the record
  // again.
  for (TField* f : *FDataSet->Fields())
    if (f->FieldKind() == fkData) undo.Values.emplace_back(f, f->AsVariant());
  // Copied because the undo entry is moved into the journal, while the handler below still needs
  // the bookmark.
  const data::db::TBookmark bookmark = undo.Bookmark;
  FJournal.push_back(std::move(undo));
  try {
    FDataSet->Delete();
  } catch (...) {
    // A bookmark that is still valid means the record is still there, so there is no deletion to
    // undo.
    if (FDataSet->BookmarkValid(bookmark)) FJournal.pop_back();
    throw;
  }
}

// Fetches the source record as it stands now, for the error packet. The search uses key fields
// only, since the other fields may be the very ones in conflict. It returns false if the dataset
// is not browsing, no key is marked or no record is found.
bool TDataSetResolver::GetCurrentValues(TDeltaRecord& ADelta, std::vector<Variant>& AValues) {
  if (!FDataSet->Active() || FDataSet->State() != dsBrowse) return false;
  String names;
  std::vector<Variant> keys;
  for (int i = 0; i < ADelta.FieldCount(); ++i) {
    TField* f = SourceField(ADelta, i);
    if (!f || !f->GetProviderFlags().Contains(pfInKey)) continue;
    // An insertion names its record by the values it brought.
    Variant v = ADelta.UpdateKind() == ukInsert ? ADelta.NewValue(i) : ADelta.OldValue(i);
    if (v.IsEmpty()) v = sys::variants::Null();
    if (!names.empty()) names += ';';
    names += f->FieldName();
    keys.push_back(std::move(v));
  }
  if (names.empty() || !FDataSet->Locate(names, keys, {})) return false;
  AValues.clear();
  for (int i = 0; i < ADelta.FieldCount(); ++i) {
    TField* f = SourceField(ADelta, i);
    // Columns without a source field still take a slot, so that the position in AValues equals the
    // delta's field index.
    AValues.push_back(f ? f->AsVariant() : sys::variants::Unassigned());
  }
  return true;
}

// ---- TCustomProvider ---------------------------------------------------------------------------

KQ_CLASS_IMPL(TCustomProvider) {}

TCustomProvider::TCustomProvider(TComponent* AOwner) : TComponent(AOwner), FParams(new TParams(this)) {}

TDataPacket TCustomProvider::GetRecords(int ACount, int& ARecsOut, TGetRecordOptions AOptions) {
  Variant owner;
  return GetRecords(ACount, ARecsOut, AOptions, owner);
}

TDataPacket TCustomProvider::GetRecords(int ACount, int& ARecsOut, TGetRecordOptions AOptions,
                                        Variant& AOwnerData) {
  if (FBeforeGetRecords) FBeforeGetRecords(this, AOwnerData);
  TDataPacket p = InternalGetRecords(ACount, ARecsOut, AOptions);
  if (FAfterGetRecords) FAfterGetRecords(this, AOwnerData);
  return p;
}

namespace {
bool IsOutput(const TParam& AParam) {
  const TParamType t = AParam.GetParamType();
  return t == ptOutput || t == ptInputOutput || t == ptResult;
}
}  // namespace

TDataPacket TCustomProvider::GetRecords(int ACount, int& ARecsOut, TGetRecordOptions AOptions,
                                        TParams* AParams, Variant& AOwnerData) {
  // The client's parameters must be in FParams before the fetch, because InternalGetRecords passes
  // them on to the dataset.
  if (AParams) FParams->Assign(AParams);
  TDataPacket p = GetRecords(ACount, ARecsOut, AOptions, AOwnerData);
  if (AParams) {
    // The output parameters travel in the packet, as they would to a remote client.
    TParams all, out;
    // Read after the fetch, so that output values produced by running the dataset are included.
    InternalGetParams(all);
    for (int i = 0; i < all.Count(); ++i)
      if (IsOutput(*all[i])) static_cast<TParam*>(out.Add())->Assign(all[i]);
    PackParams(out, p);
    UnpackParams(p, *AParams);
  }
  return p;
}

void TCustomProvider::GetParams(TParams& AParams) {
  Variant owner;
  GetParams(AParams, owner);
}

void TCustomProvider::GetParams(TParams& AParams, Variant& AOwnerData) {
  if (FBeforeGetParams) FBeforeGetParams(this, AOwnerData);
  // Filled in a local list first, so the caller's parameters stay as they were if collecting them
  // throws.
  TParams params;
  InternalGetParams(params);
  AParams.Assign(&params);
  if (FAfterGetParams) FAfterGetParams(this, AOwnerData);
}

void TCustomProvider::InternalGetParams(TParams& AParams) {
  AParams.Assign(FParams.get());
}

TDataPacket TCustomProvider::ApplyUpdates(const TDataPacket& ADelta, int AMaxErrors, int& AErrorCount) {
  Variant owner;
  return ApplyUpdates(ADelta, AMaxErrors, AErrorCount, owner);
}

TDataPacket TCustomProvider::ApplyUpdates(const TDataPacket& ADelta, int AMaxErrors, int& AErrorCount,
                                          Variant& AOwnerData) {
  if (FBeforeApplyUpdates) FBeforeApplyUpdates(this, AOwnerData);
  TDataPacket errors = InternalApplyUpdates(ADelta, AMaxErrors, AErrorCount);
  if (FAfterApplyUpdates) FAfterApplyUpdates(this, AOwnerData);
  return errors;
}

// ---- TBaseProvider -----------------------------------------------------------------------------

KQ_CLASS_IMPL(TBaseProvider) {}

TBaseProvider::TBaseProvider(TComponent* AOwner) : TCustomProvider(AOwner) {}
TBaseProvider::~TBaseProvider() = default;

namespace {

// The changes of a delta in order: an insertion, a deletion, or a modification's original row
// followed by its modified row.
std::vector<TDeltaRecord> Changes(const TDataPacket& ADelta) {
  std::vector<TDeltaRecord> changes;
  // Rows are counted from 0 here but from 1 in the messages. An original in row 3 must have its
  // modified row in row 4; the two become one change and the extra step skips row 4.
  for (int r = 0; r < ADelta.RowCount(); ++r) {
    const TRowState s = ADelta.RowState(r);
    if (s & rsInserted) {
      changes.emplace_back(ADelta, ukInsert, -1, r);
    } else if (s & rsDeleted) {
      changes.emplace_back(ADelta, ukDelete, r, -1);
    } else if (s & rsOriginal) {
      if (r + 1 >= ADelta.RowCount() || !(ADelta.RowState(r + 1) & rsModified))
        DeltaError("row " + std::to_string(r + 1) + " is an original row without its modified row");
      changes.emplace_back(ADelta, ukModify, r, r + 1);
      ++r;
    } else {
      DeltaError("row " + std::to_string(r + 1) + " is not a change (RowState " + std::to_string(s) + ")");
    }
  }
  return changes;
}

}  // namespace

// Applies the delta and returns a packet of failed changes. AMaxErrors is the number of errors
// tolerated: with 1, the first failure is skipped and the second aborts and undoes the apply,
// leaving AErrorCount at 2. With 0 the first failure already aborts by default, and a negative
// number sets no limit.
TDataPacket TBaseProvider::InternalApplyUpdates(const TDataPacket& ADelta, int AMaxErrors, int& AErrorCount) {
  AErrorCount = 0;
  // OnUpdateData works on this copy, so the caller's delta stays unchanged. The change records
  // point into the copy and are built after the event, so they see the handler's edits and it must
  // outlive them.
  TDataPacket delta = ADelta;
  if (FOnUpdateData) FOnUpdateData(this, delta);
  std::vector<TDeltaRecord> changes = Changes(delta);

  TDataPacket errors;
  // The delta's columns come first and in the same order, so one field index serves the delta, the
  // scratch packet and the error packet.
  for (int i = 0; i < delta.FieldCount(); ++i) {
    // A failed change may lack a required value (that can be why it failed): the error packet
    // must still load.
    TPacketField column = delta.Field(i);
    column.Required = false;
    errors.AddField(std::move(column));
  }
  TPacketField message, code, row;
  message.Name = "@ErrorMessage";
  message.FieldType = pftBinHex;
  message.SubType = "Text";
  code.Name = "@ErrorCode";
  code.FieldType = pftI4;
  row.Name = "@DeltaRow";
  row.FieldType = pftI4;
  const int messageCol = errors.AddField(message), codeCol = errors.AddField(code),
            rowCol = errors.AddField(row);
  std::unique_ptr<TCustomResolver> resolver = CreateResolver();
  TDataPacket scratch;
  for (int i = 0; i < delta.FieldCount(); ++i) scratch.AddField(errors.Field(i));
  auto addError = [&](TDeltaRecord& AChange, const EUpdateError& AError) {
    int last = -1;
    // A modification yields two error rows, original then modified, and the message goes on the
    // last one. With the rows at 4 and 5, @DeltaRow is 6: the later row, counted from 1.
    for (int src : {AChange.OriginalRow(), AChange.NewRow()}) {
      if (src < 0) continue;
      last = errors.AppendRow(delta.RowState(src));
      for (int f = 0; f < delta.FieldCount(); ++f) errors.SetValue(last, f, delta.GetValue(src, f));
    }
    const int deltaRow = std::max(AChange.OriginalRow(), AChange.NewRow()) + 1;
    errors.SetString(last, messageCol, AError.Message());
    errors.SetInteger(last, codeCol, AError.ErrorCode());
    errors.SetInteger(last, rowCol, deltaRow);
    // The source's record as it is now, for the client to reconcile against. Finding or
    // converting it may fail like any read of the source: then the client has none.
    try {
      std::vector<Variant> current;
      // The resolver reports no record when the source has none to show; the error rows then stand
      // without a current row.
      if (!resolver->GetCurrentValues(AChange, current)) return;
      // Converted in a scratch row first: a value that does not fit leaves no half row.
      if (scratch.RowCount() == 0) scratch.AppendRow();
      const int n = std::min(delta.FieldCount(), static_cast<int>(current.size()));
      for (int f = 0; f < n; ++f) scratch.SetValue(0, f, current[static_cast<std::size_t>(f)]);
      const int r = errors.AppendRow(rsUnmodified);
      for (int f = 0; f < n; ++f) errors.SetValue(r, f, scratch.GetValue(0, f));
      errors.SetInteger(r, rowCol, deltaRow);
    } catch (const sys::EAbort&) {
      throw;
    } catch (const sys::Exception&) {
    }
  };

  const bool unlimited = AMaxErrors < 0;
  auto resolve = [&](TDeltaRecord& AChange, bool AMerge) {
    switch (AChange.UpdateKind()) {
      case ukInsert:
        resolver->DoInsert(AChange);
        break;
      case ukModify:
        resolver->DoModify(AChange, AMerge);
        break;
      case ukDelete:
        resolver->DoDelete(AChange);
        break;
    }
    if (FAfterUpdateRecord) FAfterUpdateRecord(this, SourceDataSet(), AChange, AChange.UpdateKind());
  };
  // Runs AStep; an error (other than Abort) comes back as an EUpdateError.
  auto attempt = [](auto AStep) -> std::optional<EUpdateError> {
    try {
      AStep();
      return std::nullopt;
    } catch (const sys::EAbort&) {
      throw;
    } catch (const EUpdateError& e) {
      return e;
    } catch (const sys::Exception& e) {
      return EUpdateError(e.Message());
    }
  };

  resolver->BeginUpdate();
  bool aborted = false;
  try {
    for (TDeltaRecord& change : changes) {
      const TUpdateKind kind = change.UpdateKind();
      std::optional<EUpdateError> error = attempt([&] {
        // Thrown inside the attempt, a forbidden change becomes an error of its own record, so it
        // passes through OnUpdateError and the error count like other failures.
        if (FOptions.Contains(poReadOnly)) throw EUpdateError(SReadOnlyProvider);
        if (kind == ukInsert && FOptions.Contains(poDisableInserts)) throw EUpdateError(SNoInsertsAllowed);
        if (kind == ukModify && FOptions.Contains(poDisableEdits)) throw EUpdateError(SNoEditsAllowed);
        if (kind == ukDelete && FOptions.Contains(poDisableDeletes)) throw EUpdateError(SNoDeletesAllowed);
        bool applied = false;
        if (FBeforeUpdateRecord) FBeforeUpdateRecord(this, SourceDataSet(), change, kind, applied);
        // A handler that has applied the change itself sets applied; the resolver is then skipped,
        // but AfterUpdateRecord still fires.
        if (applied) {
          if (FAfterUpdateRecord) FAfterUpdateRecord(this, SourceDataSet(), change, kind);
        } else {
          resolve(change, false);
        }
      });
      if (!error) continue;
      // The default goes on while the errors so far are within MaxErrors.
      TResolverResponse response = unlimited || AErrorCount < AMaxErrors ? rrSkip : rrAbort;
      if (FOnUpdateError) FOnUpdateError(this, change, *error, kind, response);
      // An ignored error is neither counted nor reported, and the loop goes on with the next
      // change.
      if (response == rrIgnore) continue;
      // rrMerge writes the changed fields into the record found by its key; rrApply applies the
      // change as the handler corrected it. A second failure is the change's error.
      if ((response == rrMerge && kind == ukModify) || response == rrApply) {
        error = attempt([&] { resolve(change, response == rrMerge); });
        if (!error) continue;
        // The response has been used up by the retry, so the default is worked out anew for the
        // second failure.
        response = unlimited || AErrorCount < AMaxErrors ? rrSkip : rrAbort;
      }
      ++AErrorCount;
      addError(change, *error);
      // The count is checked as well as the response, so a handler that keeps answering rrSkip
      // cannot carry the apply past the limit.
      if (response == rrAbort || (!unlimited && AErrorCount > AMaxErrors)) {
        aborted = true;
        break;
      }
    }
  } catch (...) {
    resolver->EndUpdate(false);
    throw;
  }
  resolver->EndUpdate(!aborted);
  // An abort the error count does not show (a handler answering rrAbort within MaxErrors) still
  // undid the apply; the count says so.
  if (aborted && !unlimited && AErrorCount <= AMaxErrors) AErrorCount = AMaxErrors + 1;
  if (aborted) errors.SetParam("ABORTED", "1");
  return errors;
}

// ---- TDataSetProvider --------------------------------------------------------------------------

KQ_CLASS_IMPL(TDataSetProvider) {
  // Published here, in the framework's order.
  AClass.Prop<&TDataSetProvider::GetDataSet, &TDataSetProvider::SetDataSet>("DataSet")
      .Prop<&TBaseProvider::GetConstraints, &TBaseProvider::SetConstraints>("Constraints")
      .Default(1)
      .Prop<&TCustomProvider::GetExported, &TCustomProvider::SetExported>("Exported")
      .Default(1)
      .Prop<&TBaseProvider::GetOptions, &TBaseProvider::SetOptions>("Options")
      .Default(static_cast<std::int64_t>(TProviderOptions{poUseQuoteChar}.Bits()))
      .Prop<&TDataSetProvider::GetResolveToDataSet, &TDataSetProvider::SetResolveToDataSet>(
          "ResolveToDataSet")
      .Default(0)
      .Prop<&TDataSetProvider::GetUpdateMode, &TDataSetProvider::SetUpdateMode>("UpdateMode")
      .Default(upWhereAll)
      .Prop<&TBaseProvider::GetOnGetData, &TBaseProvider::SetOnGetData>("OnGetData")
      .Prop<&TBaseProvider::GetOnUpdateData, &TBaseProvider::SetOnUpdateData>("OnUpdateData")
      .Prop<&TBaseProvider::GetOnUpdateError, &TBaseProvider::SetOnUpdateError>("OnUpdateError")
      .Prop<&TBaseProvider::GetBeforeUpdateRecord, &TBaseProvider::SetBeforeUpdateRecord>(
          "BeforeUpdateRecord")
      .Prop<&TBaseProvider::GetAfterUpdateRecord, &TBaseProvider::SetAfterUpdateRecord>("AfterUpdateRecord")
      .Prop<&TCustomProvider::GetBeforeGetRecords, &TCustomProvider::SetBeforeGetRecords>("BeforeGetRecords")
      .Prop<&TCustomProvider::GetAfterGetRecords, &TCustomProvider::SetAfterGetRecords>("AfterGetRecords")
      .Prop<&TCustomProvider::GetBeforeGetParams, &TCustomProvider::SetBeforeGetParams>("BeforeGetParams")
      .Prop<&TCustomProvider::GetAfterGetParams, &TCustomProvider::SetAfterGetParams>("AfterGetParams")
      .Prop<&TCustomProvider::GetBeforeApplyUpdates, &TCustomProvider::SetBeforeApplyUpdates>(
          "BeforeApplyUpdates")
      .Prop<&TCustomProvider::GetAfterApplyUpdates, &TCustomProvider::SetAfterApplyUpdates>(
          "AfterApplyUpdates");
}

KQ_CLASS_IMPL(TProvider) {}

TDataSetProvider::TDataSetProvider(TComponent* AOwner) : TBaseProvider(AOwner) {}

// The free notification is moved from the old dataset to the new one. Clearing FFetching makes the
// next fetch start at the first record, as the old position means nothing in another dataset.
void TDataSetProvider::SetDataSet(TDataSet* AValue) {
  if (AValue == FDataSet) return;
  if (FDataSet) FDataSet->RemoveFreeNotification(this);
  FDataSet = AValue;
  FFetching = false;
  if (FDataSet) FDataSet->FreeNotification(this);
}

// Drops the pointer when the dataset is destroyed, so that it is not used afterwards; later
// fetches then fail in CheckDataSet.
void TDataSetProvider::Notification(TComponent* AComponent, sys::classes::TOperation AOperation) {
  TBaseProvider::Notification(AComponent, AOperation);
  if (AOperation == sys::classes::opRemove && AComponent == FDataSet) {
    FDataSet = nullptr;
    FFetching = false;
  }
}

void TDataSetProvider::CheckDataSet() const {
  if (!FDataSet) DatabaseError(SMissingDataSet, const_cast<TDataSetProvider*>(this));
}

// The dataset's own parameters go first, since they can hold output values. The provider's list is
// used when there is no dataset or it has no parameters.
void TDataSetProvider::InternalGetParams(TParams& AParams) {
  TParams* own = FDataSet ? FDataSet->PSGetParams() : nullptr;
  if (own && own->Count() > 0)
    AParams.Assign(own);
  else
    TBaseProvider::InternalGetParams(AParams);
}

// Continues from the cursor unless grReset is given or no fetch is under way, so a client can read
// in portions through repeated calls.
TDataPacket TDataSetProvider::InternalGetRecords(int ACount, int& ARecsOut, TGetRecordOptions AOptions) {
  CheckDataSet();
  ARecsOut = 0;
  if (!FDataSet->Active()) {
    FDataSet->Open();
    FFetching = false;
  }
  FDataSet->CheckBrowseMode();
  if (AOptions.Contains(grReset) || !FFetching) {
    // A fetch from the start runs with the client's parameters, where the dataset takes any.
    if (TParams* own = FDataSet->PSGetParams(); own && own->Count() > 0 && Params()->Count() > 0) {
      // Output values the client got last time are not inputs.
      TParams inputs;
      for (int i = 0; i < Params()->Count(); ++i)
        if (!IsOutput(*(*Params())[i]) || (*Params())[i]->GetParamType() == ptInputOutput)
          static_cast<TParam*>(inputs.Add())->Assign((*Params())[i]);
      FDataSet->PSSetParams(inputs);
      // Setting parameters may leave the dataset closed, so it is opened again before First.
      if (!FDataSet->Active()) FDataSet->Open();
      FDataSet->CheckBrowseMode();
    }
    FDataSet->First();
    FFetching = true;
    // A fetch from the start delivers the records anew, including those applied earlier, so
    // nothing may be passed over.
    FResolved.clear();
  }
  TDataPacket p;
  std::vector<const TField*> fields;
  AddDataSetFields(*FDataSet, p, fields);
  if (GetOptions().Contains(poReadOnly)) {
    // The client may not change anything: every column says so.
    TDataPacket readOnly;
    // Done before rows are appended, because the new packet takes over only the columns.
    for (int i = 0; i < p.FieldCount(); ++i) {
      TPacketField column = p.Field(i);
      column.ReadOnly = true;
      readOnly.AddField(std::move(column));
    }
    p = std::move(readOnly);
  }
  std::function<bool()> skip;
  // Set only when there is something to pass over, which spares a bookmark per record in an
  // ordinary fetch.
  if (!FResolved.empty()) skip = [this] { return FResolved.contains(FDataSet->GetBookmark()); };
  ARecsOut = AppendRecords(*FDataSet, fields, p, ACount, skip);
  // Runs last, so the handler sees the finished rows and can still alter them before they go to
  // the client.
  if (FOnGetData) FOnGetData(this, p);
  return p;
}

std::unique_ptr<TCustomResolver> TDataSetProvider::CreateResolver() {
  CheckDataSet();
  return std::make_unique<TDataSetResolver>(this, FDataSet);
}

}  // namespace datasnap::provider
