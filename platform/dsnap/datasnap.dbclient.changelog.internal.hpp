// datasnap.dbclient.changelog.internal.hpp: the change log of the client dataset's record store.
//
// Every insertion, modification and deletion made while the log is on is recorded with the
// values the record had before it, kept in a store of their own. From the log come ChangeCount,
// the UpdateStatus and original values of a record, undoing the last change, rolling back to a
// save point, reverting one record, and the rows of the delta. Records are named by id and
// generation, since the store reuses the slot of a deleted record for a later one.
#pragma once

#include <optional>
#include <unordered_map>
#include <utility>

#include "datasnap.dbclient.store.internal.hpp"

namespace datasnap::dbclient::engine {

// A record's identity: its id and the generation of its slot.
struct TRecordKey {
  std::uint32_t Id = 0;
  std::uint8_t Generation = 0;
  bool operator==(const TRecordKey&) const = default;
};
inline constexpr TRecordKey NoRecord{~0u, 0};

class DSNAP_API TChangeLog {
 public:
  enum TKind : std::uint8_t { ckInsert, ckModify, ckDelete };
  static constexpr std::uint32_t None = ~0u;
  struct TEntry {
    TKind Kind;
    TRecordKey Record;
    std::uint32_t Before = None;  // the values before the change, in Before(): modify and delete
  };

  explicit TChangeLog(const TRecordLayout& ALayout) : FBefore(ALayout) {}

  // Record the change; LogModify and LogDelete before the store is changed, LogInsert after the
  // record was added.
  void LogInsert(const TRecordStore& AStore, std::uint32_t AId);
  void LogModify(const TRecordStore& AStore, std::uint32_t AId);
  void LogDelete(const TRecordStore& AStore, std::uint32_t AId);
  // Notes, for the deletion just logged, the record that followed it in the natural order
  // (None: it was the last), so that a view of the deleted records can show it in its place.
  void SetDeletedBefore(const TRecordStore& AStore, std::uint32_t ANext) noexcept;

  std::size_t Count() const noexcept { return FEntries.size(); }
  const TEntry& Entry(std::size_t AIndex) const { return FEntries.at(AIndex); }
  const TRecordStore& Before() const noexcept { return FBefore; }

  // Records with a change that is still there: an insertion that was deleted again counts
  // nothing, an insertion modified later counts once.
  int ChangeCount() const;
  // usInserted, usModified or usUnmodified for a live record.
  data::db::TUpdateStatus Status(const TRecordStore& AStore, std::uint32_t AId) const;
  // The id in Before() of a live record's values before its first change; None for an inserted
  // or unchanged record.
  std::uint32_t Original(const TRecordStore& AStore, std::uint32_t AId) const;

  // The deleted records the log still holds (those it would send as deletions: not the ones it
  // inserted), in the order they were deleted.
  struct TDeletedRecord {
    TRecordKey Record;
    std::uint32_t Values = None;    // in Before(): the values when it was deleted
    std::uint32_t Original = None;  // in Before(): the values before its first change
    TRecordKey Next = NoRecord;     // as SetDeletedBefore noted it
    std::uint64_t Serial = 0;       // grows with each deletion
  };
  std::vector<TDeletedRecord> Deleted() const;
  // The records undoing brought back since the last call, with the record each was deleted in
  // front of, so that a view can put them back where they were.
  struct TRestored {
    TRecordKey Record;
    TRecordKey Next = NoRecord;
    std::uint64_t Serial = 0;
  };
  std::vector<TRestored> TakeRestored() noexcept { return std::exchange(FRestored, {}); }

  // Undoes the last change on AStore and drops it from the log. Returns the id of the record it
  // restored (None when it removed an insertion); std::nullopt when the log is empty.
  std::optional<std::uint32_t> UndoLast(TRecordStore& AStore);
  // Undoes changes until Count() is ASavePoint. A save point beyond Count() raises.
  void RollBack(TRecordStore& AStore, std::size_t ASavePoint);
  // Undoes every change of the live record AId (removing it when it was inserted) and drops them
  // from the log; returns its id afterwards (None when it was removed).
  std::uint32_t Revert(TRecordStore& AStore, std::uint32_t AId);
  // The same for the record of that identity, live or deleted (a deleted record comes back).
  std::uint32_t Revert(TRecordStore& AStore, TRecordKey ARecord);
  // Drops every change of those records from the log, keeping the store as it is (the changes
  // were applied elsewhere and are part of the data now).
  void Forget(const std::vector<TRecordKey>& ARecords);
  // Forgets every change (MergeChangeLog; CancelUpdates is RollBack(0)).
  void Clear();
  // Makes ABuffer the values the record had before its first change, its changes staying in
  // the log (a change merged with the source's current record). No-op for an insertion.
  void ReplaceOriginal(TRecordKey ARecord, const TRecordBuffer& ABuffer);

  // The changes as the delta lists them, in the order of each record's first change: an
  // inserted record still there, a modified one (its original values and its current record),
  // an original record deleted (its original values).
  struct TDeltaChange {
    TKind Kind;
    std::uint32_t Current = None;   // live record (insert, modify)
    std::uint32_t Original = None;  // in Before() (modify, delete)
    TRecordKey Record{};            // the record the change belongs to
  };
  std::vector<TDeltaChange> DeltaChanges(const TRecordStore& AStore) const;

 private:
  static TRecordKey KeyOf(const TRecordStore& AStore, std::uint32_t AId) noexcept {
    return {AId, AStore.Generation(AId)};
  }
  std::uint32_t KeepBefore(const TRecordStore& AStore, std::uint32_t AId);
  // Undoes FEntries[AIndex] and removes it; returns as UndoLast.
  std::uint32_t UndoAt(TRecordStore& AStore, std::size_t AIndex);
  void Renumber(TRecordKey AFrom, TRecordKey ATo);
  static std::uint64_t Packed(TRecordKey AKey) noexcept {
    return (std::uint64_t{AKey.Id} << 8) | AKey.Generation;
  }
  // The first entry of a record, through an index rebuilt after the log changed.
  const TEntry* FirstOf(TRecordKey AKey) const;

  std::vector<TEntry> FEntries;
  mutable std::unordered_map<std::uint64_t, std::size_t> FFirst;
  mutable bool FFirstValid = false;
  TRecordStore FBefore;
  TRecordBuffer FScratch;
  // Per deletion, by its Before() id: the record that followed the deleted one (apart from the
  // entries, which every posted record has one of).
  struct TFollower {
    TRecordKey Next = NoRecord;
    std::uint64_t Serial = 0;
  };
  std::unordered_map<std::uint32_t, TFollower> FNextOfDeleted;
  std::uint64_t FSerial = 0;
  std::vector<TRestored> FRestored;
};

}  // namespace datasnap::dbclient::engine
