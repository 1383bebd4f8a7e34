// datasnap.dbclient.store.cpp: slot layout, record buffers and the chunked record store.
#include <algorithm>

#include "datasnap.dbclient.store.internal.hpp"

namespace datasnap::dbclient::engine {

namespace {

// A string cell: u32 length, then either the bytes (length <= InlineText) or u32 capacity and
// u64 offset into the row's side arena.
struct TTextCell {
  std::uint32_t Len;
  std::uint32_t Cap;
  std::uint64_t Off;
};

// For a text of up to 12 bytes, Cap and Off stay zero, because bytes 4 to 15 of the cell hold the
// characters. Callers must test Len before they use either one.
TTextCell ReadCell(const std::uint8_t* ACell) noexcept {
  TTextCell c{};
  std::memcpy(&c.Len, ACell, 4);
  if (c.Len > TRecordLayout::InlineText) {
    std::memcpy(&c.Cap, ACell + 4, 4);
    std::memcpy(&c.Off, ACell + 8, 8);
  }
  return c;
}

void WriteLongCell(std::uint8_t* ACell, std::uint32_t ALen, std::uint32_t ACap, std::uint64_t AOff) noexcept {
  std::memcpy(ACell, &ALen, 4);
  std::memcpy(ACell + 4, &ACap, 4);
  std::memcpy(ACell + 8, &AOff, 8);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::uint64_t TSideStore::AllocText(std::size_t ALen) {
  const std::uint64_t off = Arena.size();
  Arena.resize(Arena.size() + ALen);
  return off;
}

std::uint32_t TSideStore::AllocBlob() {
  if (!FreeBlobs.empty()) {
    const std::uint32_t i = FreeBlobs.back();
    FreeBlobs.pop_back();
    return i;
  }
  Blobs.emplace_back();
  return static_cast<std::uint32_t>(Blobs.size() - 1);
}

void TSideStore::FreeBlob(std::uint32_t AIndex) {
  // The entry is emptied, not erased, because erasing would shift the indexes that other cells
  // hold.
  Blobs[AIndex].clear();
  Blobs[AIndex].shrink_to_fit();
  FreeBlobs.push_back(AIndex);
}

void TSideStore::Clear() {
  Arena.clear();
  Waste = 0;
  Blobs.clear();
  FreeBlobs.clear();
}

// ---------------------------------------------------------------------------------------------

std::uint32_t TRecordLayout::CellWidth(TColumnKind AKind) noexcept {
  switch (AKind) {
    case TColumnKind::Boolean:
      return 1;
    case TColumnKind::Int32:
    case TColumnKind::Date:
    case TColumnKind::Time:
    case TColumnKind::Blob:
      return 4;
    case TColumnKind::Int64:
    case TColumnKind::Float:
    case TColumnKind::DateTime:
      return 8;
    case TColumnKind::String:
      return 16;
  }
  return 8;
}

TRecordLayout::TRecordLayout(std::vector<TColumnDesc> AColumns) : FColumns(std::move(AColumns)) {
  const std::size_t n = FColumns.size();
  // One null bit per column, rounded up to whole bytes: 8 columns take (8 + 7) / 8 = 1 byte, 9
  // columns take 2.
  FBitmapBytes = static_cast<std::uint32_t>((n + 7) / 8);
  FOffsets.assign(n, 0);
  // Widest cells first keeps most cells naturally aligned when the slot size allows it.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return CellWidth(FColumns[a].Kind) > CellWidth(FColumns[b].Kind);
  });
  // Byte 0 is the flag byte and the bitmap follows. For Boolean, String, Int32 the bitmap takes 1
  // byte, so the String goes to offset 2, the Int32 to 18 and the Boolean to 22, which makes a
  // record size of 23.
  std::uint32_t at = 1 + FBitmapBytes;
  for (std::size_t i : order) {
    FOffsets[i] = at;
    at += CellWidth(FColumns[i].Kind);
  }
  FRecordSize = at;
  for (std::size_t i = 0; i < n; ++i)
    if (FColumns[i].Kind == TColumnKind::String || FColumns[i].Kind == TColumnKind::Blob)
      FSideColumns.push_back(static_cast<std::uint32_t>(i));
}

int TRecordLayout::FindColumn(std::string_view AName) const noexcept {
  for (std::size_t i = 0; i < FColumns.size(); ++i)
    if (sys::SameName(FColumns[i].Name, AName)) return static_cast<int>(i);
  return -1;
}

// The view points into the slot for short text and into the arena for long text, so it lasts only
// until the row or its side storage changes. Null and empty text both come back as an empty view;
// IsNull tells them apart.
std::string_view TRecordLayout::GetText(TRowRef ARow, std::size_t ACol) const noexcept {
  if (IsNull(ARow.Data, ACol)) return {};
  const std::uint8_t* cell = ARow.Data + FOffsets[ACol];
  std::uint32_t len;
  std::memcpy(&len, cell, 4);
  if (len <= InlineText) return {reinterpret_cast<const char*>(cell + 4), len};
  std::uint64_t off;
  std::memcpy(&off, cell + 8, 8);
  return {ARow.Side->Arena.data() + off, len};
}

const sys::TBytes* TRecordLayout::GetBlob(TRowRef ARow, std::size_t ACol) const noexcept {
  if (IsNull(ARow.Data, ACol)) return nullptr;
  return &ARow.Side->Blobs[Get<std::uint32_t>(ARow.Data, ACol)];
}

void TRecordLayout::PutText(std::uint8_t* AData, TSideStore& ASide, std::size_t ACol,
                            std::string_view AText) const {
  std::uint8_t* cell = AData + FOffsets[ACol];
  const auto len = static_cast<std::uint32_t>(AText.size());
  const TTextCell old = IsNull(AData, ACol) ? TTextCell{} : ReadCell(cell);
  if (len <= InlineText) {
    if (old.Len > InlineText) ASide.Waste += old.Cap;
    std::memcpy(cell, &len, 4);
    std::memset(cell + 4, 0, InlineText);
    // An empty view may have a null data pointer, which memcpy must not be given even for 0 bytes.
    if (len) std::memcpy(cell + 4, AText.data(), len);
  } else if (old.Len > InlineText && old.Cap >= len) {
    // The block keeps its full capacity: a 40-byte block that takes 30 bytes stays at Cap 40, so a
    // later text of 35 bytes still fits.
    std::memcpy(ASide.Arena.data() + old.Off, AText.data(), len);
    WriteLongCell(cell, len, old.Cap, old.Off);
  } else {
    // AText may point into the arena itself (copying one cell to another): take a copy first.
    const sys::String copy(AText);
    const std::uint64_t off = ASide.AllocText(len);
    std::memcpy(ASide.Arena.data() + off, copy.data(), len);
    if (old.Len > InlineText) ASide.Waste += old.Cap;
    WriteLongCell(cell, len, len, off);
  }
  SetNull(AData, ACol, false);
}

void TRecordLayout::PutBlob(std::uint8_t* AData, TSideStore& ASide, std::size_t ACol,
                            sys::TBytes AValue) const {
  std::uint32_t index;
  // A non-null cell already owns a table entry and keeps it; only a null cell takes a new one.
  if (!IsNull(AData, ACol)) {
    index = Get<std::uint32_t>(AData, ACol);
  } else {
    index = ASide.AllocBlob();
    std::memcpy(AData + FOffsets[ACol], &index, 4);
  }
  ASide.Blobs[index] = std::move(AValue);
  SetNull(AData, ACol, false);
}

void TRecordLayout::Clear(std::uint8_t* AData, TSideStore& ASide, std::size_t ACol) const noexcept {
  // Needed for more than speed: a null blob cell made by InitRow holds index 0, and freeing that
  // could empty another cell's blob.
  if (IsNull(AData, ACol)) return;
  std::uint8_t* cell = AData + FOffsets[ACol];
  if (FColumns[ACol].Kind == TColumnKind::String) {
    const TTextCell old = ReadCell(cell);
    if (old.Len > InlineText) ASide.Waste += old.Cap;
  } else if (FColumns[ACol].Kind == TColumnKind::Blob) {
    ASide.FreeBlob(Get<std::uint32_t>(AData, ACol));
  }
  std::memset(cell, 0, CellWidth(FColumns[ACol].Kind));
  SetNull(AData, ACol, true);
}

void TRecordLayout::InitRow(std::uint8_t* AData) const noexcept {
  // Zeroed cells make a typed Get on a null column return zero. Filling the bitmap with 0xFF also
  // sets the spare bits past the last column.
  std::memset(AData, 0, FRecordSize);
  AData[0] = FlagLive;
  std::memset(AData + 1, 0xFF, FBitmapBytes);
}

// ---------------------------------------------------------------------------------------------

void TRecordBuffer::Reset(const TRecordLayout& ALayout) {
  FData.resize(ALayout.RecordSize());
  ALayout.InitRow(FData.data());
  FSide.Clear();
}

// ---------------------------------------------------------------------------------------------

TRecordStore::TRecordStore(TRecordLayout ALayout) : FLayout(std::move(ALayout)) {}

std::uint32_t TRecordStore::NewId() {
  // The id is only looked up here; Add takes it off the free list or advances FNext once the row
  // is stored. If storing throws, the next call offers the same id again.
  if (!FFree.empty()) return FFree.back();
  // Views mark ids of records kept elsewhere with the top bit: a store has fewer records.
  if (FNext >= MaxRecords) throw data::db::EDatabaseError("The dataset holds as many records as it can");
  // The first chunk is made for id 0 and the second for id 8192, where 8192 >> 13 = 1 equals the
  // chunk count. make_unique zeroes the bytes, so new slots begin as not live with generation 0.
  if ((FNext >> ChunkShift) >= FChunks.size())
    FChunks.push_back(std::make_unique<std::uint8_t[]>(std::size_t(ChunkRecords) * FLayout.RecordSize()));
  return FNext;
}

std::uint32_t TRecordStore::Add(const TRecordBuffer& ABuffer) {
  const std::uint32_t id = NewId();
  std::uint8_t* slot = MutableSlot(id);
  // Delete left the slot's next generation in bits 1 to 7. It is saved because the copy below
  // overwrites the flag byte with the buffer's.
  const std::uint8_t generation = slot[0] & 0xFE;
  // A reused slot was cleared on delete, so it owns no side data.
  if (FLayout.SideColumns().empty()) {
    std::memcpy(slot, ABuffer.FData.data(), FLayout.RecordSize());
  } else {
    // The previous contents are given as an all-null row, so StoreSide finds no arena block or
    // blob to reuse or release.
    FScratch.assign(FLayout.RecordSize(), 0);
    FLayout.InitRow(FScratch.data());
    StoreSide(slot, ABuffer, FScratch.data());
  }
  slot[0] = static_cast<std::uint8_t>(TRecordLayout::FlagLive | generation);
  if (!FFree.empty() && FFree.back() == id)
    FFree.pop_back();
  else
    ++FNext;
  ++FLive;
  return id;
}

void TRecordStore::Write(std::uint32_t AId, const TRecordBuffer& ABuffer) {
  std::uint8_t* slot = MutableSlot(AId);
  // Liveness and generation belong to the slot, not the buffer, so they must survive the copy.
  const std::uint8_t flags = slot[0];
  if (FLayout.SideColumns().empty()) {
    std::memcpy(slot, ABuffer.FData.data(), FLayout.RecordSize());
  } else {
    // StoreSide overwrites the slot before it has dealt with the old cells, so it needs them from
    // a copy.
    FScratch.assign(slot, slot + FLayout.RecordSize());
    StoreSide(slot, ABuffer, FScratch.data());
  }
  slot[0] = flags;
}

// Writes the buffer's row into ASlot, whose previous contents are AOld. Everything that can
// throw (arena growth, blob copies) happens before the slot changes, so a failure leaves the
// stored record as it was.
void TRecordStore::StoreSide(std::uint8_t* ASlot, const TRecordBuffer& ABuffer, const std::uint8_t* AOld) {
  const std::uint8_t* src = ABuffer.FData.data();
  std::size_t arenaNeed = 0;
  std::size_t blobNeed = 0;
  // Sizes the growth first. A long text counts only if the old block is too small: 50 bytes over a
  // 20-byte block add 50, while 15 bytes over it add nothing.
  for (std::uint32_t col : FLayout.SideColumns()) {
    if (TRecordLayout::IsNull(src, col)) continue;
    if (FLayout.Column(col).Kind == TColumnKind::String) {
      const TTextCell nc = ReadCell(src + FLayout.Offset(col));
      const TTextCell oc =
          TRecordLayout::IsNull(AOld, col) ? TTextCell{} : ReadCell(AOld + FLayout.Offset(col));
      if (nc.Len > TRecordLayout::InlineText && !(oc.Len > TRecordLayout::InlineText && oc.Cap >= nc.Len))
        arenaNeed += nc.Len;
    } else if (TRecordLayout::IsNull(AOld, col)) {
      ++blobNeed;
    }
  }
  if (arenaNeed) sys::ReserveMore(FSide.Arena, arenaNeed);
  if (blobNeed && FSide.FreeBlobs.size() < blobNeed) sys::ReserveMore(FSide.Blobs, blobNeed);
  // Blob contents are copied in side-column order and moved out below through nextBlob in that
  // same order, so both loops must skip the same null cells.
  std::vector<sys::TBytes> blobs;
  for (std::uint32_t col : FLayout.SideColumns())
    if (FLayout.Column(col).Kind == TColumnKind::Blob && !TRecordLayout::IsNull(src, col))
      blobs.push_back(ABuffer.FSide.Blobs[FLayout.Get<std::uint32_t>(src, col)]);

  // From here the slot holds offsets and indexes that refer to the buffer's side storage. The loop
  // must replace each long text and non-null blob cell with one that refers to FSide.
  std::memcpy(ASlot, src, FLayout.RecordSize());
  std::size_t nextBlob = 0;
  for (std::uint32_t col : FLayout.SideColumns()) {
    const std::uint32_t at = FLayout.Offset(col);
    const bool newNull = TRecordLayout::IsNull(src, col);
    const bool oldNull = TRecordLayout::IsNull(AOld, col);
    if (FLayout.Column(col).Kind == TColumnKind::String) {
      const TTextCell oc = oldNull ? TTextCell{} : ReadCell(AOld + at);
      const TTextCell nc = newNull ? TTextCell{} : ReadCell(src + at);
      const bool oldLong = oc.Len > TRecordLayout::InlineText;
      if (nc.Len > TRecordLayout::InlineText) {
        const char* text = ABuffer.FSide.Arena.data() + nc.Off;
        if (oldLong && oc.Cap >= nc.Len) {
          std::memcpy(FSide.Arena.data() + oc.Off, text, nc.Len);
          WriteLongCell(ASlot + at, nc.Len, oc.Cap, oc.Off);
        } else {
          const std::uint64_t off = FSide.AllocText(nc.Len);  // reserved above: does not throw
          std::memcpy(FSide.Arena.data() + off, text, nc.Len);
          WriteLongCell(ASlot + at, nc.Len, nc.Len, off);
          if (oldLong) FSide.Waste += oc.Cap;
        }
      } else if (oldLong) {
        FSide.Waste += oc.Cap;
      }
    } else {
      if (newNull) {
        if (!oldNull) FSide.FreeBlob(FLayout.Get<std::uint32_t>(AOld, col));
        continue;
      }
      std::uint32_t index;
      if (!oldNull) {
        index = FLayout.Get<std::uint32_t>(AOld, col);
      } else {
        index = FSide.AllocBlob();
      }
      FSide.Blobs[index] = std::move(blobs[nextBlob++]);
      std::memcpy(ASlot + at, &index, 4);
    }
  }
  // Compacts when more than 1 MiB is waste and that is over half the arena: 1.5 MiB of waste in
  // 2.5 MiB triggers it, in 4 MiB it does not. Compaction moves text, so views into the arena do
  // not survive it.
  if (FSide.Waste > (std::size_t(1) << 20) && FSide.Waste * 2 > FSide.Arena.size()) CompactArena();
}

void TRecordStore::Read(std::uint32_t AId, TRecordBuffer& ABuffer) const {
  const std::uint8_t* slot = Slot(AId);
  ABuffer.FData.assign(slot, slot + FLayout.RecordSize());
  // The copied cells still carry the store's offsets and indexes; the loop gives the buffer its
  // own copies and rewrites the cells to match.
  ABuffer.FSide.Clear();
  for (std::uint32_t col : FLayout.SideColumns()) {
    if (TRecordLayout::IsNull(slot, col)) continue;
    std::uint8_t* cell = ABuffer.FData.data() + FLayout.Offset(col);
    if (FLayout.Column(col).Kind == TColumnKind::String) {
      const TTextCell c = ReadCell(cell);
      if (c.Len <= TRecordLayout::InlineText) continue;
      const std::uint64_t off = ABuffer.FSide.AllocText(c.Len);
      std::memcpy(ABuffer.FSide.Arena.data() + off, FSide.Arena.data() + c.Off, c.Len);
      WriteLongCell(cell, c.Len, c.Len, off);
    } else {
      const std::uint32_t index = ABuffer.FSide.AllocBlob();
      ABuffer.FSide.Blobs[index] = FSide.Blobs[FLayout.Get<std::uint32_t>(slot, col)];
      std::memcpy(cell, &index, 4);
    }
  }
}

void TRecordStore::ReleaseSide(std::uint8_t* ASlot) noexcept {
  for (std::uint32_t col : FLayout.SideColumns()) FLayout.Clear(ASlot, FSide, col);
}

void TRecordStore::Delete(std::uint32_t AId) {
  // Room on the free list is made before anything changes, so that a failed allocation here leaves
  // the record intact.
  sys::ReserveMore(FFree);
  std::uint8_t* slot = MutableSlot(AId);
  ReleaseSide(slot);
  // The generation is 7 bits and wraps from 127 to 0. A live slot with flag byte 5 has generation
  // 2; it is left as 3 << 1 = 6, and the next Add turns that into 7.
  const auto generation = static_cast<std::uint8_t>(((slot[0] >> 1) + 1) & 0x7F);
  std::memset(slot, 0, FLayout.RecordSize());
  slot[0] = static_cast<std::uint8_t>(generation << 1);
  FFree.push_back(AId);
  --FLive;
}

bool TRecordStore::Owns(const std::uint8_t* ASlot) const noexcept {
  const std::size_t bytes = std::size_t(ChunkRecords) * FLayout.RecordSize();
  const auto p = reinterpret_cast<std::uintptr_t>(ASlot);
  for (const auto& chunk : FChunks) {
    const auto start = reinterpret_cast<std::uintptr_t>(chunk.get());
    if (p >= start && p < start + bytes) return true;
  }
  return false;
}

void TRecordStore::Clear() {
  // Ids restart at 0, and generations with them, as chunks are made anew. Slot pointers and ids
  // from before the call must not be used.
  FChunks.clear();
  FFree.clear();
  FNext = 0;
  FLive = 0;
  FSide.Clear();
}

void TRecordStore::CompactArena() {
  std::vector<char> fresh;
  // Live texts need at most this much, since each cell's Cap is at least its Len. The inserts
  // below therefore do not reallocate.
  fresh.reserve(FSide.Arena.size() - FSide.Waste);
  std::vector<std::uint32_t> textColumns;
  for (std::uint32_t col : FLayout.SideColumns())
    if (FLayout.Column(col).Kind == TColumnKind::String) textColumns.push_back(col);
  for (std::uint32_t id = 0; id < FNext; ++id) {
    std::uint8_t* slot = MutableSlot(id);
    // StoreSide can call this while the slot being written still has the buffer's flag byte, so
    // that byte must have the live bit set, as InitRow leaves it. Otherwise the row would be
    // skipped and its offsets would still refer to the old arena.
    if (!(slot[0] & TRecordLayout::FlagLive)) continue;
    for (std::uint32_t col : textColumns) {
      if (TRecordLayout::IsNull(slot, col)) continue;
      std::uint8_t* cell = slot + FLayout.Offset(col);
      const TTextCell c = ReadCell(cell);
      if (c.Len <= TRecordLayout::InlineText) continue;
      const std::uint64_t off = fresh.size();
      fresh.insert(fresh.end(), FSide.Arena.data() + c.Off, FSide.Arena.data() + c.Off + c.Len);
      WriteLongCell(cell, c.Len, c.Len, off);
    }
  }
  FSide.Arena.swap(fresh);
  FSide.Waste = 0;
}

std::size_t TRecordStore::MemoryUsed() const noexcept {
  std::size_t bytes = FChunks.size() * std::size_t(ChunkRecords) * FLayout.RecordSize();
  bytes += FSide.Arena.capacity() + FFree.capacity() * sizeof(std::uint32_t);
  bytes += FSide.Blobs.capacity() * sizeof(sys::TBytes);
  for (const auto& b : FSide.Blobs) bytes += b.capacity();
  return bytes;
}

}  // namespace datasnap::dbclient::engine
