// datasnap.dbclient.provider.cpp: the client dataset's provider: finding it, fetching from it
// (in packets of PacketRecords, on demand or by GetNextPacket; Refresh), and applying the change
// log through it with the reconciling of the changes it could not apply.
#include <cstring>
#include <unordered_map>

#include "datasnap.dbclient.changelog.internal.hpp"
#include "datasnap.dbclient.cursor.internal.hpp"
#include "datasnap.dbclient.hpp"
#include "datasnap.dbclient.store.internal.hpp"
#include "datasnap.provider.hpp"

namespace datasnap::dbclient {

using namespace data::db;
using namespace datasnap::dspacket;
using engine::TChangeLog;
using provider::TCustomProvider;

void TCustomClientDataSet::SetProviderName(const String& AValue) {
  if (AValue == FProviderName) return;
  CheckInactive();
  FProviderName = AValue;
}

void TCustomClientDataSet::SetProvider(TCustomProvider* AProvider) {
  if (AProvider == FProvider) return;
  StopFetching();
  if (FProvider) FProvider->RemoveFreeNotification(this);
  FProvider = AProvider;
  if (FProvider) FProvider->FreeNotification(this);
}

void TCustomClientDataSet::Notification(TComponent* AComponent, sys::classes::TOperation AOperation) {
  TDataSet::Notification(AComponent, AOperation);
  if (AOperation == sys::classes::opRemove && AComponent == FProvider) {
    StopFetching();
    FProvider = nullptr;
  }
}

void TCustomClientDataSet::StopFetching() noexcept {
  // Another provider has not been asked from the first record: what it sends would not follow.
  FMoreToFetch = false;
  FHeld.reset();
}

TCustomProvider* TCustomClientDataSet::FindProvider() const {
  auto* self = const_cast<TCustomClientDataSet*>(this);
  TCustomProvider* found = FProvider;
  if (!found) {
    if (FProviderName.empty()) return nullptr;
    TComponent* c = Owner() ? Owner()->FindComponent(FProviderName) : nullptr;
    found = dynamic_cast<TCustomProvider*>(c);
    if (!found) DatabaseError(SNoDataProvider, self);
  }
  if (found->ProvidedDataSet() == this) DatabaseError(SNoCircularReference, self);
  return found;
}

namespace {

constexpr std::size_t npos = engine::TCursorView::npos;
using engine::TColumnKind;
using engine::TRecordLayout;
using engine::TRowRef;

bool SameCell(const TRecordLayout& L, TRowRef A, TRowRef B, std::size_t ACol) {
  const bool na = TRecordLayout::IsNull(A.Data, ACol), nb = TRecordLayout::IsNull(B.Data, ACol);
  if (na || nb) return na == nb;
  switch (L.Column(ACol).Kind) {
    case TColumnKind::String:
      return L.GetText(A, ACol) == L.GetText(B, ACol);
    case TColumnKind::Blob:
      return *L.GetBlob(A, ACol) == *L.GetBlob(B, ACol);
    default:
      return std::memcmp(A.Data + L.Offset(ACol), B.Data + L.Offset(ACol),
                         TRecordLayout::CellWidth(L.Column(ACol).Kind)) == 0;
  }
}

void CopyCell(const TRecordLayout& L, TRowRef AFrom, engine::TRecordBuffer& ATo, std::size_t ACol) {
  if (TRecordLayout::IsNull(AFrom.Data, ACol)) {
    L.Clear(ATo.Data(), ATo.Side(), ACol);
    return;
  }
  switch (L.Column(ACol).Kind) {
    case TColumnKind::String:
      L.PutText(ATo.Data(), ATo.Side(), ACol, L.GetText(AFrom, ACol));
      return;
    case TColumnKind::Blob:
      L.PutBlob(ATo.Data(), ATo.Side(), ACol, *L.GetBlob(AFrom, ACol));
      return;
    default:
      std::memcpy(ATo.Data() + L.Offset(ACol), AFrom.Data + L.Offset(ACol),
                  TRecordLayout::CellWidth(L.Column(ACol).Kind));
      TRecordLayout::SetNull(ATo.Data(), ACol, false);
      return;
  }
}

std::uint64_t Packed(engine::TRecordKey AKey) noexcept {
  return (std::uint64_t{AKey.Id} << 8) | AKey.Generation;
}

}  // namespace

struct TCustomClientDataSet::TReconcileState {
  TUpdateKind Kind = ukModify;
  engine::TRecordBuffer Old, New, Cur;
  bool HasOld = false, HasNew = false, HasCur = false;
};

TRecordBuffer TCustomClientDataSet::ReconcileOldBuffer() noexcept {
  return FReconcile->HasOld ? FReconcile->Old.Data() : nullptr;
}

const void* TCustomClientDataSet::ReconcileSideOf(TRecordBuffer ABuffer) const noexcept {
  for (engine::TRecordBuffer* b : {&FReconcile->Old, &FReconcile->New, &FReconcile->Cur})
    if (ABuffer == b->Data()) return &b->Side();
  return nullptr;
}

TRecordBuffer TCustomClientDataSet::GetNewRecordBuffer(bool AWrite) {
  if (!FReconcile) return TDataSet::GetNewRecordBuffer(AWrite);
  return FReconcile->HasNew ? FReconcile->New.Data() : nullptr;
}

bool TCustomClientDataSet::IsNewValueAssigned(const TField* AField) {
  if (!FReconcile || FReconcile->Kind != ukModify || !FReconcile->HasOld) return true;
  return !SameCell(FStore->Layout(), FReconcile->New.Row(), FReconcile->Old.Row(), ColumnOf(AField));
}

TRecordBuffer TCustomClientDataSet::GetCurRecordBuffer() {
  return FReconcile && FReconcile->HasCur ? FReconcile->Cur.Data() : nullptr;
}

void TCustomClientDataSet::SetParams(TParams* AValue) {
  FParams->Assign(AValue);
}

void TCustomClientDataSet::PSSetParams(const TParams& AParams) {
  for (int i = 0; i < AParams.Count(); ++i)
    if (TParam* own = FParams->FindParam(AParams[i]->GetName())) own->Assign(AParams[i]);
}

void TCustomClientDataSet::FetchParams() {
  TCustomProvider* source = FindProvider();
  if (!source) DatabaseError(SNoDataProvider, this);
  Variant owner;
  if (FBeforeGetParams) FBeforeGetParams(this, owner);
  source->GetParams(*FParams, owner);
  if (FAfterGetParams) FAfterGetParams(this, owner);
}

const char* const SInvalidPropertyValue = "Invalid property value";

void TCustomClientDataSet::SetPacketRecords(int AValue) {
  if (AValue < -1) DatabaseError(SInvalidPropertyValue, this);
  FPacketRecords = AValue;
}

TDataPacket TCustomClientDataSet::FetchFirst(TCustomProvider& ASource, int ACount) {
  FHeld.reset();  // the provider starts again
  int records = 0;
  Variant owner;
  if (FBeforeGetRecords) FBeforeGetRecords(this, owner);
  TDataPacket packet =
      ASource.GetRecords(ACount, records, {provider::grMetaData, provider::grReset}, FParams.get(), owner);
  if (FAfterGetRecords) FAfterGetRecords(this, owner);
  // All of them, or fewer than asked for: nothing is left. None asked for: all are left.
  FMoreToFetch = ACount == 0 || (ACount > 0 && records >= ACount);
  return packet;
}

void TCustomClientDataSet::CheckPacketFields(const TDataPacket& APacket) {
  // The packet's columns are the store's first ones; the rest are internal-calc columns.
  const int defs = FieldDefs()->Count();
  bool same = APacket.FieldCount() <= defs;
  for (int i = 0; same && i < APacket.FieldCount(); ++i) {
    const TPacketField mine = PacketFieldOf(*FieldDefs()->Items(i));
    same = sys::SameName(mine.Name, APacket.Field(i).Name) && mine.FieldType == APacket.Field(i).FieldType;
  }
  for (int i = APacket.FieldCount(); same && i < defs; ++i)
    same = FieldDefs()->Items(i)->GetInternalCalcField();
  if (!same) DatabaseError("Mismatch in datapacket", this);
}

int TCustomClientDataSet::FetchNext(int ACount, std::vector<std::uint32_t>* AAdded) {
  std::unique_ptr<THeldPacket> held = std::move(FHeld);
  if (!held) {
    if (ACount == 0) return 0;
    TCustomProvider* source = FindProvider();
    if (!source) DatabaseError(SNoDataProvider, this);
    int records = 0;
    Variant owner;
    if (FBeforeGetRecords) FBeforeGetRecords(this, owner);
    // Parameters go with a fetch from the first record only: the provider keeps its place.
    TDataPacket packet = source->GetRecords(ACount, records, {}, nullptr, owner);
    if (FAfterGetRecords) FAfterGetRecords(this, owner);
    held = std::make_unique<THeldPacket>(THeldPacket{std::move(packet), ACount});
  }
  {
    TViewSync sync{*this};
    try {
      std::vector<std::uint32_t> added = AppendPacketRows(held->Packet);
      if (AAdded) AAdded->insert(AAdded->end(), added.begin(), added.end());
    } catch (...) {
      // The provider has moved past these records: they are added on the next try.
      FHeld = std::move(held);
      throw;
    }
  }
  const int records = held->Packet.RowCount();
  FMoreToFetch = held->Asked > 0 && records >= held->Asked;
  // A packet held back was smaller than everything that is left.
  if (ACount < 0 && FMoreToFetch) return records + FetchNext(ACount, AAdded);
  return records;
}

int TCustomClientDataSet::GetNextPacket() {
  CheckActive();
  if (!FHeld && (!FMoreToFetch || FPacketRecords == 0)) return 0;
  const int records = FetchNext(FPacketRecords);
  Resync();
  return records;
}

bool TCustomClientDataSet::InternalFetchMore(bool AAll) {
  if (!FFetchOnDemand || (!FMoreToFetch && !FHeld) || FPacketRecords == 0 || !FView) return false;
  const std::size_t before = FCount;
  if (AAll) {
    FetchNext(-1);
  } else {
    // A record after the current one; fetched records may sort before it.
    auto found = [&] { return FCount > before && (FPos >= FCount || FPos + 1 < FCount); };
    while (!found() && (FMoreToFetch || FHeld)) FetchNext(FPacketRecords);
  }
  return FCount > before;
}

void TCustomClientDataSet::InternalRefresh() {
  if (ChangeCount() > 0) DatabaseError(SRefreshError, this);
  TCustomProvider* source = FindProvider();
  if (!source) DatabaseError(SNoDataProvider, this);

  // The current record is found again by its key: the key fields, else the index's fields.
  std::vector<TField*> keys;
  for (TField* f : *Fields())
    if (f->FieldKind() == fkData && f->GetProviderFlags().Contains(pfInKey)) keys.push_back(f);
  if (keys.empty() && !FIndexFieldNames.empty()) GetFieldList(keys, FIndexFieldNames);
  if (keys.empty() && !FIndexName.empty())
    if (const TIndexDef* def = FIndexDefs->FindIndex(FIndexName)) GetFieldList(keys, def->GetFields());
  std::vector<Variant> values;
  const bool hadRecord = FPos < FCount;
  if (hadRecord)
    for (TField* f : keys) values.push_back(f->AsVariant());
  const std::size_t oldPos = FPos;

  TDataPacket packet;
  try {
    packet = FetchFirst(*source, FPacketRecords);
    // The columns must be the ones the store has: a refresh does not change the fields.
    CheckPacketFields(packet);
  } catch (...) {
    // The provider may have started again from the first record: what it sends next would not
    // follow the records this dataset holds.
    FMoreToFetch = false;
    throw;
  }

  {
    TViewSync sync{*this};
    auto store = std::make_unique<engine::TRecordStore>(FStore->Layout());
    auto view = std::make_unique<engine::TCursorView>(*store);
    auto log = std::make_unique<TChangeLog>(store->Layout());
    view->SetDeletedStore(&log->Before());
    std::swap(store, FStore);
    std::swap(view, FView);
    std::swap(log, FLog);
    try {
      LoadPacketRows(packet);
      FPos = npos;
      ApplyIndex();
      ApplyFilter();
    } catch (...) {
      std::swap(store, FStore);
      std::swap(view, FView);
      std::swap(log, FLog);
      FPos = oldPos;
      FMoreToFetch = false;
      throw;
    }
  }
  FDataChanged = false;
  auto matches = [&](std::uint32_t AId) {
    TTempState scope(*this, dsBrowse, const_cast<TRecordBuffer>(FStore->Slot(AId)));
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const Variant v = keys[k]->AsVariant();
      if (values[k].IsNull() ? !v.IsNull() : v.IsNull() || !sys::variants::VarSameValue(v, values[k]))
        return false;
    }
    return true;
  };
  auto place = [&] { FPos = FCount ? std::min(oldPos, FCount - 1) : npos; };
  if (!hadRecord || keys.empty()) {
    // By position: as far as the packets reach it.
    while (hadRecord && FCount <= oldPos && FMoreToFetch && FPacketRecords > 0) FetchNext(FPacketRecords);
    place();
    return;
  }
  std::uint32_t found = TChangeLog::None;
  for (std::size_t i = 0; i < FCount && found == TChangeLog::None; ++i)
    if (matches(FIds[i])) found = FIds[i];
  // Not among the first packet: the next ones, each searched as it comes.
  while (found == TChangeLog::None && FMoreToFetch && FPacketRecords > 0) {
    std::vector<std::uint32_t> added;
    FetchNext(FPacketRecords, &added);
    for (std::uint32_t id : added)
      if (matches(id) && FView->IndexOf(id) != npos) {
        found = id;
        break;
      }
  }
  place();
  if (found != TChangeLog::None) FPos = FView->IndexOf(found);
}

int TCustomClientDataSet::ApplyUpdates(int AMaxErrors) {
  CheckActive();
  CheckBrowseMode();
  TCustomProvider* source = FindProvider();
  if (!source) DatabaseError(SNoDataProvider, this);
  std::vector<engine::TRecordKey> records;
  std::vector<int> lastRows;
  const TDataPacket delta = BuildDelta(records, lastRows);
  if (records.empty()) return 0;
  int errorCount = 0;
  Variant owner;
  if (FBeforeApplyUpdates) FBeforeApplyUpdates(this, owner);
  const TDataPacket errors = source->ApplyUpdates(delta, AMaxErrors, errorCount, owner);
  if (FAfterApplyUpdates) FAfterApplyUpdates(this, owner);
  ReconcileResults(delta, records, lastRows, errors);
  return errorCount;
}

bool TCustomClientDataSet::Reconcile(const TDataPacket& AResults) {
  CheckActive();
  CheckBrowseMode();
  std::vector<engine::TRecordKey> records;
  std::vector<int> lastRows;
  const TDataPacket delta = BuildDelta(records, lastRows);
  return ReconcileResults(delta, records, lastRows, AResults);
}

bool TCustomClientDataSet::ReconcileResults(const TDataPacket& ADelta,
                                            const std::vector<engine::TRecordKey>& ARecords,
                                            const std::vector<int>& ALastRows, const TDataPacket& AErrors) {
  // The failed changes, by the delta row the error packet names; a row with RowState 0 is the
  // source's current record for the change.
  std::unordered_map<int, std::size_t> changeOfRow;
  for (std::size_t i = 0; i < ALastRows.size(); ++i) changeOfRow.emplace(ALastRows[i], i);
  struct TFailure {
    std::size_t Change;
    String Message;
    int Code;
  };
  std::vector<TFailure> failures;
  std::vector<bool> failed(ARecords.size(), false);
  std::vector<int> currentRow(ARecords.size(), -1);
  const int rowCol = AErrors.IndexOfField("@DeltaRow"), messageCol = AErrors.IndexOfField("@ErrorMessage"),
            codeCol = AErrors.IndexOfField("@ErrorCode");
  if (rowCol >= 0)
    for (int r = 0; r < AErrors.RowCount(); ++r) {
      if (AErrors.IsNull(r, rowCol)) continue;
      const auto it = changeOfRow.find(static_cast<int>(AErrors.GetInteger(r, rowCol)) - 1);
      if (it == changeOfRow.end()) continue;
      if (AErrors.RowState(r) == rsUnmodified) {
        currentRow[it->second] = r;
        continue;
      }
      if (failed[it->second]) continue;
      failed[it->second] = true;
      failures.push_back(
          {it->second,
           messageCol >= 0 && !AErrors.IsNull(r, messageCol) ? String(AErrors.GetString(r, messageCol))
                                                             : String(),
           codeCol >= 0 && !AErrors.IsNull(r, codeCol) ? static_cast<int>(AErrors.GetInteger(r, codeCol))
                                                       : 0});
    }

  // An aborted apply applied nothing: every change stays.
  const bool aborted = AErrors.FindParam("ABORTED") != nullptr;
  if (!aborted) {
    std::vector<engine::TRecordKey> applied;
    for (std::size_t i = 0; i < ARecords.size(); ++i)
      if (!failed[i]) applied.push_back(ARecords[i]);
    FLog->Forget(applied);
    if (!applied.empty()) FDataChanged = true;
  }
  // The records' statuses changed, and deleted records the status filter shows may be gone from
  // the log: no handler may see them.
  if (!FStatusFilter.Empty()) {
    RebuildView(TChangeLog::None);
    Resync();
  }
  if (failures.empty()) return !aborted;

  // The store column of each delta column (the delta has the data fields in Fields' order).
  std::vector<std::uint32_t> columns;
  for (const TField* f : *Fields())
    if (f->FieldKind() == fkData && f->FieldNo() >= 1) columns.push_back(ColumnOf(f));
  std::unordered_map<std::uint64_t, TChangeLog::TDeltaChange> changeOf;
  for (const TChangeLog::TDeltaChange& c : FLog->DeltaChanges(*FStore)) changeOf.emplace(Packed(c.Record), c);
  const TRecordLayout& L = FStore->Layout();
  const std::uint32_t before = CurrentId();

  // The decisions are carried out once every handler has run, so that each handler sees the
  // dataset as the apply left it and the view is rebuilt once.
  struct TDecision {
    TReconcileAction Action;
    engine::TRecordKey Key;
    TChangeLog::TDeltaChange Change;
    TReconcileState State;
  };
  std::vector<TDecision> decisions;
  bool settled = !aborted;  // every failed change has been dealt with
  auto carryOut = [&] {
    bool changed = !FStatusFilter.Empty();
    for (TDecision& d : decisions) {
      TReconcileState& rs = d.State;
      const TChangeLog::TDeltaChange& c = d.Change;
      switch (d.Action) {
        case raCancel:
          FLog->Revert(*FStore, d.Key);
          changed = true;
          break;
        case raCorrect:
          if (rs.HasNew) {
            FStore->Write(c.Current, rs.New);
            changed = true;
          }
          break;
        case raMerge:
          if (!rs.HasCur || rs.Kind == ukInsert) break;
          if (rs.Kind == ukModify) {
            // The fields the change left alone take the source's values.
            for (std::size_t col = 0; col < L.ColumnCount(); ++col)
              if (SameCell(L, rs.New.Row(), rs.Old.Row(), col)) CopyCell(L, rs.Cur.Row(), rs.New, col);
            FStore->Write(c.Current, rs.New);
          }
          FLog->ReplaceOriginal(d.Key, rs.Cur);
          changed = true;
          break;
        case raRefresh:
          if (rs.HasCur) {
            if (rs.HasNew) {
              FLog->Forget({d.Key});
              FStore->Write(c.Current, rs.Cur);
            } else {  // a deletion: the record comes back as the source has it
              const std::uint32_t id = FLog->Revert(*FStore, d.Key);
              if (id != TChangeLog::None) FStore->Write(id, rs.Cur);
            }
          } else if (rs.Kind == ukInsert) {
            FLog->Revert(*FStore, d.Key);
          } else {
            // The source no longer has the record: neither does the client.
            FLog->Forget({d.Key});
            if (rs.HasNew) FStore->Delete(c.Current);
          }
          changed = true;
          break;
        default:
          break;
      }
    }
    decisions.clear();
    if (changed) {
      RebuildView(before);
    } else if (before != TChangeLog::None && FStore->IsLive(before)) {
      const std::size_t pos = FView->IndexOf(before);
      if (pos != engine::TCursorView::npos) FPos = pos;
    }
    Resync();
  };

  try {
    for (const TFailure& f : failures) {
      const engine::TRecordKey key = ARecords[f.Change];
      const auto found = changeOf.find(Packed(key));
      if (found == changeOf.end()) continue;
      const TChangeLog::TDeltaChange& c = found->second;
      const TRowState state = ADelta.RowState(ALastRows[f.Change]);
      TDecision d{raSkip, key, c, {}};
      TReconcileState& rs = d.State;
      rs.Kind = state & rsInserted ? ukInsert : (state & rsDeleted ? ukDelete : ukModify);
      if (c.Original != TChangeLog::None) {
        FLog->Before().Read(c.Original, rs.Old);
        rs.HasOld = true;
      }
      if (c.Current != TChangeLog::None) {
        FStore->Read(c.Current, rs.New);
        rs.HasNew = true;
      }
      if (currentRow[f.Change] >= 0) {
        // Columns the delta does not carry keep the client's values.
        if (rs.HasNew)
          FStore->Read(c.Current, rs.Cur);
        else
          FLog->Before().Read(c.Original, rs.Cur);
        PutPacketRow(AErrors, currentRow[f.Change], columns, rs.Cur);
        rs.HasCur = true;
      }
      if (FOnReconcileError) {
        if (c.Current != TChangeLog::None) {
          const std::size_t pos = FView->IndexOf(c.Current);
          if (pos != engine::TCursorView::npos) {
            FPos = pos;
            Resync();
          }
        }
        EReconcileError error(f.Message, f.Code);
        struct TScope {
          TReconcileState*& Slot;
          ~TScope() { Slot = nullptr; }
        } scope{FReconcile};
        FReconcile = &rs;
        FOnReconcileError(this, &error, rs.Kind, d.Action);
      }
      if (d.Action == raAbort || d.Action == raSkip) settled = false;
      if (d.Action == raAbort) break;
      if (d.Action != raSkip) decisions.push_back(std::move(d));
    }
  } catch (...) {
    carryOut();  // what the handlers decided before the failure stands
    throw;
  }
  carryOut();
  return settled;
}

}  // namespace datasnap::dbclient
