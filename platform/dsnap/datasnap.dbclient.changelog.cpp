// datasnap.dbclient.changelog.cpp: the change log of the record store (see the internal header).
#include <unordered_map>

#include "datasnap.dbclient.changelog.internal.hpp"

namespace datasnap::dbclient::engine {

using data::db::TUpdateStatus;

std::uint32_t TChangeLog::KeepBefore(const TRecordStore& AStore, std::uint32_t AId) {
  AStore.Read(AId, FScratch);
  return FBefore.Add(FScratch);
}

void TChangeLog::LogInsert(const TRecordStore& AStore, std::uint32_t AId) {
  FEntries.push_back({ckInsert, KeyOf(AStore, AId), None});
  FFirstValid = false;
}

void TChangeLog::LogModify(const TRecordStore& AStore, std::uint32_t AId) {
  sys::ReserveMore(FEntries);  // nothing may fail once the values are kept
  FEntries.push_back({ckModify, KeyOf(AStore, AId), KeepBefore(AStore, AId)});
  FFirstValid = false;
}

void TChangeLog::LogDelete(const TRecordStore& AStore, std::uint32_t AId) {
  sys::ReserveMore(FEntries);
  const std::uint32_t before = KeepBefore(AStore, AId);
  try {
    FNextOfDeleted.emplace(before, TFollower{NoRecord, ++FSerial});
  } catch (...) {
    FBefore.Delete(before);
    throw;
  }
  FEntries.push_back({ckDelete, KeyOf(AStore, AId), before});
  FFirstValid = false;
}

void TChangeLog::SetDeletedBefore(const TRecordStore& AStore, std::uint32_t ANext) noexcept {
  if (FEntries.empty() || FEntries.back().Kind != ckDelete) return;
  const auto it = FNextOfDeleted.find(FEntries.back().Before);
  if (it != FNextOfDeleted.end())
    it->second.Next = ANext == None || !AStore.IsLive(ANext) ? NoRecord : KeyOf(AStore, ANext);
}

namespace {

// Per record, in the order of its first change: the first entry and whether it was deleted.
struct TSummary {
  TRecordKey Key;
  std::size_t First;
  bool Deleted = false;
};

std::vector<TSummary> Summarize(const std::vector<TChangeLog::TEntry>& AEntries) {
  std::vector<TSummary> records;
  std::unordered_map<std::uint64_t, std::size_t> index;
  for (std::size_t i = 0; i < AEntries.size(); ++i) {
    const TChangeLog::TEntry& e = AEntries[i];
    auto [it, added] = index.emplace((std::uint64_t{e.Record.Id} << 8) | e.Record.Generation, records.size());
    if (added) records.push_back(TSummary{e.Record, i});
    if (e.Kind == TChangeLog::ckDelete) records[it->second].Deleted = true;
  }
  return records;
}

}  // namespace

int TChangeLog::ChangeCount() const {
  int n = 0;
  for (const TSummary& s : Summarize(FEntries))
    if (!(FEntries[s.First].Kind == ckInsert && s.Deleted)) ++n;
  return n;
}

const TChangeLog::TEntry* TChangeLog::FirstOf(TRecordKey AKey) const {
  if (!FFirstValid) {
    FFirst.clear();
    for (std::size_t i = 0; i < FEntries.size(); ++i) FFirst.emplace(Packed(FEntries[i].Record), i);
    FFirstValid = true;
  }
  auto it = FFirst.find(Packed(AKey));
  return it == FFirst.end() ? nullptr : &FEntries[it->second];
}

TUpdateStatus TChangeLog::Status(const TRecordStore& AStore, std::uint32_t AId) const {
  const TEntry* e = FirstOf(KeyOf(AStore, AId));
  if (!e) return data::db::usUnmodified;
  return e->Kind == ckInsert ? data::db::usInserted : data::db::usModified;
}

std::uint32_t TChangeLog::Original(const TRecordStore& AStore, std::uint32_t AId) const {
  const TEntry* e = FirstOf(KeyOf(AStore, AId));
  return e && e->Kind == ckModify ? e->Before : None;
}

std::vector<TChangeLog::TDeletedRecord> TChangeLog::Deleted() const {
  std::vector<TDeletedRecord> out;
  for (const TEntry& e : FEntries) {
    if (e.Kind != ckDelete) continue;
    const TEntry* first = FirstOf(e.Record);
    if (first->Kind == ckInsert) continue;
    const auto next = FNextOfDeleted.find(e.Before);
    const TFollower follower = next != FNextOfDeleted.end() ? next->second : TFollower{};
    out.push_back({e.Record, e.Before, first->Before, follower.Next, follower.Serial});
  }
  return out;
}

void TChangeLog::Renumber(TRecordKey AFrom, TRecordKey ATo) {
  for (TEntry& e : FEntries)
    if (e.Record == AFrom) e.Record = ATo;
  for (auto& [before, follower] : FNextOfDeleted)
    if (follower.Next == AFrom) follower.Next = ATo;
  for (TRestored& r : FRestored) {
    if (r.Record == AFrom) r.Record = ATo;
    if (r.Next == AFrom) r.Next = ATo;
  }
  FFirstValid = false;
}

std::uint32_t TChangeLog::UndoAt(TRecordStore& AStore, std::size_t AIndex) {
  const TEntry e = FEntries[AIndex];
  std::uint32_t result = None;
  switch (e.Kind) {
    case ckInsert:
      AStore.Delete(e.Record.Id);
      break;
    case ckModify:
      FBefore.Read(e.Before, FScratch);
      AStore.Write(e.Record.Id, FScratch);
      FBefore.Delete(e.Before);
      result = e.Record.Id;
      break;
    case ckDelete: {
      sys::ReserveMore(FRestored);
      FBefore.Read(e.Before, FScratch);
      result = AStore.Add(FScratch);
      FBefore.Delete(e.Before);
      if (const auto it = FNextOfDeleted.find(e.Before); it != FNextOfDeleted.end()) {
        FRestored.push_back({KeyOf(AStore, result), it->second.Next, it->second.Serial});
        FNextOfDeleted.erase(it);
      }
      // The record is back under another id: its earlier changes follow it.
      Renumber(e.Record, KeyOf(AStore, result));
      break;
    }
  }
  FEntries.erase(FEntries.begin() + static_cast<std::ptrdiff_t>(AIndex));
  FFirstValid = false;
  return result;
}

std::optional<std::uint32_t> TChangeLog::UndoLast(TRecordStore& AStore) {
  if (FEntries.empty()) return std::nullopt;
  return UndoAt(AStore, FEntries.size() - 1);
}

void TChangeLog::RollBack(TRecordStore& AStore, std::size_t ASavePoint) {
  if (ASavePoint > FEntries.size())
    throw data::db::EDatabaseError("Cannot roll forward to save point " + std::to_string(ASavePoint) +
                                   ": the change log holds " + std::to_string(FEntries.size()) + " changes");
  while (FEntries.size() > ASavePoint) UndoAt(AStore, FEntries.size() - 1);
}

std::uint32_t TChangeLog::Revert(TRecordStore& AStore, std::uint32_t AId) {
  return Revert(AStore, KeyOf(AStore, AId));
}

std::uint32_t TChangeLog::Revert(TRecordStore& AStore, TRecordKey ARecord) {
  const bool live = AStore.IsLive(ARecord.Id) && AStore.Generation(ARecord.Id) == ARecord.Generation;
  std::uint32_t id = live ? ARecord.Id : None;
  TRecordKey key = ARecord;
  for (std::size_t i = FEntries.size(); i-- > 0;) {
    if (!(FEntries[i].Record == key)) continue;
    const bool deletion = FEntries[i].Kind == ckDelete;
    id = UndoAt(AStore, i);
    // An undone deletion renumbered the record's earlier entries: follow it.
    if (deletion) key = KeyOf(AStore, id);
  }
  return id;
}

void TChangeLog::Forget(const std::vector<TRecordKey>& ARecords) {
  if (ARecords.empty()) return;
  std::unordered_map<std::uint64_t, bool> drop;
  for (const TRecordKey& k : ARecords) drop.emplace(Packed(k), true);
  std::size_t out = 0;
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const TEntry& e = FEntries[i];
    if (drop.count(Packed(e.Record))) {
      if (e.Before != None) FBefore.Delete(e.Before);
      if (e.Kind == ckDelete) FNextOfDeleted.erase(e.Before);
      continue;
    }
    FEntries[out++] = e;
  }
  FEntries.resize(out);
  FFirstValid = false;
}

void TChangeLog::ReplaceOriginal(TRecordKey ARecord, const TRecordBuffer& ABuffer) {
  const TEntry* e = FirstOf(ARecord);
  if (e && e->Before != None) FBefore.Write(e->Before, ABuffer);
}

void TChangeLog::Clear() {
  FEntries.clear();
  FFirstValid = false;
  FBefore.Clear();
  FNextOfDeleted.clear();
  FRestored.clear();
}

std::vector<TChangeLog::TDeltaChange> TChangeLog::DeltaChanges(const TRecordStore& AStore) const {
  std::vector<TDeltaChange> changes;
  for (const TSummary& s : Summarize(FEntries)) {
    const TEntry& first = FEntries[s.First];
    const bool live = AStore.IsLive(s.Key.Id) && AStore.Generation(s.Key.Id) == s.Key.Generation;
    switch (first.Kind) {
      case ckInsert:
        if (!s.Deleted && live) changes.push_back({ckInsert, s.Key.Id, None, s.Key});
        break;
      case ckModify:
        if (s.Deleted || !live)
          changes.push_back({ckDelete, None, first.Before, s.Key});
        else
          changes.push_back({ckModify, s.Key.Id, first.Before, s.Key});
        break;
      case ckDelete:
        changes.push_back({ckDelete, None, first.Before, s.Key});
        break;
    }
  }
  return changes;
}

}  // namespace datasnap::dbclient::engine
