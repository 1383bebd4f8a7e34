// datasnap.dbclient.files.cpp: the client dataset as a data packet: loading one into the record
// store (its change log included), writing the records and the log out, files, streams, XMLData
// and the FileName that Open loads and Close saves.
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "datasnap.dbclient.changelog.internal.hpp"
#include "datasnap.dbclient.cursor.internal.hpp"
#include "datasnap.dbclient.hpp"
#include "datasnap.provider.hpp"

namespace datasnap::dbclient {

using namespace data::db;
using namespace datasnap::dspacket;
using engine::TChangeLog;
using engine::TColumnKind;

namespace {

// Writes the packet's value of column ACol, row ARow into the buffer's cell AStoreCol.
void PutCell(const TDataPacket& APacket, int ARow, int ACol, const engine::TRecordLayout& L,
             std::size_t AStoreCol, engine::TRecordBuffer& ABuffer) {
  // The packet column and the store column are numbered apart, so PutPacketRow can scatter a
  // packet's columns over the store; the loaders pass the same index for both. The cell's storage
  // is picked by the store column's kind, not by the packet's type.
  const std::size_t col = AStoreCol;
  if (APacket.IsNull(ARow, ACol)) {
    L.Clear(ABuffer.Data(), ABuffer.Side(), col);
    return;
  }
  const TColumnKind kind = L.Column(col).Kind;
  switch (APacket.Field(ACol).ValueKind()) {
    // Text and bytes bound for a String or Blob column are copied straight from the packet,
    // without a Variant in between. With any other column kind the inner break leaves the switch,
    // and the value is converted through the Variant below.
    case pvkText:
    case pvkBytes: {
      std::string_view v;
      if (APacket.Field(ACol).ValueKind() == pvkText) {
        v = APacket.GetString(ARow, ACol);
      } else {
        const auto b = APacket.GetBytes(ARow, ACol);
        v = std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
      }
      if (kind == TColumnKind::Blob)
        L.PutBlob(ABuffer.Data(), ABuffer.Side(), col, sys::TBytes(v.begin(), v.end()));
      else if (kind == TColumnKind::String)
        L.PutText(ABuffer.Data(), ABuffer.Side(), col, v);
      else
        break;
      return;
    }
    default:
      break;
  }
  // GetValue brings the remaining packet types to one Variant, and the store kind then decides the
  // conversion. Dates and times are turned from TDateTime into the native form the store keeps;
  // StoreCell does the reverse.
  const Variant v = APacket.GetValue(ARow, ACol);
  switch (kind) {
    case TColumnKind::Boolean:
      L.Put<std::uint8_t>(ABuffer.Data(), col, v.AsBoolean());
      return;
    case TColumnKind::Int32:
      L.Put<std::int32_t>(ABuffer.Data(), col, static_cast<std::int32_t>(v.AsInt64()));
      return;
    case TColumnKind::Int64:
      L.Put<std::int64_t>(ABuffer.Data(), col, v.AsInt64());
      return;
    case TColumnKind::Float:
      L.Put<double>(ABuffer.Data(), col, v.AsDouble());
      return;
    case TColumnKind::Date:
      L.Put<std::int32_t>(ABuffer.Data(), col, DateTimeToNativeDate(v.AsDateTime()));
      return;
    case TColumnKind::Time:
      L.Put<std::int32_t>(ABuffer.Data(), col, DateTimeToNativeTime(v.AsDateTime()));
      return;
    case TColumnKind::DateTime:
      L.Put<double>(ABuffer.Data(), col, DateTimeToNativeDateTime(v.AsDateTime()));
      return;
    case TColumnKind::String:
      L.PutText(ABuffer.Data(), ABuffer.Side(), col, v.AsString());
      return;
    case TColumnKind::Blob: {
      const String text = v.AsString();
      L.PutBlob(ABuffer.Data(), ABuffer.Side(), col, sys::TBytes(text.begin(), text.end()));
      return;
    }
  }
}

// Writes cell ACol of ARow into the packet's column ACol, row APacketRow.
void StoreCell(TDataPacket& APacket, int APacketRow, int ACol, const engine::TRecordLayout& L,
               engine::TRowRef ARow) {
  // Unlike PutCell, this uses one index for both sides, so packet columns must stand in the
  // store's column order. GetDataPacket adds its fields that way and compares the counts before
  // copying.
  const auto col = static_cast<std::size_t>(ACol);
  if (engine::TRecordLayout::IsNull(ARow.Data, col)) {
    APacket.SetNull(APacketRow, ACol);
    return;
  }
  const TColumnKind kind = L.Column(col).Kind;
  // The first switch reads the cell into integer or real by the store's kind; the second writes
  // one of them by the packet's kind. Text and blobs need neither and return from inside the first
  // switch.
  std::int64_t integer = 0;
  double real = 0;
  switch (kind) {
    case TColumnKind::Boolean:
      integer = L.Get<std::uint8_t>(ARow.Data, col);
      break;
    case TColumnKind::Int32:
      integer = L.Get<std::int32_t>(ARow.Data, col);
      break;
    case TColumnKind::Int64:
      integer = L.Get<std::int64_t>(ARow.Data, col);
      break;
    case TColumnKind::Float:
      real = L.Get<double>(ARow.Data, col);
      break;
    case TColumnKind::Date:
      real = NativeDateToDateTime(L.Get<std::int32_t>(ARow.Data, col)).Value;
      break;
    case TColumnKind::Time:
      real = NativeTimeToDateTime(L.Get<std::int32_t>(ARow.Data, col)).Value;
      break;
    case TColumnKind::DateTime:
      real = NativeDateTimeToDateTime(L.Get<double>(ARow.Data, col)).Value;
      break;
    case TColumnKind::String:
    case TColumnKind::Blob: {
      std::string_view v;
      if (kind == TColumnKind::Blob) {
        const sys::TBytes* b = L.GetBlob(ARow, col);
        v = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
      } else {
        v = L.GetText(ARow, col);
      }
      if (APacket.Field(ACol).ValueKind() == pvkBytes)
        APacket.SetBytes(APacketRow, ACol, {reinterpret_cast<const Byte*>(v.data()), v.size()});
      else
        APacket.SetString(APacketRow, ACol, v);
      return;
    }
  }
  switch (APacket.Field(ACol).ValueKind()) {
    case pvkInteger:
      APacket.SetInteger(APacketRow, ACol, integer);
      return;
    case pvkBoolean:
      APacket.SetBoolean(APacketRow, ACol, integer != 0);
      return;
    case pvkFloat:
      APacket.SetFloat(APacketRow, ACol, real);
      return;
    case pvkCurrency:
      APacket.SetCurrency(APacketRow, ACol, sys::Currency(real).Raw());
      return;
    case pvkDateTime:
      APacket.SetDateTime(APacketRow, ACol, real);
      return;
    default:
      APacket.SetValue(APacketRow, ACol, Variant(real));
      return;
  }
}

// Entries are counted from 0 in the vector but from 1 in messages: a failure at index 0 reads
// "Change log entry 1".
[[noreturn]] void LogError(std::size_t AEntry, const char* AWhat) {
  throw EDataPacketError("Change log entry " + std::to_string(AEntry + 1) + ": " + AWhat);
}

}  // namespace

// Works in four passes: settle the log, add the rows that existed before it, replay it on them,
// then build the view's natural order and the auto-increment mark. The log must be replayed rather
// than copied, because its entries name packet rows while FLog works with record ids of this
// store.
void TCustomClientDataSet::LoadPacketRows(const TDataPacket& APacket) {
  const engine::TRecordLayout& L = FStore->Layout();
  const auto columns = static_cast<std::size_t>(APacket.FieldCount());
  if (columns > L.ColumnCount()) DatabaseError("Mismatch in datapacket", this);
  // The store may have more columns than the packet only at the end, and only internal-calc ones.
  // With 5 packet fields and 7 store columns, columns 5 and 6 must both be internal-calc, and each
  // record is then calculated as it is read.
  for (std::size_t c = columns; c < L.ColumnCount(); ++c)
    if (!FieldDefs()->Items(static_cast<int>(c))->GetInternalCalcField())
      DatabaseError("Mismatch in datapacket", this);
  const bool calculate = columns < L.ColumnCount();
  const int rows = APacket.RowCount();
  engine::TRecordBuffer& buffer = *FEdit;  // the buffer OnCalcFields can read and write
  // The packet's rules let a delta's modified row hold only what changed; every row read here
  // is a whole record, which merging the log would keep.
  auto whole = [&](int ARow, const String& AWhere) {
    for (int c = 0; c < APacket.FieldCount(); ++c)
      if (APacket.Field(c).Required && APacket.IsNull(ARow, c))
        throw EDataPacketError(AWhere + ": field '" + APacket.Field(c).Name + "' must have a value");
  };
  auto read = [&](int ARow) {
    // One buffer serves all rows, so it is reset before each; columns the packet lacks are not
    // touched by the PutCell loop.
    buffer.Reset(L);
    for (int c = 0; c < APacket.FieldCount(); ++c)
      PutCell(APacket, ARow, c, L, static_cast<std::size_t>(c), buffer);
    if (calculate) CalculateInternalFields();
  };
  // Without a log, the one the row states tell.
  std::vector<TChangeLogEntry> log = APacket.ChangeLog();
  // Row states original, modified, inserted, deleted in rows 0 to 3 give the entries {1, 0,
  // modified}, {2, -1, inserted} and {3, 3, deleted}. A row marked both modified and deleted after
  // its original gives two entries, the modification from the original's turn and the deletion
  // from its own.
  if (log.empty())
    for (int r = 0; r < rows; ++r) {
      const TRowState s = APacket.RowState(r);
      if (s & rsInserted)
        log.push_back({r, -1, rsInserted});
      else if (s & rsDeleted)
        log.push_back({r, r, rsDeleted});
      else if ((s & rsOriginal) && r + 1 < rows && (APacket.RowState(r + 1) & rsModified))
        log.push_back({r + 1, r, rsModified});
    }
  // The records as they were before the log: every row the log does not make (the log, not the
  // row states, decides: a row whose state says otherwise would become a record no view shows),
  // then the log replayed on them.
  std::vector<std::uint8_t> made(static_cast<std::size_t>(rows), 0);
  // Inserted and modified rows come into being during the replay. A deleted row is not marked
  // here, since it has to exist as a record before its deletion can be replayed.
  for (const TChangeLogEntry& e : log)
    if (e.Kind != rsDeleted) made[static_cast<std::size_t>(e.Row)] = 1;
  // Maps each packet row to the id of its record, None while it has none. The replay uses it to
  // resolve the rows an entry names and to reject entries that come in an impossible order.
  std::vector<std::uint32_t> record(static_cast<std::size_t>(rows), TChangeLog::None);
  for (int r = 0; r < rows; ++r) {
    if (made[static_cast<std::size_t>(r)]) continue;
    whole(r, "Row " + std::to_string(r + 1));
    read(r);
    record[static_cast<std::size_t>(r)] = FStore->Add(buffer);
  }
  for (std::size_t i = 0; i < log.size(); ++i) {
    const TChangeLogEntry& e = log[i];
    auto& target = record[static_cast<std::size_t>(e.Row)];
    switch (e.Kind) {
      case rsInserted:
        if (target != TChangeLog::None) LogError(i, "the inserted row is already a record");
        read(e.Row);
        target = FStore->Add(buffer);
        // An insertion is logged after Add, as the log needs the new record's id. Modifications
        // and deletions are logged before the store changes, while the old values are still there
        // to be kept.
        FLog->LogInsert(*FStore, target);
        break;
      case rsModified: {
        // A modification creates no record: it rewrites the one its original row stands for, which
        // must already be loaded and not deleted by an earlier entry.
        const std::uint32_t id = record[static_cast<std::size_t>(e.Original)];
        if (id == TChangeLog::None || !FStore->IsLive(id)) LogError(i, "the original row is not a record");
        if (target != TChangeLog::None) LogError(i, "the modified row is already a record");
        whole(e.Row, "Change log entry " + std::to_string(i + 1));
        read(e.Row);
        FLog->LogModify(*FStore, id);
        FStore->Write(id, buffer);
        // From here the original and the modified row share one id. A later entry deleting the
        // modified row finds its record through this.
        target = id;
        break;
      }
      default:  // rsDeleted, checked by the packet
        if (target == TChangeLog::None || !FStore->IsLive(target))
          LogError(i, "the deleted row is not a record");
        FLog->LogDelete(*FStore, target);
        FStore->Delete(target);
        break;
    }
  }
  // The data in the packet's order: a modified record where its original row is.
  std::vector<std::uint8_t> seen(FStore->Capacity(), 0);
  std::vector<std::uint32_t> natural;
  natural.reserve(FStore->LiveCount());
  for (int r = 0; r < rows; ++r) {
    const std::uint32_t id = record[static_cast<std::size_t>(r)];
    if (id == TChangeLog::None || !FStore->IsLive(id) || seen[id]) continue;
    seen[id] = 1;
    natural.push_back(id);
  }
  FView->Reset(std::move(natural));
  // Numbering goes on after the highest number the packet holds or says it gave.
  for (std::uint32_t col : FAutoIncColumns) {
    // Looks at the packet's rows, not at the live records, so numbers held by deleted or original
    // rows count too and are not given out again.
    for (int r = 0; r < rows; ++r)
      if (!APacket.IsNull(r, static_cast<int>(col)))
        FAutoIncHigh = std::max(FAutoIncHigh, APacket.GetValue(r, static_cast<int>(col)).AsInt64());
  }
  // The parameter holds the next number, FAutoIncHigh the last one: "11" raises the mark to 10,
  // unless a row already holds more. The whole text must be a number of at least 1, so "11x" or an
  // empty text raises, as does a value whose predecessor does not fit in 32 bits.
  if (const String* next = APacket.FindParam("AUTOINCVALUE"); next && !FAutoIncColumns.empty()) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(next->data(), next->data() + next->size(), value);
    if (error != std::errc() || end != next->data() + next->size() || value < 1 || value - 1 > INT32_MAX)
      throw EDataPacketError("PARAMS AUTOINCVALUE is not a number: " + *next);
    FAutoIncHigh = std::max(FAutoIncHigh, value - 1);
  }
}

// Rows go into the store one by one and into the view in a single Append at the end. Until that
// succeeds the auto-increment mark stays as it was, and a failure takes the added records out of
// the store again. Nothing is logged, so the rows count as unmodified.
std::vector<std::uint32_t> TCustomClientDataSet::AppendPacketRows(const TDataPacket& APacket) {
  std::vector<std::uint32_t> ids;
  if (APacket.RowCount() == 0) return ids;
  CheckPacketFields(APacket);
  const engine::TRecordLayout& L = FStore->Layout();
  const bool calculate = static_cast<std::size_t>(APacket.FieldCount()) < L.ColumnCount();
  // The edit buffer may hold a record being edited: the rows are read, and calculated, apart.
  struct TOwnBuffer {
    // Puts a fresh buffer in FEdit for the length of the call and swaps the old one back on return
    // or exception. It has to sit in FEdit itself because CalculateInternalFields works on that
    // buffer.
    std::unique_ptr<engine::TRecordBuffer>& Slot;
    std::unique_ptr<engine::TRecordBuffer> Saved;
    ~TOwnBuffer() { std::swap(Slot, Saved); }
  } own{FEdit, std::make_unique<engine::TRecordBuffer>()};
  std::swap(own.Slot, own.Saved);
  // Must be taken after the swap, or the rows would be read into the record being edited.
  engine::TRecordBuffer& buffer = *FEdit;
  const std::uint32_t current = CurrentId();
  const bool statusRows = FStatusFilter.Contains(usUnmodified);
  std::int64_t high = FAutoIncHigh;
  // With the room reserved, push_back cannot fail after Add has succeeded, so no record is added
  // without its id being listed for the rollback.
  ids.reserve(static_cast<std::size_t>(APacket.RowCount()));
  try {
    for (int r = 0; r < APacket.RowCount(); ++r) {
      buffer.Reset(L);
      for (int c = 0; c < APacket.FieldCount(); ++c)
        PutCell(APacket, r, c, L, static_cast<std::size_t>(c), buffer);
      if (calculate) CalculateInternalFields();
      for (std::uint32_t col : FAutoIncColumns)
        if (!APacket.IsNull(r, static_cast<int>(col)))
          high = std::max(high, APacket.GetValue(r, static_cast<int>(col)).AsInt64());
      ids.push_back(FStore->Add(buffer));
      // The new rows pass a status filter that includes unmodified records. Their slots have to be
      // in the set before Append runs the rows through the view.
      if (statusRows) FStatusRows.insert(FStore->Slot(ids.back()));
    }
    FView->Append(ids);
  } catch (...) {
    for (std::uint32_t id : ids) {
      // The slot is looked up and erased while the record still exists; deleting first would leave
      // the set keyed by the slot of a record that is gone.
      FStatusRows.erase(FStore->Slot(id));
      FStore->Delete(id);
    }
    throw;
  }
  FAutoIncHigh = high;
  // An index may have put records before the current one.
  if (current != TChangeLog::None && FView->Key()) FPos = FView->IndexOf(current);
  return ids;
}

// The buffer is not reset: store columns that AColumns does not name keep what they hold, while a
// null in the packet clears its cell. Copying stops at the shorter of AColumns and the packet's
// fields.
void TCustomClientDataSet::PutPacketRow(const TDataPacket& APacket, int ARow,
                                        const std::vector<std::uint32_t>& AColumns,
                                        engine::TRecordBuffer& ABuffer) const {
  const engine::TRecordLayout& L = FStore->Layout();
  for (std::size_t c = 0; c < AColumns.size() && c < static_cast<std::size_t>(APacket.FieldCount()); ++c)
    PutCell(APacket, ARow, static_cast<int>(c), L, AColumns[c], ABuffer);
}

// Writes in two passes. The first goes through the live records in natural order and remembers the
// log entry of each changed one; the second goes through the log in its own order, picks those
// entries up and adds the rows of deleted records at the end. Row order thus follows the data
// while entry order follows the history.
TDataPacket TCustomClientDataSet::GetDataPacket() {
  CheckActive();
  // Every column of the store, whether or not a field shows it.
  TDataPacket packet;
  for (int i = 0; i < FieldDefs()->Count(); ++i) packet.AddField(PacketFieldOf(*FieldDefs()->Items(i)));
  const engine::TRecordLayout& L = FStore->Layout();
  if (static_cast<std::size_t>(packet.FieldCount()) != L.ColumnCount())
    DatabaseError("The field definitions do not describe the data", this);
  auto copy = [&](int ARow, engine::TRowRef ARecord) {
    for (int c = 0; c < packet.FieldCount(); ++c) StoreCell(packet, ARow, c, L, ARecord);
  };
  // Old values are kept in a separate store inside the log; the ids that Original and DeltaChanges
  // give refer to that store, not to FStore.
  auto original = [&](std::uint32_t ABefore) { return FLog->Before().Row(ABefore); };
  // Each changed record's entry, in the log's order of first changes so that a reload replays
  // them as they happened.
  std::unordered_map<std::uint32_t, TChangeLogEntry> entries;
  packet.ReserveRows(static_cast<int>(FStore->LiveCount()));
  for (std::uint32_t id : FView->Natural()) {
    if (!FStore->IsLive(id)) continue;  // a deleted record a status filter shows: written below
    switch (FLog->Status(*FStore, id)) {
      case usModified: {
        const int orig = packet.AppendRow(rsOriginal);
        copy(orig, original(FLog->Original(*FStore, id)));
        const int row = packet.AppendRow(rsModified);
        copy(row, FStore->Row(id));
        entries[id] = {row, orig, rsModified};
        break;
      }
      case usInserted: {
        const int row = packet.AppendRow(rsInserted);
        copy(row, FStore->Row(id));
        entries[id] = {row, -1, rsInserted};
        break;
      }
      default:
        copy(packet.AppendRow(rsUnmodified), FStore->Row(id));
        break;
    }
  }
  // A record modified before it was deleted keeps both steps (its original row, then the values
  // it was deleted with), so that a reload shows and undoes it as this dataset does.
  std::unordered_map<std::uint64_t, std::uint32_t> deletedValues;
  // Joins id and generation into one map key, so records with the same id but different
  // generations stay apart: id 5, generation 2 becomes 5 * 256 + 2 = 1282.
  auto keyOf = [](const engine::TRecordKey& AKey) { return (std::uint64_t{AKey.Id} << 8) | AKey.Generation; };
  std::vector<TChangeLogEntry> log;
  for (const TChangeLog::TDeltaChange& c : FLog->DeltaChanges(*FStore)) {
    if (c.Kind != TChangeLog::ckDelete) {
      // The first pass has already written this record's rows. at() raises if a logged change has
      // no entry there, rather than letting an empty one into the log.
      log.push_back(entries.at(c.Current));
      continue;
    }
    // Filled on the first deletion met, so a log without deletions does not pay for it.
    if (deletedValues.empty())
      for (const TChangeLog::TDeletedRecord& d : FLog->Deleted()) deletedValues[keyOf(d.Record)] = d.Values;
    // The log keeps the values before the first change and those at deletion. If they are the same
    // row, the record was deleted unmodified and one row is enough.
    if (auto values = deletedValues.find(keyOf(c.Record));
        values != deletedValues.end() && values->second != c.Original) {
      const int orig = packet.AppendRow(rsOriginal);
      copy(orig, original(c.Original));
      const int row = packet.AppendRow(rsModified | rsDeleted);
      copy(row, original(values->second));
      // With the original in row 8 and the last values in row 9, the entries are {9, 8, modified}
      // and {9, 9, deleted}. LoadPacketRows then loads row 8, rewrites it with row 9 and deletes
      // the result.
      log.push_back({row, orig, rsModified});
      log.push_back({row, row, rsDeleted});
      continue;
    }
    const int row = packet.AppendRow(rsDeleted);
    copy(row, original(c.Original));
    log.push_back({row, row, rsDeleted});
  }
  packet.SetChangeLog(std::move(log));
  // Stores the next number, one above the mark: 10 is written as "11", and LoadPacketRows
  // subtracts the 1 again.
  if (!FAutoIncColumns.empty()) packet.SetParam("AUTOINCVALUE", std::to_string(FAutoIncHigh + 1));
  return packet;
}

// Hands the packet over through FPending, which InternalInitFieldDefs prefers to a provider or a
// file when Open asks for the field definitions.
void TCustomClientDataSet::LoadFromPacket(TDataPacket APacket) {
  auto pending = std::make_unique<TDataPacket>(std::move(APacket));
  // DoBeforeClose reads this flag. It is put back on both ways out, as otherwise a Close that
  // raised would leave automatic saving off for good.
  FNoAutoSave = true;  // the data being replaced is not saved over the file
  try {
    Close();
  } catch (...) {
    FNoAutoSave = false;
    throw;
  }
  FNoAutoSave = false;
  // Set only once Close has succeeded; if Close raises, no packet is left waiting for some later
  // Open.
  FPending = std::move(pending);
  FMoreToFetch = false;  // the packet is all there is
  Open();
}

void TCustomClientDataSet::DefineProperties(sys::classes::TFiler* AFiler) {
  TDataSet::DefineProperties(AFiler);
  // With a provider or a file name the records come from there and are not stored in the form. The
  // log is tested as well because a dataset whose records were all deleted has no live ones, yet
  // still has deletions to keep.
  const bool hasData = FProviderName.empty() && FFileName.empty() && Active() && FStore &&
                       (FStore->LiveCount() > 0 || FLog->Count() > 0);
  AFiler->DefineBinaryProperty(
      "Data",
      [this](sys::classes::TStream& AStream) {
        const std::int64_t left = AStream.Size() - AStream.Position();
        sys::TBytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(left, 0)));
        AStream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        TDataPacket packet;
        packet.LoadFromBytes(bytes);
        // While the form is loading, other properties may still be unread, so the packet is only
        // parked. Outside loading it replaces the contents at once.
        if (ComponentState().Contains(sys::classes::csLoading)) {
          FPending = std::make_unique<TDataPacket>(std::move(packet));  // opened by Loaded
          FMoreToFetch = false;
        } else
          LoadFromPacket(std::move(packet));
      },
      [this](sys::classes::TStream& AStream) {
        const sys::TBytes bytes = GetDataPacket().SaveToBytes(dfBinary);
        AStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      },
      hasData);
}

void TCustomClientDataSet::Loaded() {
  TDataSet::Loaded();  // opens when Active was stored
  // Covers a form that stored data but not Active: the inherited call has then not opened the
  // dataset and the packet is still waiting.
  if (FPending && !Active()) Open();
}

// Finds the packet that Open will load, in order of preference: one already waiting, the
// provider's first fetch, the file. With none of them FieldDefs stay as they are.
void TCustomClientDataSet::InternalInitFieldDefs() {
  if (FCreating) return;
  if (!FPending)
    if (provider::TCustomProvider* source = FindProvider())
      FPending = std::make_unique<TDataPacket>(FetchFirst(*source, FPacketRecords));
  if (!FPending && !FFileName.empty()) {
    // Loaded into a local packet first, so a file that raises leaves FPending null and the next
    // Open tries again.
    auto packet = std::make_unique<TDataPacket>();
    packet->LoadFromFile(FFileName);
    FPending = std::move(packet);
  }
  if (FPending) {
    PacketToFieldDefs(*FPending, *FieldDefs());
    // Has to follow the packet's definitions: LoadPacketRows accepts columns the packet lacks only
    // behind those it has.
    AddInternalCalcDefs();
  }
}

void TCustomClientDataSet::DoBeforeClose() {
  // The inherited part comes first, so the tests below see the state and changes as they are after
  // it.
  TDataSet::DoBeforeClose();
  if (FNoAutoSave || FFileName.empty() || !FStore) return;
  if (State() == dsEdit || State() == dsInsert) return;  // what is not posted is not saved
  // Saving clears FDataChanged but leaves the change log alone, so a dataset with logged changes
  // is written at every close until they are merged, applied or undone.
  if (FDataChanged || ChangeCount() > 0) SaveToFile(FFileName);
}

void TCustomClientDataSet::SaveToFile(const String& AFileName, std::optional<TDataPacketFormat> AFormat) {
  const String& name = AFileName.empty() ? FFileName : AFileName;
  if (name.empty()) DatabaseError("No file name", this);
  // Settles a record still being edited before the packet is built, since GetDataPacket reads the
  // store and not the edit buffer.
  CheckBrowseMode();
  GetDataPacket().SaveToFile(name, AFormat);
  // Reached only if the write did not raise; after a failed save the data still counts as changed.
  FDataChanged = false;
}

void TCustomClientDataSet::LoadFromFile(const String& AFileName) {
  const String& name = AFileName.empty() ? FFileName : AFileName;
  if (name.empty()) DatabaseError("No file name", this);
  // The file is read and parsed in full before LoadFromPacket closes the dataset, which is what
  // keeps the present contents when it does not load. LoadFromStream and SetXMLData follow the
  // same order.
  TDataPacket packet;
  packet.LoadFromFile(name);
  LoadFromPacket(std::move(packet));
}

void TCustomClientDataSet::SaveToStream(sys::classes::TStream& AStream, TDataPacketFormat AFormat) {
  CheckBrowseMode();
  const sys::TBytes bytes = GetDataPacket().SaveToBytes(AFormat);
  AStream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TCustomClientDataSet::LoadFromStream(sys::classes::TStream& AStream) {
  // Counts from the current position, so a packet may follow other data in the stream. A position
  // past the end would give a negative length and is taken as 0.
  const std::int64_t left = AStream.Size() - AStream.Position();
  sys::TBytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(left, 0)));
  AStream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  TDataPacket packet;
  packet.LoadFromBytes(bytes);
  LoadFromPacket(std::move(packet));
}

String TCustomClientDataSet::GetXMLData() {
  CheckBrowseMode();
  const sys::TBytes bytes = GetDataPacket().SaveToBytes(dfXMLUTF8);
  // The UTF-8 bytes are taken over unchanged, one char each, with no conversion.
  return String(bytes.begin(), bytes.end());
}

void TCustomClientDataSet::SetXMLData(const String& AValue) {
  TDataPacket packet;
  // Passes a view of AValue's own bytes, with no copy made here; AValue outlives the call.
  packet.LoadFromBytes({reinterpret_cast<const Byte*>(AValue.data()), AValue.size()});
  LoadFromPacket(std::move(packet));
}

}  // namespace datasnap::dbclient
