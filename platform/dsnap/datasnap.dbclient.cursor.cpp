// datasnap.dbclient.cursor.cpp: index keys and the maintained, filtered view of the records.
#include <algorithm>

#include "datasnap.dbclient.cursor.internal.hpp"
#include "datasnap.dbclient.text.internal.hpp"

namespace datasnap::dbclient::engine {

namespace {

template <class T>
int Three(T a, T b) noexcept {
  // Gives -1, 0 or 1 instead of a difference, which could overflow for Int64 cells far apart.
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Sorting, binary search and insertion in the view all rest on this order. Two nulls are equal and
// a null comes before every value.
int CompareCells(const TRecordLayout& L, std::size_t ACol, TRowRef A, TRowRef B, bool ACaseInsensitive) {
  const bool an = TRecordLayout::IsNull(A.Data, ACol), bn = TRecordLayout::IsNull(B.Data, ACol);
  // Nulls are settled before any value is read, so the cases below deal only with cells that hold
  // one.
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  switch (L.Column(ACol).Kind) {
    case TColumnKind::Boolean:
      return Three(L.Get<std::uint8_t>(A.Data, ACol), L.Get<std::uint8_t>(B.Data, ACol));
    case TColumnKind::Int32:
    case TColumnKind::Date:
    case TColumnKind::Time:
      return Three(L.Get<std::int32_t>(A.Data, ACol), L.Get<std::int32_t>(B.Data, ACol));
    case TColumnKind::Int64:
      return Three(L.Get<std::int64_t>(A.Data, ACol), L.Get<std::int64_t>(B.Data, ACol));
    case TColumnKind::Float:
    case TColumnKind::DateTime:
      return Three(L.Get<double>(A.Data, ACol), L.Get<double>(B.Data, ACol));
    case TColumnKind::String:
      return ACaseInsensitive ? CompareTextCI(L.GetText(A, ACol), L.GetText(B, ACol))
                              : CompareText(L.GetText(A, ACol), L.GetText(B, ACol));
    // Blobs are compared by their bytes through CompareText; ACaseInsensitive has no effect on
    // them.
    case TColumnKind::Blob: {
      const sys::TBytes *a = L.GetBlob(A, ACol), *b = L.GetBlob(B, ACol);
      return CompareText(std::string_view(reinterpret_cast<const char*>(a->data()), a->size()),
                         std::string_view(reinterpret_cast<const char*>(b->data()), b->size()));
    }
  }
  // A column kind without a case above counts as equal, which leaves the order to the key's later
  // parts.
  return 0;
}

// The first part that differs decides. AParts may exceed the number of parts, and with 0 parts all
// records are equal.
int TIndexKey::ComparePrefix(const TRecordLayout& ALayout, TRowRef A, TRowRef B, std::size_t AParts) const {
  for (std::size_t i = 0; i < AParts && i < FParts.size(); ++i) {
    const TIndexPart& p = FParts[i];
    const int c = CompareCells(ALayout, p.Column, A, B, p.CaseInsensitive);
    // The sign change covers nulls too, so a descending part puts them last.
    if (c) return p.Descending ? -c : c;
  }
  return 0;
}

int TIndexKey::Compare(const TRecordLayout& ALayout, TRowRef A, TRowRef B) const {
  return ComparePrefix(ALayout, A, B, FParts.size());
}

// ---------------------------------------------------------------------------------------------

std::vector<std::uint32_t> TCursorView::Filter(const std::vector<std::uint32_t>& AOrder) const {
  // FFilter must be set, which callers check. The result is built apart from FVisible, so a filter
  // that throws leaves the visible records as they were.
  std::vector<std::uint32_t> out;
  out.reserve(AOrder.size());
  FFilter(AOrder, out);
  return out;
}

// The new order and visible list are built in locals and moved in only when both are complete. An
// exception from sorting or filtering therefore leaves the old key and lists in place, which Reset
// relies on.
void TCursorView::SetKey(std::optional<TIndexKey> AKey) {
  std::vector<std::uint32_t> sorted;
  if (AKey) {
    sorted = FNatural;
    const TRecordLayout& L = FStore.Layout();
    // Being stable, the sort keeps records with equal keys in their natural order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return AKey->Compare(L, Row(a), Row(b)) < 0; });
  }
  std::vector<std::uint32_t> visible;
  // The order is chosen from AKey here because FKey still holds the old key at this point.
  if (FFilter) visible = Filter(AKey ? sorted : FNatural);
  FKey = std::move(AKey);
  FIndexed = std::move(sorted);
  FVisible = std::move(visible);
  FFiltered = static_cast<bool>(FFilter);
  // FActive points at a member vector, so it must be set again whenever the key or filter changes
  // which one is shown. Order() is asked only after FKey and FIndexed are in place.
  FActive = FFiltered ? &FVisible : &Order();
  Moved();
}

void TCursorView::SetFilter(TFilter AFilter) {
  // An empty predicate has to become an empty pass: wrapped in the lambda below it would count as
  // a filter and be called. The lambda keeps this, so the stored pass is tied to this view object.
  if (!AFilter) return SetFilterPass(nullptr);
  SetFilterPass(TFilterPass([this, AFilter = std::move(AFilter)](const std::vector<std::uint32_t>& AOrder,
                                                                 std::vector<std::uint32_t>& AVisible) {
    for (std::uint32_t id : AOrder)
      if (AFilter(Row(id))) AVisible.push_back(id);
  }));
}

void TCursorView::SetFilterPass(TFilterPass AFilter) {
  std::vector<std::uint32_t> visible;
  if (AFilter) {
    // Filter() reads FFilter, so the new pass must be installed before it runs. AFilter then holds
    // the old one, ready to be swapped back if the pass throws.
    std::swap(FFilter, AFilter);
    try {
      visible = Filter(Order());
    } catch (...) {
      std::swap(FFilter, AFilter);
      throw;
    }
  } else {
    FFilter = nullptr;
  }
  FVisible = std::move(visible);
  FFiltered = static_cast<bool>(FFilter);
  FActive = FFiltered ? &FVisible : &Order();
  Moved();
}

// For when the outcome of the filter may have changed although the filter and the order have not.
void TCursorView::Refilter() {
  if (!FFilter) return;
  FVisible = Filter(Order());
  Moved();
}

void TCursorView::Reset(std::vector<std::uint32_t> ANatural) {
  const bool hadDeleted = FHasDeleted;
  FHasDeleted =
      std::any_of(ANatural.begin(), ANatural.end(), [](std::uint32_t id) { return id & DeletedTag; });
  // ANatural now holds the old order. If SetKey throws, swapping back is enough, since FIndexed
  // and FVisible still belong to that order.
  std::swap(FNatural, ANatural);
  try {
    SetKey(FKey);
  } catch (...) {
    std::swap(FNatural, ANatural);
    FHasDeleted = hadDeleted;
    throw;
  }
}

// Key and filter stay set; only the ids go. RebuildView uses this after a failed Reset, before it
// removes the filter, so that no id of a vanished record is read.
void TCursorView::Clear() noexcept {
  FHasDeleted = false;
  FNatural.clear();
  FIndexed.clear();
  FVisible.clear();
  Moved();
}

void TCursorView::Append(const std::vector<std::uint32_t>& AIds) {
  if (AIds.empty()) return;
  const TRecordLayout& L = FStore.Layout();
  // Everything that can fail happens before the view changes: sorting, filtering, memory.
  std::vector<std::uint32_t> sorted;
  if (FKey) {
    sorted = AIds;
    // Records of the batch with equal keys keep the order of AIds.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::uint32_t A, std::uint32_t B) { return FKey->Compare(L, Row(A), Row(B)) < 0; });
  }
  const std::vector<std::uint32_t>& ordered = FKey ? sorted : AIds;
  std::vector<std::uint32_t> shown;
  // The pass sees the new ids in key order and only appends those it accepts, so shown is sorted
  // as well, as places() requires.
  if (FFiltered) FFilter(ordered, shown);
  // Where each new record goes in a sorted vector: after the equal keys already there, as a
  // posted record goes. A binary search each, so that a small packet costs no pass over the rest.
  auto places = [&](const std::vector<std::uint32_t>& AInto, const std::vector<std::uint32_t>& ANew) {
    std::vector<std::size_t> at(ANew.size());
    std::size_t from = 0;
    for (std::size_t j = 0; j < ANew.size(); ++j) {
      const TRowRef row = Row(ANew[j]);
      // ANew is sorted, so each search can start where the last one ended. With keys 10, 20, 20,
      // 30 in AInto and 20, 25, 40 in ANew, the places are 3, 3 and 4, counted in AInto before
      // anything is inserted.
      from = static_cast<std::size_t>(
          std::upper_bound(AInto.begin() + static_cast<std::ptrdiff_t>(from), AInto.end(), row,
                           [&](TRowRef r, std::uint32_t id) { return FKey->Compare(L, r, Row(id)) < 0; }) -
          AInto.begin());
      at[j] = from;
    }
    return at;
  };
  std::vector<std::size_t> indexedAt, visibleAt;
  if (FKey) {
    indexedAt = places(FIndexed, sorted);
    if (FFiltered) visibleAt = places(FVisible, shown);
  }
  // With this room set aside, the insertions and the resize in merge need no new memory.
  FNatural.reserve(FNatural.size() + AIds.size());
  if (FKey) FIndexed.reserve(FIndexed.size() + AIds.size());
  if (FFiltered) FVisible.reserve(FVisible.size() + shown.size());
  // From here on nothing fails.
  auto merge = [](std::vector<std::uint32_t>& AInto, const std::vector<std::uint32_t>& ANew,
                  const std::vector<std::size_t>& AAt) {
    std::size_t end = AInto.size();
    AInto.resize(AInto.size() + ANew.size());
    // Working from the back lets the merge run in place, moving each old id at most once. For
    // places 3, 3, 4 in four ids, the third new id goes to 6, the old id at 3 moves to 5, and the
    // other new ids go to 4 and 3.
    for (std::size_t j = ANew.size(); j-- > 0;) {
      // The records from AAt[j] on move up past the j + 1 new ones before them.
      std::copy_backward(AInto.begin() + static_cast<std::ptrdiff_t>(AAt[j]),
                         AInto.begin() + static_cast<std::ptrdiff_t>(end),
                         AInto.begin() + static_cast<std::ptrdiff_t>(end + j + 1));
      AInto[AAt[j] + j] = ANew[j];
      end = AAt[j];
    }
  };
  Moved();
  FNatural.insert(FNatural.end(), AIds.begin(), AIds.end());
  if (FKey) {
    merge(FIndexed, sorted, indexedAt);
    if (FFiltered) merge(FVisible, shown, visibleAt);
  } else if (FFiltered) {
    // Without a key the new records are last in natural order, so the visible ones simply follow.
    FVisible.insert(FVisible.end(), shown.begin(), shown.end());
  }
}

void TCursorView::Reserve() {
  sys::ReserveMore(FNatural);
  if (FKey) sys::ReserveMore(FIndexed);
  if (FFiltered) sys::ReserveMore(FVisible);
}

// Needs a key and ids sorted by it. The place is after all equal keys, so later arrivals follow
// earlier ones.
std::size_t TCursorView::UpperBound(const std::vector<std::uint32_t>& AIds, TRowRef ARow) const {
  const TRecordLayout& L = FStore.Layout();
  const auto it = std::upper_bound(AIds.begin(), AIds.end(), ARow, [&](TRowRef row, std::uint32_t id) {
    return FKey->Compare(L, row, Row(id)) < 0;
  });
  return static_cast<std::size_t>(it - AIds.begin());
}

// AId's values must still be those it was sorted by, or the search looks in the wrong place.
std::size_t TCursorView::FindKeyed(const std::vector<std::uint32_t>& AIds, std::uint32_t AId) const {
  const TRecordLayout& L = FStore.Layout();
  const TRowRef row = Row(AId);
  auto it = std::lower_bound(AIds.begin(), AIds.end(), row,
                             [&](std::uint32_t id, TRowRef r) { return FKey->Compare(L, Row(id), r) < 0; });
  // Equal keys are told apart by id, one by one. For ids 7, 3, 9, 4 with keys 1, 5, 5, 8, looking
  // for 9 starts at position 1 and finds it at 2; the first different key ends the search.
  for (; it != AIds.end(); ++it) {
    if (*it == AId) return static_cast<std::size_t>(it - AIds.begin());
    if (FKey->Compare(L, Row(*it), row) != 0) break;
  }
  return npos;
}

// Returns the position in the shown order, or npos when the filter hides the record, which still
// enters FNatural and FIndexed.
std::size_t TCursorView::Insert(std::uint32_t AId, std::uint32_t ABefore, bool AVisible) {
  Moved();
  std::size_t naturalPos = FNatural.size();
  // npos cut to 32 bits stands for no following record. An ABefore that is not found also puts the
  // record at the end.
  if (ABefore != static_cast<std::uint32_t>(npos)) {
    const auto it = std::find(FNatural.begin(), FNatural.end(), ABefore);
    naturalPos = static_cast<std::size_t>(it - FNatural.begin());
  }
  FNatural.insert(FNatural.begin() + static_cast<std::ptrdiff_t>(naturalPos), AId);
  std::size_t orderPos = naturalPos;
  if (FKey) {
    // With a key, ABefore affects only the natural order; the place shown comes from the values.
    orderPos = UpperBound(FIndexed, Row(AId));
    FIndexed.insert(FIndexed.begin() + static_cast<std::ptrdiff_t>(orderPos), AId);
  }
  if (!FFiltered) return orderPos;
  if (!AVisible) return npos;
  std::size_t pos;
  if (FKey) {
    pos = UpperBound(FVisible, Row(AId));
  } else if (ABefore == static_cast<std::uint32_t>(npos)) {
    pos = FVisible.size();
  } else {
    // In natural order the new record follows the visible records that precede it.
    const auto it = std::find(FVisible.begin(), FVisible.end(), ABefore);
    if (it != FVisible.end()) {
      pos = static_cast<std::size_t>(it - FVisible.begin());
    } else {
      // ABefore is hidden, so the visible records in front of it are counted; both lists share one
      // order. With natural 4, 8, 6 and visible 4, 6, inserting 9 before 8 counts only 4 and gives
      // visible 4, 9, 6.
      pos = 0;
      for (std::size_t i = 0; i < naturalPos; ++i)
        if (pos < FVisible.size() && FVisible[pos] == FNatural[i]) ++pos;
    }
  }
  FVisible.insert(FVisible.begin() + static_cast<std::ptrdiff_t>(pos), AId);
  return pos;
}

// Must run before the record's values change, because FindKeyed searches by them. Until EndUpdate
// the record is missing from the sorted lists, while FNatural keeps it. Without a key the values
// do not affect the order.
void TCursorView::BeginUpdate(std::uint32_t AId, std::size_t APos) {
  if (!FKey) return;
  Moved();
  const std::size_t at = FindKeyed(FIndexed, AId);
  if (at != npos) FIndexed.erase(FIndexed.begin() + static_cast<std::ptrdiff_t>(at));
  if (FFiltered && APos != npos && APos < FVisible.size() && FVisible[APos] == AId)
    FVisible.erase(FVisible.begin() + static_cast<std::ptrdiff_t>(APos));
}

std::size_t TCursorView::EndUpdate(std::uint32_t AId, std::size_t APos, bool AVisible) {
  if (!FKey) {
    if (!FFiltered) return APos;
    if (AVisible) return APos;
    Moved();
    if (APos != npos && APos < FVisible.size() && FVisible[APos] == AId)
      FVisible.erase(FVisible.begin() + static_cast<std::ptrdiff_t>(APos));
    return npos;
  }
  const TRowRef row = Row(AId);
  // The record goes after its equals even if its key did not change: of 3, 5, 9 with one key,
  // updating 3 gives 5, 9, 3.
  const std::size_t orderPos = UpperBound(FIndexed, row);
  FIndexed.insert(FIndexed.begin() + static_cast<std::ptrdiff_t>(orderPos), AId);
  if (!FFiltered) return orderPos;
  if (!AVisible) return npos;
  const std::size_t pos = UpperBound(FVisible, row);
  FVisible.insert(FVisible.begin() + static_cast<std::ptrdiff_t>(pos), AId);
  return pos;
}

// Returns the id that followed the record in natural order, whatever the key, or npos cut to 32
// bits if it was last. With a key the record's values must still be readable, since FindKeyed
// compares them.
std::uint32_t TCursorView::Remove(std::uint32_t AId, std::size_t APos) {
  Moved();
  constexpr auto none = static_cast<std::uint32_t>(npos);
  auto eraseAt = [](std::vector<std::uint32_t>& v, std::size_t at) {
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(at));
  };
  // With neither key nor filter APos is an index into FNatural, which saves the search. The id is
  // compared in case the position is out of date.
  if (!FKey && !FFiltered && APos != npos && APos < FNatural.size() && FNatural[APos] == AId) {
    const std::uint32_t next = APos + 1 < FNatural.size() ? FNatural[APos + 1] : none;
    eraseAt(FNatural, APos);
    return next;
  }
  std::uint32_t next = none;
  const auto it = std::find(FNatural.begin(), FNatural.end(), AId);
  if (it != FNatural.end()) {
    const auto after = FNatural.erase(it);
    if (after != FNatural.end()) next = *after;
  }
  if (FKey) {
    const std::size_t at = FindKeyed(FIndexed, AId);
    if (at != npos) eraseAt(FIndexed, at);
  }
  if (FFiltered) {
    // A wrong or missing APos costs a linear search here, so the id does not stay in FVisible.
    if (APos != npos && APos < FVisible.size() && FVisible[APos] == AId) {
      eraseAt(FVisible, APos);
    } else {
      const auto v = std::find(FVisible.begin(), FVisible.end(), AId);
      if (v != FVisible.end()) FVisible.erase(v);
    }
  }
  return next;
}

std::size_t TCursorView::IndexOf(std::uint32_t AId) const {
  const auto& v = Visible();
  if (FKey) return FindKeyed(v, AId);
  // The first lookup just scans; a further one builds the table, which pays off only for repeated
  // lookups. Tagged ids of deleted records are no index into a table sized by the store's
  // capacity, so they, and views containing them, are always scanned.
  if (!FPosValid && (FScans++ == 0 || (AId & DeletedTag) || FHasDeleted)) {
    const auto it = std::find(v.begin(), v.end(), AId);
    return it == v.end() ? npos : static_cast<std::size_t>(it - v.begin());
  }
  if (!FPosValid) {
    FPosOf.assign(FStore.Capacity(), 0);
    // Positions are stored plus one so that 0 can mean not shown: for visible 5, 2 the table holds
    // 1 at 5 and 2 at 2, and looking up 2 returns 1.
    for (std::size_t i = 0; i < v.size(); ++i) FPosOf[v[i]] = static_cast<std::uint32_t>(i + 1);
    FPosValid = true;
  }
  const std::uint32_t at = AId < FPosOf.size() ? FPosOf[AId] : 0;
  return at ? at - 1 : npos;
}

}  // namespace datasnap::dbclient::engine
