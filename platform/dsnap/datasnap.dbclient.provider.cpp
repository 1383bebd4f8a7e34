// datasnap.dbclient.provider.cpp: the client dataset's provider: finding it, and applying the
// change log through it with the reconciling of the changes it could not apply.
#include <unordered_map>

#include "datasnap.dbclient.changelog.internal.hpp"
#include "datasnap.dbclient.cursor.internal.hpp"
#include "datasnap.dbclient.hpp"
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
  if (FProvider) FProvider->RemoveFreeNotification(this);
  FProvider = AProvider;
  if (FProvider) FProvider->FreeNotification(this);
}

void TCustomClientDataSet::Notification(TComponent* AComponent, sys::classes::TOperation AOperation) {
  TDataSet::Notification(AComponent, AOperation);
  if (AOperation == sys::classes::opRemove && AComponent == FProvider) FProvider = nullptr;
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
  const TDataPacket errors = source->ApplyUpdates(delta, AMaxErrors, errorCount);

  // The failed changes, by the delta row the error packet names.
  std::unordered_map<int, std::size_t> changeOfRow;
  for (std::size_t i = 0; i < lastRows.size(); ++i) changeOfRow.emplace(lastRows[i], i);
  struct TFailure {
    std::size_t Change;
    String Message;
    int Code;
  };
  std::vector<TFailure> failures;
  std::vector<bool> failed(records.size(), false);
  const int rowCol = errors.IndexOfField("@DeltaRow"), messageCol = errors.IndexOfField("@ErrorMessage"),
            codeCol = errors.IndexOfField("@ErrorCode");
  if (rowCol >= 0)
    for (int r = 0; r < errors.RowCount(); ++r) {
      if (errors.IsNull(r, rowCol)) continue;
      const auto it = changeOfRow.find(static_cast<int>(errors.GetInteger(r, rowCol)) - 1);
      if (it == changeOfRow.end() || failed[it->second]) continue;
      failed[it->second] = true;
      failures.push_back(
          {it->second,
           messageCol >= 0 && !errors.IsNull(r, messageCol) ? String(errors.GetString(r, messageCol))
                                                            : String(),
           codeCol >= 0 && !errors.IsNull(r, codeCol) ? static_cast<int>(errors.GetInteger(r, codeCol)) : 0});
    }

  // An aborted apply applied nothing: every change stays.
  if (!errors.FindParam("ABORTED")) {
    std::vector<engine::TRecordKey> applied;
    for (std::size_t i = 0; i < records.size(); ++i)
      if (!failed[i]) applied.push_back(records[i]);
    FLog->Forget(applied);
    if (!applied.empty()) FDataChanged = true;
  }
  // Deleted records shown by the status filter may be gone from the log: no handler may see them.
  auto dropGone = [this] {
    if (FShownDeleted.empty()) return;
    RebuildView(TChangeLog::None);
    Resync();
  };
  dropGone();

  bool reverted = false;
  for (const TFailure& f : failures) {
    const TRowState state = delta.RowState(lastRows[f.Change]);
    const TUpdateKind kind = state & rsInserted ? ukInsert : (state & rsDeleted ? ukDelete : ukModify);
    TReconcileAction action = raSkip;
    if (FOnReconcileError) {
      EReconcileError error(f.Message, f.Code);
      FOnReconcileError(this, &error, kind, action);
    }
    if (action == raAbort) break;
    if (action == raCancel) {
      FLog->Revert(*FStore, records[f.Change]);
      reverted = true;
      dropGone();
    }
  }
  if (reverted || !FStatusFilter.Empty()) {  // the records' statuses changed
    RebuildView(TChangeLog::None);
    Resync();
  }
  return errorCount;
}

}  // namespace datasnap::dbclient
