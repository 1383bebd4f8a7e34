// datasnap.dbclient.clientlog.cpp: the client dataset's change log: ChangeCount, undoing and
// merging changes, save points, UpdateStatus and the delta packet.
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

void TCustomClientDataSet::RebuildView(std::uint32_t AId) {
  TViewSync sync{*this};
  FDataChanged = true;  // what a Close saves to FileName
  const std::uint32_t current = CurrentId();
  // The records keep their order; a record that came back goes at the end.
  std::vector<std::uint8_t> seen(FStore->Capacity(), 0);
  std::vector<std::uint32_t> natural;
  natural.reserve(FStore->LiveCount());
  for (std::uint32_t id : FView->Natural())
    if (FStore->IsLive(id) && !seen[id]) {
      seen[id] = 1;
      natural.push_back(id);
    }
  for (std::uint32_t id = 0; id < FStore->Capacity(); ++id)
    if (FStore->IsLive(id) && !seen[id]) natural.push_back(id);
  CollectStatusRows();
  FView->Reset(std::move(natural));
  std::size_t pos = AId != TChangeLog::None ? FView->IndexOf(AId) : npos;
  if (pos == npos && current != TChangeLog::None && FStore->IsLive(current)) pos = FView->IndexOf(current);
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
  const std::uint32_t restored = FLog->Revert(*FStore, id);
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
  return FLog->Status(*FStore, id);
}

TRecordBuffer TCustomClientDataSet::GetOldRecordBuffer() {
  if (FReconcile) return ReconcileOldBuffer();
  if (!FLog || State() == dsInsert) return nullptr;
  const std::uint32_t id = CurrentId();
  if (id == TChangeLog::None) return nullptr;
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
