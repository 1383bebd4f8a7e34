// datasnap.dspacket.binary.cpp: the compact binary packet (layout in docs/binary-packet.md).
// Little-endian throughout. The reader checks every length and count against the bytes left
// before it allocates anything for them.
#include <algorithm>
#include <bit>
#include <cstring>

#include "datasnap.dspacket.text.internal.hpp"

namespace datasnap::dspacket {

namespace {

// Put, Get and the 8-byte values are plain memory copies, so the host's byte order becomes the
// packet's; a big-endian build has to stop here.
static_assert(std::endian::native == std::endian::little, "the binary packet is written as in memory");

// Bits of the flags byte that ends each field description: a required, read-only field is written
// as 3. The reader refuses any other bit.
enum : std::uint8_t { kFlagRequired = 1, kFlagReadOnly = 2 };

// Bytes one non-null value of the field takes when it has a fixed size, else 0 (length-prefixed).
std::size_t FixedSize(const TPacketField& F) noexcept {
  // Writer and reader both take their sizes from here, so changing one changes the layout and
  // makes packets already saved unreadable.
  switch (F.FieldType) {
    case pftI1:
    case pftUI1:
    case pftBoolean:
      return 1;
    case pftI2:
    case pftUI2:
      return 2;
    case pftI4:
    case pftUI4:
    case pftR4:
      return 4;
    case pftI8:
    case pftR8:
    case pftDate:
    case pftTime:
    case pftDateTime:
    case pftSQLDateTime:
      return 8;
    // Strings, decimals (kept as text) and bin.hex land here; 0 tells both sides to expect a
    // 32-bit length before the bytes.
    default:
      return 0;
  }
}

// Appends to the caller's string and keeps no buffer of its own, so direct appends to the same
// string may be mixed with its calls and keep their order. The string must outlive the writer.
class TWriter {
 public:
  explicit TWriter(std::string& AOut) : FOut(AOut) {}
  template <class T>
  void Put(T AValue) {
    // The argument's type alone decides how many bytes go out, which is why callers cast each
    // value to an exact width first.
    char buf[sizeof(T)];
    std::memcpy(buf, &AValue, sizeof(T));
    FOut.append(buf, sizeof(T));
  }
  void Str(std::string_view S) {
    // A longer text would have its length cut to 32 bits, and the reader would then lose its place
    // for everything after it.
    if (S.size() > std::numeric_limits<std::uint32_t>::max()) PacketError("a text is longer than 4 GiB");
    Put(static_cast<std::uint32_t>(S.size()));
    FOut.append(S);
  }

 private:
  std::string& FOut;
};

// Expects a non-null cell of a field whose FixedSize is not 0. Null cells are left out by the
// caller, and texts and bytes go through TWriter::Str.
void WriteFixed(std::string& AOut, const TPacketField& F, const TDataPacket::TCell& C) {
  char buf[8];
  std::size_t n = FixedSize(F);
  if (F.FieldType == pftR4) {
    // The cell holds a double even for r4, so it must be narrowed before its four bytes are
    // copied.
    auto f = static_cast<float>(C.D);
    std::memcpy(buf, &f, 4);
  } else if (n == 8) {
    std::memcpy(buf, &C.I, 8);  // integer or the double's bits
  } else {
    std::uint64_t v = static_cast<std::uint64_t>(C.I);
    // Lowest byte first. A negative number keeps its two's complement form: -2 in an i2 column
    // becomes FE FF, which the reader sign-extends back.
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(v >> (8 * i));
  }
  AOut.append(buf, n);
}

// A cursor over bytes it does not own. Each read checks the length through Need before FPos moves,
// so FPos never passes the end and Left cannot wrap. The views that Bytes and Str return point
// into the packet and live only as long as it does.
class TReader {
 public:
  TReader(std::span<const Byte> AData) : FData(AData) {}

  std::size_t Left() const noexcept { return FData.size() - FPos; }
  std::size_t Pos() const noexcept { return FPos; }

  // The offset is where the cursor stands now: after a successful Get it is the byte behind the
  // value, not its first byte.
  [[noreturn]] void Fail(std::string_view AWhat) const {
    PacketError("offset " + std::to_string(FPos) + ": " + String(AWhat));
  }
  void Need(std::size_t ACount, std::string_view AWhat) const {
    // Comparing with what is left, rather than adding ACount to FPos, cannot overflow however
    // large ACount is.
    if (Left() < ACount) Fail("the packet ends inside " + String(AWhat));
  }
  template <class T>
  T Get(std::string_view AWhat) {
    Need(sizeof(T), AWhat);
    T v;
    // Values sit at arbitrary offsets, so they are copied out instead of being read through a cast
    // pointer, which could be misaligned.
    std::memcpy(&v, FData.data() + FPos, sizeof(T));
    FPos += sizeof(T);
    return v;
  }
  std::string_view Bytes(std::size_t ACount, std::string_view AWhat) {
    Need(ACount, AWhat);
    std::string_view s(reinterpret_cast<const char*>(FData.data()) + FPos, ACount);
    FPos += ACount;
    return s;
  }
  std::string_view Str(std::string_view AWhat) {
    auto len = Get<std::uint32_t>(AWhat);
    // A huge length costs nothing: Bytes refuses it before a view is made.
    return Bytes(len, AWhat);
  }
  // A count of items each at least AMinSize bytes long: more than the rest of the packet can hold
  // is a fault, found before anything is allocated for them.
  std::uint32_t Count(std::size_t AMinSize, std::string_view AWhat) {
    auto n = Get<std::uint32_t>(AWhat);
    // Dividing avoids the overflow that n * AMinSize could have. With 100 bytes left and 18 per
    // item, 100 / 18 = 5, so a count of 6 fails.
    if (AMinSize > 0 && n > Left() / AMinSize)
      Fail(String(AWhat) + " " + std::to_string(n) + " is more than the packet holds");
    return n;
  }

 private:
  std::span<const Byte> FData;
  std::size_t FPos = 0;
};

}  // namespace

// Appends the packet to AOut without clearing it. The order of the sections is the format: header,
// fields, parameters, dataset parameters (version 2), change log, rows. ReadBinaryPacket reads
// them in this same order, so the two must change together.
void WriteBinaryPacket(const TDataPacket& P, std::string& AOut) {
  // Room for every row at once: texts and bytes, plus at most 8 bytes and a length per value.
  const std::size_t rowBytes = 1 + (static_cast<std::size_t>(P.FieldCount()) + 7) / 8 + 12 * P.FieldCount();
  // With 10 fields a row is reckoned at 1 state byte + 2 bitmap bytes + 120 = 123 bytes. This is
  // only a reservation; the string still grows if it falls short.
  AOut.reserve(AOut.size() + 256 + TPacketAccess::ArenaSize(P) +
               rowBytes * static_cast<std::size_t>(P.RowCount()));
  TWriter w(AOut);
  AOut.append(kBinarySignature, 4);
  // Version 1 has no dataset parameters: a packet without them stays readable by version 1 readers.
  w.Put(P.DataSetParamCount() > 0 ? kBinaryVersion : std::uint16_t{1});
  // The flags word: the reader refuses any value but 0.
  w.Put(std::uint16_t{0});
  const int nf = P.FieldCount();
  w.Put(static_cast<std::uint32_t>(nf));
  for (int i = 0; i < nf; ++i) {
    const TPacketField& f = P.Field(i);
    w.Str(f.Name);
    w.Put(static_cast<std::uint8_t>(f.FieldType));
    w.Str(f.SubType);
    w.Put(static_cast<std::uint32_t>(f.Width));
    w.Put(static_cast<std::uint32_t>(f.Decimals));
    w.Put(static_cast<std::uint8_t>((f.Required ? kFlagRequired : 0) | (f.ReadOnly ? kFlagReadOnly : 0)));
  }
  w.Put(static_cast<std::uint32_t>(P.Params().size()));
  for (const TPacketParam& p : P.Params()) {
    w.Str(p.Name);
    w.Str(p.Value);
  }
  // This section must be present exactly when version 2 was written above, because the reader
  // decides by the version alone whether to expect it.
  if (const TDataPacket* table = P.DataSetParams()) {
    w.Put(static_cast<std::uint32_t>(P.DataSetParamCount()));
    for (int i = 0; i < P.DataSetParamCount(); ++i) w.Put(static_cast<std::uint8_t>(P.DataSetParamType(i)));
    // The nested packet is built in its own string because its length has to go out before its
    // bytes.
    std::string nested;
    WriteBinaryPacket(*table, nested);
    w.Str(nested);
  }
  w.Put(static_cast<std::uint32_t>(P.ChangeLog().size()));
  for (const TChangeLogEntry& e : P.ChangeLog()) {
    w.Put(static_cast<std::uint32_t>(e.Row));
    // Shifted by one so that "no original" (-1) fits an unsigned number: -1 is written as 0 and
    // row 5 as 6.
    w.Put(static_cast<std::uint32_t>(e.Original + 1));
    w.Put(e.Kind);
  }
  // One bit per field, rounded up to whole bytes: 9 fields need 2.
  const std::size_t bitmap = (static_cast<std::size_t>(nf) + 7) / 8;
  std::vector<std::size_t> fixed;
  for (int i = 0; i < nf; ++i) fixed.push_back(FixedSize(P.Field(i)));
  w.Put(static_cast<std::uint32_t>(P.RowCount()));
  std::string nulls(bitmap, '\0');
  for (int r = 0; r < P.RowCount(); ++r) {
    // Each row is its state byte, the null bitmap, then the values of the non-null fields in field
    // order.
    AOut.push_back(static_cast<char>(P.RowState(r)));
    const TDataPacket::TCell* cells = TPacketAccess::RowCells(P, r);
    // The bitmap string is reused, so bits left over from the row before must be cleared.
    std::fill(nulls.begin(), nulls.end(), '\0');
    // A set bit means null. Field 10 is bit 2 of byte 1 (10 >> 3 = 1, 10 & 7 = 2).
    for (int f = 0; f < nf; ++f)
      if (cells[f].Kind == TDataPacket::kNull)
        nulls[static_cast<std::size_t>(f) >> 3] |= static_cast<char>(1 << (f & 7));
    AOut.append(nulls);
    for (int f = 0; f < nf; ++f) {
      const TDataPacket::TCell& c = cells[f];
      if (c.Kind == TDataPacket::kNull) continue;
      if (fixed[static_cast<std::size_t>(f)])
        WriteFixed(AOut, P.Field(f), c);
      else
        w.Str(TPacketAccess::Blob(P, c));
    }
  }
}

// Fills P directly and needs it to start empty, since a row's cells are found at row * nf from the
// start of the cell array. An error leaves P partly filled, so a caller that must keep its old
// contents has to read into a separate packet.
void ReadBinaryPacket(std::span<const Byte> AData, TDataPacket& P) {
  TReader r(AData);
  r.Bytes(4, "the signature");
  auto version = r.Get<std::uint16_t>("the version");
  if (version < 1 || version > kBinaryVersion)
    r.Fail("version " + std::to_string(version) + " is not supported (only 1 and 2)");
  if (r.Get<std::uint16_t>("the flags") != 0) r.Fail("unknown flags");

  // A field takes at least 18 bytes, a parameter 8, a change 9, a row 1 plus its null bitmap.
  const std::uint32_t nf = r.Count(18, "the field count");
  for (std::uint32_t i = 0; i < nf; ++i) {
    const String what = "field " + std::to_string(i + 1);
    TPacketField f;
    f.Name = r.Str(what);
    auto type = r.Get<std::uint8_t>(what);
    // Checked before the cast, and it relies on pftBinHex being the last type. The enum's order is
    // also the stored number, so inserting a type in the middle would change the meaning of
    // existing packets.
    if (type > pftBinHex) r.Fail(what + " ('" + f.Name + "') has the unknown type " + std::to_string(type));
    f.FieldType = static_cast<TPacketFieldType>(type);
    f.SubType = r.Str(what);
    // Declarators are initialised left to right, so width is read before decimals; as arguments of
    // one call their order would not be fixed.
    auto width = r.Get<std::uint32_t>(what), decimals = r.Get<std::uint32_t>(what);
    // 2^30 fits an int, so the casts below keep the value.
    if (width > (1u << 30) || decimals > (1u << 30)) r.Fail(what + " ('" + f.Name + "') has an invalid size");
    f.Width = static_cast<int>(width);
    f.Decimals = static_cast<int>(decimals);
    auto flags = r.Get<std::uint8_t>(what);
    if (flags & ~(kFlagRequired | kFlagReadOnly)) r.Fail(what + " ('" + f.Name + "') has unknown flags");
    f.Required = flags & kFlagRequired;
    f.ReadOnly = flags & kFlagReadOnly;
    // What AddField refuses, such as a name already used, is raised again with the offset in the
    // packet.
    try {
      P.AddField(std::move(f));
    } catch (const EDataPacketError& e) {
      r.Fail(e.Message());
    }
  }
  const std::uint32_t np = r.Count(8, "the parameter count");
  for (std::uint32_t i = 0; i < np; ++i) {
    std::string_view name = r.Str("a parameter"), value = r.Str("a parameter");
    if (P.FindParam(name)) r.Fail("parameter " + String(name) + " appears twice");
    try {
      P.SetParam(name, value);
    } catch (const EDataPacketError& e) {
      r.Fail(e.Message());
    }
  }
  // A version 1 packet goes straight from its parameters to the change log.
  if (version >= 2) {
    // A parameter takes its direction's byte here and at least 18 bytes in the nested packet.
    const std::uint32_t nd = r.Count(19, "the dataset parameter count");
    std::vector<data::db::TParamType> types;
    for (std::uint32_t i = 0; i < nd; ++i) {
      const auto t = r.Get<std::uint8_t>("the dataset parameters");
      // ptResult is taken as the highest direction; the test has to come before the cast.
      if (t > data::db::ptResult)
        r.Fail("dataset parameter " + std::to_string(i + 1) + " has an unknown direction");
      types.push_back(static_cast<data::db::TParamType>(t));
    }
    const std::string_view nested = r.Str("the dataset parameters");
    TDataPacket table;
    try {
      // The nested reader sees only its own bytes and must use them all. Offsets in its errors
      // count from the start of the nested packet; the handler puts the outer offset in front.
      ReadBinaryPacket({reinterpret_cast<const Byte*>(nested.data()), nested.size()}, table);
      P.SetDataSetParams(std::move(table), std::move(types));
    } catch (const EDataPacketError& e) {
      r.Fail("the dataset parameters: " + e.Message());
    }
  }
  const std::uint32_t nc = r.Count(9, "the change count");
  std::vector<TChangeLogEntry> log;
  // Count has limited nc to a ninth of the bytes left, so this reservation stays in proportion to
  // the packet.
  log.reserve(nc);
  for (std::uint32_t i = 0; i < nc; ++i) {
    TChangeLogEntry e;
    auto row = r.Get<std::uint32_t>("the change log"), original = r.Get<std::uint32_t>("the change log");
    // Both numbers become int, so anything above its maximum is refused before the casts.
    if (row > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        original > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
      r.Fail("change " + std::to_string(i + 1) + " names a row beyond the packet");
    e.Row = static_cast<int>(row);
    e.Original = static_cast<int>(original) - 1;
    e.Kind = r.Get<std::uint8_t>("the change log");
    // Entries are only collected here; they can be checked against the rows once those have been
    // read.
    log.push_back(e);
  }

  const std::size_t bitmap = (nf + 7) / 8;
  const std::uint32_t nr = r.Count(1 + bitmap, "the row count");
  // A row of null values takes a few bytes in the packet and a cell per field in memory: reserve
  // for a bounded number of rows and let the rest grow as the rows are read.
  P.ReserveRows(static_cast<int>(std::min<std::uint32_t>(nr, (1u << 24) / std::max<std::uint32_t>(nf, 1))));
  std::vector<std::size_t> fixed;
  for (std::uint32_t i = 0; i < nf; ++i) fixed.push_back(FixedSize(P.Field(static_cast<int>(i))));
  std::vector<TPacketValueKind> kinds;
  for (std::uint32_t i = 0; i < nf; ++i) kinds.push_back(P.Field(static_cast<int>(i)).ValueKind());
  // Rows are added to the packet's own vectors, so each row must push one state and nf cells to
  // keep the two in step.
  auto& states = TPacketAccess::RowStates(P);
  auto& cells = TPacketAccess::Cells(P);
  // The known bits add up to 79; a state with bit 16, 32 or 128 is refused.
  constexpr unsigned kKnownStates = rsOriginal | rsDeleted | rsInserted | rsModified | rsDetailUpdates;
  std::string norm;
  // Values are checked here without the setters' bookkeeping; a value that fails a check goes
  // through its setter, which raises the error the setter gives for it.
  for (std::uint32_t row = 0; row < nr; ++row) {
    const int ri = static_cast<int>(row);
    // Called only when building an error, so good rows cost no string work.
    auto where = [&] { return "row " + std::to_string(row + 1); };
    // Covers the state byte and the bitmap at once; the two reads that follow cannot fail and need
    // no name.
    if (r.Left() < 1 + bitmap) r.Fail("the packet ends inside " + where());
    const auto state = r.Get<std::uint8_t>("");
    if (state & ~kKnownStates) r.Fail(where() + ": RowState " + std::to_string(state) + " is not valid");
    const std::size_t rowStart = r.Pos() - 1;
    const std::string_view nulls = r.Bytes(bitmap, "");
    // The state and the cells go in before any value because the setters called below look the row
    // up by index, and RowCount is the number of states.
    states.push_back(state);
    cells.resize(cells.size() + nf);
    // Taken after the resize, which may have moved the array. The new cells start as null.
    TDataPacket::TCell* rowCells = cells.data() + static_cast<std::size_t>(row) * nf;
    for (std::uint32_t fi = 0; fi < nf; ++fi) {
      if (static_cast<unsigned char>(nulls[fi >> 3]) & (1u << (fi & 7))) continue;
      const int f = static_cast<int>(fi);
      const TPacketField& field = P.Field(f);
      TDataPacket::TCell& c = rowCells[fi];
      // Marks the first byte of the value, so that reject names its start and not its end.
      const std::size_t at = r.Pos();
      // Never returns: if the setter unexpectedly accepts the value, the general "invalid value"
      // error is raised instead. The code after a call can therefore count on a good value.
      auto reject = [&](auto ASet) {
        try {
          ASet();
        } catch (const EDataPacketError& e) {
          PacketError("offset " + std::to_string(at) + ": " + e.Message());
        }
        PacketError("offset " + std::to_string(at) + ": " + where() + ", field '" + field.Name +
                    "': invalid value");
      };
      if (const std::size_t size = fixed[fi]) {
        if (r.Left() < size) r.Fail("the packet ends inside " + where() + ", field '" + field.Name + "'");
        std::string_view b = r.Bytes(size, "");
        // Zeroed first, because a short value fills only the low bytes.
        std::uint64_t raw = 0;
        std::memcpy(&raw, b.data(), size);
        switch (field.FieldType) {
          case pftI1:
            // The narrow cast restores the sign: FF gives raw 255 and then -1 here, while a ui1
            // column keeps 255.
            c.I = static_cast<std::int8_t>(raw);
            break;
          case pftI2:
            c.I = static_cast<std::int16_t>(raw);
            break;
          case pftI4:
            c.I = static_cast<std::int32_t>(raw);
            break;
          case pftI8:
          case pftUI1:
          case pftUI2:
          case pftUI4:
            c.I = static_cast<std::int64_t>(raw);
            break;
          case pftBoolean:
            if (raw > 1) r.Fail(where() + ", field '" + field.Name + "': a boolean is 0 or 1");
            c.I = static_cast<std::int64_t>(raw);
            break;
          case pftR4:
            c.D = std::bit_cast<float>(static_cast<std::uint32_t>(raw));
            break;
          case pftR8:
            c.I = static_cast<std::int64_t>(raw);
            break;  // the double's bits, or currency
          // Only the four date and time types reach this case; types without a fixed size never
          // enter the branch.
          default: {
            double d = std::bit_cast<double>(raw);
            if (!text::DateTimeInRange(d)) reject([&] { P.SetDateTime(ri, f, d); });
            c.D = d + 0.0;  // no negative zero, as the setter keeps it
            if (field.FieldType == pftDate || field.FieldType == pftTime)
              P.SetDateTime(ri, f, d);  // normalises
          }
        }
        c.Kind = TDataPacket::kValue;
        continue;
      }
      if (r.Left() < 4) r.Fail("the packet ends inside " + where() + ", field '" + field.Name + "'");
      const auto len = r.Get<std::uint32_t>("");
      if (r.Left() < len) r.Fail("the packet ends inside " + where() + ", field '" + field.Name + "'");
      std::string_view v = r.Bytes(len, "");
      switch (kinds[fi]) {
        case pvkText: {
          // Wide text is counted in UTF-16 units, so a character outside the basic plane counts as
          // 2 against Width; in a plain string it counts as 1. A negative result marks text that
          // is not valid.
          std::int64_t chars = text::Utf8Length(v, field.FieldType == pftWideString);
          if (chars < 0 || (field.Width > 0 && chars > field.Width)) reject([&] { P.SetString(ri, f, v); });
          TPacketAccess::StoreBlob(P, c, v.data(), v.size());
          break;
        }
        case pvkDecimal:
          if (!text::NormalizeDecimal(v, norm)) reject([&] { P.SetString(ri, f, v); });
          // The normalised spelling is stored, not the packet's own bytes, just as the setter
          // keeps decimals.
          TPacketAccess::StoreBlob(P, c, norm.data(), norm.size());
          break;
        default:
          // Width counts bytes here, and 0 sets no limit.
          if (field.Width > 0 && v.size() > static_cast<std::size_t>(field.Width))
            reject([&] { P.SetBytes(ri, f, {reinterpret_cast<const Byte*>(v.data()), v.size()}); });
          TPacketAccess::StoreBlob(P, c, v.data(), v.size());
      }
    }
    // Asked once the whole row is in; an empty answer means no fault. The offset reported is that
    // of the row's state byte.
    if (const String fault = RowFault(P, ri); !fault.empty())
      PacketError("offset " + std::to_string(rowStart) + ": " + where() + ": " + fault);
  }
  // Leftover bytes mean that the counts and the data disagree. This also holds for a nested
  // packet.
  if (r.Left() != 0) r.Fail(std::to_string(r.Left()) + " bytes follow the last row");
  try {
    // Has to wait for the last row, since each entry is checked against the rows it names.
    P.SetChangeLog(std::move(log));
  } catch (const EDataPacketError& e) {
    PacketError("the change log: " + e.Message());
  }
}

}  // namespace datasnap::dspacket
