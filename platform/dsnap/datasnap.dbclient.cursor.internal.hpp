// datasnap.dbclient.cursor.internal.hpp: record order and the visible view of a client dataset.
//
// The view is a vector of record ids in index order with the filter applied. It is rebuilt only
// when the order or the filter changes; posts and deletes patch it in place (binary search on the
// index key, insertion at the found position), so RecordCount, RecNo and moving to a position are
// O(1) and keeping a sorted, filtered view current costs O(log n) comparisons per change.
#pragma once

#include <functional>
#include <optional>

#include "datasnap.dbclient.store.internal.hpp"

namespace datasnap::dbclient::engine {

struct TIndexPart {
  std::uint32_t Column = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// The sort key of an index: several columns, each ascending or descending, case-sensitive or not.
// Null sorts before every value.
class DSNAP_API TIndexKey {
 public:
  TIndexKey() = default;
  explicit TIndexKey(std::vector<TIndexPart> AParts) : FParts(std::move(AParts)) {}
  const std::vector<TIndexPart>& Parts() const noexcept { return FParts; }
  bool Empty() const noexcept { return FParts.empty(); }
  int Compare(const TRecordLayout& ALayout, TRowRef A, TRowRef B) const;
  // Compares the first AParts columns only.
  int ComparePrefix(const TRecordLayout& ALayout, TRowRef A, TRowRef B, std::size_t AParts) const;

 private:
  std::vector<TIndexPart> FParts;
};

DSNAP_API int CompareCells(const TRecordLayout& ALayout, std::size_t ACol, TRowRef A, TRowRef B,
                           bool ACaseInsensitive);

class DSNAP_API TCursorView {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // An id with this bit names record (id without it) of the deleted-records store: a record the
  // view shows though it is gone from the store (a status filter showing deletions).
  static constexpr std::uint32_t DeletedTag = TRecordStore::MaxRecords;
  using TFilter = std::function<bool(TRowRef)>;
  // A whole filter pass: appends to AVisible, in order, the records of AOrder it lets through.
  // One call per pass lets the filter set up once what every record needs.
  using TFilterPass =
      std::function<void(const std::vector<std::uint32_t>& AOrder, std::vector<std::uint32_t>& AVisible)>;

  explicit TCursorView(const TRecordStore& AStore) : FStore(AStore) {}
  TCursorView(const TCursorView&) = delete;
  TCursorView& operator=(const TCursorView&) = delete;

  // Visible records: O(1).
  std::size_t Count() const noexcept { return Visible().size(); }
  std::uint32_t At(std::size_t APos) const noexcept { return Visible()[APos]; }
  const std::vector<std::uint32_t>& Visible() const noexcept { return *FActive; }
  // Every live record in the current order.
  const std::vector<std::uint32_t>& Order() const noexcept { return FKey ? FIndexed : FNatural; }
  const TIndexKey* Key() const noexcept { return FKey ? &*FKey : nullptr; }
  bool Filtered() const noexcept { return FFiltered; }
  // Where ids with DeletedTag live; set before any such id is given to the view.
  void SetDeletedStore(const TRecordStore* AStore) noexcept { FDeleted = AStore; }
  // Whether some id of the order has DeletedTag: only then does a record need Row to be found.
  bool HasDeleted() const noexcept { return FHasDeleted; }
  TRowRef Row(std::uint32_t AId) const noexcept {
    if (AId & DeletedTag) [[unlikely]]
      return FDeleted->Row(AId & ~DeletedTag);
    return FStore.Row(AId);
  }

  // Sorts by AKey (none: the order the records were added in). The filter is applied again.
  // On an exception (from the filter) the view is unchanged.
  void SetKey(std::optional<TIndexKey> AKey);
  // Installs or drops the filter and applies it. On an exception the previous filter stays.
  void SetFilter(TFilter AFilter);
  void SetFilterPass(TFilterPass AFilter);
  // Applies the current filter again (after a change to what the filter looks at).
  void Refilter();
  // Every live record in the order they were added.
  const std::vector<std::uint32_t>& Natural() const noexcept { return FNatural; }
  // The store changed under the view (changes undone, records loaded): ANatural are its records
  // in natural order, sorted and filtered again. On an exception the view is unchanged.
  void Reset(std::vector<std::uint32_t> ANatural);
  // Drops every record (the store is being emptied); keeps the key and the filter.
  void Clear() noexcept;

  // Records just added to the store after all the others (a fetched packet), in that order: each
  // takes its place in the index order and, when the filter lets it through, among the visible
  // records. On an exception (from the filter, or memory) the view is unchanged.
  void Append(const std::vector<std::uint32_t>& AIds);
  // Makes room so that the next Insert/Update cannot fail half-way.
  void Reserve();
  // A record just added to the store. ABefore is the record it goes in front of in the natural
  // order (npos: at the end); AVisible says whether it passes the filter. Returns its visible
  // position, or npos.
  std::size_t Insert(std::uint32_t AId, std::uint32_t ABefore, bool AVisible);
  // Record AId at visible position APos is about to be rewritten: takes it out of the sorted
  // structures while its old key is still in the store.
  void BeginUpdate(std::uint32_t AId, std::size_t APos);
  // The rewrite is done: puts it back; returns its new visible position or npos.
  std::size_t EndUpdate(std::uint32_t AId, std::size_t APos, bool AVisible);
  // Record AId, visible at APos (or npos), is about to be deleted from the store. Returns the
  // record that followed it in the natural order (npos as uint32: none).
  std::uint32_t Remove(std::uint32_t AId, std::size_t APos);

  // Visible position of AId, or npos.
  std::size_t IndexOf(std::uint32_t AId) const;
  // First visible position whose record is not less than the key: ALess(id) says whether the
  // record is ordered before the key. Only valid when the view is sorted by a matching key.
  template <class Less>
  std::size_t LowerBound(Less ALess) const {
    const auto& v = Visible();
    std::size_t lo = 0, hi = v.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (ALess(v[mid]))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

 private:
  std::size_t UpperBound(const std::vector<std::uint32_t>& AIds, TRowRef ARow) const;
  std::size_t FindKeyed(const std::vector<std::uint32_t>& AIds, std::uint32_t AId) const;
  std::vector<std::uint32_t> Filter(const std::vector<std::uint32_t>& AOrder) const;
  // The vectors changed: positions found before may be wrong.
  void Moved() noexcept {
    FPosValid = false;
    FScans = 0;
  }

  const TRecordStore& FStore;
  const TRecordStore* FDeleted = nullptr;
  bool FHasDeleted = false;  // FNatural holds ids with DeletedTag (set by Reset only)
  std::vector<std::uint32_t> FNatural;
  std::optional<TIndexKey> FKey;
  std::vector<std::uint32_t> FIndexed;
  TFilterPass FFilter;
  bool FFiltered = false;
  std::vector<std::uint32_t> FVisible;
  // The vector Visible() answers with, chosen whenever the key or the filter changes.
  const std::vector<std::uint32_t>* FActive = &FNatural;
  // Without a key a record's position is found through FPosOf (by store id: position + 1, 0 when
  // not visible), built once two lookups have come without a change of the vectors in between:
  // bookmarks and re-positioning stay O(1) on a large unsorted view, and a lone lookup after a
  // change costs only the scan it always cost.
  mutable std::vector<std::uint32_t> FPosOf;
  mutable bool FPosValid = false;
  mutable unsigned FScans = 0;
};

}  // namespace datasnap::dbclient::engine
