// datasnap.dbclient.store.internal.hpp: the record store of the client dataset.
//
// Records live in fixed-size slots cut from large chunks, so a record with fixed-width fields costs
// no heap allocation of its own. A slot is: one flag byte, the null bitmap, then the cells. Strings
// up to 12 bytes sit in their 16-byte cell; longer ones go to a side arena addressed by offset.
// Blobs live apart in a table of byte vectors. Record ids are stable for a record's whole life and
// deleted slots are reused, so other structures (views, indexes, a change log keeping original
// values as extra slots) can refer to records by id.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "datasnap.dbclient.hpp"

namespace datasnap::dbclient::engine {

// Cells hold the framework's native values: Boolean one byte 0/1, Date an int32 day number
// (1 = 0001-01-01), Time int32 milliseconds since midnight, DateTime a double count of
// milliseconds since 0001-01-01, String UTF-8 text, Blob bytes.
enum class TColumnKind : std::uint8_t { Boolean, Int32, Int64, Float, Date, Time, DateTime, String, Blob };

struct TColumnDesc {
  sys::String Name;
  TColumnKind Kind = TColumnKind::Int32;
  std::uint32_t Size = 0;  // declared size of strings and blobs; informational
};

// Side storage of a row: the long-string arena and the blobs. A store has one; so does every
// record buffer, which keeps an edited row apart from the stored one until it is posted.
struct DSNAP_API TSideStore {
  std::vector<char> Arena;
  std::size_t Waste = 0;  // bytes of the arena no cell refers to any more
  std::vector<sys::TBytes> Blobs;
  std::vector<std::uint32_t> FreeBlobs;

  // Room for ALen bytes; returns the offset.
  std::uint64_t AllocText(std::size_t ALen);
  std::uint32_t AllocBlob();
  void FreeBlob(std::uint32_t AIndex);
  void Clear();
};

// A read-only view of one row in slot layout.
struct TRowRef {
  const std::uint8_t* Data = nullptr;
  const TSideStore* Side = nullptr;
};

// Where each column lives inside a slot; shared by the store and its record buffers.
class DSNAP_API TRecordLayout {
 public:
  static constexpr std::uint32_t InlineText = 12;
  // The flag byte: bit 0 live, bits 1-7 a generation that changes each time the slot is freed,
  // so that a bookmark of a deleted record does not find the record that reuses its slot.
  static constexpr std::uint8_t FlagLive = 1;

  TRecordLayout() = default;
  explicit TRecordLayout(std::vector<TColumnDesc> AColumns);

  std::size_t ColumnCount() const noexcept { return FColumns.size(); }
  const TColumnDesc& Column(std::size_t ACol) const noexcept { return FColumns[ACol]; }
  std::uint32_t Offset(std::size_t ACol) const noexcept { return FOffsets[ACol]; }
  std::uint32_t RecordSize() const noexcept { return FRecordSize; }
  // The column of that name (case-insensitive), or -1.
  int FindColumn(std::string_view AName) const noexcept;
  static std::uint32_t CellWidth(TColumnKind AKind) noexcept;

  // Reading. A null cell reads as zero / empty.
  static bool IsNull(const std::uint8_t* AData, std::size_t ACol) noexcept {
    return (AData[1 + (ACol >> 3)] >> (ACol & 7)) & 1u;
  }
  template <class T>
  T Get(const std::uint8_t* AData, std::size_t ACol) const noexcept {
    T v;
    std::memcpy(&v, AData + FOffsets[ACol], sizeof(T));
    return v;
  }
  std::string_view GetText(TRowRef ARow, std::size_t ACol) const noexcept;
  // The blob of a non-null blob cell, or null.
  const sys::TBytes* GetBlob(TRowRef ARow, std::size_t ACol) const noexcept;

  // Writing into a row whose side storage is ASide.
  static void SetNull(std::uint8_t* AData, std::size_t ACol, bool ANull) noexcept {
    std::uint8_t& b = AData[1 + (ACol >> 3)];
    const auto bit = static_cast<std::uint8_t>(1u << (ACol & 7));
    b = ANull ? static_cast<std::uint8_t>(b | bit) : static_cast<std::uint8_t>(b & ~bit);
  }
  template <class T>
  void Put(std::uint8_t* AData, std::size_t ACol, T AValue) const noexcept {
    std::memcpy(AData + FOffsets[ACol], &AValue, sizeof(T));
    SetNull(AData, ACol, false);
  }
  void PutText(std::uint8_t* AData, TSideStore& ASide, std::size_t ACol, std::string_view AText) const;
  void PutBlob(std::uint8_t* AData, TSideStore& ASide, std::size_t ACol, sys::TBytes AValue) const;
  // Makes the cell null, releasing what it held in ASide.
  void Clear(std::uint8_t* AData, TSideStore& ASide, std::size_t ACol) const noexcept;
  // A fresh row: live, every cell null.
  void InitRow(std::uint8_t* AData) const noexcept;
  std::uint32_t BitmapBytes() const noexcept { return FBitmapBytes; }
  // Columns whose cells refer to side storage (strings and blobs).
  const std::vector<std::uint32_t>& SideColumns() const noexcept { return FSideColumns; }

 private:
  std::vector<TColumnDesc> FColumns;
  std::vector<std::uint32_t> FOffsets;
  std::vector<std::uint32_t> FSideColumns;
  std::uint32_t FBitmapBytes = 0;
  std::uint32_t FRecordSize = 0;
};

// A row being edited or inserted, outside the store until it is posted.
class DSNAP_API TRecordBuffer {
 public:
  void Reset(const TRecordLayout& ALayout);  // an empty row: every cell null
  std::uint8_t* Data() noexcept { return FData.data(); }
  const std::uint8_t* Data() const noexcept { return FData.data(); }
  TSideStore& Side() noexcept { return FSide; }
  TRowRef Row() const noexcept { return {FData.data(), &FSide}; }

 private:
  friend class TRecordStore;
  std::vector<std::uint8_t> FData;
  TSideStore FSide;
};

class DSNAP_API TRecordStore {
 public:
  static constexpr unsigned ChunkShift = 13;  // 8192 records per chunk
  static constexpr std::uint32_t ChunkRecords = 1u << ChunkShift;
  static constexpr std::uint32_t MaxRecords = 1u << 31;

  explicit TRecordStore(TRecordLayout ALayout);
  TRecordStore(const TRecordStore&) = delete;
  TRecordStore& operator=(const TRecordStore&) = delete;

  const TRecordLayout& Layout() const noexcept { return FLayout; }
  std::size_t LiveCount() const noexcept { return FLive; }
  // One past the highest id ever handed out; ids below it are live or free.
  std::uint32_t Capacity() const noexcept { return FNext; }
  bool IsLive(std::uint32_t AId) const noexcept {
    return AId < FNext && (Slot(AId)[0] & TRecordLayout::FlagLive);
  }

  const std::uint8_t* Slot(std::uint32_t AId) const noexcept {
    return FChunks[AId >> ChunkShift].get() + std::size_t(AId & (ChunkRecords - 1)) * FLayout.RecordSize();
  }
  TRowRef Row(std::uint32_t AId) const noexcept { return {Slot(AId), &FSide}; }
  // Whether ASlot points into one of this store's slots.
  bool Owns(const std::uint8_t* ASlot) const noexcept;
  std::uint8_t Generation(std::uint32_t AId) const noexcept { return Slot(AId)[0] >> 1; }
  const TSideStore& Side() const noexcept { return FSide; }

  // Stores the buffer's row as a new record (reusing a deleted slot when there is one).
  std::uint32_t Add(const TRecordBuffer& ABuffer);
  // Overwrites record AId with the buffer's row.
  void Write(std::uint32_t AId, const TRecordBuffer& ABuffer);
  // Copies record AId into the buffer, side data included, so the buffer can be edited freely.
  void Read(std::uint32_t AId, TRecordBuffer& ABuffer) const;
  void Delete(std::uint32_t AId);
  void Clear();
  // Bytes held by the store (slots, side arena, blob table; not the blob contents' overhead).
  std::size_t MemoryUsed() const noexcept;

 private:
  std::uint8_t* MutableSlot(std::uint32_t AId) noexcept {
    return FChunks[AId >> ChunkShift].get() + std::size_t(AId & (ChunkRecords - 1)) * FLayout.RecordSize();
  }
  std::uint32_t NewId();
  void StoreSide(std::uint8_t* ASlot, const TRecordBuffer& ABuffer, const std::uint8_t* AOldCells);
  void ReleaseSide(std::uint8_t* ASlot) noexcept;
  void CompactArena();

  TRecordLayout FLayout;
  std::vector<std::unique_ptr<std::uint8_t[]>> FChunks;
  std::vector<std::uint32_t> FFree;
  std::uint32_t FNext = 0;
  std::size_t FLive = 0;
  TSideStore FSide;
  std::vector<std::uint8_t> FScratch;
};

}  // namespace datasnap::dbclient::engine
