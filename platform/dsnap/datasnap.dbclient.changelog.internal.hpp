// datasnap.dbclient.changelog.internal.hpp: the change log of the client dataset's record store.
//
// Every insertion, modification and deletion made while the log is on is recorded with the
// values the record had before it, kept in a store of their own. From the log come ChangeCount,
// the UpdateStatus and original values of a record, undoing the last change, rolling back to a
// save point, reverting one record, and the rows of the delta. Records are named by id and
// generation, since the store reuses the slot of a deleted record for a later one.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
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

enum TChangeKind : std::uint8_t { ckInsert, ckModify, ckDelete };

// One change as the log keeps it.
struct TChangeEntry {
  TChangeKind Kind;
  TRecordKey Record;
  std::uint32_t Before = ~0u;  // the values before the change, in the log's Before(): modify and delete
};

// The log's entries, in fixed-size chunks so that growing never holds two copies of them: an
// insertion costs its record's id and generation and two bits (about 5 bytes); a modification or
// deletion 4 bytes more for its Before id, kept in a dense array of their own and found by rank.
class DSNAP_API TChangeList {
 public:
  static constexpr unsigned ChunkShift = 12;
  static constexpr std::size_t ChunkEntries = std::size_t{1} << ChunkShift;

  std::size_t Size() const noexcept { return FSize; }
  bool Empty() const noexcept { return FSize == 0; }
  TChangeEntry Get(std::size_t AIndex) const noexcept;
  TChangeEntry Back() const noexcept { return Get(FSize - 1); }
  // Makes room for one more entry (with a Before id or not), so that the next PushBack of such
  // an entry cannot fail.
  void Reserve(bool AWithBefore = true);
  void PushBack(const TChangeEntry& AEntry);
  void SetRecord(std::size_t AIndex, TRecordKey ARecord) noexcept;
  void Truncate(std::size_t ASize) noexcept;
  void Clear() noexcept;
  // Calls AFn(index, entry) for each entry in order.
  template <class Fn>
  void ForEach(Fn&& AFn) const {
    std::size_t rank = 0;
    for (std::size_t i = 0; i < FSize; ++i) AFn(i, Read(i, rank));
  }
  // Drops the entries from AFrom on for which AKeep(index, entry) is false; the others keep their
  // order. When AKeep throws, that entry and the rest stay.
  template <class Keep>
  void Compact(std::size_t AFrom, Keep&& AKeep) {
    const std::size_t n = FSize;
    std::size_t rank = RankOf(AFrom);
    // Writes never get ahead of reads, and a read takes its rank from the running count, not from
    // the chunk's counts that the writes change.
    FSize = AFrom;
    FBeforeCount = rank;
    std::size_t i = AFrom, at = rank;  // at: the rank entry i starts from
    try {
      for (; i < n; ++i) {
        at = rank;
        const TChangeEntry e = Read(i, rank);
        if (AKeep(i, e)) Put(e);
      }
    } catch (...) {
      for (rank = at; i < n; ++i) Put(Read(i, rank));
      throw;
    }
  }

 private:
  static constexpr std::size_t Words = ChunkEntries / 64;
  struct TChunk {
    std::uint32_t Ids[ChunkEntries];
    std::uint8_t Generations[ChunkEntries];
    std::uint64_t HasBefore[Words];  // modify or delete
    std::uint64_t IsDelete[Words];
    std::uint16_t WordRank[Words];  // entries with a Before id in the chunk's earlier words
    std::size_t FirstRank;          // entries with a Before id in the earlier chunks
  };
  static constexpr unsigned BeforeShift = 12;
  static constexpr std::size_t BeforeEntries = std::size_t{1} << BeforeShift;

  // The number of entries before AIndex that have a Before id.
  std::size_t RankOf(std::size_t AIndex) const noexcept;
  // Entry AIndex, given the number of Before ids of the entries before it; advances it.
  TChangeEntry Read(std::size_t AIndex, std::size_t& ARank) const noexcept;
  // Appends; room must be there.
  void Put(const TChangeEntry& AEntry) noexcept;

  std::vector<std::unique_ptr<TChunk>> FChunks;
  std::vector<std::unique_ptr<std::uint32_t[]>> FBefores;
  std::size_t FSize = 0;
  std::size_t FBeforeCount = 0;
};

class DSNAP_API TChangeLog {
 public:
  using TKind = TChangeKind;
  static constexpr TKind ckInsert = engine::ckInsert, ckModify = engine::ckModify,
                         ckDelete = engine::ckDelete;
  static constexpr std::uint32_t None = ~0u;
  using TEntry = TChangeEntry;

  explicit TChangeLog(const TRecordLayout& ALayout) : FBefore(ALayout) {}

  // Record the change; LogModify and LogDelete before the store is changed, LogInsert after the
  // record was added.
  void LogInsert(const TRecordStore& AStore, std::uint32_t AId);
  void LogModify(const TRecordStore& AStore, std::uint32_t AId);
  void LogDelete(const TRecordStore& AStore, std::uint32_t AId);
  // Notes, for the deletion just logged, the record that followed it in the natural order
  // (None: it was the last), so that a view of the deleted records can show it in its place.
  void SetDeletedBefore(const TRecordStore& AStore, std::uint32_t ANext) noexcept;

  std::size_t Count() const noexcept { return FEntries.Size(); }
  TEntry Entry(std::size_t AIndex) const {
    if (AIndex >= FEntries.Size()) throw std::out_of_range("change log entry");
    return FEntries.Get(AIndex);
  }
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
  // Keeps the index of first entries, and the count of changes, current for the entry just
  // appended.
  void NoteLast() noexcept;
  // Adds entry AIndex to the index and the count.
  void Note(std::size_t AIndex, const TEntry& AEntry) const;
  // Builds the index and the count when the log changed otherwise than by an append.
  void IndexFirsts() const;
  // The first entry of a record, through an index kept current as entries are appended and
  // rebuilt after any other change of the log.
  std::optional<TEntry> FirstOf(TRecordKey AKey) const;

  TChangeList FEntries;
  // By record: the index of its first entry, with DeletedMark once the record was deleted.
  static constexpr std::size_t DeletedMark = std::size_t{1} << 63;
  mutable std::unordered_map<std::uint64_t, std::size_t> FFirst;
  mutable std::int64_t FChangeCount = 0;  // what ChangeCount answers, while FFirstValid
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
