// datasnap.dbclient.changelog.cpp: the change log of the record store (see the internal header).
#include <bit>
#include <unordered_map>

#include "datasnap.dbclient.changelog.internal.hpp"

namespace datasnap::dbclient::engine {

using data::db::TUpdateStatus;

// Logs inserts, modifications and deletions of a record store so that they can be undone, rolled
// back, reverted per record or reduced to a delta. The list packs entries into chunks and keeps
// slots for earlier values in a separate array, where an entry's slot is found by counting the
// entries before it that have one. The log adds copies of the old values, the followers of deleted
// records and an index of first entries that is rebuilt on demand. Modifications and deletions
// have to be logged while the store still holds the old values.
std::size_t TChangeList::RankOf(std::size_t AIndex) const noexcept {
  if (AIndex >= FSize) return FBeforeCount;
  const TChunk& c = *FChunks[AIndex >> ChunkShift];
  const std::size_t o = AIndex & (ChunkEntries - 1);
  // Selects the bits below this entry in its word. For offset 70 the word is 1 and the bit is 6,
  // so the mask is 63 and the low six bits are counted on top of WordRank[1].
  const std::uint64_t below = (std::uint64_t{1} << (o & 63)) - 1;
  return c.FirstRank + c.WordRank[o >> 6] +
         static_cast<std::size_t>(std::popcount(c.HasBefore[o >> 6] & below));
}

// ARank goes in as the rank of AIndex and comes out as the rank of the next entry, so a sequential
// reader need not call RankOf each time.
TChangeEntry TChangeList::Read(std::size_t AIndex, std::size_t& ARank) const noexcept {
  const TChunk& c = *FChunks[AIndex >> ChunkShift];
  const std::size_t o = AIndex & (ChunkEntries - 1);
  const std::uint64_t bit = std::uint64_t{1} << (o & 63);
  TChangeEntry e{ckInsert, {c.Ids[o], c.Generations[o]}, ~0u};
  if (c.HasBefore[o >> 6] & bit) {
    e.Kind = c.IsDelete[o >> 6] & bit ? ckDelete : ckModify;
    e.Before = FBefores[ARank >> BeforeShift][ARank & (BeforeEntries - 1)];
    ++ARank;
  }
  return e;
}

TChangeEntry TChangeList::Get(std::size_t AIndex) const noexcept {
  std::size_t rank = RankOf(AIndex);
  return Read(AIndex, rank);
}

// Allocates room for one more entry, so that Put, which is noexcept, has nothing left to allocate.
// Chunks left over from Truncate are reused.
void TChangeList::Reserve(bool AWithBefore) {
  if ((FSize >> ChunkShift) >= FChunks.size()) FChunks.push_back(std::make_unique<TChunk>());
  if (AWithBefore && (FBeforeCount >> BeforeShift) >= FBefores.size())
    FBefores.push_back(std::unique_ptr<std::uint32_t[]>(new std::uint32_t[BeforeEntries]));
}

void TChangeList::PushBack(const TChangeEntry& AEntry) {
  Reserve(AEntry.Kind != ckInsert);
  Put(AEntry);
}

// Needs a matching Reserve first. FSize grows last, since all positions above are worked out from
// the old size.
void TChangeList::Put(const TChangeEntry& AEntry) noexcept {
  TChunk& c = *FChunks[FSize >> ChunkShift];
  const std::size_t o = FSize & (ChunkEntries - 1);
  const std::size_t w = o >> 6;
  const std::uint64_t bit = std::uint64_t{1} << (o & 63);
  if (o == 0) c.FirstRank = FBeforeCount;
  // On entering a word, stores how many earlier entries of the chunk have a slot. If word 0 holds
  // 10 such entries, WordRank[1] becomes 10. Entries are appended in order, so the previous word
  // is complete by now.
  if ((o & 63) == 0)
    c.WordRank[w] =
        w == 0 ? 0 : static_cast<std::uint16_t>(c.WordRank[w - 1] + std::popcount(c.HasBefore[w - 1]));
  c.Ids[o] = AEntry.Record.Id;
  c.Generations[o] = AEntry.Record.Generation;
  if (AEntry.Kind == ckInsert) {
    // Truncate leaves old bits behind, so an insert has to clear them; a stale one would make the
    // entry read as a change and shift later ranks.
    c.HasBefore[w] &= ~bit;
    c.IsDelete[w] &= ~bit;
  } else {
    c.HasBefore[w] |= bit;
    if (AEntry.Kind == ckDelete)
      c.IsDelete[w] |= bit;
    else
      c.IsDelete[w] &= ~bit;
    FBefores[FBeforeCount >> BeforeShift][FBeforeCount & (BeforeEntries - 1)] = AEntry.Before;
    ++FBeforeCount;
  }
  ++FSize;
}

// Kind and slot stay as they were, so the ranks remain valid.
void TChangeList::SetRecord(std::size_t AIndex, TRecordKey ARecord) noexcept {
  TChunk& c = *FChunks[AIndex >> ChunkShift];
  const std::size_t o = AIndex & (ChunkEntries - 1);
  c.Ids[o] = ARecord.Id;
  c.Generations[o] = ARecord.Generation;
}

void TChangeList::Truncate(std::size_t ASize) noexcept {
  if (ASize >= FSize) return;
  // Has to run before FSize shrinks, because RankOf returns the old FBeforeCount for an index at
  // or past the end. With insert, modify, delete cut to 2 entries, the rank is 1 and one slot
  // stays in use.
  FBeforeCount = RankOf(ASize);
  FSize = ASize;
}

void TChangeList::Clear() noexcept {
  FChunks.clear();
  FBefores.clear();
  FSize = 0;
  FBeforeCount = 0;
}

// Copies the record's present values, so it has to run before the store changes. The copy stays
// until an undo, Forget or Clear drops it.
std::uint32_t TChangeLog::KeepBefore(const TRecordStore& AStore, std::uint32_t AId) {
  AStore.Read(AId, FScratch);
  return FBefore.Add(FScratch);
}

void TChangeLog::LogInsert(const TRecordStore& AStore, std::uint32_t AId) {
  FEntries.PushBack({ckInsert, KeyOf(AStore, AId), None});
  NoteLast();
}

void TChangeLog::LogModify(const TRecordStore& AStore, std::uint32_t AId) {
  FEntries.Reserve();  // nothing may fail once the values are kept
  FEntries.PushBack({ckModify, KeyOf(AStore, AId), KeepBefore(AStore, AId)});
  NoteLast();
}

void TChangeLog::LogDelete(const TRecordStore& AStore, std::uint32_t AId) {
  FEntries.Reserve();
  const std::uint32_t before = KeepBefore(AStore, AId);
  // If the follower cannot be added, the kept copy is released again, since no entry would refer
  // to it.
  try {
    // The follower starts as NoRecord until SetDeletedBefore fills it in; the serial numbers the
    // deletions in order.
    FNextOfDeleted.emplace(before, TFollower{NoRecord, ++FSerial});
  } catch (...) {
    FBefore.Delete(before);
    throw;
  }
  FEntries.PushBack({ckDelete, KeyOf(AStore, AId), before});
  NoteLast();
}

// The entry is already in the log, so a failure here must not reach the caller. The index is
// marked invalid instead.
void TChangeLog::NoteLast() noexcept {
  if (!FFirstValid) return;
  try {
    Note(FEntries.Size() - 1, FEntries.Back());
  } catch (...) {
    FFirstValid = false;  // built again when next asked for
  }
}

void TChangeLog::Note(std::size_t AIndex, const TEntry& AEntry) const {
  // A record's first entry stays its first. It counts as a change unless it was inserted and
  // then deleted.
  auto [it, added] = FFirst.emplace(Packed(AEntry.Record), AIndex);
  if (added) ++FChangeCount;
  // The mark is a bit kept inside the stored index. Once it is set, a further deletion entry
  // cannot lower the count again.
  if (AEntry.Kind != ckDelete || (it->second & DeletedMark)) return;
  it->second |= DeletedMark;
  // Insert then delete counts 1 and then 0; modify then delete stays at 1. The mark is masked off
  // to get the real index.
  if (FEntries.Get(it->second & ~DeletedMark).Kind == ckInsert) --FChangeCount;
}

void TChangeLog::IndexFirsts() const {
  if (FFirstValid) return;
  FFirst.clear();
  FChangeCount = 0;
  FEntries.ForEach([this](std::size_t i, const TEntry& e) { Note(i, e); });
  // Set last, so an exception during the rebuild leaves the index invalid and the next call starts
  // over.
  FFirstValid = true;
}

// Looks at the last entry alone, so it has to be called right after LogDelete. A missing or dead
// follower is stored as NoRecord.
void TChangeLog::SetDeletedBefore(const TRecordStore& AStore, std::uint32_t ANext) noexcept {
  if (FEntries.Empty()) return;
  const TEntry last = FEntries.Back();
  if (last.Kind != ckDelete) return;
  const auto it = FNextOfDeleted.find(last.Before);
  if (it != FNextOfDeleted.end())
    it->second.Next = ANext == None || !AStore.IsLive(ANext) ? NoRecord : KeyOf(AStore, ANext);
}

namespace {

// Per record, in the order of its first change: the first entry and whether it was deleted.
struct TSummary {
  TRecordKey Key;
  TChangeEntry First;
  bool Deleted = false;
};

std::vector<TSummary> Summarize(const TChangeList& AEntries) {
  std::vector<TSummary> records;
  std::unordered_map<std::uint64_t, std::size_t> index;
  AEntries.ForEach([&](std::size_t, const TChangeEntry& e) {
    // Id 5 with generation 2 gives 5 * 256 + 2 = 1282. Keys stay distinct as long as the
    // generation fits in 8 bits.
    auto [it, added] = index.emplace((std::uint64_t{e.Record.Id} << 8) | e.Record.Generation, records.size());
    if (added) records.push_back(TSummary{e.Record, e});
    if (e.Kind == ckDelete) records[it->second].Deleted = true;
  });
  return records;
}

}  // namespace

// Counts records, not entries: a record modified three times counts once.
int TChangeLog::ChangeCount() const {
  IndexFirsts();
  return static_cast<int>(FChangeCount);
}

std::optional<TChangeLog::TEntry> TChangeLog::FirstOf(TRecordKey AKey) const {
  IndexFirsts();
  auto it = FFirst.find(Packed(AKey));
  if (it == FFirst.end()) return std::nullopt;
  return FEntries.Get(it->second & ~DeletedMark);
}

// The first entry decides, so a record inserted and then modified still reports usInserted.
TUpdateStatus TChangeLog::Status(const TRecordStore& AStore, std::uint32_t AId) const {
  const std::optional<TEntry> e = FirstOf(KeyOf(AStore, AId));
  if (!e) return data::db::usUnmodified;
  return e->Kind == ckInsert ? data::db::usInserted : data::db::usModified;
}

std::uint32_t TChangeLog::Original(const TRecordStore& AStore, std::uint32_t AId) const {
  const std::optional<TEntry> e = FirstOf(KeyOf(AStore, AId));
  return e && e->Kind == ckModify ? e->Before : None;
}

std::vector<TChangeLog::TDeletedRecord> TChangeLog::Deleted() const {
  std::vector<TDeletedRecord> out;
  FEntries.ForEach([&](std::size_t, const TEntry& e) {
    if (e.Kind != ckDelete) return;
    const std::optional<TEntry> first = FirstOf(e.Record);
    // A record inserted within this log has no original to delete, so it is left out. The lookup
    // cannot come back empty, because e itself is in the log.
    if (first->Kind == ckInsert) return;
    const auto next = FNextOfDeleted.find(e.Before);
    const TFollower follower = next != FNextOfDeleted.end() ? next->second : TFollower{};
    // Passes both the values at deletion and the original ones; they are the same slot when the
    // deletion is the record's first entry.
    out.push_back({e.Record, e.Before, first->Before, follower.Next, follower.Serial});
  });
  return out;
}

void TChangeLog::Renumber(TRecordKey AFrom, TRecordKey ATo) {
  FEntries.ForEach([&](std::size_t i, const TEntry& e) {
    if (e.Record == AFrom) FEntries.SetRecord(i, ATo);
  });
  for (auto& [before, follower] : FNextOfDeleted)
    if (follower.Next == AFrom) follower.Next = ATo;
  for (TRestored& r : FRestored) {
    if (r.Record == AFrom) r.Record = ATo;
    if (r.Next == AFrom) r.Next = ATo;
  }
  // The index is keyed by record, so the old key would still be found in it.
  FFirstValid = false;
}

// Reverses one entry in the store, releases its kept values and removes it from the log. Returns
// the id of the record written or added back, or None when an insert is undone.
std::uint32_t TChangeLog::UndoAt(TRecordStore& AStore, std::size_t AIndex) {
  const TEntry e = FEntries.Get(AIndex);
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
      // Room is made before the store changes, so the later push_back does not have to allocate
      // after the record has been added.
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
  // The last entry can simply be cut off. One in the middle needs Compact, whose predicate returns
  // true for entries to keep.
  if (AIndex + 1 == FEntries.Size())
    FEntries.Truncate(AIndex);
  else
    FEntries.Compact(AIndex, [AIndex](std::size_t i, const TEntry&) { return i != AIndex; });
  FFirstValid = false;
  return result;
}

// An empty result means there was nothing to undo, while a result holding None means an insert was
// undone.
std::optional<std::uint32_t> TChangeLog::UndoLast(TRecordStore& AStore) {
  if (FEntries.Empty()) return std::nullopt;
  return UndoAt(AStore, FEntries.Size() - 1);
}

// A save point is a log size. With 5 entries and save point 3, entries 4 and 3 are undone, newest
// first, so each undo meets the state its change left.
void TChangeLog::RollBack(TRecordStore& AStore, std::size_t ASavePoint) {
  if (ASavePoint > FEntries.Size())
    throw data::db::EDatabaseError("Cannot roll forward to save point " + std::to_string(ASavePoint) +
                                   ": the change log holds " + std::to_string(FEntries.Size()) + " changes");
  while (FEntries.Size() > ASavePoint) UndoAt(AStore, FEntries.Size() - 1);
}

std::uint32_t TChangeLog::Revert(TRecordStore& AStore, std::uint32_t AId) {
  return Revert(AStore, KeyOf(AStore, AId));
}

std::uint32_t TChangeLog::Revert(TRecordStore& AStore, TRecordKey ARecord) {
  // The id alone is not enough, since it may now belong to another record; the generation has to
  // match too.
  const bool live = AStore.IsLive(ARecord.Id) && AStore.Generation(ARecord.Id) == ARecord.Generation;
  std::uint32_t id = live ? ARecord.Id : None;
  TRecordKey key = ARecord;
  // Walks from newest to oldest. Removing entry i leaves lower positions unchanged, so the loop
  // can go on after UndoAt.
  for (std::size_t i = FEntries.Size(); i-- > 0;) {
    const TEntry e = FEntries.Get(i);
    if (!(e.Record == key)) continue;
    const bool deletion = e.Kind == ckDelete;
    id = UndoAt(AStore, i);
    // An undone deletion renumbered the record's earlier entries: follow it.
    if (deletion) key = KeyOf(AStore, id);
  }
  return id;
}

// Drops the entries and kept values of these records but does not touch the store, so their
// present state stands as unmodified.
void TChangeLog::Forget(const std::vector<TRecordKey>& ARecords) {
  if (ARecords.empty()) return;
  std::unordered_map<std::uint64_t, bool> drop;
  for (const TRecordKey& k : ARecords) drop.emplace(Packed(k), true);
  FEntries.Compact(0, [&](std::size_t, const TEntry& e) {
    if (!drop.count(Packed(e.Record))) return true;
    if (e.Before != None) FBefore.Delete(e.Before);
    if (e.Kind == ckDelete) FNextOfDeleted.erase(e.Before);
    return false;
  });
  FFirstValid = false;
}

// Overwrites the values held by the record's first entry, the ones Original returns for a modified
// record. Has no effect on records that were inserted or have no entries.
void TChangeLog::ReplaceOriginal(TRecordKey ARecord, const TRecordBuffer& ABuffer) {
  const std::optional<TEntry> e = FirstOf(ARecord);
  if (e && e->Before != None) FBefore.Write(e->Before, ABuffer);
}

// Leaves the store as it is. FSerial is not reset, so later deletions continue the numbering.
void TChangeLog::Clear() {
  FEntries.Clear();
  FFirstValid = false;
  FBefore.Clear();
  FNextOfDeleted.clear();
  FRestored.clear();
}

// Reduces each record's history to at most one change. Insert then modify gives one insert, insert
// then delete gives nothing, and modify then delete gives a delete carrying the original values.
std::vector<TChangeLog::TDeltaChange> TChangeLog::DeltaChanges(const TRecordStore& AStore) const {
  std::vector<TDeltaChange> changes;
  for (const TSummary& s : Summarize(FEntries)) {
    const TEntry& first = s.First;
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
