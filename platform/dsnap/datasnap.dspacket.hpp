// datasnap.dspacket.hpp: the data packet, the form in which a dataset travels between a provider
// and a client dataset and is kept in files: field metadata, packet parameters, rows with their
// change-log state, and the change log. A packet is read and written in the framework's XML data
// packet format and in a compact binary format of our own (docs/binary-packet.md).
//
// Values are kept per column in the representation the column's type calls for (integers, floats,
// scaled currency, date-times as TDateTime, text, decimal text, bytes), so that every value
// survives a save and a load exactly. Loading never trusts the packet: every count, size and value
// is checked against the packet and the field it belongs to, and a bad packet raises
// EDataPacketError naming what is wrong and where.
#pragma once

#include <functional>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "data.db.hpp"
#include "system.hpp"
#include "system.variants.hpp"

#ifndef DSNAP_API
#define DSNAP_API __attribute__((visibility("default")))
#endif

namespace datasnap::dspacket {

using sys::Byte;
using sys::Exception;
using sys::String;

using data::db::EDatabaseError;

// A packet that is malformed or a value that does not fit its column. A database error, so that a
// dataset's error events see it as they see any other.
KQ_EXCEPTION(DSNAP_API, EDataPacketError, EDatabaseError)

// How a packet is written. dfXML escapes every non-ASCII character as a character reference;
// dfXMLUTF8 writes it as UTF-8. Both load the same way; loading detects the format.
KQ_ENUM(TDataPacketFormat, dfBinary, dfXML, dfXMLUTF8)

// The column types of a packet, as the XML packet spells them in the fieldtype attribute
// (string, string.uni, i1, i2, i4, i8, ui1, ui2, ui4, boolean, r4, r8, fixed, fixedFMT, date,
// time, dateTime, SQLdateTime, bin.hex). The SUBTYPE refines some of them: r8 Money is currency,
// i4 Autoinc an auto-increment column, bin.hex Text/WideText/Formatted a memo held as text and
// bin.hex Binary/Graphics (or none) bytes.
KQ_ENUM(TPacketFieldType, pftString, pftWideString, pftI1, pftI2, pftI4, pftI8, pftUI1, pftUI2, pftUI4,
        pftBoolean, pftR4, pftR8, pftFixed, pftFixedFMT, pftDate, pftTime, pftDateTime, pftSQLDateTime,
        pftBinHex)

// How a column's values are held.
KQ_ENUM(TPacketValueKind, pvkInteger, pvkBoolean, pvkFloat, pvkCurrency, pvkDecimal, pvkDateTime, pvkText,
        pvkBytes)

// The framework's spelling of a field type and back (case-insensitive; "datetime" is accepted).
DSNAP_API std::string_view PacketFieldTypeName(TPacketFieldType AType) noexcept;
DSNAP_API std::optional<TPacketFieldType> PacketFieldTypeOfName(std::string_view AName) noexcept;

struct DSNAP_API TPacketField {
  String Name;
  TPacketFieldType FieldType = pftString;
  String SubType;    // empty or Money, Autoinc, Text, WideText, Formatted, Binary, Graphics, ...
  int Width = 0;     // string: characters (string.uni: UTF-16 units); bin.hex: bytes; 0: no limit
  int Decimals = 0;  // fixed, fixedFMT: digits after the point, 0: not stated
  bool Required = false;
  bool ReadOnly = false;

  TPacketValueKind ValueKind() const noexcept;
  bool operator==(const TPacketField&) const = default;
};

// RowState bits of a row, as the framework's packets write them.
using TRowState = std::uint8_t;
inline constexpr TRowState rsUnmodified = 0;
inline constexpr TRowState rsOriginal = 1;  // the values a modified row had before the change
inline constexpr TRowState rsDeleted = 2;
inline constexpr TRowState rsInserted = 4;
inline constexpr TRowState rsModified = 8;
inline constexpr TRowState rsDetailUpdates = 64;

// One change of the change log, rows numbered from 0. An insert has no original (-1); a
// modification points at the row holding the values before it (RowState rsOriginal); a deletion
// names its own row twice.
struct TChangeLogEntry {
  int Row = 0;
  int Original = -1;
  TRowState Kind = rsInserted;  // rsInserted, rsModified or rsDeleted
  bool operator==(const TChangeLogEntry&) const = default;
};

struct TPacketParam {
  String Name;
  String Value;
  bool operator==(const TPacketParam&) const = default;
};

// An in-memory data packet. Fields are defined first; rows are appended with every value null
// and then filled. Setters check a value against its field (kind, range, width) and raise
// EDataPacketError naming the row and field when it does not fit: a packet never holds a value
// it could not write.
class DSNAP_API TDataPacket {
 public:
  TDataPacket() = default;
  TDataPacket(TDataPacket&&) noexcept = default;
  TDataPacket& operator=(TDataPacket&&) noexcept = default;
  TDataPacket(const TDataPacket&) = default;
  TDataPacket& operator=(const TDataPacket&) = default;

  void Clear();

  // ---- fields
  // Adds a field; names are unique (case-insensitive) and fields cannot be added once rows exist.
  int AddField(TPacketField AField);
  int FieldCount() const noexcept { return static_cast<int>(FFields.size()); }
  const TPacketField& Field(int AIndex) const { return FFields.at(static_cast<std::size_t>(AIndex)); }
  // The index of the named field (case-insensitive), or -1.
  int IndexOfField(std::string_view AName) const noexcept;

  // ---- packet parameters (the PARAMS element's attributes other than CHANGE_LOG)
  const std::vector<TPacketParam>& Params() const noexcept { return FParams; }
  void SetParam(std::string_view AName, std::string_view AValue);
  const String* FindParam(std::string_view AName) const noexcept;

  // ---- dataset parameters: typed values with a direction that travel with the data (a
  // provider's output parameters), the PARAM elements inside PARAMS. They are held as a table of
  // one row with a column per parameter, so that a value is checked, kept and written exactly as
  // a column's value is.
  int DataSetParamCount() const noexcept { return static_cast<int>(FParamTypes.size()); }
  // The table (null without parameters): Field(i) is parameter i's name and type, row 0 its value.
  const TDataPacket* DataSetParams() const noexcept {
    return FParamTable.empty() ? nullptr : &FParamTable[0];
  }
  data::db::TParamType DataSetParamType(int AIndex) const {
    return FParamTypes.at(static_cast<std::size_t>(AIndex));
  }
  // Adds a parameter (names unique, case-insensitive) with its value (Null or Unassigned: none).
  // A value that does not fit the type raises and adds nothing.
  void AddDataSetParam(TPacketField AType, data::db::TParamType AParamType,
                       const sys::variants::Variant& AValue);
  // Replaces the parameters with ATable's columns and their values in its one row.
  void SetDataSetParams(TDataPacket ATable, std::vector<data::db::TParamType> ATypes);

  // ---- change log
  const std::vector<TChangeLogEntry>& ChangeLog() const noexcept { return FChangeLog; }
  // Replaces the log; each entry is checked against the rows (see TChangeLogEntry).
  void SetChangeLog(std::vector<TChangeLogEntry> ALog);

  // ---- rows
  int RowCount() const noexcept { return static_cast<int>(FRowStates.size()); }
  // Appends a row whose values are all null; returns its index.
  int AppendRow(TRowState AState = rsUnmodified);
  void ReserveRows(int ACount);
  TRowState RowState(int ARow) const { return FRowStates.at(Check(ARow)); }
  void SetRowState(int ARow, TRowState AState);

  bool IsNull(int ARow, int AField) const { return Cell(ARow, AField).Kind == kNull; }
  void SetNull(int ARow, int AField);
  // pvkInteger (range-checked against the field type) and pvkBoolean.
  void SetInteger(int ARow, int AField, std::int64_t AValue);
  void SetBoolean(int ARow, int AField, bool AValue);
  // pvkFloat (an r4 value is rounded to single precision).
  void SetFloat(int ARow, int AField, double AValue);
  // pvkCurrency, in units of 1/10000.
  void SetCurrency(int ARow, int AField, std::int64_t AScaled);
  // pvkDateTime, as a TDateTime (days since 1899-12-30 with the time as fraction).
  void SetDateTime(int ARow, int AField, double AValue);
  // pvkText (valid UTF-8 within Width) and pvkDecimal (decimal text, kept normalised).
  void SetString(int ARow, int AField, std::string_view AValue);
  void SetBytes(int ARow, int AField, std::span<const Byte> AValue);

  // Getters raise EDataPacketError for a null value or a value of another kind.
  std::int64_t GetInteger(int ARow, int AField) const;
  bool GetBoolean(int ARow, int AField) const;
  double GetFloat(int ARow, int AField) const;
  std::int64_t GetCurrency(int ARow, int AField) const;
  double GetDateTime(int ARow, int AField) const;
  std::string_view GetString(int ARow, int AField) const;
  std::span<const Byte> GetBytes(int ARow, int AField) const;
  // The value as a variant of the column's natural type (integers as Integer or Int64, currency as
  // Currency, decimals and texts as strings, date-times as Date, bytes as a byte array), or Null.
  sys::variants::Variant GetValue(int ARow, int AField) const;
  // Converts AValue as the framework's variants convert and stores it; Null or Unassigned is null.
  void SetValue(int ARow, int AField, const sys::variants::Variant& AValue);
  // The value as the XML packet spells it (bytes in base64), or an empty string for null.
  String GetText(int ARow, int AField) const;

  // Equal metadata, parameters, change log, row states and values (floats bit for bit).
  bool operator==(const TDataPacket& AOther) const;

  // ---- saving and loading
  sys::TBytes SaveToBytes(TDataPacketFormat AFormat) const;
  // Replaces the packet with the one in AData, binary or XML (detected). On error the packet
  // is left as it was.
  void LoadFromBytes(std::span<const Byte> AData);
  // The format follows the file name when none is given: ".xml" is XML (UTF-8), else binary.
  void SaveToFile(const String& AFileName, std::optional<TDataPacketFormat> AFormat = std::nullopt) const;
  void LoadFromFile(const String& AFileName);

  // Value storage; the format readers and writers of this unit reach it through TPacketAccess.
  enum TCellKind : std::uint8_t { kNull, kValue };
  struct TCell {
    TCellKind Kind = kNull;
    std::uint32_t Len = 0;  // text and bytes
    union {
      std::int64_t I = 0;
      double D;
      std::uint64_t Off;  // text and bytes: offset in the arena
    };
  };

 private:
  friend struct TPacketAccess;
  const TCell& Cell(int ARow, int AField) const;

  std::size_t Check(int ARow) const;
  TCell& MutableCell(int ARow, int AField);
  const TPacketField& CheckKind(int ARow, int AField, TPacketValueKind AKind) const;
  [[noreturn]] void ValueError(int ARow, int AField, std::string_view AWhat) const;
  void StoreBlob(TCell& ACell, const void* AData, std::size_t ALen);

  std::vector<TPacketField> FFields;
  std::vector<TPacketParam> FParams;
  std::vector<TDataPacket> FParamTable;  // none or one
  std::vector<data::db::TParamType> FParamTypes;
  std::vector<TChangeLogEntry> FChangeLog;
  std::vector<TRowState> FRowStates;
  std::vector<TCell> FCells;  // RowCount * FieldCount, row by row
  std::vector<char> FArena;   // text and bytes
};

// ---- packets and datasets

// The column a field travels as: type and SUBTYPE by DataType (ftMemo is bin.hex Text, ftCurrency
// r8 Money, ftAutoInc i4 Autoinc, ...), WIDTH from Size, required and readonly.
DSNAP_API TPacketField PacketFieldOf(const data::db::TField& AField);
DSNAP_API TPacketField PacketFieldOf(const data::db::TFieldDef& AFieldDef);
// The dataset field type of a column and its size, the types a dataset stores standing in for
// those it does not (i1 and ui1 as ftSmallint, ui4 as ftLargeint, r4 as ftFloat, fixed as ftFloat
// when ftBCD is not stored).
DSNAP_API data::db::TFieldType FieldTypeOf(const TPacketField& AField, int& ASize);
// The type a parameter's value travels as (ftUnknown as a string).
DSNAP_API TPacketField PacketFieldOf(const data::db::TParam& AParam);
// The parameters into APacket's dataset parameters (replacing those), and back into AParams:
// each one there takes name, type, direction and value; the others of AParams stay.
DSNAP_API void PackParams(const data::db::TParams& AParams, TDataPacket& APacket);
DSNAP_API void UnpackParams(const TDataPacket& APacket, data::db::TParams& AParams);
// Copies the value of AField (its dataset's active record) into the packet, and back.
DSNAP_API void StoreFieldValue(TDataPacket& APacket, int ARow, int AColumn, const data::db::TField& AField);
DSNAP_API void LoadFieldValue(const TDataPacket& APacket, int ARow, int AColumn, data::db::TField& AField);

// The columns of ADataSet's data fields (fkData, fkInternalCalc) as packet fields, in order, and
// the fields they came from.
DSNAP_API void AddDataSetFields(const data::db::TDataSet& ADataSet, TDataPacket& APacket,
                                std::vector<const data::db::TField*>& AFields);
// Appends up to ACount records (-1: all) of ADataSet from its current record on, leaving it on the
// record after the last one taken; gives the number appended. A record for which ASkip answers
// true (asked with the dataset on it) is passed over and not counted.
DSNAP_API int AppendRecords(data::db::TDataSet& ADataSet, const std::vector<const data::db::TField*>& AFields,
                            TDataPacket& APacket, int ACount = -1,
                            const std::function<bool()>& ASkip = nullptr);
// The field definitions of APacket's columns (replacing those in AFieldDefs).
DSNAP_API void PacketToFieldDefs(const TDataPacket& APacket, data::db::TFieldDefs& AFieldDefs);
// Appends and posts a record to ADataSet for every row of APacket that is part of the data (not
// an original or a deleted row), each column into the field of its name.
DSNAP_API void AppendPacketRows(const TDataPacket& APacket, data::db::TDataSet& ADataSet);

// The format of a file by its name: ".xml" (any case) is dfXMLUTF8, anything else dfBinary.
DSNAP_API TDataPacketFormat PacketFormatOfFileName(std::string_view AFileName) noexcept;
// The format of packet data by its first bytes (binary signature, else XML).
DSNAP_API TDataPacketFormat DetectPacketFormat(std::span<const Byte> AData) noexcept;

}  // namespace datasnap::dspacket
