// datasnap.dbclient.clientlog.cpp: the client dataset's change log: ChangeCount, undoing and
// merging changes, save points, UpdateStatus and the delta packet.
#include <algorithm>
#include <unordered_map>

#include "datasnap.dbclient.changelog.internal.hpp"
#include "datasnap.dbclient.cursor.internal.hpp"
#include "datasnap.dbclient.hpp"

namespace datasnap::dbclient {

using namespace data::db;
using namespace datasnap::dspacket;
using engine::TChangeLog;

namespace {
constexpr std::size_t npos = engine::TCursorView::npos;
}

std::uint32_t TCustomClientDataSet::CurrentId() const noexcept {
  return FPos < FCount ? FIds[FPos] : TChangeLog::None;
}

bool TCustomClientDataSet::IsDeletedId(std::uint32_t AId) const noexcept {
  return (AId & engine::TCursorView::DeletedTag) &&
         FShownDeleted.contains(AId & ~engine::TCursorView::DeletedTag);
}

std::vector<std::uint32_t> TCustomClientDataSet::NaturalOrder() {
  // The records that stayed keep their order. Ids of deleted records the view showed are dropped
  // here without being read: their values may be gone.
  std::vector<std::uint8_t> seen(FStore->Capacity(), 0);
  std::vector<std::uint32_t> stayed;
  stayed.reserve(FStore->LiveCount());
  for (std::uint32_t id : FView->Natural())
    if (FStore->IsLive(id) && !seen[id]) {
      seen[id] = 1;
      stayed.push_back(id);
    }
  const std::vector<TChangeLog::TRestored> restored = FLog->TakeRestored();
  FShownDeleted.clear();
  const bool showDeleted = FStatusFilter.Contains(usDeleted);
  const std::vector<TChangeLog::TDeletedRecord> deleted =
      showDeleted || !restored.empty() ? FLog->Deleted() : std::vector<TChangeLog::TDeletedRecord>{};

  // Records to put in front of the record that followed them when they were deleted (that one
  // possibly deleted too): those undoing brought back, and the deleted ones when shown (a deleted
  // record not shown still has its place, for the records in front of it). Of several in front of
  // the same record the later deleted goes first.
  struct TItem {
    engine::TRecordKey Record;
    engine::TRecordKey Next;
    std::uint64_t Serial;
    std::uint32_t ViewId;  // kTagged for a deleted record
    bool Shown;
  };
  std::vector<TItem> items;
  items.reserve(restored.size() + deleted.size());
  for (const TChangeLog::TRestored& r : restored)
    if (FStore->IsLive(r.Record.Id) && FStore->Generation(r.Record.Id) == r.Record.Generation &&
        !seen[r.Record.Id]) {
      seen[r.Record.Id] = 1;
      items.push_back({r.Record, r.Next, r.Serial, r.Record.Id, true});
    }
  for (const TChangeLog::TDeletedRecord& d : deleted)
    items.push_back({d.Record, d.Next, d.Serial, engine::TCursorView::DeletedTag | d.Values, showDeleted});
  if (showDeleted)
    for (const TChangeLog::TDeletedRecord& d : deleted)
      FShownDeleted.emplace(d.Values, TShownDeletion{d.Record.Id, d.Record.Generation, d.Original});

  std::vector<std::uint32_t> natural;
  natural.reserve(FStore->LiveCount() + (showDeleted ? deleted.size() : 0));
  auto packed = [](engine::TRecordKey AKey) { return (std::uint64_t{AKey.Id} << 8) | AKey.Generation; };
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> before;
  for (std::size_t i = 0; i < items.size(); ++i) before[packed(items[i].Next)].push_back(i);
  for (auto& [key, list] : before)
    std::sort(list.begin(), list.end(),
              [&](std::size_t a, std::size_t b) { return items[a].Serial < items[b].Serial; });
  std::vector<bool> placed(items.size(), false);
  auto place = [&](std::size_t AIndex) {
    placed[AIndex] = true;
    if (items[AIndex].Shown) natural.push_back(items[AIndex].ViewId);
  };
  struct TFrame {
    const std::vector<std::size_t>* List;
    std::size_t Left;   // the list is taken from its end: the later deleted first
    std::size_t Owner;  // the item placed once its list is done; npos for a record that stayed
  };
  std::vector<TFrame> stack;
  auto placeBefore = [&](engine::TRecordKey AKey) {
    const auto it = before.find(packed(AKey));
    if (it == before.end()) return;
    stack.push_back({&it->second, it->second.size(), npos});
    while (!stack.empty()) {
      TFrame& top = stack.back();
      if (top.Left == 0) {
        const std::size_t owner = top.Owner;
        stack.pop_back();
        if (owner != npos) place(owner);
        continue;
      }
      const std::size_t g = (*top.List)[--top.Left];
      if (placed[g]) continue;
      placed[g] = true;  // no second visit, whatever the notes say
      const auto sub = before.find(packed(items[g].Record));
      if (sub == before.end())
        place(g);
      else
        stack.push_back({&sub->second, sub->second.size(), g});
    }
  };
  for (std::uint32_t id : stayed) {
    if (!items.empty()) placeBefore({id, FStore->Generation(id)});
    natural.push_back(id);
  }
  if (!items.empty()) placeBefore(engine::NoRecord);
  // In front of a record gone without a trace, or back with no note of its place: at the end.
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!placed[i]) rest.push_back(i);
  std::sort(rest.begin(), rest.end(),
            [&](std::size_t a, std::size_t b) { return items[a].Serial < items[b].Serial; });
  for (std::size_t i : rest) place(i);
  for (std::uint32_t id = 0; id < FStore->Capacity(); ++id)
    if (FStore->IsLive(id) && !seen[id]) natural.push_back(id);
  return natural;
}

void TCustomClientDataSet::RebuildView(std::uint32_t AId) {
  TViewSync sync{*this};
  FDataChanged = true;  // what a Close saves to FileName
  const std::uint32_t current = CurrentId();
  std::vector<std::uint32_t> natural = NaturalOrder();
  CollectStatusRows();
  try {
    FView->Reset(natural);
  } catch (...) {
    // The view must not keep ids of records that are gone: it shows the records unfiltered,
    // or, failing that too, none, and the error goes on.
    FView->Clear();
    FPos = npos;
    FView->SetFilter(nullptr);
    FView->Reset(std::move(natural));
    throw;
  }
  // An id is looked up only while it names a record: a deleted record shown before may be gone.
  std::size_t pos =
      AId != TChangeLog::None && (FStore->IsLive(AId) || IsDeletedId(AId)) ? FView->IndexOf(AId) : npos;
  if (pos == npos && current != TChangeLog::None && (FStore->IsLive(current) || IsDeletedId(current)))
    pos = FView->IndexOf(current);
  FPos = pos != npos ? pos : (FView->Count() ? 0 : npos);
}

int TCustomClientDataSet::ChangeCount() const {
  return FLog ? FLog->ChangeCount() : 0;
}

void TCustomClientDataSet::MergeChangeLog() {
  CheckActive();
  if (FLog->Count() == 0) return;
  FDataChanged = true;
  FLog->Clear();
  if (!FStatusFilter.Empty()) {  // every record is unmodified now
    RebuildView(CurrentId());
    Resync();
  }
}

void TCustomClientDataSet::CancelUpdates() {
  CheckActive();
  Cancel();
  if (FLog->Count() == 0) return;
  FLog->RollBack(*FStore, 0);
  RebuildView(TChangeLog::None);
  Resync();
}

bool TCustomClientDataSet::UndoLastChange(bool AFollowChange) {
  CheckActive();
  Cancel();
  const std::optional<std::uint32_t> restored = FLog->UndoLast(*FStore);
  if (!restored) return false;
  RebuildView(AFollowChange ? *restored : TChangeLog::None);
  Resync();
  return true;
}

void TCustomClientDataSet::RevertRecord() {
  CheckActive();
  Cancel();
  const std::uint32_t id = CurrentId();
  if (id == TChangeLog::None) return;
  std::uint32_t restored;
  if (IsDeletedId(id)) {
    const TShownDeletion& d = FShownDeleted.at(id & ~engine::TCursorView::DeletedTag);
    restored = FLog->Revert(*FStore, engine::TRecordKey{d.Id, d.Generation});
  } else {
    restored = FLog->Revert(*FStore, id);
  }
  RebuildView(restored);
  Resync();
}

std::int64_t TCustomClientDataSet::GetSavePoint() const {
  return FLog ? static_cast<std::int64_t>(FLog->Count()) : 0;
}

void TCustomClientDataSet::SetSavePoint(std::int64_t AValue) {
  CheckActive();
  Cancel();
  if (AValue < 0 || static_cast<std::uint64_t>(AValue) > FLog->Count())
    DatabaseError("Cannot roll forward to save point " + std::to_string(AValue) + ": the change log holds " +
                      std::to_string(FLog->Count()) + " changes",
                  this);
  if (static_cast<std::size_t>(AValue) == FLog->Count()) return;
  FLog->RollBack(*FStore, static_cast<std::size_t>(AValue));
  RebuildView(TChangeLog::None);
  Resync();
}

TUpdateStatus TCustomClientDataSet::UpdateStatus() {
  if (!FLog) return usUnmodified;
  if (State() == dsInsert) return usInserted;
  const std::uint32_t id = CurrentId();
  if (id == TChangeLog::None) return usUnmodified;
  if (IsDeletedId(id)) return usDeleted;
  return FLog->Status(*FStore, id);
}

TRecordBuffer TCustomClientDataSet::GetOldRecordBuffer() {
  if (FReconcile) return ReconcileOldBuffer();
  if (!FLog || State() == dsInsert) return nullptr;
  const std::uint32_t id = CurrentId();
  if (id == TChangeLog::None) return nullptr;
  if (IsDeletedId(id))
    return const_cast<TRecordBuffer>(
        FLog->Before().Slot(FShownDeleted.at(id & ~engine::TCursorView::DeletedTag).Original));
  if (FLog->Status(*FStore, id) == usInserted) return nullptr;
  const std::uint32_t original = FLog->Original(*FStore, id);
  if (original == TChangeLog::None) return const_cast<TRecordBuffer>(FStore->Slot(id));
  FLog->Before().Read(original, *FLogBuffer);
  return FLogBuffer->Data();
}

void TCustomClientDataSet::CopyRecord(TDataPacket& APacket, int ARow,
                                      const std::vector<const TField*>& AFields, const std::uint8_t* AData) {
  TTempState temp(*this, dsBrowse, const_cast<TRecordBuffer>(AData));
  for (std::size_t i = 0; i < AFields.size(); ++i)
    StoreFieldValue(APacket, ARow, static_cast<int>(i), *AFields[i]);
}

TDataPacket TCustomClientDataSet::BuildDelta(std::vector<engine::TRecordKey>& ARecords,
                                             std::vector<int>& ALastRows) {
  CheckActive();
  TDataPacket delta;
  std::vector<const TField*> fields;
  for (const TField* f : *Fields())
    if (f->FieldKind() == fkData && f->FieldNo() >= 1) {
      delta.AddField(PacketFieldOf(*f));
      fields.push_back(f);
    }
  auto original = [&](std::uint32_t ABefore) {
    FLog->Before().Read(ABefore, *FLogBuffer);
    return FLogBuffer->Data();
  };
  for (const TChangeLog::TDeltaChange& c : FLog->DeltaChanges(*FStore)) {
    int row = -1;
    switch (c.Kind) {
      case TChangeLog::ckInsert:
        row = delta.AppendRow(rsInserted);
        CopyRecord(delta, row, fields, FStore->Slot(c.Current));
        break;
      case TChangeLog::ckModify:
        CopyRecord(delta, delta.AppendRow(rsOriginal), fields, original(c.Original));
        row = delta.AppendRow(rsModified);
        CopyRecord(delta, row, fields, FStore->Slot(c.Current));
        break;
      case TChangeLog::ckDelete:
        row = delta.AppendRow(rsDeleted);
        CopyRecord(delta, row, fields, original(c.Original));
        break;
    }
    ARecords.push_back(c.Record);
    ALastRows.push_back(row);
  }
  return delta;
}

TDataPacket TCustomClientDataSet::GetDelta() {
  std::vector<engine::TRecordKey> records;
  std::vector<int> rows;
  return BuildDelta(records, rows);
}

}  // namespace datasnap::dbclient
