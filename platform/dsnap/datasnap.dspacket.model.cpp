// datasnap.dspacket.model.cpp: the in-memory packet (fields, parameters, change log, rows and
// their values) and saving and loading through the formats.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "datasnap.dspacket.text.internal.hpp"

namespace datasnap::dspacket {

namespace {

// Keeps a table of typed values in one flat cell array, row after row, while text, decimals and
// bytes go to a shared arena that cells refer to by offset and length. Fields must be defined
// before the first row, because their count is the stride of that array. Storing a value checks
// range, kind and content before the cell changes, and Variant access is routed to the same typed
// setters by the field's value kind. The change log names rows by index, so it is set once the
// rows exist. Loading fills a separate packet and moves it over this one when the reader has
// finished.
struct TTypeName {
  TPacketFieldType Type;
  std::string_view Name;
};
// Serves both lookup directions below. A type without an entry here gets an empty name and cannot
// be found by name.
constexpr TTypeName kTypeNames[] = {
    {pftString, "string"},
    {pftWideString, "string.uni"},
    {pftI1, "i1"},
    {pftI2, "i2"},
    {pftI4, "i4"},
    {pftI8, "i8"},
    {pftUI1, "ui1"},
    {pftUI2, "ui2"},
    {pftUI4, "ui4"},
    {pftBoolean, "boolean"},
    {pftR4, "r4"},
    {pftR8, "r8"},
    {pftFixed, "fixed"},
    {pftFixedFMT, "fixedFMT"},
    {pftDate, "date"},
    {pftTime, "time"},
    {pftDateTime, "dateTime"},
    {pftSQLDateTime, "SQLdateTime"},
    {pftBinHex, "bin.hex"},
};

// Builds the location prefix of value errors. Rows are counted from 0 in code but from 1 in
// messages, so row 0 reads "row 1". AField must be a valid index.
String RowField(const TDataPacket& P, int ARow, int AField) {
  return "row " + std::to_string(ARow + 1) + ", field '" + P.Field(AField).Name + "'";
}

// These subtypes turn a bin.hex field from bytes into text, which decides between SetString and
// SetBytes.
bool IsTextSubType(std::string_view ASubType) noexcept {
  return sys::SameName(ASubType, "Text") || sys::SameName(ASubType, "WideText");
}

}  // namespace

// The result views a string literal, so it stays valid for the whole run. It is empty for a value
// outside the table.
std::string_view PacketFieldTypeName(TPacketFieldType AType) noexcept {
  for (const auto& t : kTypeNames)
    if (t.Type == AType) return t.Name;
  return {};
}

std::optional<TPacketFieldType> PacketFieldTypeOfName(std::string_view AName) noexcept {
  for (const auto& t : kTypeNames)
    if (sys::SameName(t.Name, AName)) return t.Type;
  return std::nullopt;
}

// Decides which setter and getter a field accepts, and which member of a cell holds its value. The
// subtype matters for two types: r8 with "Money" becomes currency, kept as a scaled integer
// instead of a double, and bin.hex with a text subtype becomes text.
TPacketValueKind TPacketField::ValueKind() const noexcept {
  switch (FieldType) {
    case pftString:
    case pftWideString:
      return pvkText;
    case pftI1:
    case pftI2:
    case pftI4:
    case pftI8:
    case pftUI1:
    case pftUI2:
    case pftUI4:
      return pvkInteger;
    case pftBoolean:
      return pvkBoolean;
    case pftR4:
      return pvkFloat;
    case pftR8:
      return sys::SameName(SubType, "Money") ? pvkCurrency : pvkFloat;
    case pftFixed:
    case pftFixedFMT:
      return pvkDecimal;
    case pftDate:
    case pftTime:
    case pftDateTime:
    case pftSQLDateTime:
      return pvkDateTime;
    case pftBinHex:
      return IsTextSubType(SubType) ? pvkText : pvkBytes;
  }
  return pvkBytes;
}

void TDataPacket::Clear() {
  *this = TDataPacket();
}

// Returns the index of the new field. All checks come before the push, so a rejected field leaves
// the packet unchanged.
int TDataPacket::AddField(TPacketField AField) {
  // Cells are found as row * field count + field, so one more field would shift the cells of the
  // rows already stored.
  if (!FRowStates.empty())
    throw EDataPacketError("Cannot add field '" + AField.Name + "' to a packet with rows");
  if (AField.Name.empty()) throw EDataPacketError("A packet field needs a name");
  // Utf8Length reports bad text as a negative number, covering both invalid UTF-8 and NUL
  // characters.
  if (text::Utf8Length(AField.Name, false) < 0 || text::Utf8Length(AField.SubType, false) < 0)
    throw EDataPacketError("The name or SUBTYPE of a packet field is not UTF-8 text without NUL characters");
  if (IndexOfField(AField.Name) >= 0) throw EDataPacketError("Duplicate field name '" + AField.Name + "'");
  if (AField.Width < 0 || AField.Decimals < 0)
    throw EDataPacketError("Field '" + AField.Name + "' has a negative width or scale");
  // The cast to unsigned turns a negative value into a huge one, so one comparison rejects both
  // ends. It relies on pftBinHex being the highest enumerator.
  if (static_cast<unsigned>(AField.FieldType) > static_cast<unsigned>(pftBinHex))
    throw EDataPacketError("Field '" + AField.Name + "' has an unknown type");
  FFields.push_back(std::move(AField));
  return FieldCount() - 1;
}

int TDataPacket::IndexOfField(std::string_view AName) const noexcept {
  for (std::size_t i = 0; i < FFields.size(); ++i)
    if (sys::SameName(FFields[i].Name, AName)) return static_cast<int>(i);
  return -1;
}

// Adds a parameter or replaces the value of an existing one in place, which keeps the order of the
// list.
void TDataPacket::SetParam(std::string_view AName, std::string_view AValue) {
  if (AName.empty()) throw EDataPacketError("A packet parameter needs a name");
  // The name becomes an XML attribute name.
  bool name = !(AName[0] >= '0' && AName[0] <= '9') && AName[0] != '-' && AName[0] != '.';
  // Accepts ASCII letters, digits, '_', '-' and '.', with the first character limited further
  // above: "x-2" passes, "2x" and "a:b" do not.
  for (char c : AName)
    name = name && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.');
  if (!name) throw EDataPacketError("'" + String(AName) + "' is not a valid packet parameter name");
  if (text::Utf8Length(AValue, false) < 0)
    throw EDataPacketError("The value of packet parameter " + String(AName) +
                           " is not UTF-8 text without NUL characters");
  if (sys::SameName(AName, "CHANGE_LOG"))
    throw EDataPacketError("CHANGE_LOG is the change log, not a parameter");
  for (auto& p : FParams)
    if (sys::SameName(p.Name, AName)) {
      p.Value = AValue;
      return;
    }
  FParams.push_back({String(AName), String(AValue)});
}

// Returns null when the parameter is absent. The pointer leads into the parameter list, so adding
// another parameter may invalidate it.
const String* TDataPacket::FindParam(std::string_view AName) const noexcept {
  for (const auto& p : FParams)
    if (sys::SameName(p.Name, AName)) return &p.Value;
  return nullptr;
}

// Replaces the whole log, and does so after every entry has passed, so a bad entry leaves the old
// log in place. Entries are checked against the current row count, hence the rows must be appended
// first. The states of those rows are not compared with the log.
void TDataPacket::SetChangeLog(std::vector<TChangeLogEntry> ALog) {
  const int rows = RowCount();
  for (std::size_t i = 0; i < ALog.size(); ++i) {
    const TChangeLogEntry& e = ALog[i];
    auto fail = [&](std::string_view AWhat) {
      throw EDataPacketError("Change log entry " + std::to_string(i + 1) + ": " + String(AWhat));
    };
    if (e.Row < 0 || e.Row >= rows) fail("row " + std::to_string(e.Row + 1) + " does not exist");
    // Kind must be exactly one of the three flags; a combination ends in the default branch. With
    // 3 rows, a modification with Row 2 and Original 0 passes, while Original 2 or 3 fails.
    switch (e.Kind) {
      case rsInserted:
        if (e.Original != -1) fail("an insertion has no original row");
        break;
      case rsModified:
        if (e.Original < 0 || e.Original >= rows || e.Original == e.Row)
          fail("a modification needs an original row other than its own");
        break;
      case rsDeleted:
        if (e.Original != e.Row) fail("a deletion names its own row as original");
        break;
      default:
        fail("kind " + std::to_string(e.Kind) + " is not an insertion, modification or deletion");
    }
  }
  FChangeLog = std::move(ALog);
}

// Adds a row of null cells and returns its index. The limit comes from rows being addressed by
// int.
int TDataPacket::AppendRow(TRowState AState) {
  if (FRowStates.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw EDataPacketError("A packet holds at most 2147483647 rows");
  // Row -1 skips the store in SetRowState. Running this first means an invalid state throws before
  // the cell array grows.
  SetRowState(-1, AState);  // validates only
  FCells.resize(FCells.size() + FFields.size());
  FRowStates.push_back(AState);
  return RowCount() - 1;
}

// ACount is the total number of rows to make room for, not an addition to those present. Call it
// after the fields are added, since their count enters the size: 1000 rows of 5 fields reserve
// 5000 cells.
void TDataPacket::ReserveRows(int ACount) {
  if (ACount <= 0) return;
  FRowStates.reserve(static_cast<std::size_t>(ACount));
  FCells.reserve(static_cast<std::size_t>(ACount) * FFields.size());
}

// Rejects bits outside the known flags but accepts combinations of them. A negative row checks the
// state and stores nothing.
void TDataPacket::SetRowState(int ARow, TRowState AState) {
  constexpr TRowState kKnown = rsOriginal | rsDeleted | rsInserted | rsModified | rsDetailUpdates;
  if (AState & ~kKnown) throw EDataPacketError("RowState " + std::to_string(AState) + " is not valid");
  if (ARow >= 0) FRowStates.at(Check(ARow)) = AState;
}

// Turns a row index into an array index or throws. It guards the cell arithmetic, which has no
// bounds check of its own.
std::size_t TDataPacket::Check(int ARow) const {
  if (ARow < 0 || ARow >= RowCount())
    throw EDataPacketError("Row " + std::to_string(ARow + 1) + " is not in the packet");
  return static_cast<std::size_t>(ARow);
}

const TDataPacket::TCell& TDataPacket::Cell(int ARow, int AField) const {
  std::size_t r = Check(ARow);
  if (AField < 0 || AField >= FieldCount())
    throw EDataPacketError("Field " + std::to_string(AField) + " is not in the packet");
  // With 4 fields, row 2 and field 1 give cell 2 * 4 + 1 = 9. The product is taken in size_t,
  // because it can exceed an int.
  return FCells[r * FFields.size() + static_cast<std::size_t>(AField)];
}

// Shares the range checks of the const version. The cast is legal because this method runs on a
// non-const packet.
TDataPacket::TCell& TDataPacket::MutableCell(int ARow, int AField) {
  return const_cast<TCell&>(Cell(ARow, AField));
}

// Throws in every case, so callers need no return after it. Row and field must have been
// range-checked, since the message looks up the field's name.
void TDataPacket::ValueError(int ARow, int AField, std::string_view AWhat) const {
  throw EDataPacketError(RowField(*this, ARow, AField) + ": " + String(AWhat));
}

// Gate for the typed accessors: checks row and field first, so the message can name the field,
// then compares the kinds. It returns the field for the limits that the caller still has to test.
const TPacketField& TDataPacket::CheckKind(int ARow, int AField, TPacketValueKind AKind) const {
  const TCell& c = Cell(ARow, AField);  // range checks
  (void)c;
  const TPacketField& f = FFields[static_cast<std::size_t>(AField)];
  if (f.ValueKind() != AKind)
    ValueError(ARow, AField,
               "a " + sys::EnumTypeInfo<TPacketValueKind>().NameOf(AKind).substr(3) +
                   " value does not fit type " + String(PacketFieldTypeName(f.FieldType)) +
                   (f.SubType.empty() ? "" : " " + f.SubType));
  return f;
}

// Appends the bytes to the arena and points the cell at them. A length of 0 still marks the cell
// as a value, which keeps an empty text distinct from null. Bytes of a value stored earlier in the
// cell stay in the arena, unreferenced.
void TDataPacket::StoreBlob(TCell& ACell, const void* AData, std::size_t ALen) {
  if (ALen > std::numeric_limits<std::uint32_t>::max())
    throw EDataPacketError("A packet value is limited to 4 GiB");
  ACell.Kind = kValue;
  ACell.Len = static_cast<std::uint32_t>(ALen);
  // Must be read before the insert: with 10 bytes in the arena, a 3-byte value gets offset 10. An
  // offset stays right when the arena reallocates, which a pointer would not.
  ACell.Off = FArena.size();
  const char* p = static_cast<const char*>(AData);
  FArena.insert(FArena.end(), p, p + ALen);
}

// Works for fields of any kind and does not look at Required; RowFault tests that for a whole row.
void TDataPacket::SetNull(int ARow, int AField) {
  MutableCell(ARow, AField) = TCell();
}

void TDataPacket::SetInteger(int ARow, int AField, std::int64_t AValue) {
  const TPacketField& f = CheckKind(ARow, AField, pvkInteger);
  // The full 64-bit range is the default and remains in force for i8. The narrower types replace
  // it in the switch.
  std::int64_t lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  switch (f.FieldType) {
    case pftI1:
      lo = -128, hi = 127;
      break;
    case pftI2:
      lo = -32768, hi = 32767;
      break;
    case pftI4:
      lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      break;
    case pftUI1:
      lo = 0, hi = 255;
      break;
    case pftUI2:
      lo = 0, hi = 65535;
      break;
    case pftUI4:
      lo = 0, hi = std::numeric_limits<std::uint32_t>::max();
      break;
    default:
      break;
  }
  // Tested before the cell is touched, so a value such as 128 for i1 throws and the old value
  // survives.
  if (AValue < lo || AValue > hi)
    ValueError(ARow, AField,
               std::to_string(AValue) + " is out of range for " + String(PacketFieldTypeName(f.FieldType)));
  TCell& c = MutableCell(ARow, AField);
  c.Kind = kValue;
  c.I = AValue;
}

void TDataPacket::SetBoolean(int ARow, int AField, bool AValue) {
  CheckKind(ARow, AField, pvkBoolean);
  TCell& c = MutableCell(ARow, AField);
  c.Kind = kValue;
  c.I = AValue ? 1 : 0;
}

void TDataPacket::SetFloat(int ARow, int AField, double AValue) {
  const TPacketField& f = CheckKind(ARow, AField, pvkFloat);
  // An r4 value is rounded to single precision here, so the packet holds what the type can carry:
  // 0.1 is stored as about 0.100000001. A finite value that overflows, such as 1e39, is refused,
  // while infinities and NaN given by the caller pass.
  if (f.FieldType == pftR4) {
    auto single = static_cast<float>(AValue);
    if (std::isfinite(AValue) && !std::isfinite(single))
      ValueError(ARow, AField, "the value is out of range for r4");
    AValue = single;
  }
  TCell& c = MutableCell(ARow, AField);
  c.Kind = kValue;
  c.D = AValue;
}

// AScaled is the raw integer of sys::Currency, stored as it is, so no floating-point rounding
// takes place.
void TDataPacket::SetCurrency(int ARow, int AField, std::int64_t AScaled) {
  CheckKind(ARow, AField, pvkCurrency);
  TCell& c = MutableCell(ARow, AField);
  c.Kind = kValue;
  c.I = AScaled;
}

// The range test applies to the value as given, before the day or time part is cut out of it.
void TDataPacket::SetDateTime(int ARow, int AField, double AValue) {
  const TPacketField& f = CheckKind(ARow, AField, pvkDateTime);
  if (!text::DateTimeInRange(AValue)) ValueError(ARow, AField, "the date is outside 0001-01-01..9999-12-31");
  // A date column holds the day, a time column the time of day, as their fields do.
  if (f.FieldType == pftDate) AValue = std::trunc(AValue);
  // 45000.75 leaves 0.75. A negative value gives a positive time as well: -1.25 becomes 0.25.
  if (f.FieldType == pftTime) AValue = std::fabs(AValue - std::trunc(AValue));
  TCell& c = MutableCell(ARow, AField);
  c.Kind = kValue;
  // Truncating -0.5 to a day gives -0.0, and adding 0.0 makes it +0.0. Without this, two equal
  // dates could differ in operator==, which compares bits.
  c.D = AValue + 0.0;  // no negative zero
}

// Accepts text and decimal fields. A decimal is stored in its normalized spelling and is not
// tested against the field's width.
void TDataPacket::SetString(int ARow, int AField, std::string_view AValue) {
  // The range check has to come before the field is indexed, as CheckKind runs later here.
  const TCell& probe = Cell(ARow, AField);
  (void)probe;
  const TPacketField& f = FFields[static_cast<std::size_t>(AField)];
  if (f.ValueKind() == pvkDecimal) {
    String norm;
    if (!text::NormalizeDecimal(AValue, norm))
      ValueError(ARow, AField, "'" + String(AValue) + "' is not a decimal number");
    StoreBlob(MutableCell(ARow, AField), norm.data(), norm.size());
    return;
  }
  CheckKind(ARow, AField, pvkText);
  std::int64_t len = text::Utf8Length(AValue, f.FieldType == pftWideString);
  // -2 must be tested before the general negative case, which would otherwise report a NUL
  // character as invalid UTF-8.
  if (len == -2) ValueError(ARow, AField, "the text holds a NUL character, which a data packet cannot carry");
  if (len < 0) ValueError(ARow, AField, "the text is not valid UTF-8");
  // A width of 0 means no limit.
  if (f.Width > 0 && len > f.Width)
    ValueError(
        ARow, AField,
        "a text of " + std::to_string(len) + " characters does not fit the width " + std::to_string(f.Width));
  StoreBlob(MutableCell(ARow, AField), AValue.data(), AValue.size());
}

// Width counts bytes here, and 0 again means no limit.
void TDataPacket::SetBytes(int ARow, int AField, std::span<const Byte> AValue) {
  const TPacketField& f = CheckKind(ARow, AField, pvkBytes);
  if (f.Width > 0 && AValue.size() > static_cast<std::size_t>(f.Width))
    ValueError(ARow, AField,
               std::to_string(AValue.size()) + " bytes do not fit the width " + std::to_string(f.Width));
  StoreBlob(MutableCell(ARow, AField), AValue.data(), AValue.size());
}

namespace {
// Lets the typed getters throw on null instead of returning a 0 that looks like a value. GetValue
// is the way to read a cell that may be null.
const TDataPacket::TCell& NotNull(const TDataPacket& P, const TDataPacket::TCell& C, int ARow, int AField) {
  if (C.Kind == TDataPacket::kNull) throw EDataPacketError(RowField(P, ARow, AField) + ": the value is null");
  return C;
}
}  // namespace

std::int64_t TDataPacket::GetInteger(int ARow, int AField) const {
  CheckKind(ARow, AField, pvkInteger);
  return NotNull(*this, Cell(ARow, AField), ARow, AField).I;
}

bool TDataPacket::GetBoolean(int ARow, int AField) const {
  CheckKind(ARow, AField, pvkBoolean);
  return NotNull(*this, Cell(ARow, AField), ARow, AField).I != 0;
}

double TDataPacket::GetFloat(int ARow, int AField) const {
  CheckKind(ARow, AField, pvkFloat);
  return NotNull(*this, Cell(ARow, AField), ARow, AField).D;
}

std::int64_t TDataPacket::GetCurrency(int ARow, int AField) const {
  CheckKind(ARow, AField, pvkCurrency);
  return NotNull(*this, Cell(ARow, AField), ARow, AField).I;
}

double TDataPacket::GetDateTime(int ARow, int AField) const {
  CheckKind(ARow, AField, pvkDateTime);
  return NotNull(*this, Cell(ARow, AField), ARow, AField).D;
}

// The view points into the arena, so a later SetString or SetBytes on this packet may invalidate
// it. Copy the text if it has to outlive such a call.
std::string_view TDataPacket::GetString(int ARow, int AField) const {
  const TCell& c = Cell(ARow, AField);
  // Decimals are stored as text and are read here too, but CheckKind accepts a single kind, so
  // they bypass it.
  if (Field(AField).ValueKind() != pvkDecimal) CheckKind(ARow, AField, pvkText);
  NotNull(*this, c, ARow, AField);
  return {FArena.data() + c.Off, c.Len};
}

// The span refers to the arena and has the same limited lifetime as the view from GetString.
std::span<const Byte> TDataPacket::GetBytes(int ARow, int AField) const {
  CheckKind(ARow, AField, pvkBytes);
  const TCell& c = NotNull(*this, Cell(ARow, AField), ARow, AField);
  return {reinterpret_cast<const Byte*>(FArena.data() + c.Off), c.Len};
}

// Null cells give a Null Variant, not an exception. Decimals come back as their normalized text.
sys::variants::Variant TDataPacket::GetValue(int ARow, int AField) const {
  using sys::variants::Variant;
  const TCell& c = Cell(ARow, AField);
  if (c.Kind == kNull) return Variant::MakeNull();
  const TPacketField& f = FFields[static_cast<std::size_t>(AField)];
  switch (f.ValueKind()) {
    case pvkInteger:
      // ui4 reaches 4294967295, beyond the 2147483647 of an int, so it is widened together with
      // i8. The remaining integer types fit an int.
      if (f.FieldType == pftI8 || f.FieldType == pftUI4) return Variant(static_cast<long long>(c.I));
      return Variant(static_cast<int>(c.I));
    case pvkBoolean:
      return Variant(c.I != 0);
    case pvkFloat:
      return Variant(c.D);
    case pvkCurrency:
      return Variant(sys::Currency::FromRaw(c.I));
    case pvkDateTime:
      return Variant(sys::TDateTime(c.D));
    case pvkDecimal:
    case pvkText:
      return Variant(std::string_view(FArena.data() + c.Off, c.Len));
    case pvkBytes: {
      const auto* p = reinterpret_cast<const Byte*>(FArena.data() + c.Off);
      return Variant(sys::TBytes(p, p + c.Len));
    }
  }
  return Variant::MakeNull();
}

// The kind of the field, not that of the Variant, chooses the conversion. The typed setter then
// applies its own limits, so the rules are the same on both routes.
void TDataPacket::SetValue(int ARow, int AField, const sys::variants::Variant& AValue) {
  using namespace sys::variants;
  const TCell& probe = Cell(ARow, AField);
  (void)probe;
  if (AValue.IsNullOrEmpty()) {
    SetNull(ARow, AField);
    return;
  }
  switch (FFields[static_cast<std::size_t>(AField)].ValueKind()) {
    case pvkInteger:
      SetInteger(ARow, AField, AValue.AsInt64());
      break;
    case pvkBoolean:
      SetBoolean(ARow, AField, AValue.AsBoolean());
      break;
    case pvkFloat:
      SetFloat(ARow, AField, AValue.AsDouble());
      break;
    case pvkCurrency:
      // Passing the raw integer keeps the amount exact, without a detour through double.
      SetCurrency(ARow, AField, AValue.AsCurrency().Raw());
      break;
    case pvkDateTime:
      SetDateTime(ARow, AField, AValue.AsDateTime().Value);
      break;
    case pvkText:
      SetString(ARow, AField, AValue.AsString());
      break;
    case pvkDecimal: {
      // Numbers become decimal text without the locale's separators.
      String t;
      // The type of the Variant decides how its text is made; SetString then normalizes the
      // result. Types not listed are converted as 64-bit integers.
      switch (AValue.VarType()) {
        case varCurrency:
          text::AppendCurrency(t, AValue.AsCurrency().Raw());
          break;
        case varSingle:
        case varDouble:
          text::AppendFloat(t, AValue.AsDouble(), false);
          break;
        case varUString:
          t = AValue.AsString();
          break;
        default:
          t = std::to_string(AValue.AsInt64());
      }
      SetString(ARow, AField, t);
      break;
    }
    case pvkBytes: {
      const sys::TBytes b = AValue.AsBytes();
      SetBytes(ARow, AField, b);
      break;
    }
  }
}

// Returns a description of the first required field that is null, or an empty string if there is
// none.
String RowFault(const TDataPacket& P, int ARow) {
  // Rows flagged as modified are exempt, so their nulls do not count as a fault. Deleted and
  // inserted rows are checked.
  if (P.RowState(ARow) & rsModified) return {};
  const TDataPacket::TCell* cells = TPacketAccess::RowCells(P, ARow);
  for (int f = 0; f < P.FieldCount(); ++f)
    if (P.Field(f).Required && cells[f].Kind == TDataPacket::kNull)
      return "field '" + P.Field(f).Name + "' must have a value";
  return {};
}

// Rebuilds the parameter table with one more column. The members change at the very end, so a
// failure before that, such as a duplicate parameter name, leaves the existing parameters as they
// were.
void TDataPacket::AddDataSetParam(TPacketField AType, data::db::TParamType AParamType,
                                  const sys::variants::Variant& AValue) {
  TDataPacket table = FParamTable.empty() ? TDataPacket() : FParamTable[0];
  // The table's one row holds the values: a column is added to a table without rows.
  TDataPacket grown;
  for (int i = 0; i < table.FieldCount(); ++i) grown.AddField(table.Field(i));
  // A parameter may be null, so the column must not demand a value.
  AType.Required = false;
  const int column = grown.AddField(std::move(AType));
  // The row comes after the last AddField, which refuses packets with rows, and before the values,
  // which need a row to go to.
  grown.AppendRow();
  for (int i = 0; i < table.FieldCount(); ++i) grown.SetValue(0, i, table.GetValue(0, i));
  grown.SetValue(0, column, AValue);
  // Makes room beforehand, so that the push_back at the end need not allocate. Otherwise it could
  // fail after the table had changed, leaving more columns than directions.
  sys::ReserveMore(FParamTypes);
  // The vector holds no table or one, and no table means there are no parameters.
  if (FParamTable.empty())
    FParamTable.push_back(std::move(grown));
  else
    FParamTable[0] = std::move(grown);
  FParamTypes.push_back(AParamType);
}

// Columns and directions must match one to one, with a single row of values. Without parameters
// the table must have no rows and is dropped, which keeps the vector empty as AddDataSetParam
// expects.
void TDataPacket::SetDataSetParams(TDataPacket ATable, std::vector<data::db::TParamType> ATypes) {
  if (static_cast<std::size_t>(ATable.FieldCount()) != ATypes.size())
    throw EDataPacketError("The dataset parameters have " + std::to_string(ATypes.size()) +
                           " directions for " + std::to_string(ATable.FieldCount()) + " parameters");
  if (ATable.RowCount() != (ATypes.empty() ? 0 : 1))
    throw EDataPacketError("The dataset parameters' values are not one row");
  for (data::db::TParamType t : ATypes)
    if (t < data::db::ptUnknown || t > data::db::ptResult)
      throw EDataPacketError("A dataset parameter has the unknown direction " + std::to_string(t));
  FParamTable.clear();
  if (!ATypes.empty()) FParamTable.push_back(std::move(ATable));
  FParamTypes = std::move(ATypes);
}

// Two packets are equal if their contents match, whatever the layout of their arenas: the same
// text at different offsets compares equal.
bool TDataPacket::operator==(const TDataPacket& AOther) const {
  if (FFields != AOther.FFields || FParams != AOther.FParams || FChangeLog != AOther.FChangeLog ||
      FRowStates != AOther.FRowStates || FParamTypes != AOther.FParamTypes ||
      FParamTable != AOther.FParamTable)
    return false;
  const std::size_t nf = FFields.size();
  // Equal fields and row states imply equally long cell arrays, so indexing the other packet is in
  // range. Without fields there are no cells, and the modulo by nf is not reached.
  for (std::size_t i = 0; i < FCells.size(); ++i) {
    const TCell& a = FCells[i];
    const TCell& b = AOther.FCells[i];
    if (a.Kind != b.Kind) return false;
    if (a.Kind == kNull) continue;
    switch (FFields[i % nf].ValueKind()) {
      case pvkText:
      case pvkDecimal:
      case pvkBytes:
        // Empty values may sit in an empty arena, whose data() is null: memcmp must not see it.
        if (a.Len != b.Len ||
            (a.Len != 0 && std::memcmp(FArena.data() + a.Off, AOther.FArena.data() + b.Off, a.Len) != 0))
          return false;
        break;
      default:
        // Reading the integer member covers doubles as well: a NaN equals a NaN with the same
        // bits, while 0.0 and -0.0 differ.
        if (a.I != b.I) return false;  // floats compare bit for bit
    }
  }
  return true;
}

// Looks at the last four characters: "orders.xml" selects XML in UTF-8, and other names, including
// those shorter than four characters, select binary.
TDataPacketFormat PacketFormatOfFileName(std::string_view AFileName) noexcept {
  return AFileName.size() >= 4 && sys::SameName(AFileName.substr(AFileName.size() - 4), ".xml") ? dfXMLUTF8
                                                                                                : dfBinary;
}

// XML is the fallback, so data that is too short or unknown goes to the XML reader, which has to
// reject it.
TDataPacketFormat DetectPacketFormat(std::span<const Byte> AData) noexcept {
  return AData.size() >= 4 && std::memcmp(AData.data(), kBinarySignature, 4) == 0 ? dfBinary : dfXMLUTF8;
}

sys::TBytes TDataPacket::SaveToBytes(TDataPacketFormat AFormat) const {
  std::string out;
  if (AFormat == dfBinary)
    WriteBinaryPacket(*this, out);
  else
    WriteXmlPacket(*this, AFormat == dfXMLUTF8, out);
  return sys::TBytes(out.begin(), out.end());
}

void TDataPacket::LoadFromBytes(std::span<const Byte> AData) {
  TDataPacket loaded;
  if (AData.empty()) PacketError("the data is empty");
  // Tested ahead of DetectPacketFormat, which knows one signature and would pass other data on to
  // the XML reader.
  if (AData.size() >= 4 && AData[0] == 0x96 && AData[1] == 0x19 && AData[2] == 0xE0 && AData[3] == 0xBD)
    PacketError("the framework's own binary packets are not read; save the data as XML");
  if (DetectPacketFormat(AData) == dfBinary)
    ReadBinaryPacket(AData, loaded);
  else
    ReadXmlPacket(AData, loaded);
  *this = std::move(loaded);
}

void TDataPacket::SaveToFile(const String& AFileName, std::optional<TDataPacketFormat> AFormat) const {
  TDataPacketFormat format = AFormat.value_or(PacketFormatOfFileName(AFileName));
  // The output is complete in memory before the file is opened. Opening with "wb" truncates, so a
  // writer that throws does not cost the user an existing file.
  std::string out;
  if (format == dfBinary)
    WriteBinaryPacket(*this, out);
  else
    WriteXmlPacket(*this, format == dfXMLUTF8, out);
  std::FILE* f = std::fopen(AFileName.c_str(), "wb");
  if (!f) throw sys::EFCreateError("Cannot create file \"" + AFileName + "\". " + std::strerror(errno));
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose flushes buffered data and can be the first call to notice a full disk, so its result
  // counts. It stands first in the condition so that the file is closed even after a failed write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw sys::EWriteError("Stream write error");
}

void TDataPacket::LoadFromFile(const String& AFileName) {
  std::FILE* f = std::fopen(AFileName.c_str(), "rb");
  if (!f) throw sys::EFOpenError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
  std::vector<Byte> data;
  // The size is found by seeking to the end. An empty file has size 0, skips the read and is
  // rejected by LoadFromBytes as empty data.
  bool failed = std::fseek(f, 0, SEEK_END) != 0;
  long size = failed ? -1 : std::ftell(f);
  if (size > 0 && std::fseek(f, 0, SEEK_SET) == 0) {
    data.resize(static_cast<std::size_t>(size));
    failed = std::fread(data.data(), 1, data.size(), f) != data.size();
  }
  // The stream's error flag has to be read before fclose, and the file is closed before the throw
  // so that the handle does not leak.
  failed = failed || size < 0 || std::ferror(f) != 0;
  std::fclose(f);
  if (failed) throw sys::EReadError("Stream read error");
  LoadFromBytes(data);
}

}  // namespace datasnap::dspacket
